import { describe, expect, it } from 'vitest';
import type { Translation, Volume } from '../../model/types';
import { createAppStore, type AppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { contractPage } from '../../store/testing/repositoryContract';
import { commitEditorText, conflictTheirs, editTarget, recordEdit, undoRedo } from './editing';

const A = 'n_0001_aaaa';
const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
let clock = Date.parse('2025-03-01T10:00:00.000Z');

async function storeWith(body = 'One.\n\nTwo.'): Promise<AppStore> {
  const repo = new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: [contractPage(A, { title: 'Caches', summary: 'S', bodyMd: body })] });
  const store = createAppStore({ repository: () => repo, now: () => (clock += 1000) });
  await store.getState().hydrate();
  return store;
}

const target = (store: AppStore, lang: string | null = null) => editTarget(store.getState(), A, lang)!;
const snap = (store: AppStore, lang: string | null = null) => target(store, lang).snapshot;

describe('page edits through the undo stack', () => {
  it('records edits, undoes and redoes them, and drops the stack once the page changed elsewhere', async () => {
    const store = await storeWith();
    const get = store.getState;
    expect(recordEdit(get, target(store), { ...snap(store), bodyMd: 'One.\n\nTwo, edited.' })).toBe(true);
    expect(recordEdit(get, target(store), { ...snap(store), title: 'Caches and lines' })).toBe(true);
    // A step that changes nothing is not recorded.
    expect(recordEdit(get, target(store), snap(store))).toBe(false);
    expect(get().pageUndoStack(A).past).toHaveLength(2);
    expect(get().pageUndoStack(A).revision).toBe(get().getNode(A)!.updatedAt);

    expect(undoRedo(get, target(store), 'undo')).toBe('applied');
    expect(snap(store)).toEqual({ title: 'Caches', bodyMd: 'One.\n\nTwo, edited.', summary: 'S' });
    expect(undoRedo(get, target(store), 'undo')).toBe('applied');
    expect(snap(store).bodyMd).toBe('One.\n\nTwo.');
    expect(undoRedo(get, target(store), 'undo')).toBe('empty');
    expect(undoRedo(get, target(store), 'redo')).toBe('applied');
    expect(snap(store).bodyMd).toBe('One.\n\nTwo, edited.');

    // Another window rewrites the page with the very same text: the revision moved, so redo is stale.
    const page = get().getNode(A)!;
    store.setState({ nodes: get().nodes.map((p) => (p.id === A ? { ...page, updatedAt: '2030-01-01T00:00:00.000Z' } : p)) });
    expect(undoRedo(get, target(store), 'redo')).toBe('stale');
    expect(get().pageUndoStacks.has(A)).toBe(false);
  });

  it('reports an undo over an outside rewrite as stale, and a new edit empties the future', async () => {
    const store = await storeWith();
    const get = store.getState;
    recordEdit(get, target(store), { ...snap(store), bodyMd: 'First edit.' });
    recordEdit(get, target(store), { ...snap(store), bodyMd: 'Second edit.' });
    undoRedo(get, target(store), 'undo');
    recordEdit(get, target(store), { ...snap(store), summary: '' });
    expect(get().pageUndoStack(A).future).toEqual([]);
    await get().updateBody(A, 'Rewritten by an import.');
    expect(undoRedo(get, target(store), 'undo')).toBe('stale');
    expect(get().pageUndoStacks.has(A)).toBe(false);
    expect(snap(store).bodyMd).toBe('Rewritten by an import.');
  });

  it('writes a language version with its own stack; a title edit still renames the page', async () => {
    const store = await storeWith();
    const get = store.getState;
    const version: Translation = { id: `${A}:de`, nodeId: A, lang: 'de', summary: 'Z', bodyMd: 'Eins.', createdAt: 'x', updatedAt: '2025-01-01T00:00:00.000Z' };
    await get().putTranslation(version);
    const t = target(store, 'de');
    expect(t.key).toBe(`${A}:de`);
    expect(t.snapshot).toEqual({ title: 'Caches', bodyMd: 'Eins.', summary: 'Z' });
    recordEdit(get, t, { ...t.snapshot, bodyMd: 'Eins, neu.' });
    const written = get().translations.find((x) => x.id === `${A}:de`)!;
    expect(written.bodyMd).toBe('Eins, neu.');
    expect(get().pageUndoStack(`${A}:de`).revision).toBe(written.updatedAt);
    expect(get().getNode(A)!.bodyMd).toBe('One.\n\nTwo.');
    recordEdit(get, target(store, 'de'), { ...snap(store, 'de'), title: 'Zwischenspeicher' });
    expect(get().getNode(A)!.title).toBe('Zwischenspeicher');
    expect(get().pageUndoStack(`${A}:de`).revision).toBe(written.updatedAt);
    expect(undoRedo(get, target(store, 'de'), 'undo')).toBe('applied');
    expect(undoRedo(get, target(store, 'de'), 'undo')).toBe('applied');
    expect(snap(store, 'de')).toEqual({ title: 'Caches', bodyMd: 'Eins.', summary: 'Z' });
  });
});

describe('live editor commits', () => {
  it('applies a changed text, ignores an unchanged one, and keeps a locked page unchanged', async () => {
    const store = await storeWith();
    const get = store.getState;
    expect(commitEditorText(get, A, null, 'One.\n\nTwo.')).toEqual({ kind: 'unchanged' });
    expect(commitEditorText(get, A, null, 'Typed.')).toEqual({ kind: 'applied' });
    expect(get().getNode(A)!.bodyMd).toBe('Typed.');
    expect(get().pageUndoStack(A).past).toHaveLength(1);

    get().toggleLock(A);
    const before = get().versionCaptureTick;
    expect(commitEditorText(get, A, null, 'Typed while locked.')).toEqual({ kind: 'lockedKept', title: 'Caches', draft: 'Typed while locked.' });
    await get().settleWrites();
    expect(get().getNode(A)!.bodyMd).toBe('Typed.');
    expect(get().versionCaptureTick).toBeGreaterThan(before);
    expect((await get().loadNodeVersions(A)).map((v) => v.bodyMd)).toContain('Typed while locked.');

    await get().putTranslation({ id: `${A}:de`, nodeId: A, lang: 'de', summary: '', bodyMd: 'Eins.', createdAt: 'x', updatedAt: 'y' });
    expect(commitEditorText(get, A, 'de', 'Neu.')).toEqual({ kind: 'lockedNotSaved', title: 'Caches', draft: 'Neu.' });
    expect(get().translations[0].bodyMd).toBe('Eins.');
    expect(commitEditorText(get, 'n_none', null, 'x')).toEqual({ kind: 'gone' });
  });

  it('quotes the other side of conflicts, or what it removed', () => {
    expect(conflictTheirs([{ theirs: 'X', base: 'b' }, { theirs: '', base: 'gone line' }], (base) => `removed “${base}”`)).toBe('X … removed “gone line”');
  });
});
