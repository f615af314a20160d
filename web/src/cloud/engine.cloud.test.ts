// The sync engine between simulated devices, each a store over its own
// temporary vault and its own local storage, on one account of the real cloud
// service (throwaway PostgreSQL), spoken to by the program's own supabase-js.
import type { SupabaseClient } from '@supabase/supabase-js';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { KnowledgeBaseBackup, Volume, WikiNode } from '../model/types';
import type { RepositoryFs } from '../store/desktop/platform';
import { copyTestVault, disposeTemplate, nodeRepositoryFs, openTestVault, type VaultCopy } from '../store/testing/nodeVault';
import { canonicalBackup, exportBackup } from './backup';
import { collectUnreferencedParts } from './collector';
import { createCloudStore, type CloudStore } from './cloudStore';
import { firstShardPush, OUTLINE_NOT_WRITTEN, pullAndApply, pushWithRetries } from './engine';
import { globalObjectName, partPaths, type SyncHead } from './head';
import { encodePart, partHash } from './partCodec';
import { PartCache } from './partCache';
import { pushParts, planPush } from './push';
import { readWholeCloudCopy } from './pull';
import { readMergeBase } from './syncBase';
import { CloudBackupTooLargeError, ShardAccountMismatchError } from './syncErrors';
import { emptyDirtySet } from './dirtySet';
import { shardIndex } from './shard';
import { startCloudService, type CloudService } from './testing/cloudService';
import { deviceClock, openSyncDevice, type SyncDevice } from './testing/syncDevice';
import { page, quiz, T0, volume } from './testing/syncBase';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let service: CloudService;
beforeAll(async () => {
  service = await startCloudService();
});
afterAll(async () => {
  await service?.stop();
  disposeTemplate();
});

const opened: SyncDevice[] = [];
afterEach(() => {
  for (const device of opened.splice(0)) device.dispose();
  vi.restoreAllMocks();
});

interface Account {
  id: string;
  email: string;
  client: SupabaseClient;
}

async function account(tag: string): Promise<Account> {
  const { client, id, email } = await service.signedIn(tag);
  return { client, id, email };
}

/** A device of the account on a client of its own, seeded with two volumes of pages. */
async function device(owner: Account, pages: WikiNode[] = []): Promise<SyncDevice> {
  const client = await service.signIn(owner.email);
  const made = await openSyncDevice(client, owner.id, {
    seed: async (repo) => {
      await repo.upsertTree(volume('t_0001', { status: 'active' }));
      await repo.upsertTree(volume('t_0002_beta'));
      for (const p of pages) {
        await repo.upsertNode(p);
        await repo.replaceNodeQuizzes(p.id, [quiz(p.id, 1)]);
      }
    },
  });
  opened.push(made);
  return made;
}

const seedPages = () => [
  page('n_0001_abcd', 't_0001'),
  page('n_0002_abcd', 't_0001'),
  page('n_0003_abcd', 't_0001'),
  page('n_0010_beta', 't_0002_beta'),
];

const head = (d: SyncDevice) => d.shard.store.readHead(d.shard.account);

/** One sync as the cycle runs it: push with retries when a head exists, else the first push. */
async function sync(d: SyncDevice, rounds?: number): Promise<void> {
  const now = await head(d);
  if (now) await pushWithRetries(d.ctx, d.shard, now, rounds);
  else await firstShardPush(d.ctx, d.shard, rounds);
}

/** A round as the cycle runs it, with the housekeeping after it. */
async function round(d: SyncDevice): Promise<void> {
  await sync(d);
  await d.store.getState().enforceActiveVolumeInvariant();
  await d.store.getState().settleWrites();
}

async function edit(d: SyncDevice, id: string, body: string): Promise<void> {
  await d.store.getState().ensureBodies([id]);
  await d.store.getState().updateBody(id, body);
  await d.store.getState().settleWrites();
}

/** The knowledge base as both devices must agree on it. */
async function base(d: SyncDevice): Promise<KnowledgeBaseBackup> {
  return canonicalBackup(await exportBackup(d.repo));
}

/** Runs `work` once `d`'s next pull is merged and before that merge is applied, as typing during a round would. */
function beforeNextApply(d: SyncDevice, work: () => Promise<unknown>): void {
  const apply = d.ctx.apply;
  d.ctx.apply = async (...args) => {
    d.ctx.apply = apply;
    await work();
    return apply(...args);
  };
}

const bodyOf = async (d: SyncDevice, id: string) => (await d.repo.loadNodes()).find((p) => p.id === id)?.bodyMd;

/** The volumes a device keeps active, in its rows and in its memory, and the one it shows as active. */
async function actives(d: SyncDevice) {
  const state = d.store.getState();
  return {
    rows: (await d.repo.loadTrees()).filter((v) => v.status === 'active').map((v) => v.id),
    memory: state.trees.filter((v) => v.status === 'active').map((v) => v.id),
    current: [state.activeTreeId],
  };
}

async function objectNames(owner: Account): Promise<string[]> {
  const rows = await service.sql("SELECT name FROM storage.objects WHERE bucket_id = 'backups' AND name LIKE $1 ORDER BY name", [`${owner.id}/%`]);
  return rows.map((row) => String(row.name));
}

/** Commits a knowledge base over the head as another client would, planned whole (new volumes under `K` shards). */
async function commitAsAnotherClient(d: SyncDevice, local: KnowledgeBaseBackup, now: SyncHead, planAgainst: SyncHead = now, K = 6) {
  const plan = await planPush({ account: now.uid, local, base: planAgainst, dirty: { ...emptyDirtySet(), all: true }, newShardCount: K });
  for (const upload of plan.uploads) await d.shard.store.upload(upload.objectName, await encodePart(upload.part));
  await d.shard.store.commit({ expectedUid: now.uid, baseVersion: now.version, parts: plan.parts, activeTreeId: now.activeTreeId, outline: null });
}

/** Rounds (`run`, a sync by default) on every device in turn until a whole pass commits nothing. */
async function untilQuiet(devices: SyncDevice[], run: (d: SyncDevice) => Promise<void> = sync): Promise<void> {
  for (let pass = 0; pass < 8; pass++) {
    const commits = devices.reduce((n, d) => n + d.calls.commits.length, 0);
    for (const d of devices) await run(d);
    if (pass > 0 && devices.reduce((n, d) => n + d.calls.commits.length, 0) === commits) return;
  }
  throw new Error('the devices never went quiet');
}

/** The page files under the wiki folder, by path. */
function pageFiles(d: SyncDevice): Record<string, string> {
  const files: Record<string, string> = {};
  for (const name of readdirSync(d.vault.wikiRoot, { recursive: true, encoding: 'utf8' }).sort()) {
    const path = join(d.vault.wikiRoot, name);
    if (statSync(path).isFile()) files[name] = readFileSync(path, 'utf8');
  }
  return files;
}

const rows = (d: SyncDevice) => ({
  pages: d.vault.db.query('SELECT id, tree_id, category_path, sort_order, title, updated_at FROM nodes ORDER BY id'),
  quizzes: d.vault.db.query('SELECT id, node_id, prompt FROM quiz ORDER BY id'),
  volumes: d.vault.db.query('SELECT id, name, status FROM trees ORDER BY id'),
});

async function allAgree(devices: SyncDevice[]): Promise<void> {
  const [first, ...others] = devices;
  for (const d of others) {
    expect(await base(d)).toEqual(await base(first));
    expect(rows(d)).toEqual(rows(first));
    expect(pageFiles(d)).toEqual(pageFiles(first));
  }
}

/**
 * A page file system in which one page's file can be made read-only, as an
 * ordinary user's 0444 file: the access check says so, and a write into it fails.
 */
function lockableFs(pageId: string): { fs: RepositoryFs; lock: (on: boolean) => void } {
  let locked = false;
  const refused = (path: string) => locked && path.endsWith(`/${pageId}.md`);
  const fs: RepositoryFs = {
    ...nodeRepositoryFs,
    stat: async (path) => {
      const info = await nodeRepositoryFs.stat(path);
      return { ...info, readonly: info.readonly || refused(path) };
    },
    writeTextFile: async (path, text) => {
      if (refused(path)) throw `Permission denied (os error 13): ${path}`;
      return nodeRepositoryFs.writeTextFile(path, text);
    },
  };
  return { fs, lock: (on) => (locked = on) };
}

describe('two devices on one account', () => {
  it('race: one commit and one conflict, then both bases hold both edits', async () => {
    const owner = await account('race');
    const a = await device(owner, seedPages());
    await sync(a);
    const b = await device(owner);
    await sync(b);
    expect(await bodyOf(b, 'n_0001_abcd')).toBe('Body of n_0001_abcd');

    await edit(a, 'n_0001_abcd', 'Edited on A');
    await edit(b, 'n_0002_abcd', 'Edited on B');
    const before = (await head(a))!.version;
    a.calls.commits.length = 0;
    b.calls.commits.length = 0;
    await Promise.all([sync(a, 1), sync(b, 1)]);
    const answers = [...a.calls.commits, ...b.calls.commits].map((answer) => (answer instanceof Error ? 'error' : answer.ok ? 'ok' : 'conflict'));
    expect(answers.sort()).toEqual(['conflict', 'ok']);
    expect((await head(a))!.version).toBe(before + 1);

    for (let i = 0; i < 2; i++) for (const d of [a, b]) await sync(d);
    expect(await base(a)).toEqual(await base(b));
    expect(await bodyOf(a, 'n_0002_abcd')).toBe('Edited on B');
    expect(await bodyOf(b, 'n_0001_abcd')).toBe('Edited on A');
  });
});

describe('two devices: what each push sends', () => {
  let owner: Account;
  let a: SyncDevice;
  let b: SyncDevice;

  async function pair(tag: string) {
    owner = await account(tag);
    a = await device(owner, seedPages());
    await sync(a);
    b = await device(owner);
    await sync(b);
    await sync(a);
  }

  it('an older known head pulls first, so its one round commits; a second push with nothing changed sends nothing', async () => {
    await pair('older');
    await edit(a, 'n_0001_abcd', 'A moved the head');
    await sync(a);
    await edit(b, 'n_0002_abcd', 'B is behind');
    b.calls.commits.length = 0;
    await sync(b, 1);
    expect(b.calls.commits).toEqual([expect.objectContaining({ ok: true })]);
    expect(await bodyOf(b, 'n_0001_abcd')).toBe('A moved the head');

    await sync(a);
    const version = (await head(a))!.version;
    const objects = await objectNames(owner);
    for (const d of [a, b]) {
      d.calls.uploads.length = 0;
      d.calls.commits.length = 0;
      await sync(d);
      expect([d.calls.uploads, d.calls.commits]).toEqual([[], []]);
    }
    expect((await head(a))!.version).toBe(version);
    expect(await objectNames(owner)).toEqual(objects);
  });

  it('a local edit in a shard the cloud left unchanged is still pushed when the part cache is cold (a restarted window)', async () => {
    await pair('cold');
    const [mine, theirs] = ['n_0001_abcd', 'n_0002_abcd', 'n_0003_abcd'].reduce<string[]>(
      (pick, id) => (pick.length === 0 || shardIndex(id) !== shardIndex(pick[0]) ? [...pick, id] : pick),
      [],
    );
    await edit(a, theirs, 'A moved the head');
    await sync(a);
    await edit(b, mine, 'B edited before restarting');
    b.shard.cache = new PartCache();
    await sync(b);
    await sync(a);
    expect(await bodyOf(a, mine)).toBe('B edited before restarting');
    expect(await base(a)).toEqual(await base(b));
  });

  it('a page edited on both devices since the last sync leaves a conflict copy on both', async () => {
    await pair('conflict');
    await edit(a, 'n_0003_abcd', 'Text written on A');
    await edit(b, 'n_0003_abcd', 'Text written on B');
    await sync(a);
    await sync(b);
    await sync(a);
    for (const d of [a, b]) {
      const pages = await d.repo.loadNodes();
      const copies = pages.filter((p) => p.id.startsWith('n_0003_abcd__conflict_'));
      expect(copies).toHaveLength(1);
      expect([copies[0].bodyMd, pages.find((p) => p.id === 'n_0003_abcd')?.bodyMd]).toEqual(['Text written on A', 'Text written on B']);
    }
    expect(await base(a)).toEqual(await base(b));
  });

  it('a volume stored under K = 8 and changed here is pushed whole, and keeps its K', async () => {
    await pair('eight');
    // Another client stores the second volume under eight shards.
    const now = (await head(a))!;
    const whole = (await a.ctx.snapshot()).backup();
    const { t_0002_beta: _dropped, ...others } = now.parts.volumes;
    await commitAsAnotherClient(a, whole, now, { ...now, parts: { ...now.parts, volumes: others } }, 8);

    await sync(b);
    await edit(b, 'n_0010_beta', 'Changed under eight shards');
    await sync(b);
    const after = (await head(b))!;
    expect(after.parts.volumes.t_0002_beta.K).toBe(8);
    const copy = await readWholeCloudCopy(b.shard.store, owner.id, new PartCache());
    expect(copy.kind === 'kb' && copy.knowledgeBase.nodes.find((p) => p.id === 'n_0010_beta')?.bodyMd).toBe('Changed under eight shards');
  });

  it('a volume deleted here leaves the head with the global part', async () => {
    await pair('deleted');
    for (const id of ['n_0010_beta']) await b.repo.deleteNode(id);
    await b.repo.deleteTree('t_0002_beta');
    await sync(b);
    expect(Object.keys((await head(b))!.parts.volumes)).toEqual(['t_0001']);
  });

  it('a volume deleted on one device and brought back on the other by a restore goes again there, so both agree', async () => {
    await pair('restored');
    const before = await exportBackup(b.repo);
    await a.repo.deleteNode('n_0010_beta');
    await a.repo.putTombstone({ kind: 'node', id: 'n_0010_beta', deletedAt: new Date(deviceClock()).toISOString() });
    await a.repo.deleteTree('t_0002_beta');
    await a.repo.putTombstone({ kind: 'tree', id: 't_0002_beta', deletedAt: new Date(deviceClock()).toISOString() });
    await sync(a);
    await sync(b);
    // A restore of the base as it was: every row counts as changed, and the next round starts from no known head.
    await b.repo.replaceKnowledgeBase(before);
    await sync(b);
    await sync(a);
    expect((await b.repo.loadNodes()).map((p) => p.id)).not.toContain('n_0010_beta');
    expect(await base(b)).toEqual(await base(a));
  });

  it('a part removed between upload and commit is uploaded again once', async () => {
    await pair('removed');
    const before = (await head(a))!;
    let removed = '';
    a.calls.beforeCommit = async (request) => {
      const old = new Set(partPaths(owner.id, before.parts));
      removed = partPaths(owner.id, request.parts).find((name) => !old.has(name)) ?? '';
      const { error } = await service.admin().storage.from('backups').remove([removed]);
      expect(error).toBeNull();
    };
    a.calls.uploads.length = 0;
    a.calls.commits.length = 0;
    await edit(a, 'n_0002_abcd', 'Uploaded twice');
    await sync(a);
    expect(removed).not.toBe('');
    expect(a.calls.uploads.filter((name) => name === removed)).toHaveLength(2);
    expect(a.calls.commits.map((answer) => (answer instanceof Error ? answer.message : answer.ok))).toEqual([
      expect.stringContaining('objects missing'),
      true,
    ]);
  });

  it('an outline over the service cap only logs the warning', async () => {
    await pair('outline');
    const warn = vi.spyOn(console, 'warn');
    await service.sql("UPDATE zemro_private.settings SET value = '10' WHERE key = 'outline_byte_limit'");
    try {
      await edit(a, 'n_0001_abcd', 'Outline too big');
      await sync(a);
    } finally {
      await service.sql("UPDATE zemro_private.settings SET value = '1048576' WHERE key = 'outline_byte_limit'");
    }
    expect(warn).toHaveBeenCalledWith(OUTLINE_NOT_WRITTEN);
    expect(a.calls.commits.at(-1)).toEqual(expect.objectContaining({ ok: true, outlineWritten: false }));
  });

  it('another signed-in account fails the round before any upload; a commit run as another account raises the mismatch', async () => {
    await pair('stranger');
    const stranger = await account('stranger-other');
    const wrong = await openSyncDevice(stranger.client, owner.id, { seed: async (repo) => repo.upsertNode(page('n_0500_abcd', 't_0001')) });
    opened.push(wrong);
    await expect(sync(wrong)).rejects.toBeInstanceOf(ShardAccountMismatchError);
    expect(wrong.calls.uploads).toEqual([]);

    // A client that claims the account but whose session is another's: the service answers KB001.
    const real = createCloudStore(stranger.client);
    const liar: CloudStore = { ...real, signedInAccount: async () => owner.id, upload: async () => 'exists', readHead: (id) => a.shard.store.readHead(id) };
    const base = (await head(a))!;
    const local = (await a.ctx.snapshot()).backup();
    const changed = { ...local, nodes: local.nodes.map((p) => (p.id === 'n_0001_abcd' ? { ...p, bodyMd: 'never committed' } : p)) };
    const refused = pushParts(liar, { account: owner.id, local: changed, base, dirty: { ...emptyDirtySet(), all: true }, activeTreeId: 't_0001', outline: null, cache: new PartCache() });
    await expect(refused).rejects.toMatchObject({ name: 'ShardAccountMismatchError', who: 'account kb_commit ran as' });
  });

  it('a low quota runs both reclaims, then ends in the too-large error', async () => {
    await pair('quota');
    const [{ total }] = await service.sql(
      "SELECT coalesce(sum((metadata->>'size')::bigint), 0) AS total FROM storage.objects WHERE bucket_id = 'backups' AND name LIKE $1",
      [`${owner.id}/%`],
    );
    const reclaims = vi.spyOn(a.shard.reclaim, 'now');
    await service.sql("UPDATE zemro_private.settings SET value = to_jsonb($1::bigint) WHERE key = 'backup_folder_byte_limit'", [Number(total) + 10]);
    try {
      await edit(a, 'n_0001_abcd', 'x'.repeat(5000));
      await expect(sync(a)).rejects.toBeInstanceOf(CloudBackupTooLargeError);
    } finally {
      await service.sql("UPDATE zemro_private.settings SET value = '524288000' WHERE key = 'backup_folder_byte_limit'");
    }
    expect(reclaims.mock.calls.map(([, grace]) => grace)).toEqual([10 * 60_000, 2 * 60_000]);
  });

  it('a dirty "all" forgets the known head, pulls every part and pushes whole', async () => {
    await pair('all');
    const before = (await head(a))!;
    await a.repo.markSync([{ kind: 'all', treeId: '', nodeId: '' }]);
    await edit(a, 'n_0002_abcd', 'After a restore');
    a.shard.cache = new PartCache();
    a.calls.downloads.length = 0;
    const snapshots = vi.spyOn(a.ctx, 'snapshot');
    await sync(a);
    expect(new Set(a.calls.downloads)).toEqual(new Set(partPaths(owner.id, before.parts)));
    expect(snapshots).toHaveBeenCalled();
    expect(a.state.knownHead()?.version).toBe(before.version + 1);
  });

  it('a local edit made while a pull applies is merged over it, nothing held: it stays, is pushed, and the last sync time is set', async () => {
    await pair('withheld');
    await edit(a, 'n_0001_abcd', 'Pulled meanwhile');
    await sync(a);
    const apply = b.ctx.apply;
    b.ctx.apply = async (...args) => {
      await edit(b, 'n_0002_abcd', 'Typed during the round');
      return apply(...args);
    };
    const syncedBefore = b.state.lastSyncedAt();
    expect(await pullAndApply(b.ctx, b.shard)).toBe('applied');
    b.ctx.apply = apply;
    expect(b.state.lastSyncedAt()).not.toBe(syncedBefore);
    expect(b.shard.state.behind).toEqual({});
    expect([await bodyOf(b, 'n_0001_abcd'), await bodyOf(b, 'n_0002_abcd')]).toEqual(['Pulled meanwhile', 'Typed during the round']);
    await sync(b);
    await sync(a);
    expect(await bodyOf(a, 'n_0002_abcd')).toBe('Typed during the round');
  });
});

describe('two devices: a page file one device may not write', () => {
  it('leaves that page out, applies and pushes the rest (the page\'s own shard too), tells the user once, and takes the page once its file is writable', async () => {
    const owner = await account('read-only');
    const pages = Array.from({ length: 24 }, (_, i) => page(`n_${String(i).padStart(4, '0')}_lock`, 't_0001'));
    const a = await device(owner, pages);
    await sync(a);
    const [locked, ...others] = pages.map((p) => p.id);
    const sameShard = others.find((id) => shardIndex(id) === shardIndex(locked))!;
    const elsewhere = others.filter((id) => shardIndex(id) !== shardIndex(locked));
    const { fs, lock } = lockableFs(locked);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id, { fs });
    opened.push(b);
    await sync(b);
    lock(true);

    for (const id of [locked, ...elsewhere.slice(0, 5)]) await edit(a, id, `A wrote ${id}`);
    await sync(a);
    await edit(b, elsewhere[5], 'B wrote this');
    await edit(b, sameShard, 'B wrote this too');
    await sync(b);
    await sync(a);
    await sync(b);
    expect(await bodyOf(b, locked)).toBe(`Body of ${locked}`);
    for (const id of elsewhere.slice(0, 5)) expect(await bodyOf(b, id)).toBe(`A wrote ${id}`);
    // B's edit beside the page left out goes out at once, and A's edit of that page stays in the cloud.
    expect([await bodyOf(a, elsewhere[5]), await bodyOf(a, sameShard), await bodyOf(a, locked)]).toEqual(['B wrote this', 'B wrote this too', `A wrote ${locked}`]);
    expect(b.store.getState().pageLeftOutNotices).toEqual([{ pageId: locked, title: `Title ${locked}`, by: 'sync' }]);

    lock(false);
    await sync(b);
    await sync(a);
    await sync(b);
    expect([await bodyOf(b, locked), await bodyOf(a, sameShard)]).toEqual([`A wrote ${locked}`, 'B wrote this too']);
    expect(await base(a)).toEqual(await base(b));
  });

  // A new name on either side of the old one, as the merge's last resort orders records by their text.
  it.each([
    { what: 'a page of the chapter', moved: false, renamed: 'Seven A' },
    { what: 'a page of the chapter', moved: false, renamed: 'Annex 7' },
    { what: 'a page moved into the chapter here a moment before', moved: true, renamed: 'Seven A' },
    { what: 'a page moved into the chapter here a moment before', moved: true, renamed: 'Annex 7' },
  ])('after the other device renames a chapter to $renamed, $what left out here is retried under the new name', async ({ moved, renamed }) => {
    const owner = await account(`read-only-rename-${moved ? 'moved' : 'in'}-${renamed[0]}`);
    const pages = [
      page('n_0001_ch7r', 't_0001', { categoryPath: moved ? 'Other' : 'Chapter 7' }),
      page('n_0002_ch7r', 't_0001', { categoryPath: 'Chapter 7' }),
      page('n_0003_ch7r', 't_0001', { categoryPath: 'Other' }),
    ];
    const locked = pages[0].id;
    const a = await device(owner, pages);
    await sync(a);
    const { fs, lock } = lockableFs(locked);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id, { fs });
    opened.push(b);
    await sync(b);
    if (moved) {
      b.store.getState().moveNode(locked, 'Chapter 7', { kind: 'end' });
      await b.store.getState().settleWrites();
    }
    lock(true);
    expect(await a.store.getState().renameCategory('Chapter 7', renamed)).toBe('ok');
    await a.store.getState().settleWrites();
    await sync(a);
    await sync(b);
    expect(b.store.getState().pageLeftOutNotices.map((notice) => notice.pageId)).toEqual([locked]);
    lock(false);
    await untilQuiet([a, b]);
    for (const d of [a, b]) {
      expect((await d.repo.loadNodes()).map((p) => [p.id, p.categoryPath])).toEqual([
        [locked, renamed],
        ['n_0002_ch7r', renamed],
        ['n_0003_ch7r', 'Other'],
      ]);
    }
    await allAgree([a, b]);
  });
});

describe('two devices: typed on while the apply of a pull that may have changed the page or its volume runs', () => {
  const IDS = Array.from({ length: 12 }, (_, i) => `n_${String(i).padStart(4, '0')}_type`);
  /** The page the pull changes (A writes its body and quiz 1), one it leaves alone, a page A writes that B may not, and a page beside each. */
  const CHANGED = IDS[0];
  const LOCKED = IDS.find((id) => shardIndex(id) !== shardIndex(CHANGED))!;
  const besideOf = (id: string) => IDS.find((other) => other !== id && shardIndex(other) === shardIndex(id));
  const UNCHANGED = IDS.find((id) => ![CHANGED, LOCKED].map((other) => shardIndex(other)).includes(shardIndex(id)) && besideOf(id))!;
  /** Pages of the chapter A renames, and one B moves into it, none of the pages above. */
  const named = [CHANGED, LOCKED, UNCHANGED, besideOf(CHANGED), besideOf(UNCHANGED), besideOf(LOCKED)];
  const [IN_CHAPTER, MOVED] = [IDS.filter((id) => !named.includes(id)).slice(0, 3), IDS.filter((id) => !named.includes(id))[3]];
  const CH = 'Chapter 7';
  const PAGES = IDS.map((id) => page(id, 't_0001', IN_CHAPTER.includes(id) ? { categoryPath: `${CH}/Section 0` } : {}));

  type Moment = 'before the apply' | 'inside its first reads' | 'after its row checks' | 'while its batch writes' | 'before its read-back' | 'during a refused attempt';
  type Typed =
    | 'a body'
    | 'a quiz'
    | 'another page'
    | 'the volume name'
    | 'a chapter'
    | 'a page added in the chapter'
    | 'a page moved into the chapter';
  const MOMENTS: Moment[] = ['before the apply', 'inside its first reads', 'after its row checks', 'while its batch writes', 'before its read-back', 'during a refused attempt'];
  /**
   * Where B dies in the round that applies A's change, to be opened again over its data folder and local storage:
   * in its one transaction (nothing stored), right after it, at the read-back, at the renames it follows, or as it
   * settles the change marks.
   */
  type Kill = 'in its batch' | 'after its batch' | 'at its read-back' | 'at the renames it follows' | 'as it settles its marks';
  const KILLS: Kill[] = ['in its batch', 'after its batch', 'at its read-back', 'at the renames it follows', 'as it settles its marks'];
  class Killed extends Error {}
  /** The repository's members that write. */
  const WRITES = /^(upsert|replace|write|delete|put|append|mark|fill|add|purge|clear|set|rename|move|keep)/;
  const TARGETS = { 'the page the pull changed': CHANGED, 'a page it left alone': UNCHANGED };
  /** What A's pull changed, by what B types: the page (its body and quiz 1), the volume (its name and a chapter made), or a chapter's name. */
  const PULLED: Record<Typed, 'the page' | 'the volume' | 'the chapter name'> = {
    'a body': 'the page',
    'a quiz': 'the page',
    'another page': 'the page',
    'the volume name': 'the volume',
    'a chapter': 'the volume',
    'a page added in the chapter': 'the chapter name',
    'a page moved into the chapter': 'the chapter name',
  };
  const CASES = MOMENTS.flatMap((moment) => [
    ...(['a body', 'a quiz', 'another page'] as Typed[]).flatMap((typed) =>
      (Object.keys(TARGETS) as (keyof typeof TARGETS)[]).map((on) => ({ moment, typed, on, target: TARGETS[on] })),
    ),
    ...(['the volume name', 'a chapter'] as Typed[]).map((typed) => ({ moment, typed, on: 'the volume the pull changed', target: CHANGED })),
    ...(['a page added in the chapter', 'a page moved into the chapter'] as Typed[]).map((typed) => ({
      moment,
      typed,
      on: 'the chapter the pull renamed',
      target: CHANGED,
    })),
  ]);

  const quizOf = (d: SyncDevice, id: string, n: number) => d.store.getState().quizzes.find((q) => q.id === `${id}_q${n}`)!;
  const placeOf = (p: WikiNode) => `${p.title} in ${p.categoryPath}`;
  const chaptersIn = (v: Volume) => [...(v.emptyCategories ?? []), ...Object.keys(v.categoryOrder ?? {})];

  /** Every text a device holds: page bodies, titles and places (conflict copies too), quiz prompts, volume names and chapters, from its rows and files. */
  async function texts(d: SyncDevice): Promise<string[]> {
    const pages = await d.repo.loadNodes();
    return [
      ...pages.flatMap((p) => [p.bodyMd, p.title, placeOf(p)]),
      ...(await d.repo.loadQuizzes()).map((q) => q.prompt),
      ...(await d.repo.loadTrees()).flatMap((v) => [v.name, ...chaptersIn(v)]),
    ];
  }

  /** The same texts in the device's memory, which must hold what its rows hold. */
  function shown(d: SyncDevice): string[] {
    const { nodes, quizzes, trees } = d.store.getState();
    return [
      ...nodes.flatMap((p) => [p.bodyMd, p.title, placeOf(p)]),
      ...quizzes.map((q) => q.prompt),
      ...trees.flatMap((v) => [v.name, ...chaptersIn(v)]),
    ];
  }

  /**
   * B types while its round applies A's change; with `kill`, B dies at that point of the round and is opened again.
   * Every text of both sides ends on both devices, but B's edit where a kill came before its write could land.
   */
  async function typedDuringApply({ moment, typed, target }: { moment: Moment; typed: Typed; target: string }, tag: string, kill?: Kill) {
    const owner = await account(tag);
    const a = await device(owner, PAGES);
    for (const id of [CHANGED, UNCHANGED]) await a.repo.replaceNodeQuizzes(id, [quiz(id, 1), quiz(id, 2)]);
    await a.store.getState().hydrate();
    await sync(a);
    const { fs, lock } = lockableFs(LOCKED);
    let b = await openSyncDevice(await service.signIn(owner.email), owner.id, { fs });
    opened.push(b);
    await sync(b);
    await sync(a);
    await b.store.getState().ensureBodies(IDS);

    const pulled = PULLED[typed];
    const madeByA =
      pulled === 'the page'
        ? ['A wrote the changed page', 'Quiz 1 as A wrote it']
        : pulled === 'the volume'
          ? [...(typed === 'the volume name' ? [] : ['Renamed on A']), 'Chapter by A']
          : IN_CHAPTER.map((id) => `Title ${id} in Seven A/Section 0`);
    if (pulled === 'the page') {
      await edit(a, CHANGED, 'A wrote the changed page');
      await a.store.getState().updateQuiz({ ...quizOf(a, CHANGED, 1), prompt: 'Quiz 1 as A wrote it' });
    } else if (pulled === 'the volume') {
      await a.store.getState().renameTree('t_0001', 'Renamed on A');
      await a.store.getState().createEmptyCategory('Chapter by A');
    } else expect(await a.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    if (moment === 'during a refused attempt') await edit(a, LOCKED, 'A wrote the locked page');
    await a.store.getState().settleWrites();
    await sync(a);

    const wrote = {
      'a body': `B typed into ${target}`,
      'a quiz': 'Quiz 2 as B typed it',
      'another page': `B typed beside ${target}`,
      'the volume name': 'Renamed on B',
      'a chapter': 'Chapter by B',
      'a page added in the chapter': 'Added on B',
      'a page moved into the chapter': `Title ${MOVED}`,
    }[typed];
    // Makes B's edit; `whole` waits for its write too, else only for the edit in memory: a write made while the apply
    // runs waits behind it. The edit's own end is left in `typing`.
    let typing: Promise<unknown> = Promise.resolve();
    const type = async (whole: boolean) => {
      const state = b.store.getState();
      const done = {
        'a body': () => state.updateBody(target, wrote),
        'a quiz': () => state.updateQuiz({ ...quizOf(b, target, 2), prompt: wrote }),
        'another page': () => state.updateBody(besideOf(target)!, wrote),
        'the volume name': () => state.renameTree('t_0001', wrote),
        'a chapter': () => state.createEmptyCategory(wrote),
        'a page added in the chapter': () => state.createNode({ title: wrote, categoryPath: `${CH}/Section 0`, bodyMd: 'New here.' }),
        'a page moved into the chapter': async () => state.moveNode(MOVED, `${CH}/Section 5`, { kind: 'end' }),
      }[typed]();
      typing = done;
      if (whole) {
        await done;
        await b.store.getState().settleWrites();
      } else await vi.waitFor(() => expect(shown(b).some((text) => text === wrote || text.startsWith(`${wrote} in ${CH}`))).toBe(true));
    };
    const armed = new Set<string>();
    const repo = b.repo;
    const hook = <K extends 'loadRowsById' | 'loadTombstones' | 'writeBatch'>(name: K, around: (call: () => Promise<unknown>) => Promise<unknown>) => {
      const original = (repo[name] as (...args: unknown[]) => Promise<unknown>).bind(repo);
      (repo as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
        if (!armed.delete(name)) return original(...args);
        return around(() => original(...args));
      };
    };
    // A dead program writes nothing more: every write of B's repository fails from the kill on.
    const die = () => {
      for (let proto = Object.getPrototypeOf(repo); proto !== Object.prototype; proto = Object.getPrototypeOf(proto)) {
        for (const name of Object.getOwnPropertyNames(proto).filter((name) => WRITES.test(name))) {
          (repo as unknown as Record<string, unknown>)[name] = () => Promise.reject(new Killed(name));
        }
      }
      return new Killed('killed');
    };
    const readBack = b.store.getState().syncReadBack;
    b.store.setState({
      syncReadBack: async (request) => {
        if (armed.delete('syncReadBack')) {
          if (moment === 'before its read-back') await type(false);
          if (kill === 'at its read-back') throw die();
        }
        return readBack(request);
      },
    });
    const follow = b.ctx.followRenames;
    b.ctx.followRenames = async (...args) => {
      if (kill === 'at the renames it follows') throw die();
      return follow(...args);
    };
    const readDirty = b.shard.readDirtySet;
    b.shard.readDirtySet = async () => {
      if (armed.delete('readDirtySet') && kill === 'as it settles its marks') throw die();
      return readDirty();
    };
    if (moment === 'inside its first reads') {
      hook('loadRowsById', async (call) => {
        const rows = await call();
        await type(false);
        return rows;
      });
    } else if (moment === 'after its row checks') {
      hook('loadTombstones', async (call) => {
        await type(false);
        return call();
      });
    }
    if (kill || moment === 'while its batch writes' || moment === 'during a refused attempt') {
      hook('writeBatch', async (call) => {
        if (moment === 'while its batch writes' || moment === 'during a refused attempt') await type(false);
        if (kill === 'in its batch') throw die();
        await call();
        if (kill === 'after its batch') throw die();
      });
    }
    if (moment === 'during a refused attempt') lock(true);
    beforeNextApply(b, async () => {
      if (moment === 'before the apply') await type(true);
      for (const name of ['loadRowsById', 'loadTombstones', 'writeBatch', 'syncReadBack']) armed.add(name);
    });
    // The marks are settled after the apply: armed once it has ended.
    const apply = b.ctx.apply;
    b.ctx.apply = async (...args) => {
      b.ctx.apply = apply;
      const done = await apply(...args);
      armed.add('readDirtySet');
      return done;
    };
    if (kill) {
      // An apply that wrote nothing reads nothing back.
      const outcome = await sync(b).then(
        () => null,
        (error: unknown) => error,
      );
      if (outcome !== null || kill !== 'at its read-back') expect(outcome).toBeInstanceOf(Killed);
      await typing.catch(() => {});
      await b.store.getState().settleWrites();
      b = await openSyncDevice(b.client, owner.id, { vault: b.vault, storage: b.storage, fs });
      await b.store.getState().ensureBodies(b.store.getState().nodes.map((p) => p.id));
    } else {
      await sync(b);
      await typing;
    }
    await b.store.getState().settleWrites();
    lock(false);
    await untilQuiet([a, b]);

    const placed = typed === 'a page added in the chapter' ? 'Added on B in Seven A/Section 0' : `Title ${MOVED} in Seven A/Section 5`;
    // B's edit is lost only to a kill that came before it could land: while the apply ran, before the apply's
    // merge of it wrote it (a kill after the apply finds it written).
    const landed = !kill || moment === 'before the apply' || kill === 'at the renames it follows' || kill === 'as it settles its marks';
    const madeByB = !landed ? [] : PULLED[typed] === 'the chapter name' ? [placed] : [wrote];
    const expected = [...madeByA, ...madeByB, ...(moment === 'during a refused attempt' ? ['A wrote the locked page'] : [])];
    for (const d of [a, b]) {
      expect(await texts(d)).toEqual(expect.arrayContaining(expected));
      expect(shown(d).sort()).toEqual((await texts(d)).sort());
      if (pulled === 'the chapter name' && landed) expect((await d.repo.loadNodes()).filter((p) => p.categoryPath.startsWith(CH)).map(placeOf)).toEqual([]);
    }
    await allAgree([a, b]);
  }

  it.each(CASES)('$typed typed $moment on $on: every text of both sides on both devices', async (row) => {
    await typedDuringApply(row, `typed-${CASES.indexOf(row)}`);
  });

  const KILLED = KILLS.flatMap((kill) =>
    (['before the apply', 'while its batch writes'] as Moment[]).flatMap((moment) =>
      (['a body', 'a quiz', 'the volume name', 'a page moved into the chapter'] as Typed[])
        // Only a chapter renamed by the pull has renames to follow.
        .filter((typed) => kill !== 'at the renames it follows' || PULLED[typed] === 'the chapter name')
        .map((typed) => ({ kill, moment, typed, target: CHANGED })),
    ),
  );
  it.each(KILLED)('$typed typed $moment, B killed $kill: every text that landed on both devices, no round failing for good', async (row) => {
    await typedDuringApply(row, `killed-${KILLED.indexOf(row)}`, row.kill);
  });

  /**
   * Makes `work` run inside B's next apply, as it reads its rows or as its one batch is written: what B types then
   * waits behind the apply.
   */
  function duringNextApply(d: SyncDevice, at: 'loadRowsById' | 'writeBatch', work: () => Promise<unknown>): void {
    beforeNextApply(d, async () => {
      const calls = d.repo as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
      const original = calls[at];
      calls[at] = async (...args: unknown[]) => {
        calls[at] = original;
        if (at === 'writeBatch') await work();
        const answer = await original.apply(d.repo, args);
        if (at === 'loadRowsById') await work();
        return answer;
      };
    });
  }

  /** Types a body on B as a window does while an apply may run: memory takes it at once, its write may wait. */
  async function typeBody(d: SyncDevice, id: string, body: string, pending: Promise<unknown>[]): Promise<void> {
    pending.push(d.store.getState().updateBody(id, body));
    await vi.waitFor(() => expect(d.store.getState().nodes.find((p) => p.id === id)?.bodyMd).toBe(body));
  }

  const copiesOf = async (d: SyncDevice, id: string) => (await d.repo.loadNodes()).filter((p) => p.id.startsWith(`${id}__conflict_`));

  it.each(
    (['before the apply', 'inside its first reads', 'while its batch writes'] as const).flatMap((moment) => [
      { moment, clashes: [true, false, false, false, false, false] },
      { moment, clashes: [true, false, true] },
      { moment, clashes: [false, false, false] },
    ]),
  )(
    'a page B types on during $clashes.length applies in a row ($moment), A writing it in those marked $clashes: one conflict copy per round both wrote it, none of B\'s own drafts',
    async ({ moment, clashes }) => {
      const owner = await account(`drafts-${moment.split(' ')[0]}-${clashes.join('')}`);
      const a = await device(owner, PAGES);
      await sync(a);
      const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
      opened.push(b);
      await sync(b);
      await sync(a);
      await b.store.getState().ensureBodies(IDS);
      const beside = besideOf(CHANGED)!;
      const pending: Promise<unknown>[] = [];
      for (const [i, clash] of clashes.entries()) {
        // A writes over B's last draft: a clash is with what B types next alone.
        await sync(a);
        await edit(a, clash ? CHANGED : beside, `A wrote round ${i}`);
        await sync(a);
        const typing = () => typeBody(b, CHANGED, `B's draft ${i}`, pending);
        if (moment === 'before the apply') beforeNextApply(b, () => typing().then(() => b.store.getState().settleWrites()));
        else duringNextApply(b, moment === 'inside its first reads' ? 'loadRowsById' : 'writeBatch', typing);
        await sync(b);
        await Promise.all(pending.splice(0));
      }
      await untilQuiet([a, b]);
      const last = `B's draft ${clashes.length - 1}`;
      const written = clashes.flatMap((clash, i) => (clash ? [`A wrote round ${i}`] : []));
      for (const d of [a, b]) {
        expect(await bodyOf(d, CHANGED)).toBe(last);
        const copies = await copiesOf(d, CHANGED);
        expect(copies.map((p) => p.bodyMd).sort()).toEqual(written.sort());
        expect(shown(d).sort()).toEqual((await texts(d)).sort());
      }
      await allAgree([a, b]);
    },
  );

  // A switches to the shelved volume; B, before its round's apply or while it runs, deletes that volume or shelves
  // its own active one (a new one becomes active). The apply alone (no repair after it) leaves one volume active.
  it.each(
    (['before the apply', 'inside its first reads', 'while its batch writes'] as const).flatMap((moment) =>
      (['deletes the volume A switched to', 'shelves its active volume'] as const).map((what) => ({ moment, what })),
    ),
  )('B $what $moment, as the apply brings A\'s switch: one active volume once it applied, on both devices after', async ({ moment, what }) => {
    const owner = await account(`switch-${what.split(' ')[0]}-${moment.split(' ')[0]}`);
    const a = await device(owner, PAGES);
    await sync(a);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    await round(b);
    await round(a);
    await a.store.getState().reloadTree('t_0002_beta');
    await a.store.getState().settleWrites();
    await round(a);
    const pending: Promise<unknown>[] = [];
    const acting = async () => {
      if (what === 'shelves its active volume') {
        pending.push(b.store.getState().archiveActiveTree('Shelved on B'));
        await vi.waitFor(() => expect(b.store.getState().activeTreeId).not.toBe('t_0001'));
        return;
      }
      pending.push(b.store.getState().deleteTree('t_0002_beta'));
      await vi.waitFor(() => expect(b.store.getState().trees.map((v) => v.id)).not.toContain('t_0002_beta'));
    };
    if (moment === 'before the apply') beforeNextApply(b, () => acting().then(() => b.store.getState().settleWrites()));
    else duringNextApply(b, moment === 'inside its first reads' ? 'loadRowsById' : 'writeBatch', acting);
    await sync(b);
    await Promise.all(pending);
    await b.store.getState().settleWrites();
    const once = await actives(b);
    expect(once.rows).toHaveLength(1);
    expect(once).toEqual({ rows: once.rows, memory: once.rows, current: once.rows });
    await untilQuiet([a, b], round);
    for (const d of [a, b]) expect(await actives(d)).toEqual(once);
    await allAgree([a, b]);
  });

  // The shard stays behind for the page left out alone: the pages beside it were written as pulled. A page typed on
  // leaves nothing behind: the pages beside it are as pulled all the same.
  it.each(['typed on before the apply', 'whose file may not be written'])(
    'a page beside one %s, edited on either device over what the other sent, keeps no conflict copy',
    async (why) => {
      const owner = await account(`beside-${why.split(' ')[0]}`);
      const a = await device(owner, PAGES);
      await sync(a);
      const { fs, lock } = lockableFs(CHANGED);
      const b = await openSyncDevice(await service.signIn(owner.email), owner.id, { fs });
      opened.push(b);
      await sync(b);
      await b.store.getState().ensureBodies(IDS);
      const beside = besideOf(CHANGED)!;
      await edit(a, CHANGED, 'A wrote the page left out');
      await edit(a, beside, 'A wrote beside it');
      await a.store.getState().updateQuiz({ ...quizOf(a, beside, 1), prompt: 'Quiz as A wrote it' });
      await a.store.getState().settleWrites();
      await sync(a);
      if (why === 'whose file may not be written') lock(true);
      else {
        beforeNextApply(b, () => edit(b, CHANGED, 'B typed the page left out'));
      }
      await sync(b);
      // A page file that may not be written keeps its shard behind; a page typed on is merged over the pull, nothing behind.
      expect(Object.keys(b.shard.state.behind)).toHaveLength(why === 'whose file may not be written' ? 1 : 0);
      expect([await bodyOf(b, beside), quizOf(b, beside, 1).prompt]).toEqual(['A wrote beside it', 'Quiz as A wrote it']);
      await edit(b, beside, 'B wrote over it');
      await b.store.getState().updateQuiz({ ...quizOf(b, beside, 1), prompt: 'Quiz as B wrote it over that' });
      await b.store.getState().settleWrites();
      await sync(b);
      await sync(a);
      // And back, over what B pushed.
      await edit(a, beside, 'A wrote over that');
      await sync(a);
      await sync(b);
      lock(false);
      await untilQuiet([a, b]);
      for (const d of [a, b]) {
        expect([await bodyOf(d, beside), quizOf(d, beside, 1).prompt]).toEqual(['A wrote over that', 'Quiz as B wrote it over that']);
        expect((await d.repo.loadNodes()).filter((p) => p.id.startsWith(`${beside}__conflict_`))).toEqual([]);
      }
      await allAgree([a, b]);
    },
  );
});

describe('two devices: a whole push beside a page file that may not be written', () => {
  it.each([
    {
      what: 'a restore\'s mark of everything',
      before: async (b: SyncDevice) => {
        await b.repo.markSync([{ kind: 'all', treeId: '', nodeId: '' }]);
      },
    },
    {
      what: 'a volume another client stores under eight shards',
      before: async (b: SyncDevice, a: SyncDevice) => {
        const now = (await head(a))!;
        await commitAsAnotherClient(a, (await a.ctx.snapshot()).backup(), now, { ...now, parts: { ...now.parts, volumes: {} } }, 8);
        await sync(b);
      },
    },
  ])('after $what sends the page as the cloud holds it, never the stale local copy', async ({ what, before }) => {
    const owner = await account(`whole-read-only-${what.length}`);
    const pages = Array.from({ length: 12 }, (_, i) => page(`n_${String(i).padStart(4, '0')}_whole`, 't_0001'));
    const [locked, other] = pages.map((p) => p.id);
    const a = await device(owner, pages);
    await sync(a);
    const { fs, lock } = lockableFs(locked);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id, { fs });
    opened.push(b);
    await sync(b);
    lock(true);
    await edit(a, locked, 'A wrote the locked page');
    await sync(a);
    await sync(b);
    await before(b, a);
    await edit(b, other, 'B wrote beside it');
    await sync(b);
    await sync(a);
    const copy = await readWholeCloudCopy(b.shard.store, owner.id, new PartCache());
    const inCloud = copy.kind === 'kb' ? copy.knowledgeBase.nodes : [];
    expect([inCloud.find((p) => p.id === locked)?.bodyMd, inCloud.find((p) => p.id === other)?.bodyMd]).toEqual(['A wrote the locked page', 'B wrote beside it']);
    expect([await bodyOf(a, locked), await bodyOf(a, other), await bodyOf(b, locked)]).toEqual(['A wrote the locked page', 'B wrote beside it', `Body of ${locked}`]);

    lock(false);
    await sync(b);
    await sync(a);
    expect(await bodyOf(b, locked)).toBe('A wrote the locked page');
    expect(await base(a)).toEqual(await base(b));
  });
});

describe('two devices: quizzes and chapters edited on both', () => {
  const PAGE = 'n_0001_abcd';
  const quizOf = (d: SyncDevice, n: number) => d.store.getState().quizzes.find((q) => q.id === `${PAGE}_q${n}`);
  const prompts = async (d: SyncDevice) => (await d.repo.loadQuizzes()).filter((q) => q.nodeId === PAGE).map((q) => [q.id, q.prompt]);

  /** Two devices that agree on a volume of three chapters, in order, and a page with three quizzes. */
  async function pair(tag: string): Promise<[SyncDevice, SyncDevice, Account]> {
    const owner = await account(tag);
    const client = await service.signIn(owner.email);
    const chapters = ['Alpha', 'Beta', 'Gamma'];
    const shelf = volume('t_0001', { status: 'active', categoryOrder: { Alpha: 1000, Beta: 2000, Gamma: 3000 } });
    const a = await openSyncDevice(client, owner.id, {
      seed: async (repo) => {
        await repo.upsertTree(shelf);
        for (const [i, chapter] of chapters.entries()) await repo.upsertNode(page(`n_000${i + 1}_abcd`, 't_0001', { categoryPath: chapter }));
        await repo.replaceNodeQuizzes(PAGE, [quiz(PAGE, 1), quiz(PAGE, 2), quiz(PAGE, 3)]);
      },
    });
    opened.push(a);
    await sync(a);
    // B starts from its own default volume and takes A's on its first sync.
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    await sync(b);
    await sync(a);
    expect(await prompts(b)).toEqual(await prompts(a));
    return [a, b, owner];
  }

  /**
   * A device as a build before the database kept the head leaves it: the head in
   * local storage alone (with no mark that the database ever held one), beside
   * the agreed copy's rows.
   */
  function asBeforeTheUpgrade(b: SyncDevice): void {
    b.vault.db.query('DELETE FROM sync_head');
    for (const key of [...b.storage.entries.keys()]) if (key.includes('.kbHeadHeld.')) b.storage.entries.delete(key);
  }

  async function rounds(a: SyncDevice, b: SyncDevice): Promise<void> {
    await sync(a);
    await sync(b);
    await sync(a);
    expect(await base(a)).toEqual(await base(b));
  }

  it('keeps each side\'s change to a quiz the other left alone, and a deletion', async () => {
    const [a, b] = await pair('quizzes');
    await a.store.getState().updateQuiz({ ...quizOf(a, 1)!, prompt: 'Quiz 1 as A wrote it' });
    await b.store.getState().updateQuiz({ ...quizOf(b, 2)!, prompt: 'Quiz 2 as B wrote it' });
    await b.store.getState().deleteQuiz(`${PAGE}_q3`);
    for (const d of [a, b]) await d.store.getState().settleWrites();
    await rounds(a, b);
    for (const d of [a, b]) {
      expect(await prompts(d)).toEqual([
        [`${PAGE}_q1`, 'Quiz 1 as A wrote it'],
        [`${PAGE}_q2`, 'Quiz 2 as B wrote it'],
      ]);
      expect((await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_'))).toEqual([]);
    }
  });

  it('a device that lost the agreed copy has it again after a pull, and merges quiz lists against it', async () => {
    const [a, b] = await pair('lost-base');
    // As after an update from a version that kept none, in a window started since (its part cache cold).
    b.vault.db.query('DELETE FROM sync_base');
    b.shard.cache = new PartCache();
    await edit(a, 'n_0002_abcd', 'A moved the head');
    await sync(a);
    await sync(b);
    const agreed = await readMergeBase(b.shard.base, b.state.knownHead(), ['t_0001']);
    expect([agreed?.volumes.has('t_0001'), agreed?.quizzes.get(PAGE)?.length, agreed?.chapters?.get('t_0001')?.order]).toEqual([
      true,
      3,
      { Alpha: 1000, Beta: 2000, Gamma: 3000 },
    ]);
    await a.store.getState().updateQuiz({ ...quizOf(a, 1)!, prompt: 'Quiz 1 as A wrote it' });
    await b.store.getState().deleteQuiz(`${PAGE}_q3`);
    for (const d of [a, b]) await d.store.getState().settleWrites();
    await rounds(a, b);
    expect(await prompts(b)).toEqual([
      [`${PAGE}_q1`, 'Quiz 1 as A wrote it'],
      [`${PAGE}_q2`, `Claim 2 of ${PAGE}`],
    ]);
  });

  /** Every quiz text of the page and of its conflict copies. */
  const quizTexts = async (d: SyncDevice) =>
    (await d.repo.loadQuizzes()).filter((q) => q.nodeId === PAGE || q.nodeId.startsWith(`${PAGE}__conflict_`)).map((q) => q.prompt);

  async function editQuizzes(a: SyncDevice, b: SyncDevice): Promise<void> {
    await a.store.getState().updateQuiz({ ...quizOf(a, 1)!, prompt: 'Quiz 1 as A wrote it' });
    await b.store.getState().updateQuiz({ ...quizOf(b, 2)!, prompt: 'Quiz 2 as B wrote it' });
    for (const d of [a, b]) await d.store.getState().settleWrites();
  }

  it.each([
    {
      what: 'was killed right after a round that pulled, its local storage a round behind its database',
      lose: (b: SyncDevice, before: Map<string, string>) => {
        b.storage.entries.clear();
        for (const [key, value] of before) b.storage.entries.set(key, value);
      },
    },
    { what: 'had its local storage reset', lose: (b: SyncDevice) => b.storage.entries.clear() },
    { what: 'was upgraded from a build that kept no head in its database', lose: asBeforeTheUpgrade },
  ])('a device that $what merges the next quiz edits against the agreed copy', async ({ what, lose }) => {
    const [a, b] = await pair(`lagging-${what.length}`);
    await edit(a, 'n_0002_abcd', 'A moved the head');
    await sync(a);
    const before = new Map(b.storage.entries);
    await sync(b);
    lose(b, before);
    b.shard.cache = new PartCache();
    await editQuizzes(a, b);
    await rounds(a, b);
    for (const d of [a, b]) {
      expect(await prompts(d)).toEqual([
        [`${PAGE}_q1`, 'Quiz 1 as A wrote it'],
        [`${PAGE}_q2`, 'Quiz 2 as B wrote it'],
        [`${PAGE}_q3`, `Claim 3 of ${PAGE}`],
      ]);
      expect((await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_'))).toEqual([]);
    }
  });

  it('a device without the agreed copy keeps both sides\' quiz lists, the losing one in a conflict copy', async () => {
    const [a, b] = await pair('no-base');
    b.vault.db.query('DELETE FROM sync_base');
    b.shard.cache = new PartCache();
    await editQuizzes(a, b);
    await rounds(a, b);
    for (const d of [a, b]) expect(await quizTexts(d)).toEqual(expect.arrayContaining(['Quiz 1 as A wrote it', 'Quiz 2 as B wrote it']));
  });

  it.each([
    {
      tag: 'restored-folder',
      what: 'whose data folder is put back from a copy older than its last round',
      before: () => {},
      after: () => {},
      // The copy's head is older: merged against its agreed copy, each quiz edit holds in the page.
      quizzes: async (d: SyncDevice) =>
        expect(await prompts(d)).toEqual([
          [`${PAGE}_q1`, 'Quiz 1 as A wrote it'],
          [`${PAGE}_q2`, 'Quiz 2 as B wrote it'],
          [`${PAGE}_q3`, `Claim 3 of ${PAGE}`],
        ]),
    },
    ...[
      { tag: 'upgraded-put-back', when: 'then put back from before the upgrade', after: () => {} },
      // Local storage alone holds the head of that round, ahead of the copy's rows: only the agreed copy kept beside them tells.
      { tag: 'put-back-unheld', when: 'put back from before the upgrade before this build wrote a head', after: asBeforeTheUpgrade },
    ].map(({ tag, when, after }) => ({
      tag,
      what: `upgraded from a build that kept no head in its database, whose data folder is ${when}`,
      before: asBeforeTheUpgrade,
      after,
      // The copy holds no head that stands for its rows: without an agreed copy, the losing list goes to a conflict copy.
      quizzes: async (d: SyncDevice) => expect(await quizTexts(d)).toEqual(expect.arrayContaining(['Quiz 1 as A wrote it', 'Quiz 2 as B wrote it'])),
    })),
  ])('a device $what pulls again, and its next edit keeps the newer texts', async ({ tag, before, after, quizzes }) => {
    const [a, b, owner] = await pair(tag);
    before(b);
    const copy = await copyTestVault(b.vault);
    try {
      await a.store.getState().updateQuiz({ ...quizOf(a, 1)!, prompt: 'Quiz 1 as A wrote it' });
      await edit(a, 'n_0002_abcd', 'Body A wrote later');
      await a.store.getState().renameNode('n_0003_abcd', 'Title A gave later');
      await a.store.getState().settleWrites();
      await sync(a);
      await sync(b);
      expect(await bodyOf(b, 'n_0002_abcd')).toBe('Body A wrote later');
      after(b);

      // Zemro.db and the wiki folder put back from the copy; the local storage is left as it was.
      const restored = await openSyncDevice(await service.signIn(owner.email), owner.id, { vault: await openTestVault(copy), storage: b.storage });
      opened.push(restored);
      await restored.store.getState().updateQuiz({ ...quizOf(restored, 2)!, prompt: 'Quiz 2 as B wrote it' });
      await restored.store.getState().settleWrites();
      await rounds(a, restored);
      for (const d of [a, restored]) {
        await quizzes(d);
        const pages = await d.repo.loadNodes();
        expect([pages.find((p) => p.id === 'n_0002_abcd')?.bodyMd, pages.find((p) => p.id === 'n_0003_abcd')?.title]).toEqual([
          'Body A wrote later',
          'Title A gave later',
        ]);
      }
    } finally {
      copy.dispose();
    }
  });

  it('keeps the later change to a quiz both sides changed, and the other in a conflict copy of the page', async () => {
    const [a, b] = await pair('same-quiz');
    await a.store.getState().updateQuiz({ ...quizOf(a, 1)!, prompt: 'Written on A' });
    await a.store.getState().settleWrites();
    await b.store.getState().updateQuiz({ ...quizOf(b, 1)!, prompt: 'Written on B, later' });
    await b.store.getState().settleWrites();
    await rounds(a, b);
    for (const d of [a, b]) {
      expect((await prompts(d))[0]).toEqual([`${PAGE}_q1`, 'Written on B, later']);
      const copies = (await d.repo.loadNodes()).filter((p) => p.id.startsWith(`${PAGE}__conflict_`));
      expect(copies.map((p) => [p.title, p.flag])).toEqual([[`Title ${PAGE} (conflict copy)`, 'conflict']]);
      const kept = (await d.repo.loadQuizzes()).filter((q) => q.nodeId === copies[0].id);
      expect(kept.map((q) => q.prompt)).toEqual(['Written on A', `Claim 2 of ${PAGE}`, `Claim 3 of ${PAGE}`]);
    }
  });

  it('keeps a chapter moved on one device and another renamed a moment later on the other', async () => {
    const [a, b] = await pair('chapters');
    await a.store.getState().reorderCategory('Alpha', { kind: 'after', siblingPath: 'Beta' });
    expect(await b.store.getState().renameCategory('Gamma', 'Delta')).toBe('ok');
    for (const d of [a, b]) await d.store.getState().settleWrites();
    await rounds(a, b);
    for (const d of [a, b]) {
      const { categoryOrder } = (await d.repo.loadTrees()).find((v) => v.id === 't_0001')!;
      expect(Object.entries(categoryOrder ?? {}).sort(([, x], [, y]) => x - y).map(([path]) => path)).toEqual(['Beta', 'Alpha', 'Delta']);
      expect((await d.repo.loadNodes()).map((p) => p.categoryPath).sort()).toEqual(['Alpha', 'Beta', 'Delta']);
    }
  });
});

describe('devices apart: a chapter renamed, a page moved, sections reordered, a quiz or volume changed while another device edits', () => {
  const CH = 'Chapter 7';
  const seeded = [
    page('n_0001_abcd', 't_0001', { categoryPath: `${CH}/Section 0` }),
    page('n_0002_abcd', 't_0001', { categoryPath: `${CH}/Section 0` }),
    page('n_0003_abcd', 't_0001', { categoryPath: `${CH}/Section 1` }),
    page('n_0004_abcd', 't_0001', { categoryPath: 'Other' }),
    page('n_0008_abcd', 't_0001', { categoryPath: 'Other' }),
  ];

  /**
   * Devices that agree on volume "Notes" with the pages above (its chapters known by the pages alone, or also
   * by its order lists where `listed`) and a page with two quizzes.
   */
  async function agreeing(tag: string, count: number, listed = false): Promise<SyncDevice[]> {
    const owner = await account(tag);
    const order = { [CH]: 1000, [`${CH}/Section 0`]: 1000, [`${CH}/Section 1`]: 2000, Other: 2000 };
    const first = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        await repo.upsertTree(volume('t_0001', { name: 'Notes', status: 'active', ...(listed ? { categoryOrder: order } : {}) }));
        for (const p of seeded) await repo.upsertNode(p);
        await repo.replaceNodeQuizzes('n_0001_abcd', [quiz('n_0001_abcd', 1), quiz('n_0001_abcd', 2)]);
      },
    });
    const devices = [first];
    opened.push(first);
    await sync(first);
    for (let i = 1; i < count; i++) {
      const next = await openSyncDevice(await service.signIn(owner.email), owner.id);
      opened.push(next);
      devices.push(next);
      await sync(next);
    }
    await untilQuiet(devices);
    return devices;
  }

  const placesOf = async (d: SyncDevice) => (await d.repo.loadNodes()).map((p) => [p.title, p.categoryPath]);
  /** The seeded pages of the chapter once it is renamed "Seven A". */
  const RENAMED = [
    ['Title n_0001_abcd', 'Seven A/Section 0'],
    ['Title n_0002_abcd', 'Seven A/Section 0'],
    ['Title n_0003_abcd', 'Seven A/Section 1'],
  ];
  const OTHER = [
    ['Title n_0004_abcd', 'Other'],
    ['Title n_0008_abcd', 'Other'],
  ];
  const settle = (devices: SyncDevice[]) => Promise.all(devices.map((d) => d.store.getState().settleWrites()));

  /** The device as its program starts again over the same data folder and local storage: its store loaded anew, its part cache empty. */
  const restart = (d: SyncDevice) => openSyncDevice(d.client, d.shard.account, { vault: d.vault, storage: d.storage });

  it.each(
    [2, 3].flatMap((count) => [
      {
        count,
        what: 'adds a page',
        act: async (b: SyncDevice) => {
          // Pages are added until one lies in a part the rename left as it was: the cloud sends that part no more.
          const renamedParts = new Set(seeded.filter((p) => p.categoryPath.startsWith(CH)).map((p) => shardIndex(p.id)));
          for (let n = 1; ; n++) {
            const made = await b.store.getState().createNode({ title: `Added on B ${n}`, categoryPath: `${CH}/Section 0`, bodyMd: 'New here.' });
            if (!renamedParts.has(shardIndex(made.id))) return [...Array(n)].map((_, i) => [`Added on B ${i + 1}`, 'Seven A/Section 0']);
          }
        },
      },
      {
        count,
        what: 'moves a page',
        act: async (b: SyncDevice) => {
          b.store.getState().moveNode('n_0008_abcd', `${CH}/Section 5`, { kind: 'end' });
          return [['Title n_0008_abcd', 'Seven A/Section 5']];
        },
      },
      {
        count,
        what: 'renames a section',
        act: async (b: SyncDevice) => {
          expect(await b.store.getState().renameCategory(`${CH}/Section 0`, 'Opening')).toBe('ok');
          return RENAMED.slice(0, 2).map(([title]) => [title, 'Seven A/Opening']);
        },
      },
    ]),
  )('a device started again after another renamed a chapter $what there, and its pages follow the new name ($count devices)', async ({ count, what, act }) => {
    const devices = await agreeing(`restart-${what.split(' ')[0]}-${count}`, count);
    const a = devices[0];
    expect(await a.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([a]);
    await sync(a);
    for (let i = 1; i < count; i++) devices[i] = await restart(devices[i]);
    const b = devices[1];
    const placed = await act(b);
    await settle([b]);
    await untilQuiet(devices);
    const others = [...RENAMED, ...OTHER].filter(([title]) => !placed.some(([moved]) => moved === title));
    for (const d of devices) expect((await placesOf(d)).sort()).toEqual([...placed, ...others].sort());
    await allAgree(devices);
  });

  it.each([2, 3])('a chapter renamed on one device holds for a page another edits a moment later and one it adds there (%i devices)', async (count) => {
    const devices = await agreeing(`rename-${count}`, count);
    const [a, b] = devices;
    expect(await a.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([a]);
    await edit(b, 'n_0001_abcd', 'Edited on B a moment later');
    await b.store.getState().createNode({ title: 'Added on B', categoryPath: `${CH}/Section 0`, bodyMd: 'New here.' });
    await settle([b]);
    await untilQuiet(devices);
    for (const d of devices) {
      expect((await placesOf(d)).sort()).toEqual([['Added on B', 'Seven A/Section 0'], ...RENAMED, ...OTHER]);
      expect(await bodyOf(d, 'n_0001_abcd')).toBe('Edited on B a moment later');
      expect((await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_'))).toEqual([]);
    }
    await allAgree(devices);
  });

  it('a page moved into a chapter that the other device renames a moment later ends in it under the new name', async () => {
    const devices = await agreeing('move-rename', 2);
    const [a, b] = devices;
    a.store.getState().moveNode('n_0004_abcd', `${CH}/Section 1`, { kind: 'end' });
    await settle([a]);
    expect(await b.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([b]);
    await untilQuiet(devices);
    for (const d of devices) {
      expect((await placesOf(d)).sort()).toEqual([...RENAMED, ['Title n_0004_abcd', 'Seven A/Section 1'], OTHER[1]]);
    }
    await allAgree(devices);
  });

  it('sections reordered on one device keep their order when the other renames their chapter a moment later', async () => {
    const devices = await agreeing('reorder-rename', 2);
    const [a, b] = devices;
    await a.store.getState().reorderCategory(`${CH}/Section 1`, { kind: 'before', siblingPath: `${CH}/Section 0` });
    await settle([a]);
    expect(await b.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([b]);
    await untilQuiet(devices);
    for (const d of devices) {
      const { categoryOrder } = (await d.repo.loadTrees()).find((v) => v.id === 't_0001')!;
      const sections = Object.entries(categoryOrder ?? {}).filter(([path]) => path.includes('/'));
      expect(sections.sort(([, x], [, y]) => x - y).map(([path]) => path)).toEqual(['Seven A/Section 1', 'Seven A/Section 0']);
      expect((await placesOf(d)).filter(([, path]) => path.startsWith(CH))).toEqual([]);
    }
    await allAgree(devices);
  });

  it.each([2, 3])('a quiz deleted a moment after another device edited the body: both hold, no conflict copy (%i devices)', async (count) => {
    const devices = await agreeing(`quiz-body-${count}`, count);
    const [a, b] = devices;
    await edit(a, 'n_0001_abcd', 'Body edited on A');
    await b.store.getState().deleteQuiz('n_0001_abcd_q2');
    await settle([b]);
    await untilQuiet(devices);
    for (const d of devices) {
      expect(await bodyOf(d, 'n_0001_abcd')).toBe('Body edited on A');
      expect((await d.repo.loadQuizzes()).map((q) => q.id)).toEqual(['n_0001_abcd_q1']);
      expect((await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_'))).toEqual([]);
    }
    await allAgree(devices);
  });

  it.each(
    [2, 3].flatMap((count) => [
      { count, what: 'adds a chapter', act: (b: SyncDevice) => b.store.getState().createEmptyCategory('Added on B'), placed: [] as string[][] },
      {
        count,
        what: 'adds a page in the chapter',
        act: (b: SyncDevice) => b.store.getState().createNode({ title: 'Added on B', categoryPath: `${CH}/Section 0`, bodyMd: 'New here.' }),
        placed: [['Added on B', 'Seven A/Section 0']],
      },
      {
        count,
        what: 'moves a page into the chapter',
        act: async (b: SyncDevice) => b.store.getState().moveNode('n_0008_abcd', `${CH}/Section 5`, { kind: 'end' }),
        placed: [['Title n_0008_abcd', 'Seven A/Section 5']],
      },
    ]),
  )('a device that $what while it applies another\'s rename of the volume and the chapter ends with both on every device ($count devices)', async ({ count, what, act, placed }) => {
    const devices = await agreeing(`apply-${what.split(' ')[0]}-${what.split(' ')[2]}-${count}`, count);
    const [a, b] = devices;
    await a.store.getState().renameTree('t_0001', 'Renamed on A');
    expect(await a.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([a]);
    await sync(a);
    beforeNextApply(b, async () => {
      await act(b);
      await settle([b]);
    });
    await sync(b);
    await untilQuiet(devices);
    const others = [...RENAMED, ...OTHER].filter(([title]) => !placed.some(([moved]) => moved === title));
    for (const d of devices) {
      expect((await placesOf(d)).sort()).toEqual([...placed, ...others].sort());
      const [notes] = await d.repo.loadTrees();
      expect([notes.name, notes.emptyCategories ?? []]).toEqual(['Renamed on A', what === 'adds a chapter' ? ['Added on B'] : []]);
    }
    await allAgree(devices);
  });

  // The rename is agreed once applied: a page put under the old name afterwards makes a chapter of that name
  // anew, also where the volume record was held for a change typed during the apply (its lists name the
  // chapter) and on a third device that learns the rename and the page in one pull.
  it.each(
    [2, 3].flatMap((count) =>
      ['a body', 'a chapter'].flatMap((typed) => [
        { count, typed, what: 'adds a page', act: (b: SyncDevice) => b.store.getState().createNode({ title: 'Old name on purpose', categoryPath: `${CH}/Section 0`, bodyMd: 'x' }), placed: ['Old name on purpose', `${CH}/Section 0`] },
        { count, typed, what: 'moves a page', act: async (b: SyncDevice) => b.store.getState().moveNode('n_0004_abcd', CH, { kind: 'end' }), placed: ['Title n_0004_abcd', CH] },
      ]),
    ),
  )('a device that $what under a chapter\'s old name after it applied the rename, having typed $typed during the apply, keeps it there ($count devices)', async ({ count, typed, act, placed }) => {
    const devices = await agreeing(`old-name-${typed.split(' ')[1]}-${placed[0].split(' ')[0]}-${count}`, count, true);
    const [a, b] = devices;
    expect(await a.store.getState().renameCategory(CH, 'Seven A')).toBe('ok');
    await settle([a]);
    await sync(a);
    beforeNextApply(b, async () => {
      await (typed === 'a body' ? b.store.getState().updateBody('n_0008_abcd', 'Typed on B') : b.store.getState().createEmptyCategory('By B'));
      await settle([b]);
    });
    await sync(b);
    await act(b);
    await settle([b]);
    await untilQuiet(devices);
    const others = [...RENAMED, ...OTHER].filter(([title]) => title !== placed[0]);
    for (const d of devices) expect((await placesOf(d)).sort()).toEqual([placed, ...others].sort());
    await allAgree(devices);
  });

  it.each([2, 3])('a section renamed on one device while another renames its chapter during the apply ends under both names (%i devices)', async (count) => {
    const devices = await agreeing(`section-chapter-${count}`, count, true);
    const [a, b] = devices;
    expect(await a.store.getState().renameCategory(`${CH}/Section 0`, 'Opening')).toBe('ok');
    await settle([a]);
    await sync(a);
    beforeNextApply(b, async () => {
      expect(await b.store.getState().renameCategory(CH, 'Seven B')).toBe('ok');
      await settle([b]);
    });
    await sync(b);
    await untilQuiet(devices);
    const places = [...RENAMED.map(([title, path]) => [title, path.replace('Seven A', 'Seven B').replace('Section 0', 'Opening')]), ...OTHER];
    for (const d of devices) expect((await placesOf(d)).sort()).toEqual(places.sort());
    await allAgree(devices);
  });

  it.each([2, 3])('a volume renamed on one device keeps its name when another adds a chapter a moment later (%i devices)', async (count) => {
    const devices = await agreeing(`volume-name-${count}`, count);
    const [a, b] = devices;
    await a.store.getState().renameTree('t_0001', 'Renamed on A');
    await settle([a]);
    await b.store.getState().createEmptyCategory('Added on B');
    await settle([b]);
    await untilQuiet(devices);
    for (const d of devices) {
      expect(await d.repo.loadTrees()).toEqual([
        expect.objectContaining({ id: 't_0001', name: 'Renamed on A', status: 'active', emptyCategories: ['Added on B'] }),
      ]);
    }
    await allAgree(devices);
  });


});

describe('three devices: one killed after a round, put back, with a read-only page file, or typed on while it applies', () => {
  const PAGES = Array.from({ length: 24 }, (_, i) => page(`n_${String(i).padStart(4, '0')}_trio`, 't_0001'));
  const [PAGE, LOCKED, ...REST] = PAGES.map((p) => p.id);
  const SAME = REST.find((id) => shardIndex(id) === shardIndex(LOCKED))!;
  const [moved, bodyA, titleB, typed] = REST.filter((id) => shardIndex(id) !== shardIndex(LOCKED));
  const prompts = async (d: SyncDevice) => (await d.repo.loadQuizzes()).filter((q) => q.nodeId === PAGE).map((q) => q.prompt);
  const conflictCopies = async (d: SyncDevice) => (await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_'));

  async function editQuiz(d: SyncDevice, n: number, prompt: string): Promise<void> {
    const quiz = d.store.getState().quizzes.find((q) => q.id === `${PAGE}_q${n}`)!;
    await d.store.getState().updateQuiz({ ...quiz, prompt });
    await d.store.getState().settleWrites();
  }

  /**
   * What befalls the third device after a round that pulled (its local storage
   * as before that round is given): the device it goes on as, and the texts of
   * pages it must hold afterwards beyond the common edits.
   */
  const CASES: {
    what: string;
    befall: (c: SyncDevice, then: { storage: Map<string, string>; folder: VaultCopy; owner: Account }) => Promise<SyncDevice>;
    holds?: Record<string, string>;
    /** Without an agreed copy the quiz lists that differ cannot be merged: the losing ones are kept in a conflict copy. */
    copied?: boolean;
  }[] = [
    {
      what: 'was killed right after the round, its local storage a round behind its database',
      befall: async (c, { storage }) => {
        c.storage.entries.clear();
        for (const [key, value] of storage) c.storage.entries.set(key, value);
        c.shard.cache = new PartCache();
        return c;
      },
    },
    {
      what: 'had its local storage reset',
      befall: async (c) => {
        c.storage.entries.clear();
        return c;
      },
    },
    {
      what: 'lost its agreed copy',
      befall: async (c) => {
        c.vault.db.query('DELETE FROM sync_base');
        c.shard.cache = new PartCache();
        return c;
      },
      copied: true,
    },
    {
      what: 'had its data folder put back from a copy taken before the round',
      befall: async (c, { folder, owner }) => {
        // Zemro.db and the wiki folder as they were before the round; local storage left as it is.
        const restored = await openSyncDevice(await service.signIn(owner.email), owner.id, { vault: await openTestVault(folder), storage: c.storage });
        opened.push(restored);
        return restored;
      },
    },
    {
      what: 'typed into a page while its next apply ran',
      befall: async (c) => {
        const apply = c.ctx.apply;
        c.ctx.apply = async (...args) => {
          c.ctx.apply = apply;
          const edited = edit(c, typed, 'Typed on C during the apply');
          const answer = await apply(...args);
          await edited;
          return answer;
        };
        return c;
      },
      holds: { [typed]: 'Typed on C during the apply' },
    },
  ];

  it.each(CASES)('a third device that $what: every edit of the three holds, and all agree', async ({ what, befall, holds = {}, copied = false }) => {
    const owner = await account(`trio-${CASES.findIndex((row) => row.what === what)}`);
    const first = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        await repo.upsertTree(volume('t_0001', { name: 'Notes', status: 'active' }));
        for (const p of PAGES) await repo.upsertNode(p);
        await repo.replaceNodeQuizzes(PAGE, [1, 2, 3].map((n) => quiz(PAGE, n)));
      },
    });
    opened.push(first);
    await sync(first);
    const devices = [first];
    for (let i = 0; i < 2; i++) {
      const next = await openSyncDevice(await service.signIn(owner.email), owner.id);
      opened.push(next);
      devices.push(next);
      await sync(next);
    }
    await untilQuiet(devices);
    const [a, b] = devices;
    // The third device's data folder and local storage as they were before the round below.
    const folder = await copyTestVault(devices[2].vault);
    try {
      await edit(a, moved, 'A moved the head');
      await sync(a);
      const storage = new Map(devices[2].storage.entries);
      await sync(devices[2]);
      expect(await bodyOf(devices[2], moved)).toBe('A moved the head');
      const c = await befall(devices[2], { storage, folder, owner });
      devices[2] = c;

      await editQuiz(a, 1, 'Quiz 1 as A wrote it');
      await edit(a, bodyA, 'Body A wrote');
      await editQuiz(b, 2, 'Quiz 2 as B wrote it');
      await b.store.getState().renameNode(titleB, 'Title B gave');
      await b.store.getState().settleWrites();
      await editQuiz(c, 3, 'Quiz 3 as C wrote it');
      await edit(c, SAME, 'Body C wrote');
      await untilQuiet(devices);
      const edited = ['Quiz 1 as A wrote it', 'Quiz 2 as B wrote it', 'Quiz 3 as C wrote it'];
      for (const d of devices) {
        if (copied) {
          const texts = (await d.repo.loadQuizzes()).filter((q) => q.nodeId.startsWith(PAGE)).map((q) => q.prompt);
          expect(texts).toEqual(expect.arrayContaining(edited));
        } else {
          expect(await prompts(d)).toEqual(edited);
          expect(await conflictCopies(d)).toEqual([]);
        }
        const pages = new Map((await d.repo.loadNodes()).map((p) => [p.id, p]));
        expect([pages.get(moved)?.bodyMd, pages.get(bodyA)?.bodyMd, pages.get(titleB)?.title, pages.get(SAME)?.bodyMd]).toEqual([
          'A moved the head',
          'Body A wrote',
          'Title B gave',
          'Body C wrote',
        ]);
        for (const [id, body] of Object.entries(holds)) expect(pages.get(id)?.bodyMd).toBe(body);
      }
      await allAgree(devices);
    } finally {
      folder.dispose();
    }
  });

  it('a third device with a read-only page file sends its edits of other pages of that shard at once, and takes the page once it is writable', async () => {
    const owner = await account('trio-read-only');
    const { fs, lock } = lockableFs(LOCKED);
    const first = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        await repo.upsertTree(volume('t_0001', { name: 'Notes', status: 'active' }));
        for (const p of PAGES) await repo.upsertNode(p);
      },
    });
    opened.push(first);
    await sync(first);
    const devices = [first];
    for (const options of [{}, { fs }]) {
      const next = await openSyncDevice(await service.signIn(owner.email), owner.id, options);
      opened.push(next);
      devices.push(next);
      await sync(next);
    }
    await untilQuiet(devices);
    const [a, b, c] = devices;
    lock(true);
    await edit(a, LOCKED, 'A wrote the locked page');
    await edit(b, bodyA, 'B wrote this');
    await edit(c, SAME, 'C wrote beside the locked page');
    await edit(c, titleB, 'C wrote elsewhere');
    await untilQuiet(devices);
    for (const d of [a, b]) {
      expect([await bodyOf(d, LOCKED), await bodyOf(d, SAME), await bodyOf(d, titleB), await bodyOf(d, bodyA)]).toEqual([
        'A wrote the locked page',
        'C wrote beside the locked page',
        'C wrote elsewhere',
        'B wrote this',
      ]);
    }
    expect([await bodyOf(c, LOCKED), await bodyOf(c, bodyA)]).toEqual([`Body of ${LOCKED}`, 'B wrote this']);
    await allAgree([a, b]);

    lock(false);
    await untilQuiet(devices);
    expect(await bodyOf(c, LOCKED)).toBe('A wrote the locked page');
    await allAgree(devices);
  });
});

describe('two devices: the default volume of a device added later', () => {
  /** The account's default volume, made on its first device long ago: named, chapters in order, one without pages. */
  const shelf = (fields: Partial<Volume> = {}) =>
    volume('t_0001', { name: 'My shelf', status: 'active', categoryOrder: { Alpha: 1000, Beta: 2000, Gamma: 3000 }, emptyCategories: ['Gamma'], ...fields });
  const other = (status: Volume['status']) => volume('t_0002_beta', { name: 'Other', status, archivedAt: status === 'archived' ? T0 : null });
  const defaultOf = async (d: SyncDevice) => (await d.repo.loadTrees()).find((v) => v.id === 't_0001');
  const ACCOUNT_PAGES = ['n_0001_abcd', 'n_0002_abcd', 'n_0010_beta'];

  interface DefaultCase {
    tag: string;
    why: string;
    trees: Volume[];
    change: (b: SyncDevice) => Promise<void>;
    expected: unknown;
    active: string;
    /** The pages the new device made that stay: title and the name of their volume. */
    made?: string[][];
  }

  it.each<DefaultCase>([
    {
      tag: 'untouched',
      why: 'left as the device made it, takes the account\'s record',
      trees: [shelf(), other('archived')],
      change: async () => {},
      expected: shelf(),
      active: 't_0001',
    },
    {
      tag: 'shelved',
      why: 'left as the device made it, while the account keeps it shelved, stays shelved, and the account\'s active volume stays active',
      trees: [shelf({ status: 'archived', archivedAt: T0 }), other('active')],
      change: async () => {},
      expected: shelf({ status: 'archived', archivedAt: T0 }),
      active: 't_0002_beta',
    },
    ...(['active', 'archived'] as const).map((status) => ({
      tag: `chapter-${status}`,
      why: `given a chapter before the first sync, keeps the account's name and ${status} status beside its chapters`,
      trees: status === 'active' ? [shelf(), other('archived')] : [shelf({ status: 'archived', archivedAt: T0 }), other('active')],
      change: async (b: SyncDevice) => {
        await b.store.getState().createEmptyCategory('Inbox');
      },
      expected: expect.objectContaining({
        name: 'My shelf',
        status,
        categoryOrder: { Alpha: 1000, Beta: 2000, Gamma: 3000 },
        emptyCategories: ['Inbox', 'Gamma'],
      }),
      active: status === 'active' ? 't_0001' : 't_0002_beta',
    })),
    {
      tag: 'emptied',
      why: 'shelved while it held nothing leaves the account\'s active and named',
      trees: [shelf(), other('archived')],
      change: async (b: SyncDevice) => {
        const now = new Date(deviceClock()).toISOString();
        const made = (await b.repo.loadTrees()).find((v) => v.id === 't_0001')!;
        await b.repo.upsertTree({ ...made, status: 'archived', archivedAt: now, updatedAt: now });
      },
      expected: shelf(),
      active: 't_0001',
    },
    {
      tag: 'changed',
      why: 'renamed and given a chapter before the first sync, keeps its chapter beside the account\'s name and chapters',
      trees: [shelf(), other('archived')],
      change: async (b: SyncDevice) => {
        await b.store.getState().renameTree('t_0001', 'Laptop shelf');
        await b.store.getState().createEmptyCategory('Inbox');
      },
      expected: expect.objectContaining({
        name: 'My shelf',
        status: 'active',
        categoryOrder: { Alpha: 1000, Beta: 2000, Gamma: 3000 },
        emptyCategories: ['Inbox', 'Gamma'],
      }),
      active: 't_0001',
    },
    {
      tag: 'shelved-page',
      why: 'shelved with a page of its own leaves the account\'s active and named, and the page in it',
      trees: [shelf(), other('archived')],
      change: async (b: SyncDevice) => {
        await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Written before the first sync.' });
        expect(await b.store.getState().archiveActiveTree()).not.toBeNull();
      },
      expected: shelf(),
      active: 't_0001',
      made: [['Made on B', 'My shelf']],
    },
    {
      tag: 'shelved-emptied',
      why: 'shelved with a page of its own, then emptied, leaves the account\'s active and named',
      trees: [shelf(), other('archived')],
      change: async (b: SyncDevice) => {
        const made = await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Thrown away before the first sync.' });
        expect(await b.store.getState().archiveActiveTree()).not.toBeNull();
        await b.store.getState().deleteNode(made.id);
        await b.store.getState().purgeNode(made.id);
      },
      expected: shelf(),
      active: 't_0001',
    },
    ...[
      {
        how: 'deleted from the shelf',
        make: async (b: SyncDevice) => {
          await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Deleted with its volume.' });
          expect(await b.store.getState().archiveActiveTree()).not.toBeNull();
          await b.store.getState().deleteTree('t_0001');
        },
        made: [],
      },
      {
        how: 'left empty for an imported volume',
        make: async (b: SyncDevice) => {
          await b.store.getState().importSnapshotIntoNewVolume({ title: 'Shared notes', nodes: [{ title: 'Imported page', bodyMd: 'From another account.' }] });
        },
        made: [['Imported page', 'Shared notes']],
      },
    ].map(({ how, make, made }) => ({
      tag: `tombstone-${how.split(' ')[0]}`,
      why: `${how} (a tombstone of its own default) leaves the account's volume and its pages in it`,
      trees: [shelf(), other('archived')],
      change: async (b: SyncDevice) => {
        await make(b);
        await b.store.getState().settleWrites();
        expect((await b.repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`)).toContain('tree:t_0001');
      },
      expected: shelf(),
      active: 't_0001',
      made,
    })),
  ])('a new device\'s default volume $why', async ({ tag, trees, change, expected, active, made = [] }) => {
    const owner = await account(`new-device-${tag}`);
    const a = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        for (const tree of trees) await repo.upsertTree(tree);
        await repo.upsertNode(page('n_0001_abcd', 't_0001', { categoryPath: 'Alpha' }));
        await repo.upsertNode(page('n_0002_abcd', 't_0001', { categoryPath: 'Beta' }));
        await repo.upsertNode(page('n_0010_beta', 't_0002_beta'));
      },
    });
    opened.push(a);
    await round(a);
    // A device added now: its first opening makes its own default volume.
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    await change(b);
    await b.store.getState().settleWrites();

    await untilQuiet([b, a], round);
    for (const d of [a, b]) {
      expect(await defaultOf(d)).toEqual(expected);
      expect(d.store.getState().activeTreeId).toBe(active);
      const pages = await d.repo.loadNodes();
      const volumes = new Map((await d.repo.loadTrees()).map((v) => [v.id, v.name]));
      expect(pages.filter((p) => ACCOUNT_PAGES.includes(p.id)).map((p) => [p.id, p.treeId, p.categoryPath])).toEqual([
        ['n_0001_abcd', 't_0001', 'Alpha'],
        ['n_0002_abcd', 't_0001', 'Beta'],
        ['n_0010_beta', 't_0002_beta', ''],
      ]);
      expect(pages.filter((p) => !ACCOUNT_PAGES.includes(p.id)).map((p) => [p.title, volumes.get(p.treeId)])).toEqual(made);
    }
    expect(await base(b)).toEqual(await base(a));
  });
});

describe('two devices: a default volume the account deleted, and a device added later', () => {
  it.each([
    { what: 'left as the device made it stays deleted on every device', write: false },
    { what: 'given a page before the first sync comes back with the page on every device', write: true },
  ])('the new device\'s own default $what', async ({ write }) => {
    const owner = await account(`deleted-default-${write}`);
    const a = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        await repo.upsertTree(volume('t_0001', { name: '', status: 'active' }));
        await repo.upsertTree(volume('t_0002_beta', { name: 'Second' }));
        await repo.upsertNode(page('n_0010_beta', 't_0002_beta'));
      },
    });
    opened.push(a);
    await round(a);
    // Left for another volume while empty, the account's default is deleted.
    await a.store.getState().reloadTree('t_0002_beta');
    await a.store.getState().settleWrites();
    expect((await a.repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`)).toContain('tree:t_0001');
    await round(a);
    // A device added now: its first opening makes its own default volume.
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    expect((await b.repo.loadTrees()).map((v) => v.id)).toContain('t_0001');
    if (write) await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Written in its own default.' });
    await b.store.getState().settleWrites();

    // Rounds as a push runs them, without the housekeeping after a pull, which would hide a volume brought back.
    await untilQuiet([b, a]);
    for (const d of [a, b]) {
      expect((await d.repo.loadTrees()).some((v) => v.id === 't_0001')).toBe(write);
      const made = (await d.repo.loadNodes()).filter((p) => p.title === 'Made on B').map((p) => p.treeId);
      expect(made).toEqual(write ? ['t_0001'] : []);
      // The account's active volume stays so; the default brought back is shelved.
      expect(await actives(d)).toEqual({ rows: ['t_0002_beta'], memory: ['t_0002_beta'], current: ['t_0002_beta'] });
    }
    await untilQuiet([b, a], round);
    for (const d of [a, b]) {
      const volumes = await d.repo.loadTrees();
      expect(volumes.some((v) => v.id === 't_0001')).toBe(write);
      expect(volumes.filter((v) => v.status === 'active').map((v) => v.id)).toEqual([d.store.getState().activeTreeId]);
    }
    expect(await base(b)).toEqual(await base(a));
  });
});

describe('two devices: a volume deleted on one while the other gives it a page', () => {
  it.each([
    {
      what: 'a shelved volume deleted on A after B took it up and wrote in it',
      trees: [volume('t_0001', { name: 'Main', status: 'active' }), volume('t_0002_beta', { name: 'Second' })],
      // B already agrees with the account.
      newDevice: false,
      write: async (a: SyncDevice, b: SyncDevice) => {
        await b.store.getState().reloadTree('t_0002_beta');
        await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Written while A deletes the volume.' });
        await a.store.getState().deleteTree('t_0002_beta');
      },
    },
    {
      what: 'the account\'s empty default left on A for another volume while a new device writes in its own',
      trees: [volume('t_0001', { name: '', status: 'active' }), volume('t_0002_beta', { name: 'Second' })],
      // B meets the account for the first time, before A's deletion reaches the cloud.
      newDevice: true,
      write: async (a: SyncDevice, b: SyncDevice) => {
        await a.store.getState().reloadTree('t_0002_beta');
        expect((await a.repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`)).toContain('tree:t_0001');
        await b.store.getState().createNode({ title: 'Made on B', bodyMd: 'Written in its own default.' });
      },
    },
  ])('$what: the page keeps its volume on every device', async ({ what, trees, newDevice, write }) => {
    const owner = await account(`deleted-volume-${what.length}`);
    const a = await openSyncDevice(await service.signIn(owner.email), owner.id, {
      seed: async (repo) => {
        for (const tree of trees) await repo.upsertTree(tree);
        await repo.upsertNode(page('n_0010_beta', 't_0002_beta'));
      },
    });
    opened.push(a);
    await round(a);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    if (!newDevice) await untilQuiet([b, a], round);
    await write(a, b);
    for (const d of [a, b]) await d.store.getState().settleWrites();
    await untilQuiet(newDevice ? [b, a] : [a, b], round);
    for (const d of [a, b]) {
      const volumes = new Set((await d.repo.loadTrees()).map((v) => v.id));
      const made = (await d.repo.loadNodes()).find((p) => p.title === 'Made on B');
      expect(made && volumes.has(made.treeId)).toBe(true);
    }
    expect(await base(b)).toEqual(await base(a));
  });

  it('a shelved volume deleted while the apply merges a page of it: after a restart, rounds pass both ways and all agree', async () => {
    const owner = await account('deleted-while-held');
    const a = await device(owner, seedPages());
    await sync(a);
    const b = await openSyncDevice(await service.signIn(owner.email), owner.id);
    opened.push(b);
    await sync(b);
    // A shelved volume's pages are not in memory: written through the repository.
    const shelved = (await a.repo.loadNodes()).find((p) => p.id === 'n_0010_beta')!;
    await a.repo.upsertNode({ ...shelved, bodyMd: 'A wrote in the shelved volume', updatedAt: new Date(deviceClock()).toISOString() });
    await sync(a);
    // B's page of it changes before the apply (its row changed since the slice was read: merged over the pull),
    // and B deletes the volume while the apply runs.
    let deleting: Promise<void> = Promise.resolve();
    beforeNextApply(b, async () => {
      const held = (await b.repo.loadNodes()).find((p) => p.id === 'n_0010_beta')!;
      await b.repo.upsertNode({ ...held, bodyMd: 'B wrote in it first', updatedAt: new Date(deviceClock()).toISOString() });
      const load = b.repo.loadTombstones.bind(b.repo);
      b.repo.loadTombstones = async () => {
        b.repo.loadTombstones = load;
        deleting = b.store.getState().deleteTree('t_0002_beta');
        return load();
      };
    });
    // The round is cut short after its pull (as by a kill before its push), its page left behind.
    expect(await pullAndApply(b.ctx, b.shard)).toBe('applied');
    await deleting;
    await b.store.getState().settleWrites();
    expect(Object.keys(b.shard.state.behind).filter((name) => name.startsWith('shard:t_0002_beta/'))).toHaveLength(0);
    expect((await b.repo.loadTrees()).map((v) => v.id)).not.toContain('t_0002_beta');
    // Opened again: the part cache is cold, and this device holds nothing of the volume.
    const again = await openSyncDevice(b.client, owner.id, { vault: b.vault, storage: b.storage });
    await untilQuiet([again, a]);
    await allAgree([a, again]);
    for (const d of [a, again]) expect((await d.repo.loadTrees()).map((v) => v.id)).not.toContain('t_0002_beta');
  });
});

describe('the collector', () => {
  it('keeps a young unreferenced part, removes an old one, and never one the current head names', async () => {
    const owner = await account('collector');
    const a = await device(owner, seedPages());
    await sync(a);
    const current = (await head(a))!;
    const named = partPaths(owner.id, current.parts);
    const stray = async (n: number) => {
      const part = { format: 1, trees: [], sources: [], tombstones: [{ id: `n_${n}`, kind: 'node', deletedAt: T0 }] };
      const name = globalObjectName(owner.id, await partHash(part));
      await a.shard.store.upload(name, await encodePart(part));
      return name;
    };
    const young = await stray(1);
    const old = await stray(2);
    // Past the folder's write guard, which refuses to touch an object the head names.
    const at = (name: string, minutes: number) =>
      service.sql(
        `BEGIN; SET LOCAL session_replication_role = replica; UPDATE storage.objects SET created_at = now() - interval '${minutes} minutes' WHERE name = '${name}'; COMMIT;`,
      );
    await at(young, 5);
    await at(old, 20);
    for (const name of named) await at(name, 60);

    const result = await collectUnreferencedParts(a.shard.store, { account: owner.id, head: null, now: Date.now() });
    expect(result).toEqual({ deleted: [old], keptYoung: 1, refused: [] });
    const left = await objectNames(owner);
    expect(left).toContain(young);
    expect(left).not.toContain(old);
    for (const name of named) expect(left).toContain(name);
  });
});

describe('outside input and the older whole-base copy', () => {
  it.each([
    ['an id that cannot name a file', { id: '../../escape' }, 'Invalid backup: bad id ../../escape'],
    ['a page body past 16 MiB', { id: 'n_0004_huge', bodyMd: 'x'.repeat(16 * 1024 * 1024 + 1) }, /^shard sync: .*\/v\/t_0001\/\d-[0-9a-f]{16}\.json\.gz is refused \(page n_0004_huge has a body of more than 16777216 bytes\)$/],
  ])('a pulled part with %s fails the round before anything is applied', async (_what, fields, refusal) => {
    const owner = await account(`refused-${fields.id.length}`);
    const a = await device(owner, seedPages());
    await sync(a);
    const b = await device(owner);
    await sync(b);
    const now = (await head(a))!;
    const local = (await a.ctx.snapshot()).backup();
    const hostile = { ...local, nodes: [...local.nodes, page('n_0001_abcd', 't_0001', { ...fields, updatedAt: T0 })] };
    await commitAsAnotherClient(a, hostile, now);

    const before = await base(b);
    await expect(pullAndApply(b.ctx, b.shard)).rejects.toThrow(refusal);
    expect(await base(b)).toEqual(before);
  });

  it('the first push of an account that still holds a whole-base copy merges that copy in and pushes the result', async () => {
    const owner = await account('legacy');
    const older: KnowledgeBaseBackup = {
      version: 2,
      nodes: [page('n_0900_old1', 't_0001', { title: 'From the older copy' })],
      sources: [],
      trees: [volume('t_0001', { status: 'active' })],
      quizzes: [],
      reviewLog: [],
      tombstones: [],
    };
    const { error } = await owner.client.storage
      .from('backups')
      .upload(`${owner.id}/kb.json`, JSON.stringify(older), { contentType: 'application/json', upsert: true, cacheControl: '0' });
    expect(error).toBeNull();
    const a = await device(owner, seedPages());
    expect(await a.shard.probeLegacyCopy()).toBe('present');
    await firstShardPush(a.ctx, a.shard);
    expect(await bodyOf(a, 'n_0900_old1')).toBe('Body of n_0900_old1');
    const copy = await readWholeCloudCopy(a.shard.store, owner.id, new PartCache());
    expect(copy.kind === 'kb' && copy.knowledgeBase.nodes.map((p) => p.id).sort()).toEqual([...seedPages().map((p) => p.id), 'n_0900_old1'].sort());
    expect(a.state.lastSyncedAt()).not.toBeNull();
  });
});
