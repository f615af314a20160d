// The store over the in-memory repository: the record actions, versions and
// undo stacks, the undo log, queued row reloads, and what happens when a
// write or the load fails.

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActionLogEntry, Quiz, ReviewLogEntry, Volume, WikiNode } from '../model/types';
import { createAppStore, StoreNotLoadedError, type AppStore } from './appStore';
import { EMPTY_SEED, KnowledgeBaseSnapshot, type SnapshotSeed } from './memoryRepository';
import type { Repository } from './repository';
import { contractPage } from './testing/repositoryContract';

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };

afterEach(() => vi.restoreAllMocks());

/** A snapshot whose members can be made to fail, or to wait, on demand. */
class TestRepository extends KnowledgeBaseSnapshot {
  failing = new Map<string, number>();
  gates = new Map<string, Promise<void>>();
  calls: string[] = [];

  failNext(member: string, times = 1): void {
    this.failing.set(member, times);
  }

  gate(member: string): () => void {
    let open = () => {};
    this.gates.set(member, new Promise<void>((resolve) => (open = resolve)));
    return () => {
      this.gates.delete(member);
      open();
    };
  }
}

function testRepository(seed: SnapshotSeed): TestRepository {
  const repo = new TestRepository({ ...EMPTY_SEED, trees: [VOLUME], ...seed });
  return new Proxy(repo, {
    get(target, key, receiver) {
      const value = Reflect.get(target, key, receiver);
      if (typeof key !== 'string' || typeof value !== 'function' || Object.hasOwn(TestRepository.prototype, key)) return value;
      return async (...args: unknown[]) => {
        target.calls.push(key);
        await target.gates.get(key);
        const left = target.failing.get(key) ?? 0;
        if (left > 0) {
          target.failing.set(key, left - 1);
          throw new Error(`${key} refused by the test`);
        }
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });
}

let clock = T0;
function storeOver(repo: Repository): AppStore {
  clock = T0;
  return createAppStore({ repository: () => repo, now: () => clock });
}

async function loaded(seed: SnapshotSeed): Promise<{ repo: TestRepository; store: AppStore }> {
  const repo = testRepository(seed);
  const store = storeOver(repo);
  await store.getState().hydrate();
  await store.getState().settleWrites();
  repo.calls.length = 0;
  return { repo, store };
}

const page = (id: string, overrides: Partial<WikiNode> = {}) => contractPage(id, { sortOrder: 1, ...overrides });
const quiz = (nodeId: string, n: number): Quiz => ({ id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' });

describe('loading', () => {
  it('reads a repository without per-volume members whole, fills missing orders once, and picks the active volume', async () => {
    const shelf: Volume = { ...VOLUME, id: 't_0002_shlf', status: 'archived', archivedAt: '2024-02-01T00:00:00.000Z' };
    const empty: Volume = { ...VOLUME, id: 't_0003_empt' };
    const repo = testRepository({
      trees: [empty, VOLUME, shelf],
      nodes: [contractPage(A, { sortOrder: undefined }), page(B, { treeId: shelf.id }), page('n_0003_cccc', { deletedAt: '2025-02-01T00:00:00.000Z' })],
      quizzes: [quiz(A, 0), quiz(B, 0)],
    });
    const store = storeOver(repo);
    await store.getState().hydrate();
    await store.getState().settleWrites();
    const s = store.getState();
    // The first active volume that holds a live page.
    expect(s.activeTreeId).toBe('t_0001');
    expect(s.nodes.map((p) => p.id)).toEqual([A, B]);
    expect(s.trashedNodes.map((p) => p.id)).toEqual(['n_0003_cccc']);
    expect(s.quizzes).toHaveLength(2);
    expect(s.recordVolumes).toEqual([]);
    expect(s.getNode(A)?.sortOrder).toBe(Date.parse(contractPage(A).updatedAt));
    expect(repo.calls.filter((c) => c === 'upsertNode')).toHaveLength(1);
    expect((await repo.loadNodes()).find((p) => p.id === A)?.sortOrder).toBe(Date.parse(contractPage(A).updatedAt));

    // Nothing loads or unloads on demand here.
    s.releaseVolume(shelf.id);
    await s.ensureBodies([B]);
    expect(store.getState().nodes).toBe(s.nodes);
    expect(store.getState().quizzes).toBe(s.quizzes);

    // A second load leaves the same state.
    await s.hydrate();
    expect(store.getState().nodes).toEqual(s.nodes);
  });

  it('falls back to "t_0001" when no volume is active, and to an active volume without pages', async () => {
    const shelf: Volume = { ...VOLUME, id: 't_0002_shlf', status: 'archived' };
    const { store } = await loaded({ trees: [shelf], nodes: [page(A, { treeId: shelf.id })] });
    expect(store.getState().activeTreeId).toBe('t_0001');
    const other = await loaded({ trees: [shelf, { ...VOLUME, id: 't_0009_none' }], nodes: [page(A, { treeId: shelf.id })] });
    expect(other.store.getState().activeTreeId).toBe('t_0009_none');
  });

  it('after a failed load, says so and refuses to create or rewrite anything', async () => {
    const repo = testRepository({ nodes: [page(A)] });
    repo.failNext('loadNodes');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = storeOver(repo);
    await store.getState().hydrate();
    const s = store.getState();
    expect(s.hydrated).toBe(true);
    expect(s.hydrateError).toBe('Error: loadNodes refused by the test');
    expect(errors).toHaveBeenCalledWith('hydrate failed', expect.any(Error));

    // From an empty state a new page would reuse the id of a stored one.
    await expect(s.createNode({ title: 'New' })).rejects.toBeInstanceOf(StoreNotLoadedError);
    await expect(s.createNode({ title: 'New' })).rejects.toThrow('createNode: the wiki did not load (Error: loadNodes refused by the test)');
    expect(() => s.recordDailyStat({ id: 'd|t_0001', date: 'd', treeId: 't_0001', totalPages: 0, internalizedPages: 0, meanIntervalDays: 0, updatedAt: '' })).toThrow(StoreNotLoadedError);
    await expect(s.addQuizzes(A, [])).rejects.toThrow(StoreNotLoadedError);
    await expect(s.putTranslation({ id: `${A}:de`, nodeId: A, lang: 'de', summary: '', bodyMd: '', createdAt: '', updatedAt: '' })).rejects.toThrow(StoreNotLoadedError);
    expect(repo.calls.filter((c) => !c.startsWith('load'))).toEqual([]);

    // A later successful load lifts the refusal.
    await s.hydrate();
    expect(store.getState().hydrateError).toBeNull();
    await expect(store.getState().createNode({ title: 'New' })).resolves.toMatchObject({ id: expect.stringMatching(/^n_0002_[0-9a-z]{4}$/) });
  });
});

describe('a write that fails', () => {
  it('keeps the change in memory, shows it as not saved, and retries it with the next write of the row', async () => {
    const { repo, store } = await loaded({ nodes: [page(A)] });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    repo.failNext('upsertNode');
    store.getState().markViewed(A, '2025-03-01T10:00:00.000Z');
    await store.getState().settleWrites();
    expect(errors).toHaveBeenCalledWith('[persist] upsertNode failed; the in-memory change may not survive a reload', expect.any(Error));
    expect(store.getState().getNode(A)?.viewCount).toBe(1);
    expect(store.getState().unsavedNotices).toEqual([
      { key: `node:${A}`, operation: 'upsertNode', error: 'Error: upsertNode refused by the test', at: T0 },
    ]);
    expect((await repo.loadNodes())[0].viewCount).toBe(0);

    // Dismissing hides the notice; the retry stays and the next write of the page carries both views.
    store.getState().dismissUnsavedNotice(`node:${A}`);
    expect(store.getState().unsavedNotices).toEqual([]);
    // Another window's row does not replace the unsaved one.
    await store.getState().reloadRows({ nodes: [A] });
    expect(store.getState().getNode(A)?.viewCount).toBe(1);
    store.getState().markViewed(A, '2025-03-01T11:00:00.000Z');
    await store.getState().settleWrites();
    expect((await repo.loadNodes())[0].viewCount).toBe(2);
  });

  it('replays a failed answer before the next answer of the page, in order', async () => {
    const { repo, store } = await loaded({ nodes: [page(A)], quizzes: [quiz(A, 0), quiz(A, 1)] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    repo.failNext('appendReviewLog');
    store.getState().gradeReview(A, false, `${A}_q0`);
    await store.getState().settleWrites();
    expect(store.getState().unsavedNotices.map((n) => n.key)).toEqual([`reviewLog:${A}`]);
    expect(await repo.loadReviewLog()).toEqual([]);

    clock += 1000;
    store.getState().gradeReview(A, true, `${A}_q1`);
    await store.getState().settleWrites();
    expect((await repo.loadReviewLog()).map((e) => [e.quizId, e.correct])).toEqual([
      [`${A}_q0`, false],
      [`${A}_q1`, true],
    ]);
    expect(store.getState().unsavedNotices).toEqual([]);
  });

  it('rejects an awaited action to its caller after changing memory', async () => {
    const { repo, store } = await loaded({ nodes: [page(A)] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    repo.failNext('upsertNode');
    await expect(store.getState().deleteNode(A)).rejects.toThrow('upsertNode refused by the test');
    expect(store.getState().trashedNodes.map((p) => p.id)).toEqual([A]);
    expect(store.getState().unsavedNotices.map((n) => n.operation)).toEqual(['upsertNode']);
  });
});

describe('page actions', () => {
  it.each([
    ['differs only in case and punctuation', 'Page N_0001_AAAA!', []],
    ['is unrelated', 'Load balancing', ['Page n_0001_aaaa']],
  ])('renaming to a title that %s', async (_, title, aliases) => {
    const { store } = await loaded({ nodes: [page(A), page(B, { links: ['Page n_0001_aaaa'] })] });
    await store.getState().renameNode(A, `  ${title} `);
    const renamed = store.getState().getNode(A)!;
    expect(renamed).toMatchObject({ title, aliases, provenance: 'user_edited', updatedAt: new Date(T0).toISOString() });
    // The link that names the old title still reaches the page.
    expect(store.getState().relatedNodes(B).map((p) => p.id)).toEqual([A]);
  });

  it('records a view at an earlier time without moving the last view back', async () => {
    const { store } = await loaded({ nodes: [page(A, { viewCount: 3, lastViewedAt: '2025-03-01T09:00:00.000Z', firstViewedAt: '2025-01-01T00:00:00.000Z' })] });
    store.getState().markViewed(A, '2025-02-01T00:00:00.000Z');
    expect(store.getState().getNode(A)).toMatchObject({ viewCount: 4, lastViewedAt: '2025-03-01T09:00:00.000Z', firstViewedAt: '2025-01-01T00:00:00.000Z' });
  });

  it('grades an answer to a page without quizzes under the page key and moves its stability', async () => {
    const { repo, store } = await loaded({
      nodes: [page(A, { S: 2, lastReviewedAt: '2025-02-27T10:00:00.000Z' })],
      reviewLog: [{ nodeId: A, quizId: '', reviewedAt: '2025-02-27T10:00:00.000Z', correct: true }],
    });
    store.getState().gradeReview(A, true);
    await store.getState().settleWrites();
    const entries = await repo.loadReviewLog();
    expect(entries[1]).toEqual({ nodeId: A, quizId: `__node_${A}`, reviewedAt: new Date(T0).toISOString(), correct: true });
    expect(Object.keys(store.getState().attemptsForNode(A))).toEqual([`__node_${A}`]);
    expect(store.getState().attemptsForNode(A)[`__node_${A}`]).toHaveLength(2);
    // Two days after the last answer at S 2: a full step up, g = 2.
    expect(store.getState().getNode(A)).toMatchObject({ lastReviewedAt: new Date(T0).toISOString() });
    expect(store.getState().getNode(A)!.S).toBeGreaterThan(2);
    expect((await repo.loadNodes())[0].S).toBe(store.getState().getNode(A)!.S);
  });

  it('numbers added quizzes on from the highest, and drops the answers of a changed quiz', async () => {
    const { repo, store } = await loaded({
      nodes: [page(A)],
      quizzes: [quiz(A, 2), quiz(A, 7)],
      reviewLog: [
        { nodeId: A, quizId: `${A}_q7`, reviewedAt: '2025-02-01T00:00:00.000Z', correct: true },
        { nodeId: A, quizId: `${A}_q2`, reviewedAt: '2025-02-01T00:00:00.000Z', correct: true },
      ],
    });
    const added = await store.getState().addQuizzes(A, [{ kind: 'mcq', prompt: 'Which?', options: ['a', 'b', 'c'], answer: 'b', explanation: '' }]);
    expect(added).toEqual([{ id: `${A}_q8`, nodeId: A, kind: 'mcq', prompt: 'Which?', options: ['a', 'b', 'c'], answer: 'b' }]);
    await store.getState().updateQuiz({ ...quiz(A, 7), kind: 'mcq', prompt: 'Changed', options: [' x ', 'y', 'x', '', 'z'], answer: 'y', source: { categoryPath: '' } } as Quiz);
    await store.getState().settleWrites();
    expect((await repo.loadQuizzes()).map((q) => q.id)).toEqual([`${A}_q2`, `${A}_q7`, `${A}_q8`]);
    expect((await repo.loadQuizzes()).find((q) => q.id === `${A}_q7`)).toEqual({ id: `${A}_q7`, nodeId: A, kind: 'mcq', prompt: 'Changed', options: ['x', 'y', 'z'], answer: 'y' });
    expect((await repo.loadReviewLog()).map((e) => e.quizId)).toEqual([`${A}_q2`]);
    expect(store.getState().reviewLog.map((e) => e.quizId)).toEqual([`${A}_q2`]);
  });

  it('refuses merges and rewrites of missing or protected pages', async () => {
    const { store } = await loaded({ nodes: [page(A, { provenance: 'user_edited', lastReviewedAt: '2025-03-01T09:00:00.000Z' }), page(B, { locked: true })] });
    const s = store.getState();
    await expect(s.mergeNodes({ survivorId: A, absorbedId: 'n_9999_none', newBody: '' })).rejects.toThrow(`mergeNodes: node not found (${A} / n_9999_none)`);
    await expect(s.mergeNodes({ survivorId: A, absorbedId: B, newBody: '' })).rejects.toThrow('mergeNodes: node is protected (locked / user_edited)');
    await expect(s.mergeNodes({ survivorId: A, absorbedId: B, newBody: '' }, { allowUserEdited: true })).rejects.toThrow('mergeNodes: node is protected (locked)');
    await expect(s.mergeNodes({ survivorId: A, absorbedId: A, newBody: '' }, { allowUserEdited: true })).rejects.toThrow('cannot absorb itself');
    await expect(s.rewriteNodeBody('n_9999_none', 'x')).rejects.toThrow('rewriteNodeBody: node not found (n_9999_none)');
    await expect(s.rewriteNodeBody(A, 'x')).rejects.toThrow('rewriteNodeBody: node is protected (locked / user_edited)');
    await s.rewriteNodeBody(A, 'Rewritten.', { allowUserEdited: true });
    expect(store.getState().getNode(A)).toMatchObject({ bodyMd: 'Rewritten.', flag: 'none', lastReviewedAt: new Date(T0 - 2 * 86_400_000).toISOString() });
    expect(store.getState().nodes.map((p) => p.id)).toEqual([A, B]);
  });

  it('deletes a translation it does not hold, in the repository, with a tombstone', async () => {
    const { repo, store } = await loaded({ nodes: [page(A)] });
    await repo.upsertTranslation({ id: `${A}:de`, nodeId: A, lang: 'de', summary: '', bodyMd: 'Hallo', createdAt: '', updatedAt: '' });
    await store.getState().deleteTranslation(`${A}:de`);
    expect(await repo.loadTranslations()).toEqual([]);
    expect(await repo.loadTombstones()).toEqual([{ id: `${A}:de`, kind: 'translation', deletedAt: new Date(T0).toISOString() }]);
  });
});

describe('versions and undo stacks', () => {
  it('keeps one automatic version per 120 s of edits, and a restore keeps the present text first', async () => {
    const { repo, store } = await loaded({ nodes: [page(A, { bodyMd: 'v0', title: 'First title' })] });
    const s = store.getState();
    await s.updateBody(A, 'v1');
    clock += 60_000;
    await s.updateBody(A, 'v2');
    expect((await repo.listNodeVersions(A)).map((v) => v.bodyMd)).toEqual(['v0']);
    clock += 60_000;
    await s.updateBody(A, 'v3', 'New summary');
    const versions = await repo.listNodeVersions(A);
    expect(versions.map((v) => v.bodyMd)).toEqual(['v2', 'v0']);
    expect(store.getState().versionCaptureTick).toBe(2);

    clock += 1000;
    await s.renameNode(A, 'Second title');
    clock += 1000;
    const first = versions[1];
    await s.restoreNodeVersion(A, first.id);
    expect(store.getState().getNode(A)).toMatchObject({ bodyMd: 'v0', title: 'First title', aliases: ['Second title'], provenance: 'user_edited' });
    // The text before the restore is the newest version, so the restore can be undone from the history.
    expect((await repo.listNodeVersions(A))[0]).toMatchObject({ bodyMd: 'v3', title: 'Second title', summary: 'New summary' });
    expect((await repo.listNodeVersions(A))).toHaveLength(3);
  });

  it('keeps the undo stacks of the 20 pages used last', async () => {
    const { store } = await loaded({ nodes: [page(A)] });
    const s = store.getState();
    const stack = (n: number) => ({ past: [{ before: { title: '', bodyMd: `${n}`, summary: '' }, after: { title: '', bodyMd: `${n + 1}`, summary: '' } }], future: [], revision: null });
    for (let i = 0; i < 20; i++) s.setPageUndoStack(`p${i}`, stack(i));
    s.setPageUndoStack('p0', stack(100));
    s.setPageUndoStack('p20', stack(20));
    const keys = [...store.getState().pageUndoStacks.keys()];
    expect(keys).toHaveLength(20);
    expect(keys).not.toContain('p1');
    expect(keys.at(-2)).toBe('p0');
    expect(s.pageUndoStack('p1')).toEqual({ past: [], future: [], revision: null });

    s.setPageUndoStack(A, stack(1));
    s.stampPageUndo(A);
    expect(store.getState().pageUndoStack(A).revision).toBe(page(A).updatedAt);
    s.dropPageUndo(A);
    expect(store.getState().pageUndoStacks.has(A)).toBe(false);
  });
});

describe('the undo log', () => {
  const item = (n: number) => ({ id: `item_${n}`, payload: { type: 'changeset', intent: `Intent ${n}`, ops: [] }, source: 'agent' });
  const entry = (n: number, overrides: Partial<ActionLogEntry> = {}): ActionLogEntry => ({
    id: `e${String(n).padStart(2, '0')}`,
    volumeId: 't_0001',
    at: T0 + n,
    source: 'agent',
    envelopeType: 'changeset',
    kind: 'discard',
    inverses: [],
    item: item(n),
    ...overrides,
  });

  it('offers the 20 newest handled messages with an item, and an accept only while its pages still match', async () => {
    const { repo, store } = await loaded({ nodes: [page(A, { bodyMd: 'Applied.' })] });
    for (let n = 1; n <= 22; n++) await repo.putActionLog(entry(n));
    await repo.putActionLog(entry(30, { item: undefined }));
    const snap = { nodeId: A, body: 'Applied.', title: page(A).title, categoryPath: page(A).categoryPath, summary: page(A).summary, tags: page(A).tags, links: [] };
    await repo.putActionLog(entry(31, { kind: 'accept', applied: [snap], inverses: [{ kind: 'update_page', targetId: A, before: { bodyMd: 'Before.' } }] }));
    await store.getState().refreshUndo();
    const messages = store.getState().processedMessages;
    expect(messages).toHaveLength(20);
    expect(messages[0]).toEqual({ id: 'e31', title: page(A).title, source: 'agent', kind: 'accept', undoable: true });
    expect(messages[1]).toEqual({ id: 'e22', title: 'Intent 22', source: 'agent', kind: 'discard', undoable: true });
    expect(messages.some((m) => m.id === 'e30')).toBe(false);

    // After the user edits the page, the accept can no longer be undone; discards still can.
    await store.getState().updateBody(A, 'Edited by hand.');
    await store.getState().refreshUndo();
    expect(store.getState().processedMessages[0].undoable).toBe(false);
    expect(store.getState().hasUndo).toBe(true);
    expect(await store.getState().undoLastMessage('e31')).toBeNull();

    // Undoing takes the newest undoable entry, the one without an item (a manual paste) included;
    // it has nothing to reopen, so it simply goes.
    expect(await store.getState().undoLastAction()).toEqual({ reopenedItemId: '' });
    expect((await repo.listActionLog('t_0001')).map((e) => e.id)).not.toContain('e30');
    // Without a way to reopen a message, its entry is kept.
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await store.getState().undoLastAction()).toEqual({ reopenedItemId: 'item_22' });
    expect(warnings).toHaveBeenCalledWith('[inbox] undo reopen not fully confirmed; keeping the record for retry', expect.any(Error));
    expect((await repo.listActionLog('t_0001')).map((e) => e.id)).toContain('e22');

    await repo.putActionLog(entry(30, { item: undefined }));
    await store.getState().forgetAllMessages();
    expect((await repo.listActionLog('t_0001')).map((e) => e.id)).toEqual(['e30']);
    expect(store.getState().processedMessages).toEqual([]);
    expect(store.getState().hasUndo).toBe(false);
  });

  it('undoes a merge: both pages, their quizzes and answers come back', async () => {
    const answers: ReviewLogEntry[] = [
      { nodeId: A, quizId: `${A}_q0`, reviewedAt: '2025-02-01T00:00:00.000Z', correct: true },
      { nodeId: B, quizId: `${B}_q0`, reviewedAt: '2025-02-02T00:00:00.000Z', correct: false },
    ];
    const { repo, store } = await loaded({ nodes: [page(A, { links: ['x'] }), page(B)], quizzes: [quiz(A, 0), quiz(B, 0)], reviewLog: answers });
    const before = await Promise.all([repo.loadNodes(), repo.loadQuizzes(), repo.loadReviewLog()]);
    const s = store.getState();
    const survivor = s.getNode(A)!;
    const absorbed = s.getNode(B)!;
    const inverse = {
      kind: 'merge' as const,
      targetId: A,
      before: {
        absorbedId: B,
        absorbedNode: absorbed,
        survivorId: A,
        survivorBefore: { bodyMd: survivor.bodyMd, title: survivor.title, categoryPath: survivor.categoryPath, links: survivor.links, sourceIds: survivor.sourceIds, flag: survivor.flag, provenance: survivor.provenance, lastReviewedAt: survivor.lastReviewedAt, aliases: survivor.aliases },
        survivorQuizzes: [quiz(A, 0)],
        absorbedQuizzes: [quiz(B, 0)],
        reviewLogBoth: answers,
      },
    };
    await s.mergeNodes({ survivorId: A, absorbedId: B, newBody: 'Merged.' });
    expect(store.getState().nodes.map((p) => p.id)).toEqual([A]);
    await store.getState().applyInverses({ ...entry(1), kind: 'accept', inverses: [inverse] });
    await store.getState().settleWrites();
    const [nodes, quizzes, log] = await Promise.all([repo.loadNodes(), repo.loadQuizzes(), repo.loadReviewLog()]);
    const strip = (pages: WikiNode[]) => pages.map(({ updatedAt: _u, ...rest }) => rest).sort((x, y) => x.id.localeCompare(y.id));
    expect(strip(nodes)).toEqual(strip(before[0]));
    expect(quizzes.sort((x, y) => x.id.localeCompare(y.id))).toEqual(before[1]);
    expect(log).toEqual(before[2]);
    expect(store.getState().mergeRedirects).toEqual({});
    expect(store.getState().quizzesForNode(B).map((q) => q.id)).toEqual([`${B}_q0`]);
  });
});

describe('row reloads', () => {
  it('queues reloads that arrive during a load and applies them once, merged, afterwards', async () => {
    const repo = testRepository({ nodes: [page(A), page(B)] });
    const store = storeOver(repo);
    const open = repo.gate('loadNodes');
    const hydrating = store.getState().hydrate();
    await store.getState().reloadRows({ nodes: [A] });
    await store.getState().reloadRows({ nodes: [B], trees: true });
    await repo.upsertNode({ ...page(A), title: 'Changed elsewhere' });
    open();
    await hydrating;
    await vi.waitFor(() => expect(store.getState().getNode(A)?.title).toBe('Changed elsewhere'));
    expect(repo.calls.filter((c) => c === 'loadNodes')).toHaveLength(2);
    expect(repo.calls.filter((c) => c === 'loadTrees')).toHaveLength(2);
  });

  it('drops a page the repository no longer has, with its quizzes, and keeps an answer given while it read', async () => {
    const { repo, store } = await loaded({ nodes: [page(A), page(B)], quizzes: [quiz(A, 0), quiz(B, 0)] });
    await repo.deleteNode(B);
    await repo.appendReviewLog({ nodeId: A, quizId: `${A}_q0`, reviewedAt: '2025-02-01T00:00:00.000Z', correct: false });
    const open = repo.gate('loadReviewLog');
    const reloading = store.getState().reloadRows({ nodes: [B], reviewLog: [A] });
    await vi.waitFor(() => expect(repo.calls).toContain('loadReviewLog'));
    store.getState().gradeReview(A, true, `${A}_q0`);
    open();
    await reloading;
    const s = store.getState();
    expect(s.nodes.map((p) => p.id)).toEqual([A]);
    expect(s.quizzes.map((q) => q.id)).toEqual([`${A}_q0`]);
    expect(s.reviewLog.map((e) => e.correct)).toEqual([false, true]);
  });
});
