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

  it('gives copies taken in one second, or one millisecond, names and ids of their own', async () => {
    const at = new Date(2025, 1, 2, 8, 0, 0, 500);
    const names = [await saveSafetyCopy('{"first":1}', at), await saveSafetyCopy('{"second":2}', at)];
    expect(names).toEqual(['zemro-before-restore-20250202-080000.json', 'zemro-before-restore-20250202-080000-2.json']);
    const kept = await listSafetyCopies();
    expect(kept.map((copy) => copy.json)).toEqual(['{"first":1}', '{"second":2}']);
    expect(new Set(kept.map((copy) => copy.id)).size).toBe(2);
  });
});

const goodBackup = JSON.stringify({
  version: 2,
  nodes: [{ id: 'n_0001_abcd', treeId: 't_0001', title: 'Page', bodyMd: 'Body' }],
  sources: [],
  trees: [{ id: 't_0001', name: 'Volume', status: 'active', createdAt: '2025-01-01T00:00:00.000Z' }],
  quizzes: [],
  reviewLog: [],
  tombstones: [],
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
    const result = restoreKnowledgeBase(goodBackup, calls, { stopWhenCopyFails: stop, saveCopy });
    if (outcome === 'stopped') {
      await expect(result).rejects.toBeInstanceOf(SafetyCopyError);
      expect(calls.importKnowledgeBase).not.toHaveBeenCalled();
      return;
    }
    const name = await result;
    expect(calls.importKnowledgeBase).toHaveBeenCalledWith(goodBackup);
    if (outcome === 'named') {
      expect(name).toMatch(/^zemro-before-restore-\d{8}-\d{6}\.json$/);
      expect((await listSafetyCopies()).at(-1)?.json).toBe('{"current":true}');
    } else expect(name).toBeNull();
  });

  it.each([
    ['not JSON', 'hello', /JSON|Unexpected/],
    ['truncated', goodBackup.slice(0, goodBackup.length / 2), /JSON|Unterminated|Unexpected/],
    ['version 3', goodBackup.replace('"version":2', '"version":3'), /^Unsupported backup version: 3$/],
    ['a page id that cannot name a file', goodBackup.replace('n_0001_abcd', '../escape'), /bad id/],
    ['a projection', goodBackup.replace('{', '{"_projection":"mcp-active-v1",'), /projection/],
  ])('refuses a file that is %s without using up a safety copy', async (_what, text, message) => {
    const calls = actions();
    await restoreKnowledgeBase(goodBackup, calls, { stopWhenCopyFails: true });
    const before = await listSafetyCopies();
    await expect(restoreKnowledgeBase(text, calls, { stopWhenCopyFails: true })).rejects.toThrow(message);
    await expect(restoreKnowledgeBase(text, calls, { stopWhenCopyFails: true })).rejects.toThrow(message);
    expect(await listSafetyCopies()).toEqual(before);
    expect(calls.importKnowledgeBase).toHaveBeenCalledTimes(1);
  });
});
