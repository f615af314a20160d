import { describe, expect, it } from 'vitest';

import { createWriteRegistry } from '../../../shell/window/pendingWrites';
import { parseCsv } from '../csv';
import { setCell } from './csvEdits';
import { diskTextOf, saveCsv, type CsvSaveDeps, type CsvSaveState } from './saveCsv';

/** A workspace of one file held as bytes; `calls` records history and writes in order. */
function world(initial: Uint8Array | string, options: { failWrite?: boolean; failRead?: boolean; failHistory?: boolean } = {}) {
  const writes = createWriteRegistry();
  const file = { bytes: typeof initial === 'string' ? new TextEncoder().encode(initial) : initial };
  const calls: string[] = [];
  const warnings: string[] = [];
  const deps: CsvSaveDeps = {
    queueWrite: writes.queueWrite,
    pathGeneration: writes.pathGeneration,
    keepUnsavedText: writes.keepUnsavedText,
    dropUnsavedText: writes.dropUnsavedText,
    workspace: async () => '/w',
    readBytes: async () => {
      if (options.failRead) throw 'notFound';
      return file.bytes;
    },
    writeText: async (_path, text) => {
      if (options.failWrite) throw 'notFound';
      calls.push(`write ${JSON.stringify(text)}`);
      file.bytes = new TextEncoder().encode(text);
    },
    keepFileVersion: async (_w, _p, text) => {
      if (options.failHistory) throw new Error('no table');
      calls.push(`file ${JSON.stringify(text)}`);
    },
    keepOtherVersion: async (_w, _p, text) => void calls.push(`other ${JSON.stringify(text)}`),
    warn: (message) => void warnings.push(message),
  };
  return { writes, file, calls, warnings, deps };
}

function opened(text: string, generation = 0): { state: CsvSaveState; doc: ReturnType<typeof parseCsv> } {
  const bom = text.startsWith('\uFEFF');
  return { state: { path: 'a.csv', diskText: text, generation }, doc: parseCsv(bom ? text.slice(1) : text, bom) };
}

describe('saveCsv', () => {
  it('keeps the text it replaces, then writes; a second queued save keeps nothing of its own writing as another program', async () => {
    const w = world('a,b\n1,2\n');
    const { state, doc } = opened('a,b\n1,2\n');
    const first = setCell(doc, 1, 0, 'x')!;
    const second = setCell(first, 1, 1, 'y')!;
    const outcomes = await Promise.all([saveCsv(first, state, w.deps), saveCsv(second, state, w.deps)]);
    expect(outcomes.map((o) => o.type)).toEqual(['saved', 'saved']);
    expect(w.calls).toEqual(['file "a,b\\n1,2\\n"', 'write "a,b\\nx,2\\n"', 'file "a,b\\nx,2\\n"', 'write "a,b\\nx,y\\n"']);
    expect(state.diskText).toBe('a,b\nx,y\n');
  });

  it('writes a legacy code page back as UTF-8 with a mark, keeping the decoded old text', async () => {
    const latin = Uint8Array.from([0x63, 0x61, 0x66, 0xe9, 0x2c, 0x31, 0x0a]); // "café,1\n" in Windows-1252
    const w = world(latin);
    const { state, doc } = opened(diskTextOf(latin));
    await saveCsv(setCell(doc, 0, 1, '2')!, state, w.deps);
    expect(w.calls).toEqual(['file "\uFEFFcafé,1\\n"', 'write "\uFEFFcafé,2\\n"']);
    expect([...w.file.bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  });

  it('keeps the text another program wrote meanwhile as an other version before overwriting it', async () => {
    const w = world('a\n');
    const { state, doc } = opened('a\n');
    w.file.bytes = new TextEncoder().encode('theirs\n');
    await saveCsv(setCell(doc, 0, 0, 'mine')!, state, w.deps);
    expect(w.calls).toEqual(['other "theirs\\n"', 'write "mine\\n"']);
  });

  it.each([
    ['a failed read keeps the disk text', { failRead: true }, ['file "a\\n"', 'write "b\\n"'], []],
    ['a failed history keep still saves', { failHistory: true }, ['write "b\\n"'], ['[history] version not kept']],
  ])('%s', async (_name, options, calls, warnings) => {
    const w = world('a\n', options);
    const { state, doc } = opened('a\n');
    expect((await saveCsv(setCell(doc, 0, 0, 'b')!, state, w.deps)).type).toBe('saved');
    expect(w.calls).toEqual(calls);
    expect(w.warnings).toEqual(warnings);
  });

  it('leaves a failed text as the unsaved buffer, and forgets it once a save lands or nothing changed', async () => {
    const w = world('a\n', { failWrite: true });
    const { state, doc } = opened('a\n');
    const edited = setCell(doc, 0, 0, 'b')!;
    expect((await saveCsv(edited, state, w.deps)).type).toBe('failed');
    expect(w.writes.unsavedText('a.csv')).toBe('b\n');
    expect(w.warnings).toContain('[sources] not saved');
    expect(state.diskText).toBe('a\n');

    const again = world('a\n');
    again.writes.keepUnsavedText('a.csv', 'b\n');
    expect((await saveCsv(doc, state, again.deps)).type).toBe('unchanged');
    expect(again.writes.unsavedText('a.csv')).toBeUndefined();
    expect(again.calls).toEqual([]);
  });

  it('stops when the file was deleted or moved since the editor opened', async () => {
    const w = world('a\n');
    const { state, doc } = opened('a\n');
    w.writes.invalidatePath('a.csv');
    expect((await saveCsv(setCell(doc, 0, 0, 'b')!, state, w.deps)).type).toBe('gone');
    expect(w.calls).toEqual([]);
  });
});
