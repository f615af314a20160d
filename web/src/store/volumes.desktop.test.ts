// Volumes and chapters over the desktop repository and a real database: the
// one-active rule after any sequence of volume actions, shelving and reloading
// with their names, the repair after a sync, deleting a shelved volume, and
// the chapter actions of the contents page.

import { existsSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReviewLogEntry, Source, Volume, WikiNode } from '../model/types';
import { COLLAPSED_CHAPTERS_KEY } from './collapsedChapters';
import { createAppStore, type AppState } from './appStore';
import { setSyncRequests } from './syncRequests';
import type { DesktopRepository } from './desktop/repository';
import { contractPage } from './testing/repositoryContract';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
let vault: TestVault;
let clock: number;

beforeEach(async () => {
  vault = await openTestVault();
  clock = T0;
});
afterEach(() => vault.dispose());

const q = <T = Record<string, unknown>>(sql: string): T[] => vault.db.query<T>(sql);
const activeRows = () => q<{ id: string }>("SELECT id FROM trees WHERE status = 'active'").map((row) => row.id);

async function open(pages: WikiNode[], extra: { trees?: Volume[]; sources?: Source[]; log?: ReviewLogEntry[] } = {}) {
  const repo: DesktopRepository = vault.repository();
  for (const volume of extra.trees ?? []) await repo.upsertTree(volume);
  for (const source of extra.sources ?? []) await repo.upsertSource(source);
  for (const page of pages) await repo.upsertNode(page);
  for (const entry of extra.log ?? []) await repo.appendReviewLog(entry);
  const store = createAppStore({ repository: () => repo, now: () => clock });
  await store.getState().hydrate();
  expect(store.getState().hydrateError).toBeNull();
  await store.getState().settleWrites();
  return { repo, store };
}

const page = (id: string, overrides: Partial<WikiNode> = {}) => contractPage(id, { sortOrder: 1_000_000, ...overrides });
const shelf = (id: string, overrides: Partial<Volume> = {}): Volume => ({
  id,
  name: '',
  status: 'archived',
  createdAt: '2024-01-01T00:00:00.000Z',
  archivedAt: '2024-06-01T00:00:00.000Z',
  updatedAt: '2024-06-01T00:00:00.000Z',
  ...overrides,
});

describe('shelving and reloading volumes', () => {
  it('shelves under frozen names, stamps reviewed pages, and refuses an empty active volume', async () => {
    const { store } = await open([page('n_0001_aaaa'), page('n_0002_bbbb')], {
      log: [{ nodeId: 'n_0001_aaaa', quizId: '', reviewedAt: '2025-02-01T00:00:00.000Z', correct: true }],
    });
    const first = await store.getState().archiveActiveTree('  Physics ');
    await store.getState().settleWrites();
    expect(first).toMatch(/^t_0002_[0-9a-z]{4}$/);
    expect(store.getState().activeTreeId).toBe(first);
    // The new volume is empty, so shelving it again does nothing.
    expect(await store.getState().archiveActiveTree('Other')).toBeNull();
    expect(q("SELECT name, status FROM trees WHERE id = 't_0001'")).toEqual([{ name: 'Physics', status: 'archived' }]);
    expect(q("SELECT id FROM nodes WHERE last_reviewed_at = '2025-03-01T10:00:00.000Z'")).toEqual([{ id: 'n_0001_aaaa' }]);

    await store.getState().createNode({ title: 'Waves', categoryPath: '' });
    clock += 1000;
    await store.getState().archiveActiveTree('Physics');
    await store.getState().settleWrites();
    expect(q("SELECT name FROM trees WHERE status = 'archived' ORDER BY archived_at")).toEqual([{ name: 'Physics' }, { name: 'Physics (2)' }]);
    expect(activeRows()).toHaveLength(1);
  });

  it('names a volume by the days its sources came in, else by its pages', async () => {
    const cases: { sources: string[]; created: string[]; name: string }[] = [
      { sources: ['2025-03-02T08:00:00Z', '2025-04-11T09:00:00Z'], created: [], name: '2025-03-02 → 04-11' },
      { sources: ['2024-12-30T08:00:00Z', '2025-01-02T09:00:00Z'], created: [], name: '2024-12-30 → 2025-01-02' },
      { sources: [], created: ['2025-05-05T01:00:00Z', '2025-05-05T23:00:00Z'], name: '2025-05-05' },
    ];
    for (const c of cases) {
      vault.dispose();
      vault = await openTestVault();
      const sources = c.sources.map((importedAt, i): Source => ({ id: `s_000${i + 1}_abcd`, importedAt, title: 'S', summaryMd: '' }));
      const pages = (c.created.length > 0 ? c.created : ['2020-01-01T00:00:00Z']).map((createdAt, i) =>
        page(`n_000${i + 1}_abcd`, { createdAt, sourceIds: sources.map((s) => s.id) }),
      );
      const { store } = await open(pages, { sources });
      expect(store.getState().archiveDefaultName()).toBe(c.name);
    }
  });

  it('deletes an empty active volume on reload, shelves one with pages, and keeps one whose pages are all trashed', async () => {
    const old = shelf('t_0002_old0');
    const { store } = await open([page('n_0001_aaaa', { treeId: old.id }), page('n_0002_bbbb')], { trees: [old] });
    // The active volume has pages: it is shelved under its date name.
    await store.getState().reloadTree(old.id);
    await store.getState().settleWrites();
    expect(activeRows()).toEqual([old.id]);
    expect(q("SELECT status, name != '' AS named FROM trees WHERE id = 't_0001'")).toEqual([{ status: 'archived', named: 1 }]);

    // All pages of the active volume in the trash: it is kept, shelved.
    await store.getState().deleteNode('n_0001_aaaa');
    await store.getState().reloadTree('t_0001');
    await store.getState().settleWrites();
    expect(q("SELECT status FROM trees WHERE id = 't_0002_old0'")).toEqual([{ status: 'archived' }]);

    // A fresh empty volume is dropped with a tombstone when another is reloaded.
    const fresh = await store.getState().archiveActiveTree();
    await store.getState().reloadTree(old.id);
    await store.getState().settleWrites();
    expect(q(`SELECT id FROM trees WHERE id = '${fresh}'`)).toEqual([]);
    expect(q("SELECT id FROM tombstones WHERE kind = 'tree'")).toEqual([{ id: fresh }]);
    expect(activeRows()).toEqual([old.id]);
    // The trashed page can still come back to its volume.
    await store.getState().restoreNode('n_0001_aaaa');
    expect(store.getState().nodes.find((p) => p.id === 'n_0001_aaaa')?.treeId).toBe(old.id);
  });

  it('keeps exactly one active row after random sequences of volume actions', async () => {
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const { store } = await open([page('n_0001_aaaa'), page('n_0002_bbbb')]);
    for (let step = 0; step < 40; step++) {
      clock += 60_000;
      const s = store.getState();
      const others = s.trees.filter((v) => v.id !== s.activeTreeId);
      const pick = <T,>(list: T[]) => list[rand(list.length)];
      switch (rand(6)) {
        case 0:
          await s.createNode({ title: `Page ${step}`, categoryPath: 'A' });
          break;
        case 1:
          await s.archiveActiveTree(rand(2) ? 'Same' : '');
          break;
        case 2:
          if (others.length) await s.reloadTree(pick(others).id);
          break;
        case 3:
          if (others.length) await s.deleteTree(pick(others).id);
          break;
        case 4:
          if (s.activeNodes().length) await s.deleteNode(pick(s.activeNodes()).id);
          break;
        default:
          await s.enforceActiveVolumeInvariant();
      }
      await store.getState().settleWrites();
      expect(activeRows(), `after step ${step}`).toEqual([store.getState().activeTreeId]);
    }
  });
});

describe('repairing the one-active rule', () => {
  it('keeps the current volume and shelves another active one; without it, picks the latest volume with pages', async () => {
    const other = shelf('t_0002_othr', { status: 'active', archivedAt: null, updatedAt: '2025-02-01T00:00:00.000Z' });
    const { store, repo } = await open([page('n_0001_aaaa'), page('n_0002_bbbb', { treeId: other.id })], { trees: [other] });
    expect(store.getState().activeTreeId).toBe('t_0001');
    await store.getState().enforceActiveVolumeInvariant();
    await store.getState().settleWrites();
    expect(q('SELECT id, status, archived_at FROM trees ORDER BY id')).toEqual([
      { id: 't_0001', status: 'active', archived_at: null },
      { id: other.id, status: 'archived', archived_at: '2025-03-01T10:00:00.000Z' },
    ]);

    // The current volume vanished from the store (another device deleted it); the latest with pages wins.
    const late = shelf('t_0003_late', { updatedAt: '2025-03-02T00:00:00.000Z' });
    const empty = shelf('t_0004_mpty', { updatedAt: '2025-03-03T00:00:00.000Z' });
    await repo.upsertTree(late);
    await repo.upsertTree(empty);
    await repo.upsertNode(page('n_0003_cccc', { treeId: late.id }));
    await repo.deleteNode('n_0001_aaaa');
    await repo.deleteTree('t_0001');
    await store.getState().enforceActiveVolumeInvariant();
    await store.getState().settleWrites();
    expect(store.getState().activeTreeId).toBe(late.id);
    expect(activeRows()).toEqual([late.id]);
    // A shelved volume without pages yet is kept: its pages may still be on their way.
    expect(q(`SELECT status FROM trees WHERE id = '${empty.id}'`)).toEqual([{ status: 'archived' }]);
  });

  it('deletes only a stray empty active volume, never one with pages in the trash, and writes nothing when all is well', async () => {
    const stray = shelf('t_0002_stry', { status: 'active', archivedAt: null });
    const binned = shelf('t_0003_binn', { status: 'active', archivedAt: null });
    const { store } = await open([page('n_0001_aaaa'), page('n_0002_bbbb', { treeId: binned.id, deletedAt: '2025-02-27T00:00:00.000Z' })], {
      trees: [stray, binned],
    });
    await store.getState().enforceActiveVolumeInvariant();
    await store.getState().settleWrites();
    expect(q('SELECT id, status FROM trees ORDER BY id')).toEqual([
      { id: 't_0001', status: 'active' },
      { id: binned.id, status: 'archived' },
    ]);
    expect(q("SELECT id FROM tombstones WHERE kind = 'tree'")).toEqual([{ id: stray.id }]);

    const before = q('SELECT * FROM trees ORDER BY id');
    clock += 60_000;
    await store.getState().enforceActiveVolumeInvariant();
    await store.getState().settleWrites();
    expect(q('SELECT * FROM trees ORDER BY id')).toEqual(before);
  });
});

describe('deleting a shelved volume', () => {
  it('deletes its live pages with files and tombstones and its own sources, keeps shared sources, refuses the active one', async () => {
    const old = shelf('t_0002_old0');
    const own: Source = { id: 's_0001_ownn', importedAt: '2024-01-01T00:00:00Z', title: 'Own', summaryMd: '' };
    const shared: Source = { id: 's_0002_shar', importedAt: '2024-01-01T00:00:00Z', title: 'Shared', summaryMd: '' };
    const { store } = await open(
      [page('n_0001_aaaa', { treeId: old.id, sourceIds: [own.id, shared.id] }), page('n_0002_bbbb', { sourceIds: [shared.id] })],
      { trees: [old], sources: [own, shared] },
    );
    await store.getState().deleteTree('t_0001');
    expect(q("SELECT id FROM trees WHERE id = 't_0001'")).toHaveLength(1);
    expect(existsSync(vault.file(old.id, 'n_0001_aaaa.md'))).toBe(true);
    await store.getState().deleteTree(old.id);
    await store.getState().settleWrites();
    expect(q('SELECT id FROM nodes')).toEqual([{ id: 'n_0002_bbbb' }]);
    expect(q('SELECT id FROM sources')).toEqual([{ id: shared.id }]);
    expect(q('SELECT kind, id FROM tombstones ORDER BY kind')).toEqual([
      { kind: 'node', id: 'n_0001_aaaa' },
      { kind: 'source', id: own.id },
      { kind: 'tree', id: old.id },
    ]);
    expect(existsSync(vault.file(old.id, 'n_0001_aaaa.md'))).toBe(false);
  });
});

describe('chapters', () => {
  beforeEach(() => {
    const items = new Map<string, string>();
    vi.stubGlobal('localStorage', {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, String(value)),
      removeItem: (key: string) => void items.delete(key),
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('answers a chapter rename and moves pages, empty chapters, order and collapsed paths under the new name', async () => {
    localStorage.setItem(COLLAPSED_CHAPTERS_KEY, JSON.stringify(['A/B', 'A/B/x', 'Z']));
    const { store } = await open([
      page('n_0001_aaaa', { categoryPath: 'A/B' }),
      page('n_0002_bbbb', { categoryPath: 'A/D' }),
      page('n_0003_cccc', { categoryPath: 'A' }),
    ]);
    await store.getState().createEmptyCategory(' A / E ');
    const cases: [string, string, string][] = [
      ['A/B', 'x/y', 'invalid'],
      ['A/B', '/', 'invalid'],
      ['A/B', '   ', 'empty'],
      ['A/B', ' B ', 'same'],
      ['A/B', 'D', 'exists'],
      ['A/B', 'E', 'exists'],
    ];
    for (const [path, name, answer] of cases) expect(await store.getState().renameCategory(path, name), `${path} → ${name}`).toBe(answer);

    await store.getState().reorderCategory('A/D', { kind: 'before', siblingPath: 'A/B' });
    await store.getState().renameCategory('A/B', 'C');
    await store.getState().settleWrites();
    expect(q('SELECT id, category_path FROM nodes ORDER BY id')).toEqual([
      { id: 'n_0001_aaaa', category_path: 'A/C' },
      { id: 'n_0002_bbbb', category_path: 'A/D' },
      { id: 'n_0003_cccc', category_path: 'A' },
    ]);
    const volume = store.getState().trees.find((v) => v.id === 't_0001')!;
    expect(volume.emptyCategories).toEqual(['A/E']);
    expect(volume.categoryOrder).toEqual({ 'A/D': 1_000_000, 'A/C': 2_000_000, 'A/E': 3_000_000 });
    expect(JSON.parse(localStorage.getItem(COLLAPSED_CHAPTERS_KEY)!)).toEqual(['A/C', 'A/C/x', 'Z']);
    expect(JSON.parse(q<{ v: string }>("SELECT category_order AS v FROM trees WHERE id = 't_0001'")[0].v)).toEqual(volume.categoryOrder);
  });

  it('creates an empty chapter only where no page is, and reorders only among siblings', async () => {
    const { store } = await open([page('n_0001_aaaa', { categoryPath: 'A/B' }), page('n_0002_bbbb', { categoryPath: 'C' })]);
    for (const path of ['A', 'A/B', '   ', 'C']) await store.getState().createEmptyCategory(path);
    await store.getState().createEmptyCategory('Cloud / Networking / VPN');
    const volume = () => store.getState().trees.find((v) => v.id === 't_0001')!;
    expect(volume().emptyCategories).toEqual(['Cloud/Networking']);

    // Another parent, itself, or an unknown sibling change nothing.
    for (const [path, sibling] of [['A/B', 'C'], ['C', 'C'], ['C', 'Q']]) {
      await store.getState().reorderCategory(path, { kind: 'before', siblingPath: sibling });
    }
    // Already in that place.
    await store.getState().reorderCategory('A', { kind: 'before', siblingPath: 'C' });
    expect(volume().categoryOrder ?? {}).toEqual({});
    await store.getState().reorderCategory('Cloud', { kind: 'before', siblingPath: 'A' });
    expect(volume().categoryOrder).toEqual({ Cloud: 1_000_000, A: 2_000_000, C: 3_000_000 });

    await store.getState().deleteEmptyCategory('Cloud/Networking');
    await store.getState().settleWrites();
    expect(q("SELECT empty_categories AS v FROM trees WHERE id = 't_0001'")).toEqual([{ v: '[]' }]);
  });
});

describe('the syncs volume actions ask for', () => {
  afterEach(() => setSyncRequests(null));

  it.each([
    { action: 'archiveActiveTree', run: (s: AppState) => s.archiveActiveTree('Shelf'), queued: 1, now: 0 },
    { action: 'reloadTree', run: (s: AppState) => s.reloadTree('t_0002_shelf'), queued: 1, now: 0 },
    { action: 'renameTree', run: (s: AppState) => s.renameTree('t_0001', 'Renamed'), queued: 1, now: 0 },
    { action: 'renameTree to the same name', run: (s: AppState) => s.renameTree('t_0001', ''), queued: 0, now: 0 },
    { action: 'enforceActiveVolumeInvariant with nothing to repair', run: (s: AppState) => s.enforceActiveVolumeInvariant(), queued: 0, now: 0 },
    {
      action: 'enforceActiveVolumeInvariant that repairs',
      run: async (s: AppState, repo: DesktopRepository) => {
        await repo.upsertTree(shelf('t_0003_also', { status: 'active', archivedAt: null }));
        await s.enforceActiveVolumeInvariant();
      },
      queued: 0,
      now: 1,
    },
  ])('$action: $queued queued, $now run now', async ({ run, queued, now }) => {
    const calls = { queued: 0, now: 0 };
    setSyncRequests({ queueSync: async () => void calls.queued++, syncNow: async () => void calls.now++ });
    const { store, repo } = await open([page('n_0001_aaaa'), page('n_0002_bbbb', { treeId: 't_0002_shelf' }), page('n_0003_cccc', { treeId: 't_0003_also' })], {
      trees: [shelf('t_0002_shelf')],
    });
    await run(store.getState(), repo);
    await store.getState().settleWrites();
    expect(calls).toEqual({ queued, now });
  });
});
