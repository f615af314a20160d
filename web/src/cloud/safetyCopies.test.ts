import 'fake-indexeddb/auto';
import { describe, expect, it, vi } from 'vitest';
import { listSafetyCopies, safetyCopyFileName, saveSafetyCopy } from './safetyCopies';
import { restoreKnowledgeBase, SafetyCopyError } from './restore';

describe('safety copies', () => {
  it('names a copy by its local date and time', () => {
    expect(safetyCopyFileName(new Date(2025, 2, 7, 9, 5, 3))).toBe('zemro-before-restore-20250307-090503.json');
  });

  it('keeps only the two newest copies, with their length in code units', async () => {
    const names = [];
    for (const [day, text] of [[1, '{"a":1}'], [2, '{"b":"ü"}'], [3, '{"c":"😀"}']] as const) {
      names.push(await saveSafetyCopy(text, new Date(2025, 0, day, 10, 0, 0)));
    }
    const kept = await listSafetyCopies();
    expect(kept.map((copy) => copy.fileName)).toEqual(names.slice(1));
    expect(kept.map((copy) => [copy.json, copy.bytes])).toEqual([
      ['{"b":"ü"}', 9],
      ['{"c":"😀"}', 10],
    ]);
  });
});

describe('a restore as the user starts it', () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const actions = () => ({ exportKnowledgeBase: vi.fn(async () => '{"current":true}'), importKnowledgeBase: vi.fn(async () => {}) });
  const failing = async () => {
    throw new Error('quota exceeded');
  };

  it.each([
    ['the copy saved, then the import', undefined, false, 'named'],
    ['a failed copy stops a user restore', failing, true, 'stopped'],
    ['a failed copy does not stop the account swap', failing, false, 'without copy'],
  ] as const)('%s', async (_what, saveCopy, stop, outcome) => {
    const calls = actions();
    const result = restoreKnowledgeBase('{"new":true}', calls, { stopWhenCopyFails: stop, saveCopy });
    if (outcome === 'stopped') {
      await expect(result).rejects.toBeInstanceOf(SafetyCopyError);
      expect(calls.importKnowledgeBase).not.toHaveBeenCalled();
      return;
    }
    const name = await result;
    expect(calls.importKnowledgeBase).toHaveBeenCalledWith('{"new":true}');
    if (outcome === 'named') {
      expect(name).toMatch(/^zemro-before-restore-\d{8}-\d{6}\.json$/);
      expect((await listSafetyCopies()).at(-1)?.json).toBe('{"current":true}');
    } else expect(name).toBeNull();
  });
});
