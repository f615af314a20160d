import { describe, expect, it, vi } from 'vitest';

import type { OnConflict, StagingSummary } from '../../sources/commands';
import { finishAttach, nameList, type AttachDeps } from './attachFlow';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key.split('.').pop()}(${Object.values(values).join('|')})` : key.split('.').pop()!);

function deps(answer: OnConflict = 'keepBoth', copy: AttachDeps['copy'] = async () => ({ copied: ['Attachments/a.pdf', 'Attachments/b.png'], skipped: [] })) {
  const told: string[][] = [];
  const asked: string[] = [];
  const added: string[] = [];
  const copies: OnConflict[] = [];
  const d: AttachDeps = {
    t,
    copy: (how) => (copies.push(how), copy(how)),
    askConflict: async (names) => (asked.push(names), answer),
    tell: (m) => void told.push([m.title, ...m.lines]),
    add: (p) => void added.push(p),
    reveal: vi.fn(),
    progress: vi.fn(),
    setTimer: () => 0,
    clearTimer: () => {},
  };
  return { d, told, asked, added, copies };
}

const summary = (over: Partial<StagingSummary>): StagingSummary => ({ count: 0, conflicts: [], folders: [], tooLarge: [], ...over });

describe('attaching files', () => {
  it('four files of which two are in Attachments ask once, naming the two, and the answer is used', async () => {
    const run = deps('replace');
    await finishAttach(summary({ count: 4, conflicts: ['a.pdf', 'b.png'] }), run.d);
    expect(run.asked).toEqual(['a.pdf, b.png']);
    expect(run.copies).toEqual(['replace']);
    expect(run.added).toEqual(['Attachments/a.pdf', 'Attachments/b.png']);
    expect(run.d.reveal).toHaveBeenCalledWith('Attachments/a.pdf');
  });

  it('without conflicts it keeps both without asking; a cancelled question adds nothing', async () => {
    const plain = deps();
    await finishAttach(summary({ count: 1 }), plain.d);
    expect([plain.asked, plain.copies]).toEqual([[], ['keepBoth']]);
    const cancelled = deps('cancel', async () => ({ copied: [] }));
    await finishAttach(summary({ count: 1, conflicts: ['x'] }), cancelled.d);
    expect([cancelled.copies, cancelled.added]).toEqual([['cancel'], []]);
  });

  it.each([
    { name: 'folders', s: summary({ folders: ['A', 'B'] }), told: [['foldersTitle', 'foldersBody(A, B)']] },
    { name: 'too large files', s: summary({ tooLarge: ['big.iso'] }), told: [['tooLargeTitle', 'tooLargeBody(big.iso)']] },
    { name: 'both', s: summary({ folders: ['A'], tooLarge: ['b', 'c', 'd', 'e'] }), told: [['someLeftOut', 'foldersBody(A)', 'tooLargeBody(b, c, d …)']] },
  ])('tells about $name and copies nothing more', async ({ s, told }) => {
    const run = deps();
    await finishAttach(s, run.d);
    expect(run.told).toEqual(told);
    expect(run.copies).toEqual([]);
  });

  it('tells which files were skipped, and a failed copy says it could not attach', async () => {
    const skipped = deps('keepBoth', async () => ({ copied: ['Attachments/a'], skipped: ['b'] }));
    await finishAttach(summary({ count: 2 }), skipped.d);
    expect(skipped.told).toEqual([['someLeftOut', 'skippedBody(b)']]);
    const failed = deps('keepBoth', async () => Promise.reject('failed'));
    await finishAttach(summary({ count: 2 }), failed.d);
    expect(failed.told).toEqual([['failedTitle', 'failedBody']]);
    expect(failed.d.progress).toHaveBeenLastCalledWith(false);
  });

  it('a cancelled picker does nothing', async () => {
    const run = deps();
    await finishAttach(null, run.d);
    expect(run.copies).toEqual([]);
  });

  it.each([
    [['a'], 'a'],
    [['a', 'b', 'c'], 'a, b, c'],
    [['a', 'b', 'c', 'd'], 'a, b, c …'],
  ])('names %j as %s', (names, text) => expect(nameList(names)).toBe(text));
});
