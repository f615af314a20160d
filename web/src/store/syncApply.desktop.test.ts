// Applying a sync merge over the desktop repository and a real zemro.db: what
// is written, deleted and kept, the answers and tombstones rules, the read-back
// into memory and the recount of shelved volumes.
import { existsSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { KnowledgeBaseBackup, ReviewLogEntry } from '../model/types';
import { canonicalBackup, exportBackup } from '../cloud/backup';
import { mergeOverApplied } from '../cloud/mergeOver';
import { page, quiz, T0, T1, volume } from '../cloud/testing/syncBase';
import { createAppStore, type AppStore } from './appStore';
import type { DesktopRepository } from './desktop/repository';
import { KnowledgeBaseSnapshot } from './memoryRepository';
import { unloadedCopy } from './bodyMark';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';

afterAll(() => disposeTemplate());

const T2 = '2025-03-03T10:00:00.000Z';
const answer = (nodeId: string, reviewedAt: string): ReviewLogEntry => ({ nodeId, quizId: `${nodeId}_q1`, reviewedAt, correct: true });

let vault: TestVault;
let repo: DesktopRepository;
let store: AppStore;
let base: KnowledgeBaseBackup;

beforeEach(async () => {
  vault = await openTestVault();
  repo = vault.repository();
  await repo.upsertTree(volume('t_0001', { status: 'active' }));
  await repo.upsertTree(volume('t_0002_beta', { status: 'archived' }));
  for (const [id, treeId] of [['n_0001_abcd', 't_0001'], ['n_0002_abcd', 't_0001'], ['n_0003_beta', 't_0002_beta']]) {
    await repo.upsertNode(page(id, treeId));
    await repo.replaceNodeQuizzes(id, [quiz(id, 1)]);
    await repo.appendReviewLog(answer(id, T0));
  }
  await repo.upsertSource({ id: 's_0001_abcd', importedAt: T0, title: 'Chat', summaryMd: '', updatedAt: T0 });
  store = createAppStore({ repository: () => repo, now: () => Date.parse(T2) });
  await store.getState().hydrate();
  await store.getState().settleWrites();
  base = await exportBackup(repo);
});
afterEach(() => {
  vi.restoreAllMocks();
  vault.dispose();
});

const pageOf = (kb: KnowledgeBaseBackup, id: string) => kb.nodes.find((p) => p.id === id);

describe('applySyncResult', () => {
  it('writes what the merge changed, deletes what it dropped, and reads it back into memory', async () => {
    const merged: KnowledgeBaseBackup = {
      ...base,
      nodes: [
        ...base.nodes.filter((p) => p.id !== 'n_0002_abcd').map((p) => (p.id === 'n_0001_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p)),
        page('n_0004_abcd', 't_0001', { title: 'New from the cloud' }),
      ],
      quizzes: [...base.quizzes.filter((q) => q.nodeId !== 'n_0002_abcd'), quiz('n_0004_abcd', 1)],
      reviewLog: base.reviewLog.filter((e) => e.nodeId !== 'n_0002_abcd'),
      sources: [],
      tombstones: [{ kind: 'node', id: 'n_0002_abcd', deletedAt: T1 }],
    };
    expect(await store.getState().applySyncResult(merged, base)).toEqual({ withheld: false });
    const now = await exportBackup(repo);
    expect(pageOf(now, 'n_0001_abcd')?.bodyMd).toBe('From the cloud');
    expect(pageOf(now, 'n_0002_abcd')).toBeUndefined();
    expect(now.quizzes.map((q) => q.nodeId).sort()).toEqual(['n_0001_abcd', 'n_0003_beta', 'n_0004_abcd']);
    expect(now.sources).toEqual([]);
    expect(now.tombstones).toEqual([{ kind: 'node', id: 'n_0002_abcd', deletedAt: T1 }]);
    const state = store.getState();
    expect(state.nodes.map((p) => p.id).sort()).toEqual(['n_0001_abcd', 'n_0003_beta', 'n_0004_abcd']);
    expect(state.nodes.find((p) => p.id === 'n_0001_abcd')?.bodyMd).toBe('From the cloud');
    expect(state.sources).toEqual([]);
  });

  /** A merge that deletes a page and a volume, and writes or removes a record of every other kind. */
  const everyKind = (from: KnowledgeBaseBackup): KnowledgeBaseBackup => ({
    ...from,
    nodes: from.nodes.filter((p) => p.id !== 'n_0002_abcd' && p.id !== 'n_0003_beta').map((p) => (p.id === 'n_0001_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p)),
    trees: [...from.trees.filter((v) => v.id !== 't_0002_beta'), volume('t_0003_new', { updatedAt: T1 })],
    quizzes: from.quizzes.filter((q) => q.nodeId === 'n_0001_abcd').map((q) => ({ ...q, prompt: 'Asked in the cloud' })),
    reviewLog: [...from.reviewLog.filter((e) => e.nodeId === 'n_0001_abcd'), answer('n_0001_abcd', T1)],
    sources: [],
    translations: [{ id: 'n_0001_abcd:de', nodeId: 'n_0001_abcd', lang: 'de', summary: '', bodyMd: 'Aus der Wolke', createdAt: T1, updatedAt: T1 }],
    annotations: [{ id: 'a_cloud', nodeId: 'n_0001_abcd', lang: null, quote: 'Body', prefix: '', suffix: '', note: 'n', color: null, createdAt: T1, updatedAt: T1 }],
    dailyStats: [{ id: '2025-03-02|t_0001', date: '2025-03-02', treeId: 't_0001', totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, updatedAt: T1 }],
    internalizedEvents: [{ id: `n_0001_abcd|entered|${T1}`, nodeId: 'n_0001_abcd', treeId: 't_0001', at: T1, kind: 'entered' }],
    tombstones: [
      { kind: 'node', id: 'n_0002_abcd', deletedAt: T1 },
      { kind: 'node', id: 'n_0003_beta', deletedAt: T1 },
      { kind: 'tree', id: 't_0002_beta', deletedAt: T1 },
      { kind: 'source', id: 's_0001_abcd', deletedAt: T1 },
    ],
  });

  it('writes deletions, volumes, sources, translations, annotations, statistics and tombstones in the one batch with the pages', async () => {
    await repo.upsertTranslation({ id: 'n_0003_beta:de', nodeId: 'n_0003_beta', lang: 'de', summary: '', bodyMd: 'Weg', createdAt: T0, updatedAt: T0 });
    await repo.putTombstone({ kind: 'source', id: 's_0008_old', deletedAt: T0 });
    base = await exportBackup(repo);
    const single = [
      'upsertNode',
      'deleteNode',
      'upsertTree',
      'deleteTree',
      'upsertSource',
      'deleteSource',
      'replaceNodeQuizzes',
      'appendReviewLog',
      'deleteReviewLogForNode',
      'upsertTranslation',
      'deleteTranslation',
      'upsertAnnotation',
      'deleteAnnotation',
      'upsertDailyStat',
      'putInternalizedEvents',
      'deleteInternalizedEvents',
      'putTombstone',
      'deleteTombstones',
    ] as const;
    const singles = single.map((name) => vi.spyOn(repo, name));
    const batches = vi.spyOn(repo, 'writeBatch');
    expect(await store.getState().applySyncResult(everyKind(base), base)).toEqual({ withheld: false });
    expect(batches).toHaveBeenCalledTimes(1);
    expect(Object.fromEntries(single.map((name, i) => [name, singles[i].mock.calls.length]))).toEqual(Object.fromEntries(single.map((name) => [name, 0])));
    expect(canonicalBackup(await exportBackup(repo))).toEqual(canonicalBackup(everyKind(base)));
    expect(existsSync(vault.file('t_0002_beta'))).toBe(false);
    expect(store.getState().trees.map((v) => v.id).sort()).toEqual(['t_0001', 't_0003_new']);
  });

  it('applies a merge row by row over a repository without batches to the same base as the batch', async () => {
    const memory = new KnowledgeBaseSnapshot({ ...base, edges: [] });
    for (const t of base.tombstones) await memory.putTombstone(t);
    const rowByRow = createAppStore({ repository: () => memory, now: () => Date.parse(T2) });
    await rowByRow.getState().hydrate();
    await rowByRow.getState().settleWrites();
    const from = await exportBackup(memory);
    expect(await rowByRow.getState().applySyncResult(everyKind(from), from)).toEqual({ withheld: false });
    await store.getState().applySyncResult(everyKind(base), base);
    expect(canonicalBackup(await exportBackup(memory))).toEqual(canonicalBackup(await exportBackup(repo)));
  });

  it('leaves out, as held, a page edited while the bodies load, and keeps the edit', async () => {
    await store.getState().ensureBodies(['n_0001_abcd']);
    const local = { ...base, nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' ? unloadedCopy(p) : p)) };
    const merged = {
      ...local,
      nodes: local.nodes.map((p) =>
        p.id === 'n_0001_abcd' ? { ...p, title: 'Renamed in the cloud', updatedAt: T1 } : p.id === 'n_0002_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p,
      ),
    };
    const load = repo.loadBodies.bind(repo);
    // The edit is in memory at once; its write waits behind the apply.
    let edit: Promise<void> | null = null;
    vi.spyOn(repo, 'loadBodies').mockImplementation(async (ids) => {
      edit = store.getState().updateBody('n_0001_abcd', 'Typed while the bodies loaded');
      return load(ids);
    });
    expect(await store.getState().applySyncResult(merged, local)).toEqual({ withheld: true, held: ['n_0001_abcd'] });
    await edit;
    await store.getState().settleWrites();
    const now = await exportBackup(repo);
    expect([pageOf(now, 'n_0001_abcd')?.title, pageOf(now, 'n_0001_abcd')?.bodyMd]).toEqual(['Title n_0001_abcd', 'Typed while the bodies loaded']);
    expect(pageOf(now, 'n_0002_abcd')?.bodyMd).toBe('From the cloud');
    expect(store.getState().nodes.find((p) => p.id === 'n_0001_abcd')?.bodyMd).toBe('Typed while the bodies loaded');
  });

  it.each(['before the apply', 'while its batch writes'] as const)(
    'with the sync\'s merge, a body typed %s is merged over the page the cloud moved: nothing held, and no write of the typed copy lands after the merge',
    async (moment) => {
      await store.getState().ensureBodies(['n_0001_abcd']);
      const merged = { ...base, nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' ? { ...p, categoryPath: 'Moved in the cloud', updatedAt: T1 } : p)) };
      const typed = 'Typed meanwhile';
      let edit: Promise<void> = Promise.resolve();
      if (moment === 'before the apply') {
        await store.getState().updateBody('n_0001_abcd', typed);
        await store.getState().settleWrites();
      } else {
        const batch = repo.writeBatch.bind(repo);
        vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (written) => {
          edit = store.getState().updateBody('n_0001_abcd', typed);
          return batch(written);
        });
      }
      const over = mergeOverApplied(() => ({ now: T2, lastSyncedAt: T0, activeTreeId: 't_0001' }), []);
      expect(await store.getState().applySyncResult(merged, base, undefined, undefined, over)).toEqual({ withheld: false });
      await edit;
      await store.getState().settleWrites();
      const now = pageOf(await exportBackup(repo), 'n_0001_abcd');
      expect([now?.categoryPath, now?.bodyMd]).toEqual(['Moved in the cloud', typed]);
      const shown = store.getState().nodes.find((p) => p.id === 'n_0001_abcd');
      expect([shown?.categoryPath, shown?.bodyMd]).toEqual(['Moved in the cloud', typed]);
      expect((await exportBackup(repo)).nodes.filter((p) => p.id.includes('__conflict_'))).toEqual([]);
    },
  );

  it.each([
    ['the pull changed the page too', true],
    ['the pull changed only the volumes', false],
  ] as const)(
    "with the sync's merge, a body typed while the apply switches the active volume away from its page is kept: %s",
    async (_name, bodyChanged) => {
      await store.getState().ensureBodies(['n_0001_abcd']);
      const merged = {
        ...base,
        trees: base.trees.map((v) => ({ ...v, status: v.id === 't_0002_beta' ? 'active' : 'archived', updatedAt: T1 }) as const),
        nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' && bodyChanged ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p)),
      };
      const typed = 'Typed meanwhile';
      let edit: Promise<void> = Promise.resolve();
      const batch = repo.writeBatch.bind(repo);
      vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (written) => {
        edit = store.getState().updateBody('n_0001_abcd', typed);
        return batch(written);
      });
      const over = mergeOverApplied(() => ({ now: T2, lastSyncedAt: T0, activeTreeId: 't_0001' }), []);
      await store.getState().applySyncResult(merged, base, undefined, undefined, over);
      await edit;
      await store.getState().settleWrites();
      const now = await exportBackup(repo);
      expect(store.getState().activeTreeId).toBe('t_0002_beta');
      // The typed body is the page's (later than the cloud's), the cloud's is kept beside it.
      expect(pageOf(now, 'n_0001_abcd')?.bodyMd).toBe(typed);
      expect(store.getState().nodes.find((p) => p.id === 'n_0001_abcd')?.bodyMd).toBe(typed);
      const kept = [...now.nodes.map((p) => p.bodyMd), ...(await repo.listNodeVersions('n_0001_abcd')).map((v) => v.bodyMd)];
      if (bodyChanged) expect(kept).toContain('From the cloud');
    },
  );

  it.each([
    ['a chapter renamed', 'shelve'],
    ['a chapter added', 'shelve'],
    ['the volume renamed', 'switch'],
    ['a chapter renamed', 'switch'],
  ] as const)(
    "with the sync's merge, %s while the apply brings the other device's %s keeps both: the other volume stays active after the repair",
    async (typed, pulled) => {
      await repo.upsertNode(page('n_0004_abcd', 't_0001', { categoryPath: 'Chapter/Section' }));
      await store.getState().hydrate();
      await store.getState().settleWrites();
      const local = await exportBackup(repo);
      const shelved = { status: 'archived' as const, archivedAt: T1, updatedAt: T1 };
      const trees =
        pulled === 'shelve'
          ? [...local.trees.map((v) => (v.id === 't_0001' ? { ...v, ...shelved } : v)), volume('t_0003', { status: 'active', name: '', createdAt: T1, updatedAt: T1 })]
          : local.trees.map((v) => (v.id === 't_0001' ? { ...v, ...shelved } : { ...v, status: 'active' as const, archivedAt: null, updatedAt: T1 }));
      const wanted = pulled === 'shelve' ? 't_0003' : 't_0002_beta';
      const batch = repo.writeBatch.bind(repo);
      let edit: Promise<unknown> = Promise.resolve();
      vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (written) => {
        const state = store.getState();
        edit =
          typed === 'a chapter renamed'
            ? state.renameCategory('Chapter', 'Renamed here')
            : typed === 'a chapter added'
              ? state.createEmptyCategory('Added here')
              : state.renameTree('t_0001', 'Named here');
        return batch(written);
      });
      const over = mergeOverApplied(() => ({ now: T2, lastSyncedAt: T0, activeTreeId: 't_0001' }), []);
      await store.getState().applySyncResult({ ...local, trees }, local, undefined, undefined, over);
      await edit;
      await store.getState().settleWrites();
      await store.getState().enforceActiveVolumeInvariant();
      await store.getState().settleWrites();
      const now = await exportBackup(repo);
      expect(now.trees.filter((v) => v.status === 'active').map((v) => v.id)).toEqual([wanted]);
      expect(store.getState().activeTreeId).toBe(wanted);
      const first = now.trees.find((v) => v.id === 't_0001');
      const kept =
        typed === 'a chapter renamed'
          ? pageOf(now, 'n_0004_abcd')?.categoryPath === 'Renamed here/Section'
          : typed === 'a chapter added'
            ? (first?.emptyCategories ?? []).includes('Added here')
            : first?.name === 'Named here';
      expect(kept, JSON.stringify([first, pageOf(now, 'n_0004_abcd')?.categoryPath])).toBe(true);
    },
  );

  it.each([
    ['while its first rows are read', 'its lists'],
    ['while its batch writes', 'its lists'],
    ['while its batch writes', 'its pages alone'],
  ] as const)(
    "with the sync's merge, a chapter renamed %s (the volume naming it in %s) takes along the page the pull put under the old name, in the apply's own writes",
    async (moment, named) => {
      if (named === 'its lists') await repo.upsertTree(volume('t_0001', { status: 'active', categoryOrder: { Chapter: 0, 'Chapter/Section': 0 } }));
      await repo.upsertNode(page('n_0004_abcd', 't_0001', { categoryPath: 'Chapter/Section' }));
      await store.getState().hydrate();
      await store.getState().settleWrites();
      const local = await exportBackup(repo);
      const added = page('n_0005_abcd', 't_0001', { categoryPath: 'Chapter/Section', bodyMd: 'Added on the other device', createdAt: T1, updatedAt: T1 });
      const merged = { ...local, nodes: [...local.nodes, added], quizzes: [...(local.quizzes ?? []), quiz(added.id, 1)] };
      let edit: Promise<unknown> = Promise.resolve();
      const rename = () => (edit = store.getState().renameCategory('Chapter', 'Renamed here'));
      if (moment === 'while its first rows are read') {
        const read = repo.loadRowsById.bind(repo);
        vi.spyOn(repo, 'loadRowsById').mockImplementationOnce(async (request) => {
          const rows = await read(request);
          rename();
          return rows;
        });
      } else {
        const batch = repo.writeBatch.bind(repo);
        vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (written) => {
          rename();
          return batch(written);
        });
      }
      const over = mergeOverApplied(() => ({ now: T2, lastSyncedAt: T0, activeTreeId: 't_0001' }), []);
      await store.getState().applySyncResult(merged, local, undefined, undefined, over);
      // Before the typed writes land: the apply wrote the follow itself.
      expect(pageOf(await exportBackup(repo), 'n_0005_abcd')?.categoryPath).toBe('Renamed here/Section');
      await edit;
      await store.getState().settleWrites();
      const now = await exportBackup(repo);
      expect(['n_0004_abcd', 'n_0005_abcd'].map((id) => pageOf(now, id)?.categoryPath)).toEqual(['Renamed here/Section', 'Renamed here/Section']);
      expect(store.getState().nodes.find((p) => p.id === 'n_0005_abcd')?.categoryPath).toBe('Renamed here/Section');
      expect(pageOf(now, 'n_0005_abcd')?.bodyMd).toBe('Added on the other device');
    },
  );

  it("with the sync's merge, a page made while the batch writes under a chapter the pull renamed follows the rename in the apply's own writes", async () => {
    await repo.upsertNode(page('n_0004_abcd', 't_0001', { categoryPath: 'Chapter/Section' }));
    await store.getState().hydrate();
    await store.getState().settleWrites();
    const local = await exportBackup(repo);
    const merged = { ...local, nodes: local.nodes.map((p) => (p.id === 'n_0004_abcd' ? { ...p, categoryPath: 'Renamed there/Section', updatedAt: T1 } : p)) };
    const renames = new Map([['t_0001', new Map([['Chapter', 'Renamed there']])]]);
    let made: Promise<{ id: string }> | null = null;
    const batch = repo.writeBatch.bind(repo);
    vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (written) => {
      made = store.getState().createNode({ title: 'Made meanwhile', categoryPath: 'Chapter/Section', bodyMd: 'Made here.' });
      return batch(written);
    });
    const over = mergeOverApplied(() => ({ now: T2, lastSyncedAt: T0, activeTreeId: 't_0001' }), []);
    await store.getState().applySyncResult(merged, local, undefined, renames, over);
    const id = store.getState().nodes.find((p) => p.title === 'Made meanwhile')?.id ?? '';
    // Before any later write: a crash here must not leave the chapter split.
    expect(pageOf(await exportBackup(repo), id)?.categoryPath).toBe('Renamed there/Section');
    await made;
    await store.getState().settleWrites();
    const now = await exportBackup(repo);
    expect([pageOf(now, id)?.categoryPath, pageOf(now, id)?.bodyMd]).toEqual(['Renamed there/Section', 'Made here.']);
    expect(store.getState().nodes.find((p) => p.id === id)?.categoryPath).toBe('Renamed there/Section');
  });

  it('leaves out of the batch, as held, a row edited while pages whose bodies were not at hand are written on their own', async () => {
    await store.getState().ensureBodies(['n_0002_abcd']);
    const local = { ...base, nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' ? unloadedCopy(p) : p)) };
    const merged = {
      ...local,
      nodes: local.nodes.map((p) =>
        p.id === 'n_0001_abcd' ? { ...p, title: 'Renamed in the cloud', updatedAt: T1 } : p.id === 'n_0002_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p,
      ),
    };
    // The first page's body stays out of reach, so it is written on its own before the batch.
    vi.spyOn(repo, 'loadBodies').mockResolvedValue(new Map());
    const single = repo.upsertNode.bind(repo);
    let typed: Promise<void> | null = null;
    vi.spyOn(repo, 'upsertNode').mockImplementation(async (node) => {
      typed ??= store.getState().updateBody('n_0002_abcd', 'Typed while a page was written');
      return single(node);
    });
    expect(await store.getState().applySyncResult(merged, local)).toEqual({ withheld: true, held: ['n_0002_abcd'] });
    await typed;
    await store.getState().settleWrites();
    const now = await exportBackup(repo);
    expect([pageOf(now, 'n_0001_abcd')?.title, pageOf(now, 'n_0002_abcd')?.bodyMd]).toEqual(['Renamed in the cloud', 'Typed while a page was written']);
  });

  it('stores many pulled pages with their quiz lists and answers in one batch, and their filled orders in one write', async () => {
    const pulled = Array.from({ length: 500 }, (_, i) => page(`n_${String(i).padStart(4, '0')}_pull`, 't_0001', { title: `Pulled ${i}` }));
    const merged: KnowledgeBaseBackup = {
      ...base,
      nodes: [...base.nodes, ...pulled],
      quizzes: [...base.quizzes, ...pulled.map((p) => quiz(p.id, 1))],
      reviewLog: [...base.reviewLog, answer('n_0001_abcd', T1), ...pulled.map((p) => answer(p.id, T1))],
    };
    const fill = vi.spyOn(repo, 'fillSortOrders');
    const spies = [vi.spyOn(repo, 'writeBatch'), vi.spyOn(repo, 'upsertNode'), vi.spyOn(repo, 'replaceNodeQuizzes'), vi.spyOn(repo, 'appendReviewLog'), fill];
    expect(await store.getState().applySyncResult(merged, base)).toEqual({ withheld: false });
    await store.getState().settleWrites();
    expect(spies.map((spy) => spy.mock.calls.length)).toEqual([1, 0, 0, 0, 1]);
    expect(fill.mock.calls[0][0].map((order) => order.id).sort()).toEqual(pulled.map((p) => p.id));

    const now = await exportBackup(repo);
    expect(now.nodes).toHaveLength(503);
    expect(pageOf(now, 'n_0499_pull')?.bodyMd).toBe('Body of n_0499_pull');
    expect(now.quizzes.filter((q) => q.nodeId.endsWith('_pull'))).toHaveLength(500);
    expect(now.reviewLog.filter((e) => e.nodeId === 'n_0001_abcd').map((e) => e.reviewedAt)).toEqual([T0, T1]);
    expect(vault.db.query('SELECT count(*) AS n FROM nodes WHERE sort_order IS NULL')).toEqual([{ n: 0 }]);
    expect(store.getState().nodes).toHaveLength(503);
  });

  it.each([
    { what: 'a body typed after the rows were read', hook: 'loadRowsById', typed: 'body' },
    { what: 'a quiz typed after the rows were read', hook: 'loadRowsById', typed: 'quiz' },
    { what: 'a body typed while the batch is written', hook: 'writeBatch', typed: 'body' },
    { what: 'a quiz typed while the batch is written', hook: 'writeBatch', typed: 'quiz' },
    { what: 'a volume renamed after the rows were read', hook: 'loadRowsById', typed: 'name' },
    { what: 'a chapter made while the batch is written', hook: 'writeBatch', typed: 'chapter' },
  ] as const)('names as held a page or volume of which $what, and keeps the typed text in memory and rows', async ({ hook, typed }) => {
    await store.getState().ensureBodies(['n_0001_abcd']);
    const merged = {
      ...base,
      nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p)),
      quizzes: base.quizzes.map((q) => (q.nodeId === 'n_0001_abcd' ? { ...q, prompt: 'Quiz from the cloud' } : q)),
      trees: base.trees.map((v) => (v.id === 't_0001' ? { ...v, name: 'Named in the cloud', emptyCategories: ['From the cloud'], updatedAt: T1 } : v)),
    };
    const onVolume = typed === 'name' || typed === 'chapter';
    const text = { body: 'Typed here', quiz: 'Quiz typed here', name: 'Named here', chapter: 'Chapter made here' }[typed];
    const type = () =>
      ({
        body: () => store.getState().updateBody('n_0001_abcd', text),
        quiz: () => store.getState().updateQuiz({ ...store.getState().quizzes.find((q) => q.nodeId === 'n_0001_abcd')!, prompt: text }),
        name: () => store.getState().renameTree('t_0001', text),
        chapter: () => store.getState().createEmptyCategory(text),
      })[typed]();
    let edit: Promise<void> | null = null;
    if (hook === 'loadRowsById') {
      const read = repo.loadRowsById.bind(repo);
      vi.spyOn(repo, 'loadRowsById').mockImplementationOnce(async (request) => {
        const rows = await read(request);
        // Its write waits behind the apply: nothing the store writes lands while the apply runs.
        edit = type();
        await vi.waitFor(() => expect(JSON.stringify(store.getState())).toContain(text));
        await new Promise((resolve) => setTimeout(resolve, 50));
        expect(JSON.stringify(await exportBackup(repo))).not.toContain(text);
        return rows;
      });
    } else {
      const write = repo.writeBatch.bind(repo);
      vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (batch) => {
        edit = type();
        await vi.waitFor(() => expect(JSON.stringify(store.getState())).toContain(text));
        return write(batch);
      });
    }
    expect(await store.getState().applySyncResult(merged, base)).toEqual(
      onVolume ? { withheld: true, heldVolumes: ['t_0001'] } : { withheld: true, held: ['n_0001_abcd'] },
    );
    await edit;
    await store.getState().settleWrites();
    const now = await exportBackup(repo);
    const textsOf = (kb: Pick<KnowledgeBaseBackup, 'nodes' | 'quizzes' | 'trees'>) => [
      kb.nodes.find((p) => p.id === 'n_0001_abcd')?.bodyMd,
      ...kb.quizzes.filter((q) => q.nodeId === 'n_0001_abcd').map((q) => q.prompt),
      ...kb.trees.filter((v) => v.id === 't_0001').flatMap((v) => [v.name, ...(v.emptyCategories ?? [])]),
    ];
    expect(textsOf(now)).toContain(text);
    expect(textsOf(store.getState())).toEqual(textsOf(now));
  });

  it.each([
    { what: 'after the rows were read', hook: 'loadRowsById' },
    { what: 'while the batch is written', hook: 'writeBatch' },
  ] as const)('keeps a switch to a shelved volume made $what, and holds both volumes it changed', async ({ hook }) => {
    // The merge changes the active volume, so its record is held; the switch also changed the shelved one.
    const merged = { ...base, trees: base.trees.map((v) => (v.id === 't_0001' ? { ...v, emptyCategories: ['From the cloud'], updatedAt: T1 } : v)) };
    let edit: Promise<void> | null = null;
    const type = async () => {
      edit = store.getState().reloadTree('t_0002_beta');
      await vi.waitFor(() => expect(store.getState().activeTreeId).toBe('t_0002_beta'));
    };
    if (hook === 'loadRowsById') {
      const read = repo.loadRowsById.bind(repo);
      vi.spyOn(repo, 'loadRowsById').mockImplementationOnce(async (request) => {
        const rows = await read(request);
        await type();
        return rows;
      });
    } else {
      const write = repo.writeBatch.bind(repo);
      vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (batch) => {
        await type();
        return write(batch);
      });
    }
    const applied = await store.getState().applySyncResult(merged, base);
    expect(applied.heldVolumes?.sort()).toEqual(['t_0001', 't_0002_beta']);
    await edit;
    await store.getState().settleWrites();
    const statuses = (volumes: readonly { id: string; status?: string }[]) => volumes.map((v) => [v.id, v.status]).sort();
    expect(store.getState().activeTreeId).toBe('t_0002_beta');
    expect(statuses((await exportBackup(repo)).trees)).toEqual([['t_0001', 'archived'], ['t_0002_beta', 'active']]);
    expect(statuses(store.getState().trees)).toEqual(statuses((await exportBackup(repo)).trees));
  });

  it('keeps in memory an answer given once the batch was written, beside the answers the merge brought', async () => {
    await store.getState().ensureBodies(['n_0001_abcd']);
    const merged = { ...base, reviewLog: [...base.reviewLog, answer('n_0001_abcd', T1)] };
    const write = repo.writeBatch.bind(repo);
    vi.spyOn(repo, 'writeBatch').mockImplementationOnce(async (batch) => {
      await write(batch);
      store.getState().gradeReview('n_0001_abcd', false);
    });
    await store.getState().applySyncResult(merged, base);
    await store.getState().settleWrites();
    const answersOf = (log: readonly ReviewLogEntry[]) => log.filter((e) => e.nodeId === 'n_0001_abcd').map((e) => `${e.reviewedAt} ${e.correct}`).sort();
    const stored = answersOf((await exportBackup(repo)).reviewLog);
    expect(stored).toEqual([`${T0} true`, `${T1} true`, `${T2} false`]);
    expect(answersOf(store.getState().reviewLog)).toEqual(stored);
  });

  it('withholds a record changed since the base was read, and keeps it', async () => {
    await store.getState().updateBody('n_0001_abcd', 'Typed meanwhile');
    await store.getState().settleWrites();
    const merged = { ...base, nodes: base.nodes.map((p) => (p.id === 'n_0001_abcd' ? { ...p, bodyMd: 'From the cloud', updatedAt: T1 } : p)) };
    expect(await store.getState().applySyncResult(merged, base)).toEqual({ withheld: true, held: ['n_0001_abcd'] });
    expect(pageOf(await exportBackup(repo), 'n_0001_abcd')?.bodyMd).toBe('Typed meanwhile');
  });

  it("rewrites a page's answers as merged plus fresh local ones after the erasure, and recounts its shelved volume", async () => {
    await repo.appendReviewLog(answer('n_0003_beta', T2));
    const merged: KnowledgeBaseBackup = {
      ...base,
      reviewLog: [...base.reviewLog.filter((e) => e.nodeId !== 'n_0003_beta'), answer('n_0003_beta', T1)],
      tombstones: [{ kind: 'reviewLog', id: 'n_0003_beta', deletedAt: '2025-03-01T12:00:00.000Z' }],
    };
    const { withheld } = await store.getState().applySyncResult(merged, base);
    expect(withheld).toBe(true);
    const answers = (await repo.loadReviewLogFor(['n_0003_beta'])).map((e) => e.reviewedAt).sort();
    expect(answers).toEqual([T1, T2]);
    const shelved = store.getState().trees.find((v) => v.id === 't_0002_beta');
    expect(shelved?.answeredDays?.n).toBe(2);
    expect((await repo.loadTrees()).find((v) => v.id === 't_0002_beta')?.answeredDays?.n).toBe(2);
  });

  it('keeps a tombstone made here after the base was read', async () => {
    await repo.putTombstone({ kind: 'source', id: 's_0009_gone', deletedAt: T2 });
    const merged = { ...base, tombstones: [{ kind: 'node' as const, id: 'n_0100_dead', deletedAt: T1 }] };
    await store.getState().applySyncResult(merged, base);
    const kept = (await repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`).sort();
    expect(kept).toEqual(['node:n_0100_dead', 'source:s_0009_gone']);
  });
});
