// The store over the desktop repository on a temporary vault and zemro.db,
// with the rows checked in the database itself.

import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InboxItem } from '../model/change';
import { canonicalNode } from '../model/records';
import type { ActionLogEntry, InverseOp, Quiz, ReviewLogEntry, WikiNode } from '../model/types';
import { createAppStore, TRASH_RETENTION_MS, type AppStore } from './appStore';
import type { DesktopRepository } from './desktop/repository';
import type { ChangeNotice } from './desktop/platform';
import { mergeReloadPayloads, type ReloadPayload } from './slices/reload';
import { contractPage } from './testing/repositoryContract';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const C = 'n_0003_cccc';

let vault: TestVault;
let clock: number;

beforeEach(async () => {
  vault = await openTestVault();
  clock = T0;
});
afterEach(() => vault.dispose());

function q<T = Record<string, unknown>>(sql: string): T[] {
  return vault.db.query<T>(sql);
}

function quiz(nodeId: string, n: number): Quiz {
  return { id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n} of ${nodeId}`, answer: 'true' };
}

function answer(nodeId: string, quizId: string, minute: number, correct = true): ReviewLogEntry {
  return { nodeId, quizId, reviewedAt: new Date(T0 - 86_400_000 + minute * 60_000).toISOString(), correct };
}

function storeOver(repository: DesktopRepository): AppStore {
  return createAppStore({ repository: () => repository, now: () => clock });
}

async function seed(repository: DesktopRepository, pages: WikiNode[], quizzes: Quiz[] = [], log: ReviewLogEntry[] = []) {
  for (const page of pages) await repository.upsertNode(page);
  for (const id of new Set(quizzes.map((x) => x.nodeId))) await repository.replaceNodeQuizzes(id, quizzes.filter((x) => x.nodeId === id));
  for (const entry of log) await repository.appendReviewLog(entry);
}

async function storedPages(repository: DesktopRepository): Promise<Record<string, WikiNode>> {
  const pages = await repository.loadNodes();
  return Object.fromEntries(pages.map((page) => [page.id, canonicalNode(page)]));
}

describe('merging two pages', () => {
  it('moves the renumbered quizzes and re-pointed answers to the survivor, deletes the absorbed row and writes a tombstone', async () => {
    const repo = vault.repository();
    await seed(
      repo,
      [contractPage(A, { links: ['X'] }), contractPage(B, { links: ['Y', 'X'], sourceIds: ['s_0001_aaaa'] })],
      [quiz(A, 0), quiz(A, 1), quiz(B, 0), quiz(B, 3)],
      [answer(A, `${A}_q0`, 1), answer(B, `${B}_q0`, 2), answer(B, `${B}_q3`, 3, false), answer(B, '', 4), answer(B, `${B}_q9`, 5)],
    );
    const store = storeOver(repo);
    await store.getState().hydrate();
    expect(store.getState().hydrateError).toBeNull();

    await store.getState().mergeNodes({ survivorId: A, absorbedId: B, newBody: 'Both pages in one.' });
    await store.getState().settleWrites();

    expect(q('SELECT id, node_id FROM quiz ORDER BY id')).toEqual([
      { id: `${A}_q0`, node_id: A },
      { id: `${A}_q1`, node_id: A },
      { id: `${A}_q2`, node_id: A },
      { id: `${A}_q3`, node_id: A },
    ]);
    expect(q('SELECT prompt FROM quiz WHERE id IN (\'' + `${A}_q2','${A}_q3` + "') ORDER BY id")).toEqual([
      { prompt: `Claim 0 of ${B}` },
      { prompt: `Claim 3 of ${B}` },
    ]);
    // The survivor's own answer stays; the absorbed page's answers follow their quizzes; one to no quiz goes.
    expect(q('SELECT node_id, quiz_id, correct FROM review_log ORDER BY reviewed_at')).toEqual([
      { node_id: A, quiz_id: `${A}_q0`, correct: 1 },
      { node_id: A, quiz_id: `${A}_q2`, correct: 1 },
      { node_id: A, quiz_id: `${A}_q3`, correct: 0 },
      { node_id: A, quiz_id: `__node_${A}`, correct: 1 },
    ]);
    expect(q('SELECT id FROM nodes')).toEqual([{ id: A }]);
    expect(q("SELECT id, kind FROM tombstones WHERE kind = 'node'")).toEqual([{ id: B, kind: 'node' }]);
    const stored = (await repo.loadNodes())[0];
    expect(stored).toMatchObject({ bodyMd: 'Both pages in one.', links: ['X', 'Y'], sourceIds: ['s_0001_aaaa'], provenance: 'llm_unverified' });
    // A version of the survivor's text before the merge was kept.
    expect(q('SELECT node_id, body_md FROM node_versions')).toEqual([{ node_id: A, body_md: contractPage(A).bodyMd }]);
    expect(store.getState().mergeRedirects).toEqual({ [B]: A });
  });
});

describe('the trash', () => {
  it('purges a page trashed 30 days and 1 ms ago and keeps one trashed exactly 30 days ago', async () => {
    const repo = vault.repository();
    const at = (ms: number) => new Date(ms).toISOString();
    await seed(repo, [
      contractPage(A, { deletedAt: at(T0 - TRASH_RETENTION_MS - 1) }),
      contractPage(B, { deletedAt: at(T0 - TRASH_RETENTION_MS) }),
      contractPage(C),
    ], [quiz(A, 0)], [answer(A, `${A}_q0`, 1)]);
    const store = storeOver(repo);
    await store.getState().hydrate();
    await vi.waitFor(() => expect(store.getState().trashedNodes.map((p) => p.id)).toEqual([B]));
    await store.getState().settleWrites();

    expect(q('SELECT id FROM nodes ORDER BY id')).toEqual([{ id: B }, { id: C }]);
    expect(q("SELECT id FROM tombstones WHERE kind = 'node'")).toEqual([{ id: A }]);
    expect(q('SELECT COUNT(*) AS n FROM quiz')).toEqual([{ n: 0 }]);
    expect(q('SELECT COUNT(*) AS n FROM review_log')).toEqual([{ n: 0 }]);
  });

  it('moves a page to the trash and back without a tombstone, and refuses to purge a live page', async () => {
    const repo = vault.repository();
    await seed(repo, [contractPage(A), contractPage(B)]);
    const store = storeOver(repo);
    await store.getState().hydrate();

    await store.getState().deleteNode(A);
    expect(q(`SELECT deleted_at FROM nodes WHERE id = '${A}'`)).toEqual([{ deleted_at: new Date(T0).toISOString() }]);
    await store.getState().restoreNode(A);
    expect(q(`SELECT deleted_at FROM nodes WHERE id = '${A}'`)).toEqual([{ deleted_at: null }]);
    expect(store.getState().nodes.map((p) => p.id).sort()).toEqual([A, B]);

    await expect(store.getState().purgeNode(B)).rejects.toThrow(`purgeNode: page ${B} is not in the trash`);
    // Live in the database though not in this window's memory: still refused.
    const other = storeOver(vault.repository({ label: 'win-1' }));
    await expect(other.getState().purgeNode(B)).rejects.toThrow('is not in the trash');
    expect(q('SELECT id FROM nodes ORDER BY id')).toEqual([{ id: A }, { id: B }]);
    expect(q('SELECT COUNT(*) AS n FROM tombstones')).toEqual([{ n: 0 }]);
  });
});

describe('undoing a handled message', () => {
  it('undoes an accepted ingest that created two pages and updated one, back to the stored state before it', async () => {
    const repo = vault.repository();
    await seed(repo, [contractPage(C, { summary: 'Before.', tags: ['old'], links: [], flag: 'none' })], [quiz(C, 0)]);
    const store = storeOver(repo);
    await store.getState().hydrate();
    // The load gives the page its missing sort order and saves it; that is the state to return to.
    await store.getState().settleWrites();
    const before = await storedPages(repo);
    const fileBefore = readFileSync(vault.file('t_0001', `${C}.md`), 'utf8');

    // What an accepted ingest does: two new pages and an update of an existing one, with its undo entry.
    clock += 60_000;
    const s = store.getState();
    const first = await s.createNode({ title: 'Load balancers', categoryPath: 'Cloud', bodyMd: 'Spread the load.' });
    const second = await s.createNode({ title: 'Health checks', categoryPath: 'Cloud', bodyMd: 'Probe the backends.', links: ['Load balancers'] });
    const old = s.getNode(C)!;
    const inverses: InverseOp[] = [
      { kind: 'add_page', targetId: first.id },
      { kind: 'add_page', targetId: second.id },
      {
        kind: 'update_page',
        targetId: C,
        before: { bodyMd: old.bodyMd, summary: old.summary, tags: old.tags, links: old.links, lastVerifiedAt: old.lastVerifiedAt, flag: old.flag, lastReviewedAt: old.lastReviewedAt },
      },
    ];
    s.updateNodeAndSave(C, (p) => ({ ...p, bodyMd: `${p.bodyMd}\n\n## Added\n\nMore.`, summary: 'After.', tags: ['new'], links: ['Health checks'], flag: 'mergeable', updatedAt: new Date(clock).toISOString() }));
    const item = { id: 'item_1', payload: { nodes: [{ title: 'Load balancers' }] }, source: 'manual' };
    const entry: ActionLogEntry = {
      id: '3f1c0d6e-0000-4000-8000-000000000001',
      volumeId: 't_0001',
      at: clock,
      source: 'manual',
      envelopeType: 'ingest',
      kind: 'accept',
      inverses,
      item,
      applied: [first.id, second.id, C].map((id) => s.appliedSnapshot(id)),
    };
    await repo.putActionLog(entry);
    await store.getState().settleWrites();
    await store.getState().refreshUndo();
    expect(store.getState().processedMessages).toEqual([{ id: entry.id, title: 'Load balancers', source: 'manual', kind: 'accept', undoable: true }]);

    const reopened: ActionLogEntry[] = [];
    store.setState({ reopenInboxItem: async (e) => (reopened.push(e), { id: item.id } as InboxItem) });
    clock += 60_000;
    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'item_1' });
    await store.getState().settleWrites();

    const after = await storedPages(repo);
    expect(Object.keys(after)).toEqual([C]);
    // Everything as it was, but the time of the undo.
    expect({ ...after[C], updatedAt: before[C].updatedAt }).toEqual(before[C]);
    expect(after[C].updatedAt).toBe(new Date(clock).toISOString());
    expect(readFileSync(vault.file('t_0001', `${C}.md`), 'utf8').split('\n---\n')[1]).toBe(fileBefore.split('\n---\n')[1]);
    expect(q("SELECT id FROM tombstones WHERE kind = 'node' ORDER BY id")).toEqual([first.id, second.id].sort().map((id) => ({ id })));
    expect(q('SELECT COUNT(*) AS n FROM action_log')).toEqual([{ n: 0 }]);
    expect(reopened.map((e) => e.id)).toEqual([entry.id]);
    expect(store.getState().nodes.map((p) => p.id)).toEqual([C]);
    expect(store.getState().edges).toEqual([]);
    expect(store.getState().hasUndo).toBe(false);
  });

  it('keeps the 10 newest versions of a page: the 11th evicts the oldest', async () => {
    const repo = vault.repository();
    await seed(repo, [contractPage(A)]);
    const store = storeOver(repo);
    await store.getState().hydrate();
    const ids: string[] = [];
    for (let i = 0; i < 11; i++) {
      clock = T0 + i * 1000;
      ids.push(`${A}_v${clock}`);
      await store.getState().keepPageVersion(A, { title: `Title ${i}`, summary: '', bodyMd: `Text ${i}` });
    }
    expect(q(`SELECT id FROM node_versions WHERE node_id = '${A}' ORDER BY created_at`)).toEqual(ids.slice(1).map((id) => ({ id })));
    expect((await store.getState().loadNodeVersions(A)).map((v) => v.bodyMd)).toEqual(Array.from({ length: 10 }, (_, i) => `Text ${10 - i}`));
    expect(store.getState().versionCaptureTick).toBe(11);
  });
});

describe('two windows over one vault', () => {
  it('reloads the rows another window wrote, leaving a page it is writing itself untouched', async () => {
    const repoA = vault.repository({ label: 'main' });
    const repoB = vault.repository({ label: 'win-1' });
    await seed(repoA, [contractPage(A), contractPage(B), contractPage(C)], [quiz(A, 0)]);
    const storeA = storeOver(repoA);
    const storeB = storeOver(repoB);
    await storeA.getState().hydrate();
    await storeA.getState().settleWrites();
    await storeB.getState().hydrate();
    await storeB.getState().settleWrites();

    const notices: ChangeNotice[] = [];
    repoA.onWrite = (notice) => notices.push(notice);
    clock += 1000;
    const a = storeA.getState();
    await a.updateBody(A, 'Rewritten in the main window.', 'New summary.');
    await a.renameNode(A, 'Renamed page');
    await a.addQuizzes(A, [{ kind: 'truefalse', prompt: 'Added?', answer: 'true' }]);
    a.gradeReview(A, true, `${A}_q0`);
    await a.deleteNode(C);
    await a.settleWrites();
    const payload = notices.reduce<ReloadPayload>((sum, notice) => mergeReloadPayloads(sum, notice), {});
    expect(payload).toMatchObject({ nodes: expect.arrayContaining([A, C]), quizzes: [A], reviewLog: [A] });

    await storeB.getState().reloadRows(payload);
    const b = storeB.getState();
    const view = (state: ReturnType<AppStore['getState']>) => ({
      nodes: state.nodes.map(canonicalNode),
      trashed: state.trashedNodes.map((p) => p.id),
      quizzes: state.quizzes,
      reviewLog: state.reviewLog,
    });
    expect(view(b)).toEqual(view(storeA.getState()));

    // B edits page B while A writes it too: B's newer text stays in B and wins in the database.
    await storeA.getState().updateBody(B, 'From the main window.');
    await storeA.getState().settleWrites();
    clock += 1000;
    const reload = storeB.getState().updateBody(B, 'Typed in the second window.');
    await storeB.getState().reloadRows({ nodes: [B] });
    await reload;
    expect(storeB.getState().getNode(B)?.bodyMd).toBe('Typed in the second window.');
    await storeB.getState().settleWrites();
    expect((await repoA.loadNodes()).find((p) => p.id === B)?.bodyMd).toBe('Typed in the second window.');
  });
});

describe('volumes loaded on demand', () => {
  const SHELF = 't_0002_shlf';

  async function twoVolumes(repo: DesktopRepository) {
    await repo.upsertTree({ id: SHELF, name: 'Shelf', status: 'archived', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: '2024-06-01T00:00:00.000Z' });
    await seed(
      repo,
      [contractPage(A, { sortOrder: 1 }), contractPage(B, { treeId: SHELF, sortOrder: 1 })],
      [quiz(A, 0), quiz(B, 0)],
      [answer(A, `${A}_q0`, 1), answer(B, `${B}_q0`, 2)],
    );
  }

  it('loads the active volume at start and other volumes when asked, and releases them again', async () => {
    const repo = vault.repository();
    await twoVolumes(repo);
    const store = storeOver(repo);
    await store.getState().hydrate();
    const s = store.getState();
    expect(s.recordVolumes).toEqual(['t_0001']);
    expect(s.reviewLogScoped).toBe(true);
    expect(s.getNode(B)?.bodyMd).toBe('');
    expect(s.quizzes.map((x) => x.id)).toEqual([`${A}_q0`]);
    expect(s.reviewLog.map((e) => e.nodeId)).toEqual([A]);

    // A body that was never read is not replaced blind.
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.updateBody(B, 'Typed over nothing.');
    expect(errors).toHaveBeenCalledWith(`[bodies] refused a body change to ${B}: its body was not loaded first`);
    errors.mockRestore();
    await expect(s.rewriteNodeBody('n_0404_gone', 'x', { allowUserEdited: true })).rejects.toThrow('node not found');

    await s.ensureVolumeLoaded(SHELF);
    expect(store.getState().getNode(B)?.bodyMd).toBe(contractPage(B).bodyMd);
    expect(store.getState().recordVolumes).toEqual(['t_0001', SHELF]);
    expect(store.getState().quizzes.map((x) => x.id).sort()).toEqual([`${A}_q0`, `${B}_q0`]);
    expect(store.getState().reviewLog.map((e) => e.nodeId).sort()).toEqual([A, B]);

    store.getState().releaseVolume('t_0001');
    expect(store.getState().getNode(A)?.bodyMd).toBe(contractPage(A).bodyMd);
    store.getState().releaseVolume(SHELF);
    expect(store.getState().getNode(B)?.bodyMd).toBe('');
    expect(store.getState().recordVolumes).toEqual(['t_0001']);
    expect(store.getState().quizzes.map((x) => x.id)).toEqual([`${A}_q0`]);
    expect(store.getState().reviewLog.map((e) => e.nodeId)).toEqual([A]);

    // Switching the active volume brings it into memory.
    store.setState({ activeTreeId: SHELF });
    await vi.waitFor(() => expect(store.getState().getNode(B)?.bodyMd).toBe(contractPage(B).bodyMd));
    await vi.waitFor(() => expect(store.getState().recordVolumes).toContain(SHELF));
  });

  it("reads a shelved volume's trash with its answers at start, and a page without a volume as the default one's", async () => {
    const repo = vault.repository();
    await twoVolumes(repo);
    const trashedAt = new Date(T0).toISOString();
    await seed(repo, [contractPage(C, { treeId: SHELF, deletedAt: trashedAt, sortOrder: 2 })], [], [answer(C, `${C}_q0`, 3)]);
    await vault.db.execute(`UPDATE nodes SET tree_id = '' WHERE id = $1`, [A]);
    const store = storeOver(repo);
    await store.getState().hydrate();
    const s = store.getState();
    expect(s.hydrateError).toBeNull();
    expect(s.nodes.map((p) => [p.id, p.treeId])).toEqual([
      [A, 't_0001'],
      [B, SHELF],
    ]);
    expect(s.getNode(A)?.bodyMd).toBe(contractPage(A).bodyMd);
    expect(s.getNode(B)?.bodyMd).toBe('');
    expect(s.trashedNodes.map((p) => p.id)).toEqual([C]);
    expect(s.reviewLog.map((e) => e.nodeId)).toEqual([A, C]);
    expect(s.quizzes.map((x) => x.id)).toEqual([`${A}_q0`]);
  });

  it("asks the loaded volume's bodies, records and answers before the rest of the index has come", async () => {
    const repo = vault.repository();
    await twoVolumes(repo);
    const index = repo.loadNodeIndex.bind(repo);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(repo, 'loadNodeIndex').mockImplementation(async (scope) => {
      if (scope && 'except' in scope) await held;
      return index(scope);
    });
    const asked = [vi.spyOn(repo, 'loadBodies'), vi.spyOn(repo, 'loadNodeRecords'), vi.spyOn(repo, 'loadReviewLogFor')];
    const store = storeOver(repo);
    const hydrating = store.getState().hydrate();
    await vi.waitFor(() => asked.forEach((read) => expect(read).toHaveBeenCalledWith([A])));
    release();
    await hydrating;
    expect(store.getState().reviewLog.map((e) => e.nodeId)).toEqual([A]);
  });

  it('follows another window that made another volume active, loading it in the same reload', async () => {
    const repoA = vault.repository({ label: 'main' });
    await twoVolumes(repoA);
    const storeB = storeOver(vault.repository({ label: 'win-1' }));
    await storeB.getState().hydrate();

    // The other window edits a page of the shelved volume: it stays unloaded here.
    await repoA.upsertNode({ ...contractPage(B, { treeId: SHELF, sortOrder: 1 }), title: 'Shelved, renamed' });
    await storeB.getState().reloadRows({ nodes: [B] });
    expect(storeB.getState().getNode(B)).toMatchObject({ title: 'Shelved, renamed', bodyMd: '' });

    await repoA.upsertTree({ id: 't_0001', name: 'First', status: 'archived', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: '2025-01-01T00:00:00.000Z' });
    await repoA.upsertTree({ id: SHELF, name: 'Shelf', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null });
    const loads: string[] = [];
    const unsubscribe = storeB.subscribe((state, previous) => {
      if (state.activeTreeId !== previous.activeTreeId) loads.push(`${state.activeTreeId}:${state.getNode(B)?.bodyMd ? 'body' : 'none'}:${state.recordVolumes.join(',')}`);
    });
    await storeB.getState().reloadRows({ trees: true });
    unsubscribe();
    expect(loads).toEqual([`${SHELF}:body:t_0001,${SHELF}`]);
    expect(storeB.getState().quizzes.map((x) => x.id).sort()).toEqual([`${A}_q0`, `${B}_q0`]);
  });

  it('reads back what a sync merge wrote, keeping only the loaded volumes\' records', async () => {
    const repo = vault.repository();
    await twoVolumes(repo);
    const store = storeOver(repo);
    await store.getState().hydrate();
    await store.getState().ensureVolumeLoaded(SHELF);
    expect(store.getState().quizzes).toHaveLength(2);

    // What a pull merged into the database behind the store's back.
    await repo.upsertNode({ ...contractPage(A, { sortOrder: 1 }), title: 'Pulled title' });
    await repo.upsertNode(contractPage(C));
    await repo.replaceNodeQuizzes(A, [quiz(A, 0), quiz(A, 1)]);
    await repo.appendReviewLog(answer(A, `${A}_q1`, 9));
    await store.getState().syncReadBack({ nodes: [A, C], recordNodes: [A], answerNodes: [A], sources: false, stats: false });
    await store.getState().settleWrites();

    const s = store.getState();
    expect(s.nodes.map((p) => [p.id, p.title, p.bodyMd !== ''])).toEqual([
      [A, 'Pulled title', true],
      [B, contractPage(B).title, false],
      [C, contractPage(C).title, true],
    ]);
    expect(s.quizzes.map((x) => x.id)).toEqual([`${A}_q0`, `${A}_q1`]);
    expect(s.recordVolumes).toEqual(['t_0001']);
    expect(s.reviewLog.map((e) => e.quizId)).toEqual([`${A}_q0`, `${A}_q1`]);
    // C had no order: it is filled and saved.
    expect(q(`SELECT sort_order IS NOT NULL AS filled FROM nodes WHERE id = '${C}'`)).toEqual([{ filled: 1 }]);
  });
});

describe('page orders filled at load', () => {
  it('fills 10,000 pages without an order in one write, keeping an order stored meanwhile', async () => {
    const count = 10_000;
    q(
      "INSERT INTO trees (id, name, status, created_at) VALUES ('t_0001', 'Restored', 'active', '2025-03-01T10:00:00.000Z');" +
        'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ' +
        (count - 1) +
        ") INSERT INTO nodes (id, title, category_path, tree_id, md_path, created_at, updated_at) SELECT printf('n_%05d_fill', i), 'Page ' || i, 'Chapter', 't_0001', '', " +
        "'2025-03-01T10:00:00.000Z', strftime('%Y-%m-%dT%H:%M:%fZ', '2025-03-01T10:00:00', '+' || i || ' seconds') FROM n;",
    );
    const repo = vault.repository();
    const own = repo.fillSortOrders.bind(repo);
    // Another window orders one page between this window's load and its write.
    const fill = vi.spyOn(repo, 'fillSortOrders').mockImplementation(async (orders) => {
      q("UPDATE nodes SET sort_order = 7 WHERE id = 'n_00003_fill'");
      await own(orders);
    });
    const upsert = vi.spyOn(repo, 'upsertNode');
    const store = storeOver(repo);
    const before = vault.db.log.length;
    await store.getState().hydrate();
    await store.getState().settleWrites();

    expect(upsert).not.toHaveBeenCalled();
    expect(fill).toHaveBeenCalledTimes(1);
    expect(fill.mock.calls[0][0]).toHaveLength(count);
    expect(vault.db.log.slice(before).filter((sql) => /UPDATE nodes SET sort_order/.test(sql))).toHaveLength(1);
    expect(q("SELECT count(*) AS n FROM nodes WHERE sort_order IS NULL")).toEqual([{ n: 0 }]);
    expect(q("SELECT id, sort_order FROM nodes WHERE id IN ('n_00002_fill', 'n_00003_fill') ORDER BY id")).toEqual([
      { id: 'n_00002_fill', sort_order: Date.parse('2025-03-01T10:00:02.000Z') },
      { id: 'n_00003_fill', sort_order: 7 },
    ]);
    expect(store.getState().nodes).toHaveLength(count);
  });
});
