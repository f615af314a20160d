import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useSourcesStore } from '../../sources/sourcesStore';
import { noteList, setNoteListSource, useNoteListStore } from './noteList';

/** A listing the test answers by hand. */
function source(workspace: { now: string | null }) {
  const pending: { resolve: (files: string[]) => void; reject: (e: unknown) => void }[] = [];
  setNoteListSource({
    list: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    workspace: () => workspace.now,
  });
  return pending;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useSourcesStore.setState({ workspace: '/a', treeVersion: 0 });
});
afterEach(() => vi.restoreAllMocks());

describe('the note list', () => {
  it('keeps every kind but "other", and shares a running load, loading once more after it', async () => {
    const pending = source({ now: '/a' });
    const first = noteList().load();
    const second = noteList().load();
    expect(second).toBe(first);
    expect(pending).toHaveLength(1);
    pending[0].resolve(['a.md', 'b.pdf', 'c.zip', 'd.excalidraw']);
    await flush();
    expect(useNoteListStore.getState().notes).toEqual(['a.md', 'b.pdf', 'd.excalidraw']);
    expect(pending).toHaveLength(2);
    pending[1].resolve(['a.md', 'e.txt']);
    await first;
    expect(useNoteListStore.getState().notes).toEqual(['a.md', 'e.txt']);
  });

  it('drops a listing of a workspace that was left meanwhile, and leaves the list empty on a failure', async () => {
    const workspace = { now: '/a' as string | null };
    const pending = source(workspace);
    const run = noteList().load();
    workspace.now = '/b';
    pending[0].resolve(['a.md']);
    await run;
    expect(useNoteListStore.getState().notes).toBeNull();
    const failed = noteList().load();
    pending[1].reject('noWorkspace');
    await failed;
    expect(useNoteListStore.getState().notes).toEqual([]);
  });

  it('empties on a workspace change and reloads on it and on a tree refresh', async () => {
    const pending = source({ now: '/a' });
    useNoteListStore.setState({ notes: ['x.md'] });
    noteList();
    useSourcesStore.setState({ workspace: '/b' });
    expect(useNoteListStore.getState().notes).toBeNull();
    expect(pending).toHaveLength(1);
    pending[0].resolve(['y.md']);
    await flush();
    useSourcesStore.setState({ treeVersion: 1 });
    expect(pending).toHaveLength(2);
  });
});
