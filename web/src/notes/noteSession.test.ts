import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createWriteRegistry, type WriteRegistry } from '../shell/window/pendingWrites';
import { merge3 } from '../wiki/editor/merge';
import { NoteSession, SAVE_DELAY_MS, type EditorLink, type SessionDeps } from './noteSession';

const PATH = 'Notes/n.md';

/** A file on a fake disk, the window's real write registry, and a log of what reached the disk and the history. */
function fakeHost(initial: string) {
  const host = {
    disk: initial as string,
    readError: null as string | null,
    writeError: null as string | null,
    writes: [] as string[],
    versions: [] as string[],
    warnings: [] as string[],
    registry: createWriteRegistry() as WriteRegistry,
  };
  const deps: SessionDeps = {
    writes: host.registry,
    read: async () => {
      if (host.readError) throw host.readError;
      return host.disk;
    },
    write: async (_path, text) => {
      if (host.writeError) throw host.writeError;
      host.writes.push(text);
      host.disk = text;
    },
    workspacePath: async () => '/ws',
    keepVersion: async (_ws, _path, text) => void host.versions.push(`kept ${text}`),
    recordVersion: async (_ws, _path, text) => void host.versions.push(`recorded ${text}`),
    warn: (message) => void host.warnings.push(message),
  };
  return { host, deps };
}

/** An editor stand-in that merges as the live editor does, over its own document. */
function fakeEditor(doc: string): EditorLink & { doc: string } {
  return {
    doc,
    mergeExternal(base, theirs) {
      const result = merge3(base, this.doc, theirs);
      this.doc = result.text;
      return result;
    },
    flushPending() {},
  };
}

const settle = () => vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('a note tab saving and merging', () => {
  it('writes typing 600 ms after the last change, keeping the replaced text first', async () => {
    const { host, deps } = fakeHost('one\n');
    const session = new NoteSession(PATH, 'one\n', deps);
    session.edit('one\ntw');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    session.edit('one\ntwo\n');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(host.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes).toEqual(['one\ntwo\n']);
    expect(host.versions).toEqual(['kept one\n']);
    expect(session.dirty).toBe(false);
  });

  type Case = {
    name: string;
    base: string;
    mine: string;
    disk: string;
    editor: boolean;
    file: string;
    conflict: unknown;
    versions: string[];
  };
  it.each<Case>([
    {
      name: 'another line changed on disk merges silently',
      base: 'a\nb\nc\n',
      mine: 'A\nb\nc\n',
      disk: 'a\nb\nC\n',
      editor: true,
      file: 'A\nb\nC\n',
      conflict: null,
      versions: ['recorded A\nb\nc\n', 'kept a\nb\nC\n'],
    },
    {
      name: 'the edited line changed on disk keeps mine and quotes and records theirs',
      base: 'a\nb\nc\n',
      mine: 'a\nmine\nc\n',
      disk: 'a\ntheirs\nc\n',
      editor: true,
      file: 'a\nmine\nc\n',
      conflict: [{ theirs: 'theirs' }],
      versions: ['recorded a\nmine\nc\n', 'recorded a\ntheirs\nc\n', 'kept a\ntheirs\nc\n'],
    },
    {
      name: 'a paragraph removed on disk while edited is named as removed',
      base: 'a\n\npara\n\nc\n',
      mine: 'a\n\npara edited\n\nc\n',
      disk: 'a\n\nc\n',
      editor: true,
      file: 'a\n\npara edited\n\nc\n',
      conflict: [{ removed: 'para' }],
      versions: ['recorded a\n\npara edited\n\nc\n', 'recorded a\n\nc\n', 'kept a\n\nc\n'],
    },
    {
      name: 'in read mode the merge keeps mine without a message',
      base: 'a\nb\n',
      mine: 'a\nmine\n',
      disk: 'a\ntheirs\n',
      editor: false,
      file: 'a\nmine\n',
      conflict: null,
      versions: ['recorded a\nmine\n', 'kept a\ntheirs\n'],
    },
  ])('$name', async ({ base, mine, disk, editor, file, conflict, versions }) => {
    const { host, deps } = fakeHost(base);
    const session = new NoteSession(PATH, base, deps);
    const view = editor ? fakeEditor(mine) : null;
    session.setEditor(view);
    session.edit(mine);
    host.disk = disk;
    await settle();
    expect(host.disk).toBe(file);
    expect(view?.doc ?? session.snapshot().shown).toBe(file);
    expect(session.snapshot().conflict).toEqual(conflict);
    expect(host.versions).toEqual(versions);
  });

  it('ignores re-reads of its own text and stale ones, and saves a merged read that differs from the disk', async () => {
    const { host, deps } = fakeHost('a\nb\n');
    const session = new NoteSession(PATH, 'a\nb\n', deps);
    session.edit('A\nb\n');
    await settle();
    expect(host.registry.settledWriteCount(PATH)).toBe(1);
    session.received('A\nb\n', 1);
    session.received('old\n', 0);
    expect(session.snapshot().shown).toBe('a\nb\n');
    session.edit('A\nb\nmore\n');
    host.disk = 'A\nB\n';
    session.received('A\nB\n', 1);
    expect(session.snapshot().shown).toBe('A\nB\nmore\n');
    await settle();
    expect(host.writes).toEqual(['A\nb\n', 'A\nB\nmore\n']);
  });

  it('writes the user’s text when the disk cannot be read, and nothing after the file moved', async () => {
    const { host, deps } = fakeHost('a\n');
    const session = new NoteSession(PATH, 'a\n', deps);
    host.readError = 'notFound';
    session.edit('b\n');
    await settle();
    expect(host.writes).toEqual(['b\n']);
    host.registry.invalidatePath('Notes');
    session.edit('c\n');
    await session.close();
    expect(host.writes).toEqual(['b\n']);
    expect(host.registry.unsavedText(PATH)).toBeUndefined();
  });

  it('keeps a failed save as unsaved text that a reopened tab shows with the message and saves at once', async () => {
    const { host, deps } = fakeHost('a\n');
    const first = new NoteSession(PATH, 'a\n', deps);
    host.writeError = 'denied';
    first.edit('typed\n');
    await settle();
    expect(first.snapshot().saveFailed).toBe(true);
    expect(host.warnings).toEqual(['[sources] not saved']);
    expect(await host.registry.queueWrite(PATH, async () => 'ok')).toBe('ok');
    await first.close();
    host.writeError = null;
    const reopened = new NoteSession(PATH, 'a\n', deps);
    expect(reopened.snapshot()).toMatchObject({ shown: 'typed\n', saveFailed: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes).toEqual(['typed\n']);
    expect(reopened.snapshot().saveFailed).toBe(false);
    expect(host.registry.unsavedText(PATH)).toBeUndefined();
  });

  it.each(['tooLarge', 'notText'])('writes nothing over a file that became %s, keeping the text unsaved', async (code) => {
    const { host, deps } = fakeHost('a\n');
    const session = new NoteSession(PATH, 'a\n', deps);
    host.readError = code;
    session.edit('b\n');
    await settle();
    expect(host.writes).toEqual([]);
    expect(session.snapshot().saveFailed).toBe(true);
    expect(host.registry.unsavedText(PATH)).toBe('b\n');
    expect(await host.registry.flushAllWrites()).toBe(false);
  });
});
