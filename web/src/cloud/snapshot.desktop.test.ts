// The local sync snapshot over the desktop repository on a temporary vault and
// a real zemro.db: what each take reads, that a snapshot built piece by piece
// always equals one read whole, and the queue.
import { readFileSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { WikiNode } from '../model/types';
import { createAppStore } from '../store/appStore';
import type { DesktopRepository } from '../store/desktop/repository';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { noteWindowFocused, setRepository } from '../store/repository';
import { disposeTemplate, openTestVault, type TestVault } from '../store/testing/nodeVault';
import { canonicalBackup, exportBackup } from './backup';
import { shardIndex } from './shard';
import { plainSnapshot, SyncSnapshotter, syncSnapshotterFor, type SyncSnapshot } from './snapshot';
import { page, quiz, T0, T1, volume } from './testing/syncBase';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

// Six pages over several shards of the first volume, one in a second volume.
const IDS = ['n_0001_abcd', 'n_0002_abcd', 'n_0003_abcd', 'n_0004_abcd', 'n_0005_abcd', 'n_0006_abcd'];
const OTHER = 'n_0100_beta';

let vault: TestVault;
let repo: DesktopRepository;

beforeEach(async () => {
  vault = await openTestVault();
  repo = vault.repository();
  await repo.upsertTree(volume('t_0001', { status: 'active' }));
  await repo.upsertTree(volume('t_0002_beta'));
  for (const id of IDS) {
    await repo.upsertNode(page(id, 't_0001'));
    await repo.replaceNodeQuizzes(id, [quiz(id, 1)]);
    await repo.appendReviewLog({ nodeId: id, quizId: `${id}_q1`, reviewedAt: T0, correct: true });
  }
  await repo.upsertNode(page(OTHER, 't_0002_beta'));
  await repo.upsertSource({ id: 's_0001_abcd', importedAt: T0, summaryMd: 'About', updatedAt: T0 });
});
afterEach(() => {
  vi.restoreAllMocks();
  vault.dispose();
});

/** The snapshot a new snapshotter takes, reading everything. */
const fresh = () => new SyncSnapshotter(repo).snapshot(null);

async function expectSameAsFresh(snapshot: SyncSnapshot) {
  const whole = await fresh();
  expect([snapshot.hash, snapshot.len]).toEqual([whole.hash, whole.len]);
  expect(snapshot.backup()).toEqual(whole.backup());
  expect(canonicalBackup(snapshot.backup())).toEqual(canonicalBackup(await exportBackup(repo)));
}

/** Rows of a page that exists nowhere, as older databases without foreign keys hold them. */
function orphanQuiz(nodeId: string) {
  vault.db.query('PRAGMA foreign_keys = OFF');
  vault.db.query(`INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('${nodeId}_q1', '${nodeId}', 'truefalse', 'p', 'true', '${T0}')`);
  vault.db.query('PRAGMA foreign_keys = ON');
}

const bodyOf = (snapshot: SyncSnapshot, id: string) => snapshot.backup().nodes.find((n) => n.id === id)?.bodyMd;

describe('sync snapshot over the desktop repository', () => {
  it('gives the same hash and length twice without change, the second reading only the marks', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    const first = await snapshotter.snapshot(null);
    expect(snapshotter.lastRead).toEqual({ whole: true });
    expect(first.backup().nodes).toHaveLength(7);
    expect(first.seq).toBe(Number(vault.db.query<{ value: number }>("SELECT value FROM sync_meta WHERE key = 'seq'")[0].value));

    const reads = vault.reads.length;
    const spies = (['exportSyncRows', 'loadTrees', 'loadSources', 'loadTombstones', 'loadDailyStats', 'loadNodes'] as const).map((name) =>
      vi.spyOn(repo, name),
    );
    const marks = vi.spyOn(repo, 'loadSyncMarks');
    const second = await snapshotter.snapshot(null);
    expect([second.hash, second.len, second.seq]).toEqual([first.hash, first.len, first.seq]);
    expect(snapshotter.lastRead).toEqual({ whole: false, pieces: 0 });
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    expect(marks).toHaveBeenCalled();
    expect(vault.reads.length).toBe(reads);
  });

  it('re-reads only the piece of one edited page', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    const before = await snapshotter.snapshot(null);
    const edited = IDS[2];
    await repo.upsertNode(page(edited, 't_0001', { bodyMd: 'Changed body', updatedAt: T1 }));
    const exports = vi.spyOn(repo, 'exportSyncRows');
    const reads = vault.reads.length;

    const after = await snapshotter.snapshot(null);
    expect(snapshotter.lastRead).toEqual({ whole: false, pieces: 1 });
    expect(exports).toHaveBeenCalledTimes(1);
    expect(exports).toHaveBeenCalledWith({ volumes: [['t_0001', [shardIndex(edited)]]], orphans: false });
    const readIds = vault.reads.slice(reads).flat().map(([, id]) => id);
    expect(readIds).toEqual(IDS.filter((id) => shardIndex(id) === shardIndex(edited)));
    expect(after.hash).not.toBe(before.hash);
    expect(after.seq).toBeGreaterThan(before.seq as number);
    expect(bodyOf(after, edited)).toBe('Changed body');
    expect(bodyOf(before, edited)).toBe(`Body of ${edited}`);
    await expectSameAsFresh(after);
  });

  it('reads everything again after a mark "all"', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    const before = await snapshotter.snapshot(null);
    await repo.markSync([{ kind: 'all', treeId: '', nodeId: '' }]);
    const after = await snapshotter.snapshot(null);
    expect(snapshotter.lastRead).toEqual({ whole: true });
    expect([after.hash, after.len]).toEqual([before.hash, before.len]);
    expect(after.seq).toBe((before.seq as number) + 1);
  });

  type Change = [string, () => Promise<unknown>, number | null];
  it.each<Change>([
    ['a page body edited', () => repo.upsertNode(page(IDS[0], 't_0001', { bodyMd: 'New', updatedAt: T1 })), 1],
    ['a page moved to the other volume', () => repo.upsertNode(page(IDS[1], 't_0002_beta')), 2],
    ['a page deleted with its rows', () => repo.deleteNode(IDS[3]), null],
    ['every page of a shard deleted', async () => {
      for (const id of IDS.filter((x) => shardIndex(x) === shardIndex(IDS[4]))) await repo.deleteNode(id);
    }, null],
    ['a quiz whose page exists nowhere', async () => orphanQuiz('n_0999_gone'), 1],
    ['an answer', () => repo.appendReviewLog({ nodeId: IDS[5], quizId: `${IDS[5]}_q1`, reviewedAt: T1, correct: false }), 1],
    ['a source added', () => repo.upsertSource({ id: 's_0002_abcd', importedAt: T1, summaryMd: 'More', updatedAt: T1 }), 1],
    ['a volume renamed', () => repo.upsertTree(volume('t_0002_beta', { name: 'Renamed', updatedAt: T1 })), 1],
    ['a daily record', () => repo.upsertDailyStat({ id: '2025-03-02|t_0001', date: '2025-03-02', treeId: 't_0001', totalPages: 6, internalizedPages: 2, meanIntervalDays: 1, updatedAt: T1 }), 1],
    ['an internalized event', () => repo.putInternalizedEvents([{ id: `${OTHER}|entered|${T1}`, nodeId: OTHER, treeId: 't_0002_beta', at: T1, kind: 'entered' }]), 1],
  ])('built piece by piece after %s, equals a whole read', async (_change, change, pieces) => {
    const snapshotter = new SyncSnapshotter(repo);
    const before = await snapshotter.snapshot(null);
    await change();
    const after = await snapshotter.snapshot(null);
    expect(snapshotter.lastRead?.whole).toBe(false);
    if (pieces !== null) expect(snapshotter.lastRead).toEqual({ whole: false, pieces });
    expect(after.hash).not.toBe(before.hash);
    await expectSameAsFresh(after);
  });

  it('takes again when a write lands during a take, and hands out the later one', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    await snapshotter.snapshot(null);
    await repo.upsertNode(page(IDS[0], 't_0001', { bodyMd: 'First edit', updatedAt: T1 }));
    const original = repo.exportSyncRows.bind(repo);
    let wrote = false;
    const exports = vi.spyOn(repo, 'exportSyncRows').mockImplementation(async (request) => {
      const rows = await original(request);
      if (!wrote) {
        wrote = true;
        await repo.upsertNode(page(OTHER, 't_0002_beta', { title: 'Written meanwhile', updatedAt: T1 }));
      }
      return rows;
    });
    const snapshot = await snapshotter.snapshot(null);
    expect(exports).toHaveBeenCalledTimes(2);
    expect(exports.mock.calls[1][0]).toEqual({ volumes: [['t_0002_beta', [shardIndex(OTHER)]]], orphans: false });
    expect(snapshot.backup().nodes.find((n) => n.id === OTHER)?.title).toBe('Written meanwhile');
    expect(bodyOf(snapshot, IDS[0])).toBe('First edit');
    await expectSameAsFresh(snapshot);
  });

  it('gives up settling after three takes', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    await snapshotter.snapshot(null);
    await repo.markSync([{ kind: 'g', treeId: '', nodeId: '' }]);
    // Every read of the volumes is followed by one more change of them.
    const original = repo.loadTrees.bind(repo);
    const trees = vi.spyOn(repo, 'loadTrees').mockImplementation(async () => {
      const volumes = await original();
      await repo.markSync([{ kind: 'g', treeId: '', nodeId: '' }]);
      return volumes;
    });
    const snapshot = await snapshotter.snapshot(null);
    expect(trees).toHaveBeenCalledTimes(3);
    const { marks } = await repo.loadSyncMarks(snapshot.seq as number);
    expect(marks).toHaveLength(1);
  });

  it('keeps the queue going after a failed take, and never runs two takes at once', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    const original = repo.exportSyncRows.bind(repo);
    let running = 0;
    let calls = 0;
    vi.spyOn(repo, 'exportSyncRows').mockImplementation(async (request) => {
      expect(++running).toBe(1);
      try {
        if (++calls === 1) throw new Error('disk gone');
        return await original(request);
      } finally {
        running--;
      }
    });
    const [first, second, third] = await Promise.allSettled([snapshotter.snapshot(null), snapshotter.snapshot(null), snapshotter.snapshot(null)]);
    expect(first).toMatchObject({ status: 'rejected', reason: new Error('disk gone') });
    expect(second.status).toBe('fulfilled');
    expect(third.status).toBe('fulfilled');
    expect(snapshotter.lastRead).toEqual({ whole: false, pieces: 0 });
    await expectSameAsFresh((second as PromiseFulfilledResult<SyncSnapshot>).value);
  });
});

describe('outside edits', () => {
  function editOnDisk(volumeId: string, id: string, body: string) {
    const file = vault.file(volumeId, `${id}.md`);
    const text = readFileSync(file, 'utf8');
    writeFileSync(file, text.replace(`Body of ${id}`, body));
  }

  it('takes in a page file edited outside the program: the active volume, or all after focus', async () => {
    const snapshotter = new SyncSnapshotter(repo);
    await snapshotter.snapshot(null);
    editOnDisk('t_0001', IDS[0], 'Edited in another editor');
    editOnDisk('t_0002_beta', OTHER, 'Edited elsewhere too');

    const active = await snapshotter.snapshot('t_0001');
    expect(bodyOf(active, IDS[0])).toBe('Edited in another editor');
    expect(bodyOf(active, OTHER)).toBe(`Body of ${OTHER}`);

    const all = await snapshotter.snapshot('t_0001', { allVolumes: true });
    expect(bodyOf(all, OTHER)).toBe('Edited elsewhere too');
    await expectSameAsFresh(all);
  });

  it('logs a failed check and takes the snapshot anyway', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(repo, 'markExternalEdits').mockRejectedValue(new Error('stat failed'));
    const snapshot = await new SyncSnapshotter(repo).snapshot('t_0001');
    expect(snapshot.backup().nodes).toHaveLength(7);
    expect(warn).toHaveBeenCalledWith('[sync] could not check page files for outside edits', 'stat failed');
  });
});

describe('repositories without marks and the store action', () => {
  it('snapshots a repository without marks whole, with no sequence', async () => {
    const memory = new KnowledgeBaseSnapshot({ nodes: [page('n_0001_abcd', 't_0001')] as WikiNode[] });
    const snapshot = await new SyncSnapshotter(memory).snapshot('t_0001');
    const plain = await plainSnapshot(memory);
    expect(snapshot.seq).toBeNull();
    expect([snapshot.hash, snapshot.len]).toEqual([plain.hash, plain.len]);
    expect(snapshot.len).toBe(JSON.stringify(await exportBackup(memory)).length);
    expect(snapshot.backup().nodes.map((n) => n.id)).toEqual(['n_0001_abcd']);
  });

  it('hands out snapshots through the store, checking every volume once after focus', async () => {
    const store = createAppStore({ repository: () => repo });
    store.setState({ activeTreeId: 't_0001' });
    const check = vi.spyOn(repo, 'markExternalEdits');
    noteWindowFocused();
    const first = await store.getState().syncSnapshot();
    const second = await store.getState().syncSnapshot();
    expect(check.mock.calls).toEqual([[], ['t_0001']]);
    expect(second.hash).toBe(first.hash);
    await expectSameAsFresh(second);
  });

  it('keeps one snapshotter per repository and drops it when another is installed', () => {
    const kept = syncSnapshotterFor(repo);
    expect(syncSnapshotterFor(repo)).toBe(kept);
    const other = new KnowledgeBaseSnapshot({});
    setRepository(other);
    expect(syncSnapshotterFor(other).repository).toBe(other);
    expect(syncSnapshotterFor(repo)).not.toBe(kept);
  });
});
