import { describe, expect, it, vi } from 'vitest';

import type { FileNotesLayer } from '../../shell/neighbours';
import { createWriteRegistry } from '../../shell/window/pendingWrites';
import type { EntryResult } from '../commands';
import { createSourcesStore } from '../sourcesStore';
import { createTreeEntry, deleteTreeEntry, importDroppedFiles, moveTreeEntry, renameTreeEntry, restoreFileVersion, type EntryDeps } from './entryActions';

const W = '/ws';

function setup(over: Partial<EntryDeps['host']> = {}, notes: Partial<FileNotesLayer> | null = null) {
  const store = createSourcesStore({ isMainWindow: () => false, takeStartupFile: () => null, now: () => 0, newWebTabId: () => 'w1' });
  store.getState().setWorkspace(W);
  const history = { move: vi.fn(async () => {}), remove: vi.fn(async () => {}), keepOther: vi.fn(async () => true) };
  const warn = vi.fn();
  const deps: EntryDeps = {
    host: {
      createEntry: vi.fn(async (): Promise<EntryResult> => ({ path: 'x' })),
      renameEntry: vi.fn(async (): Promise<EntryResult> => ({ path: 'x' })),
      moveEntry: vi.fn(async (): Promise<EntryResult> => ({ path: 'x' })),
      deleteEntry: vi.fn(async () => null),
      importDropped: vi.fn(async () => ({ copied: [], skipped: [] })),
      readWorkspaceFile: vi.fn(async () => 'now'),
      writeWorkspaceText: vi.fn(async () => null),
      ...over,
    },
    writes: createWriteRegistry(),
    store,
    notes: () => (notes ? ({ moved: async () => {}, deleted: async () => {}, prune: async () => {}, holdPrune: () => () => {}, rebaseMovedLinks: async () => {}, ...notes } as FileNotesLayer) : null),
    history,
    today: () => '2026-03-01',
    warn,
  };
  return { deps, store, history, warn };
}

describe('createTreeEntry', () => {
  it('tries "date (1)" and on after the date exists, and stops at the first that is free', async () => {
    const taken = new Set(['2026-03-01', '2026-03-01 (1)']);
    const createEntry = vi.fn(async (_k: string, dir: string, name: string): Promise<EntryResult> => (taken.has(name) ? { problem: 'exists' } : { path: `${dir}/${name}.md` }));
    const { deps } = setup({ createEntry });
    expect(await createTreeEntry('note', 'd', '  ', true, deps)).toEqual({ path: 'd/2026-03-01 (2).md' });
    expect(createEntry.mock.calls.map((c) => c[2])).toEqual(['2026-03-01', '2026-03-01 (1)', '2026-03-01 (2)']);
  });

  it.each([
    ['an empty folder name', 'folder' as const, '', true, ''],
    ['an empty note name without the default', 'note' as const, '', false, ''],
    ['a typed name, trimmed', 'drawing' as const, ' plan ', true, 'plan'],
  ])('%s goes to the host as it is', async (_, kind, typed, allowDefault, sent) => {
    const { deps } = setup({ createEntry: vi.fn(async (): Promise<EntryResult> => ({ problem: 'empty' })) });
    await createTreeEntry(kind, '', typed, allowDefault, deps);
    expect(deps.host.createEntry).toHaveBeenCalledTimes(1);
    expect(deps.host.createEntry).toHaveBeenCalledWith(kind, '', sent);
  });

  it('gives up after "date (99)"', async () => {
    const { deps } = setup({ createEntry: vi.fn(async (): Promise<EntryResult> => ({ problem: 'exists' })) });
    expect(await createTreeEntry('note', '', '', true, deps)).toEqual({ problem: 'exists' });
    expect(deps.host.createEntry).toHaveBeenCalledTimes(100);
  });
});

describe('renameTreeEntry and moveTreeEntry', () => {
  it('renames nothing while an edit is unsaved', async () => {
    const { deps } = setup();
    deps.writes.keepUnsavedText('a.md', 'text');
    expect(await renameTreeEntry('a.md', 'b.md', deps)).toEqual({ notice: { key: 'desktop.sources.renameUnsaved' } });
    expect(deps.host.renameEntry).not.toHaveBeenCalled();
  });

  it('moves open tabs, versions and notes along with a rename, and leaves links alone', async () => {
    const rebase = vi.fn(async () => {});
    const moved = vi.fn(async () => {});
    const { deps, store, history } = setup({ renameEntry: vi.fn(async (): Promise<EntryResult> => ({ path: 'd2' })) }, { rebaseMovedLinks: rebase, moved });
    store.getState().open('d/a.md');
    expect(await renameTreeEntry('d', 'd2', deps)).toEqual({ path: 'd2' });
    expect(store.getState().tabs).toEqual(['d2/a.md']);
    expect(history.move).toHaveBeenCalledWith(W, 'd', 'd2');
    expect(moved).toHaveBeenCalledWith(W, 'd', 'd2');
    expect(rebase).not.toHaveBeenCalled();
  });

  it.each([
    ['rename', (deps: EntryDeps) => renameTreeEntry('d', 'd2', deps), ['host', 'moved']],
    ['move', (deps: EntryDeps) => moveTreeEntry('d', 'e', true, deps), ['host', 'moved']],
    ['refused move', (deps: EntryDeps) => moveTreeEntry('d', 'e', true, { ...deps, host: { ...deps.host, moveEntry: async () => ({ problem: 'exists' as const }) } }), []],
  ])('a %s holds the pruning of its path from before the host call until the notes have moved', async (_name, run, between) => {
    const order: string[] = [];
    const host = {
      renameEntry: vi.fn(async (): Promise<EntryResult> => (order.push('host'), { path: 'd2' })),
      moveEntry: vi.fn(async (): Promise<EntryResult> => (order.push('host'), { path: 'e/d' })),
    };
    const { deps } = setup(host, {
      holdPrune: (workspace, path) => (order.push(`hold ${workspace} ${path}`), () => void order.push('release')),
      moved: async () => void order.push('moved'),
    });
    await run(deps);
    expect(order).toEqual([`hold ${W} d`, ...between, 'release']);
  });

  it.each([
    ['notFound', { notice: { key: 'desktop.sources.renameFailed' } }],
    ['exists', { problem: 'exists' }],
  ] as const)('a rename refused with %s answers %o', async (problem, want) => {
    const { deps } = setup({ renameEntry: vi.fn(async (): Promise<EntryResult> => ({ problem })) });
    expect(await renameTreeEntry('a.md', 'b.md', deps)).toEqual(want);
  });

  it.each([
    ['conversations', { key: 'desktop.sources.dropNotHere' }],
    ['exists', { key: 'desktop.sources.moveExists', values: { name: 'a.md' } }],
    ['invalid', null],
    ['outside', { key: 'desktop.sources.moveFailed', values: { name: 'a.md' } }],
  ] as const)('a move refused with %s shows %o', async (problem, notice) => {
    const { deps } = setup({ moveEntry: vi.fn(async (): Promise<EntryResult> => ({ problem })) });
    expect(await moveTreeEntry('d/a.md', 'e', false, deps)).toEqual({ notice });
  });

  it('a move stands when its links cannot be rebased, and is revealed', async () => {
    const { deps, store, history } = setup({ moveEntry: vi.fn(async (): Promise<EntryResult> => ({ path: 'e/a.md' })) }, { rebaseMovedLinks: async () => Promise.reject(new Error('read')) });
    expect(await moveTreeEntry('a.md', 'e', false, deps)).toEqual({ notice: { key: 'desktop.sources.linksNotUpdated', values: { name: 'a.md' } } });
    expect(history.move).toHaveBeenCalledWith(W, 'a.md', 'e/a.md');
    expect(store.getState().revealed).toEqual({ path: 'e/a.md' });
  });
});

describe('deleteTreeEntry', () => {
  it('waits for the queued save, and deletes again when a save landed after the delete', async () => {
    const { deps, store, history } = setup();
    const order: string[] = [];
    let release!: () => void;
    const saved = new Promise<void>((r) => (release = r));
    void deps.writes.queueWrite('n/a.md', () => saved.then(() => void order.push('save 1')));
    (deps.host as { deleteEntry: unknown }).deleteEntry = vi.fn(async () => {
      order.push('delete');
      // An editor saves once more right after the host deleted the file.
      if (order.filter((o) => o === 'delete').length === 1) void deps.writes.queueWrite('n', async () => void order.push('save 2'));
      return null;
    });
    store.getState().open('n/a.md');
    const done = deleteTreeEntry('n', deps);
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    expect(await done).toBeNull();
    expect(order).toEqual(['save 1', 'delete', 'save 2', 'delete']);
    expect(store.getState().tabs).toEqual([]);
    expect(history.remove).toHaveBeenCalledWith(W, 'n');
  });

  it('answers the failure notice and changes nothing when the host refuses', async () => {
    const { deps, store, history } = setup({ deleteEntry: vi.fn(async () => Promise.reject('notFound')) });
    store.getState().open('a.md');
    expect(await deleteTreeEntry('a.md', deps)).toEqual({ key: 'desktop.sources.deleteFailed', values: { name: 'a.md' } });
    expect(store.getState().tabs).toEqual(['a.md']);
    expect(history.remove).not.toHaveBeenCalled();
  });
});

describe('dropped files and restores', () => {
  it.each([
    [{ copied: ['a.pdf'], skipped: [] }, null],
    [{ copied: [], skipped: ['x.exe'] }, { key: 'desktop.sources.dropSkipped', values: { names: 'x.exe' } }],
    [{ copied: [], skipped: ['1', '2', '3', '4'] }, { key: 'desktop.sources.dropSkipped', values: { names: '1, 2, 3 …' } }],
  ])('an import answering %o shows %o', async (answer, notice) => {
    const { deps } = setup({ importDropped: vi.fn(async () => answer) });
    expect(await importDroppedFiles('d', ['/t/a.pdf'], deps)).toEqual(notice);
  });

  it.each([
    ['conversations', { key: 'desktop.sources.dropNotHere' }, 0],
    ['nothingDropped', { key: 'desktop.sources.dropFailed' }, 0],
    [new TypeError('Load failed'), null, 1],
  ])('an import failing with %s shows %o and reloads the tree %d times', async (error, notice, reloads) => {
    const { deps, store } = setup({ importDropped: vi.fn(async () => Promise.reject(error)) });
    expect(await importDroppedFiles('d', [], deps)).toEqual(notice);
    expect(store.getState().treeVersion).toBe(reloads);
  });

  it('keeps the current text, falling back to the one first read, before writing the version', async () => {
    const { deps, history } = setup({ readWorkspaceFile: vi.fn(async () => Promise.reject('notFound')) });
    await restoreFileVersion(W, 'a.md', 'old text', 'text at open', deps);
    expect(history.keepOther).toHaveBeenCalledWith(W, 'a.md', 'text at open');
    expect(deps.host.writeWorkspaceText).toHaveBeenCalledWith('a.md', 'old text');
    expect(deps.writes.settledWriteCount('a.md')).toBe(1);
  });
});
