import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fileNotesKey, resetFileAnnotations, setFileAnnotationRepository, useFileAnnotationStore, type FileAnnotation, type FileAnnotationRepository } from './fileAnnotationStore';

const W = '/home/u/Work';

function row(id: string, path: string, overrides: Partial<FileAnnotation> = {}): FileAnnotation {
  return { id, workspace: W, path, quote: 'q', prefix: '', suffix: '', color: 'powder', note: '', createdAt: `2026-01-0${id.length}T00:00:00Z`, updatedAt: '', ...overrides };
}

/** An in-memory repository; `failing` makes the next writes throw. */
function memory(rows: FileAnnotation[] = []) {
  const db = new Map(rows.map((r) => [r.id, r]));
  const log: string[] = [];
  const state = { failing: false, lists: 0 };
  const write = (what: string) => {
    log.push(what);
    if (state.failing) throw new Error('disk full');
  };
  const covered = (p: string, root: string) => p === root || p.startsWith(`${root}/`);
  const repo: FileAnnotationRepository = {
    async listFileAnnotations(workspace, path) {
      state.lists++;
      return [...db.values()].filter((r) => r.workspace === workspace && r.path === path);
    },
    async putFileAnnotation(a) {
      write(`put ${a.id}`);
      db.set(a.id, a);
    },
    async deleteFileAnnotation(id) {
      write(`delete ${id}`);
      db.delete(id);
    },
    async deleteFileAnnotations(workspace, path) {
      write(`delete under ${path}`);
      for (const r of [...db.values()]) if (r.workspace === workspace && covered(r.path, path)) db.delete(r.id);
    },
    async annotatedFiles(workspace) {
      return [...new Set([...db.values()].filter((r) => r.workspace === workspace).map((r) => r.path))];
    },
    async moveFileAnnotations(workspace, from, to) {
      write(`move ${from} → ${to}`);
      for (const r of db.values()) if (r.workspace === workspace && covered(r.path, from)) r.path = to + r.path.slice(from.length);
    },
  };
  return { repo, db, log, state };
}

const store = useFileAnnotationStore.getState;
const notesOf = (path: string) => (store().byFile[fileNotesKey(W, path)] ?? []).map((a) => `${a.id}:${a.path}:${a.color}:${a.note}`);

beforeEach(() => resetFileAnnotations());
afterEach(() => setFileAnnotationRepository(null));

describe('file notes store', () => {
  it('loads a file once, sharing a running load, keeping notes added meanwhile, and reading unknown colours as powder', async () => {
    const m = memory([row('a', 'log.txt', { color: 'teal' as never }), row('bb', 'log.txt', { color: 'sage' })]);
    setFileAnnotationRepository(m.repo);
    const first = store().load(W, 'log.txt');
    const added = store().add({ workspace: W, path: 'log.txt', quote: 'x', prefix: '', suffix: '', color: 'sand' });
    await Promise.all([first, store().load(W, 'log.txt'), added]);
    await store().load(W, 'log.txt');
    expect(m.state.lists).toBe(1);
    const id = (await added).id;
    expect(notesOf('log.txt')).toEqual(['a:log.txt:powder:', 'bb:log.txt:sage:', `${id}:log.txt:sand:`]);
  });

  it('asks again after a failed load', async () => {
    const m = memory([row('a', 'x.txt')]);
    setFileAnnotationRepository({ ...m.repo, listFileAnnotations: async () => Promise.reject(new Error('locked')) });
    await expect(store().load(W, 'x.txt')).rejects.toThrow('locked');
    setFileAnnotationRepository(m.repo);
    await store().load(W, 'x.txt');
    expect(notesOf('x.txt')).toEqual(['a:x.txt:powder:']);
  });

  it.each([
    [
      'add',
      async () => store().add({ workspace: W, path: 'x.txt', quote: 'new', prefix: '', suffix: '', color: 'blush' }),
      ['a:x.txt:powder:kept', 'bb:x.txt:sage:'],
    ],
    ['update', async () => store().update('a', { note: 'changed', color: 'sand' }), ['a:x.txt:powder:kept', 'bb:x.txt:sage:']],
    ['remove', async () => store().remove('a'), ['a:x.txt:powder:kept', 'bb:x.txt:sage:']],
  ])('rolls a refused %s back and passes the error on', async (_name, act, after) => {
    const m = memory([row('a', 'x.txt', { note: 'kept' }), row('bb', 'x.txt', { color: 'sage' })]);
    setFileAnnotationRepository(m.repo);
    await store().load(W, 'x.txt');
    m.state.failing = true;
    await expect(act()).rejects.toThrow('disk full');
    expect(notesOf('x.txt')).toEqual(after);
  });

  it('writes accepted changes through', async () => {
    const m = memory([row('a', 'x.txt')]);
    setFileAnnotationRepository(m.repo);
    await store().load(W, 'x.txt');
    await store().update('a', { note: 'why' });
    expect(m.db.get('a')?.note).toBe('why');
    await store().remove('a');
    expect(notesOf('x.txt')).toEqual([]);
    expect(m.log).toEqual(['put a', 'delete a']);
  });

  it('moves the notes of a renamed folder along, in memory and stored', async () => {
    const m = memory([row('a', 'Docs/a.txt'), row('bb', 'Docs/sub/b.md'), row('ccc', 'Docsx/c.txt'), row('dddd', 'Docs/a.txt', { workspace: '/other' })]);
    setFileAnnotationRepository(m.repo);
    await store().load(W, 'Docs/a.txt');
    await store().load(W, 'Docsx/c.txt');
    await store().moved(W, 'Docs', 'Papers');
    expect(notesOf('Papers/a.txt')).toEqual(['a:Papers/a.txt:powder:']);
    expect(notesOf('Docs/a.txt')).toEqual([]);
    expect(notesOf('Docsx/c.txt')).toEqual(['ccc:Docsx/c.txt:powder:']);
    expect([...m.db.values()].map((r) => `${r.workspace === W ? '' : 'other:'}${r.path}`).sort()).toEqual(['Docsx/c.txt', 'Papers/a.txt', 'Papers/sub/b.md', 'other:Docs/a.txt']);
    // The moved file counts as loaded.
    await store().load(W, 'Papers/a.txt');
    expect(m.state.lists).toBe(2);
  });

  it('drops the notes of a deleted folder, and prunes files that are gone', async () => {
    const m = memory([row('a', 'Docs/a.txt'), row('bb', 'Docs/sub/b.md'), row('ccc', 'gone.txt'), row('dddd', 'kept.txt')]);
    setFileAnnotationRepository(m.repo);
    await store().load(W, 'Docs/a.txt');
    await store().load(W, 'gone.txt');
    await store().deleted(W, 'Docs');
    expect(notesOf('Docs/a.txt')).toEqual([]);
    expect([...m.db.keys()].sort()).toEqual(['ccc', 'dddd']);
    const asked: string[] = [];
    await store().prune(W, async (path) => {
      asked.push(path);
      return path !== 'gone.txt';
    });
    expect(asked.sort()).toEqual(['gone.txt', 'kept.txt']);
    expect([...m.db.keys()]).toEqual(['dddd']);
    expect(notesOf('gone.txt')).toEqual([]);
  });

  it('leaves alone the paths of a rename in flight, also one that began while a file was asked about', async () => {
    const m = memory([row('a', 'Docs/a.txt'), row('bb', 'b.txt'), row('ccc', 'c.txt')]);
    setFileAnnotationRepository(m.repo);
    const release = store().holdPrune(W, 'Docs');
    let releaseB = () => {};
    // Every file looks gone, as the old paths do once the host renamed them; b.txt's rename starts while it is asked.
    await store().prune(W, async (path) => {
      if (path === 'b.txt') releaseB = store().holdPrune(W, 'b.txt');
      return false;
    });
    expect([...m.db.keys()].sort()).toEqual(['a', 'bb']);
    release();
    releaseB();
    await store().prune(W, async () => false);
    expect([...m.db.keys()]).toEqual([]);
  });
});
