// The rounds the cycle runs, between simulated devices on accounts of the real
// cloud service (throwaway PostgreSQL), spoken to by the program's own
// supabase-js: the whole-base protocol with its version row, the choice
// between it and parts, the switch once the account has a head, and settling
// which account owns a device's knowledge base.
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { KnowledgeBaseBackup, WikiNode } from '../model/types';
import { disposeTemplate } from '../store/testing/nodeVault';
import { backupInfo, manualBackup, restoreDownload } from './accountBackup';
import { accountSyncContext, ownershipOperations } from './accountContext';
import { canonicalBackup, exportBackup } from './backup';
import { clientSeenReporter } from './clientSeen';
import { firstShardPush } from './engine';
import { legacySyncOnce } from './legacySync';
import { COPY_NAME } from './legacyStore';
import { OwnerSwapRefusedError, readKbOwner, settleKbOwner, writeKbOwner } from './ownership';
import { PartCache, SYNC_PART_CACHE_BUDGET } from './partCache';
import { readWholeCloudCopy } from './pull';
import { readMergeBase } from './syncBase';
import { CloudFormatMovedError, CloudProbeUnsureError } from './syncErrors';
import { SyncPage, syncOnce, type AccountSyncContext } from './syncCycle';
import { startCloudService, type CloudService } from './testing/cloudService';
import { deviceClock, openSyncDevice, type SyncDevice } from './testing/syncDevice';
import { page, syncBase, volume } from './testing/syncBase';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let service: CloudService;
beforeAll(async () => {
  service = await startCloudService();
});
afterAll(async () => {
  await service?.stop();
  disposeTemplate();
});

interface CycleDevice extends SyncDevice {
  client: SupabaseClient;
  cx: AccountSyncContext;
}

const opened: CycleDevice[] = [];
afterEach(() => {
  for (const device of opened.splice(0)) device.dispose();
  writeKbOwner(null);
  vi.restoreAllMocks();
});

interface Account {
  id: string;
  email: string;
}

async function account(tag: string): Promise<Account> {
  const { id, email } = await service.signedIn(tag);
  return { id, email };
}

/** A device signed in to the account on a client of its own, holding the given pages in "t_0001". */
async function device(owner: Account, pages: WikiNode[] = []): Promise<CycleDevice> {
  const client = await service.signIn(owner.email);
  const made = await openSyncDevice(client, owner.id, {
    seed: async (repo) => {
      await repo.upsertTree(volume('t_0001', { status: 'active' }));
      for (const p of pages) await repo.upsertNode(p);
    },
  });
  const cx = accountSyncContext({
    account: owner.id,
    client,
    appStore: made.store,
    repository: () => made.repo,
    storage: made.state.storage,
    cache: new PartCache(SYNC_PART_CACHE_BUDGET),
    clock: deviceClock,
    allVolumes: () => false,
    timers: { setTimeout: () => null, clearTimeout: () => {} },
    reporter: clientSeenReporter(made.state.storage),
  });
  const d = { ...made, client, cx };
  opened.push(d);
  return d;
}

/** Gives the account a whole-base copy and its version row through the service role, as older clients left them. */
async function seedWholeBaseCopy(owner: Account, copy: KnowledgeBaseBackup, version = 1): Promise<void> {
  const admin = service.admin();
  const uploaded = await admin.storage
    .from('backups')
    .upload(`${owner.id}/${COPY_NAME}`, new Blob([JSON.stringify(copy)], { type: 'application/json' }), { upsert: true, contentType: 'application/json' });
  expect(uploaded.error).toBeNull();
  const row = await admin.from('sync_state').upsert({ user_id: owner.id, version });
  expect(row.error).toBeNull();
}

/** A copy as a device stores it: a page without order gets its creation time as its order. */
const copyOf = (pages: WikiNode[]): KnowledgeBaseBackup => ({
  ...syncBase(),
  trees: [volume('t_0001', { status: 'active' })],
  nodes: pages.map((p) => ({ sortOrder: Date.parse(p.createdAt), ...p })),
  quizzes: [],
  reviewLog: [],
});

async function cloudVersion(owner: Account): Promise<number | null> {
  const rows = await service.sql('SELECT version FROM public.sync_state WHERE user_id = $1', [owner.id]);
  return rows.length > 0 ? Number(rows[0].version) : null;
}

async function cloudCopy(owner: Account): Promise<KnowledgeBaseBackup | null> {
  const d = opened.find((one) => one.cx.account === owner.id)!;
  return d.cx.legacy.readCopy();
}

const pageIds = async (d: SyncDevice) => (await d.repo.loadNodes()).map((p) => p.id).sort();
const base = async (d: SyncDevice) => canonicalBackup(await exportBackup(d.repo));
/** What the user sees of the pages: ids, titles and bodies. */
const pageTexts = async (d: SyncDevice) => (await base(d)).nodes.map(({ id, title, bodyMd }) => ({ id, title, bodyMd }));

describe('the whole-base protocol', () => {
  it('two devices at once: one wins the version row and uploads, the other merges that copy and uploads next', async () => {
    const owner = await account('legacy-race');
    await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const a = await device(owner, [page('n_0002_onaa', 't_0001')]);
    const b = await device(owner, [page('n_0003_onbb', 't_0001')]);

    const uploads: string[] = [];
    for (const [name, d] of [['a', a], ['b', b]] as const) {
      const upload = d.cx.legacy.upload;
      d.cx.legacy.upload = (copy, skip) => (uploads.push(name), upload(copy, skip));
    }
    // B reads the version, then A runs its whole round before B claims it.
    const claim = b.cx.legacy.compareAndSet;
    const claims: boolean[] = [];
    let first = true;
    b.cx.legacy.compareAndSet = async (version) => {
      if (first) {
        first = false;
        await legacySyncOnce(a.cx.round().legacy);
      }
      const won = await claim(version);
      claims.push(won);
      return won;
    };
    await legacySyncOnce(b.cx.round().legacy);

    expect(uploads).toEqual(['a', 'b']);
    expect(claims).toEqual([false, true]);
    expect(await cloudVersion(owner)).toBe(5);
    expect((await cloudCopy(owner))!.nodes.map((p) => p.id).sort()).toEqual(['n_0001_seed', 'n_0002_onaa', 'n_0003_onbb']);
    expect(await pageIds(b)).toEqual(['n_0001_seed', 'n_0002_onaa', 'n_0003_onbb']);

    await legacySyncOnce(a.cx.round().legacy);
    expect(await base(a)).toEqual(await base(b));
  });

  it('after an upload the next round only stores the pushed mark, and the round after that stops at the mark', async () => {
    const owner = await account('legacy-marks');
    await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const a = await device(owner, [page('n_0002_onaa', 't_0001')]);
    await legacySyncOnce(a.cx.round().legacy);
    expect(a.cx.state.lastBackupHash()).not.toBe('');
    expect(a.cx.state.pushedMark()).toBeNull();

    const calls: string[] = [];
    for (const name of ['upload', 'compareAndSet', 'readCopy'] as const) {
      const inner = a.cx.legacy[name] as (...args: unknown[]) => Promise<unknown>;
      (a.cx.legacy as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => (calls.push(name), inner(...args));
    }
    const version = await cloudVersion(owner);
    await legacySyncOnce(a.cx.round().legacy);
    expect(calls).toEqual(['readCopy']);
    expect(a.cx.state.pushedMark()).toMatchObject({ version });
    expect(await cloudVersion(owner)).toBe(version);

    calls.length = 0;
    await legacySyncOnce(a.cx.round().legacy);
    expect(calls).toEqual([]);
  });
});

describe('the active-volume projection', () => {
  it('is written beside a large copy under its entity tag, and the older one is removed', async () => {
    const owner = await account('projection');
    const d = await device(owner);
    const big = (shelved: string): KnowledgeBaseBackup => ({
      ...copyOf([page('n_0001_live', 't_0001', { bodyMd: 'a'.repeat(100_000) }), page('n_0002_shelf', 't_0002_old', { bodyMd: shelved })]),
      trees: [volume('t_0001', { status: 'active' }), volume('t_0002_old')],
    });
    await d.cx.legacy.upload(big('b'.repeat(400_000)));
    await d.cx.legacy.upload(big('c'.repeat(400_001)));

    const rows = await service.sql("SELECT name, metadata FROM storage.objects WHERE bucket_id = 'backups' AND name LIKE $1 ORDER BY name", [`${owner.id}/%`]);
    const names = rows.map((row) => String(row.name).slice(owner.id.length + 1));
    expect(names).toHaveLength(2);
    expect(names[0]).toMatch(/^active-[A-Za-z0-9-]+\.json$/);
    expect(names[1]).toBe(COPY_NAME);
    const copyMeta = rows[1].metadata as { size: number; eTag: string };
    const downloaded = await service.admin().storage.from('backups').download(`${owner.id}/${names[0]}`);
    const projection = JSON.parse(await downloaded.data!.text());
    expect(projection).toMatchObject({ _projection: 'mcp-active-v1', _kbBytes: copyMeta.size, _kbETag: copyMeta.eTag });
    expect(projection.nodes.map((p: WikiNode) => p.id)).toEqual(['n_0001_live']);
    // A reader of the whole copy never takes the projection for it.
    expect((await d.cx.legacy.readCopy())!.nodes).toHaveLength(2);
  });
});

describe('choosing the path for an account without head', () => {
  it.each([
    { why: 'no head, file or row on a never-synced device', copy: false, synced: false, probe: null, path: 'parts' },
    { why: 'a whole-base copy', copy: true, synced: false, probe: null, path: 'whole base' },
    { why: 'an unsure probe on a device that synced before', copy: false, synced: true, probe: 'unknown', path: 'whole base' },
    { why: 'an unsure probe on a never-synced device', copy: false, synced: false, probe: 'unknown', path: 'none' },
  ] as const)('$why → $path', async ({ copy, synced, probe, path }) => {
    const owner = await account('path');
    if (copy) await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const d = await device(owner, [page('n_0002_onaa', 't_0001')]);
    writeKbOwner(owner.id);
    if (synced) d.cx.state.setLastSyncedAt('2025-01-01T00:00:00.000Z');
    if (probe) d.cx.legacy.probe = async () => probe;
    const versionBefore = await cloudVersion(owner);
    const before = await pageTexts(d);

    const round = syncOnce(d.cx, d.cx.round());
    if (path === 'none') {
      await expect(round).rejects.toBeInstanceOf(CloudProbeUnsureError);
      expect(await d.cx.readHead()).toBeNull();
      expect(await cloudVersion(owner)).toBe(versionBefore);
      expect(await pageTexts(d)).toEqual(before);
      return;
    }
    await round;
    const head = await d.cx.readHead();
    if (path === 'parts') {
      expect(head).not.toBeNull();
      expect(await cloudVersion(owner)).toBeNull();
    } else {
      expect(head).toBeNull();
      expect(await cloudVersion(owner)).toBe((versionBefore ?? 0) + 2);
      expect((await d.cx.legacy.readCopy())!.nodes.map((p) => p.id)).toContain('n_0002_onaa');
    }
  });

  it('once the service gives the account a head, a whole-base round meets KB003 and pushes in parts', async () => {
    const owner = await account('moved');
    await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const a = await device(owner, [page('n_0002_onaa', 't_0001')]);
    const c = await device(owner, [page('n_0003_oncc', 't_0001')]);
    writeKbOwner(owner.id);
    a.cx.state.setLastSyncedAt('2025-01-01T00:00:00.000Z');
    const ensure = a.cx.legacy.ensureVersionRow;
    a.cx.legacy.ensureVersionRow = async () => {
      // Another device moves the account to parts between this round's probe and its first write.
      await firstShardPush(c.cx.round().sync, c.cx.round().shard);
      return ensure();
    };
    await syncOnce(a.cx, a.cx.round());

    const head = await a.cx.readHead();
    expect(a.cx.state.knownHead()?.version).toBe(head!.version);
    const whole = await readWholeCloudCopy(a.cx.round().shard.store, owner.id, new PartCache(SYNC_PART_CACHE_BUDGET));
    expect(whole.kind === 'kb' && whole.knowledgeBase.nodes.map((p) => p.id).sort()).toEqual(['n_0001_seed', 'n_0002_onaa', 'n_0003_oncc']);
  });
});

describe('ownership of the local knowledge base', () => {
  const ownership = (d: CycleDevice, saveCopy: (json: string) => Promise<unknown>) =>
    ownershipOperations({ cx: d.cx, appStore: d.store, repository: () => d.repo, language: () => 'en', saveCopy });

  it('a fresh device adopts its base, and its first round pushes it whole', async () => {
    const owner = await account('adopt');
    const d = await device(owner, [page('n_0001_mine', 't_0001'), page('n_0002_mine', 't_0001')]);
    await d.repo.putTombstone({ id: 'n_ob_0001', kind: 'node', deletedAt: '2025-01-01T00:00:00.000Z' });
    await d.repo.putTombstone({ id: 'n_0009_gone', kind: 'node', deletedAt: '2025-01-01T00:00:00.000Z' });
    await d.repo.markSyncPushed((await d.repo.loadSyncMarks(0)).marks.reduce((top, m) => Math.max(top, m.seq), 0));

    const settled = await settleKbOwner(owner.id, ownership(d, async () => 'copy'));
    expect(settled).toEqual({ action: 'adopt', ready: true });
    expect(readKbOwner()).toBe(owner.id);
    expect((await d.repo.loadTombstones()).map((t) => t.id)).toEqual(['n_0009_gone']);
    const { marks, pushedThrough } = await d.repo.loadSyncMarks(0);
    expect(marks.some((m) => m.kind === 'all' && m.seq > pushedThrough)).toBe(true);

    await syncOnce(d.cx, d.cx.round());
    const whole = await readWholeCloudCopy(d.cx.round().shard.store, owner.id, new PartCache(SYNC_PART_CACHE_BUDGET));
    expect(whole.kind === 'kb' && whole.knowledgeBase.nodes.map((p) => p.id).sort()).toEqual(['n_0001_mine', 'n_0002_mine']);
    expect(await settleKbOwner(owner.id, ownership(d, async () => 'copy'))).toEqual({ action: 'keep', ready: true });
  });

  it.each([
    { why: 'the cloud copy of an account on parts', cloud: 'parts', expected: ['n_0001_cloud'], seeded: undefined },
    { why: 'the whole-base copy', cloud: 'whole base', expected: ['n_0001_seed'], seeded: undefined },
    { why: 'the starter volume when the account has no copy', cloud: 'none', expected: 'starter', seeded: true },
  ] as const)('another account’s base is swapped for $why, after a safety copy', async ({ cloud, expected, seeded }) => {
    const owner = await account('swap');
    if (cloud === 'parts') {
      const other = await device(owner, [page('n_0001_cloud', 't_0001')]);
      writeKbOwner(owner.id);
      await syncOnce(other.cx, other.cx.round());
    }
    if (cloud === 'whole base') await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const d = await device(owner, [page('n_0005_prev', 't_0001')]);
    writeKbOwner('someone-else');
    const copies: string[] = [];

    const settled = await settleKbOwner(owner.id, ownership(d, async (json) => copies.push(json)));
    expect(settled).toEqual({ action: 'swap', ready: true, ...(seeded ? { seeded } : {}) });
    expect(copies).toHaveLength(1);
    expect(copies[0]).toContain('n_0005_prev');
    const ids = await pageIds(d);
    if (expected === 'starter') expect(ids.length > 0 && ids.every((id) => id.startsWith('n_ob_'))).toBe(true);
    else expect(ids).toEqual(expected);
    expect(readKbOwner()).toBe(owner.id);
    const head = await d.cx.readHead();
    expect(d.cx.state.knownHead()?.version ?? null).toBe(head?.version ?? null);
    if (cloud === 'parts') {
      // The imported copy is not pushed back as changed, and it is the copy both sides agree on.
      const { marks, pushedThrough } = await d.repo.loadSyncMarks(0);
      expect(marks.filter((m) => m.kind === 'all' && m.seq > pushedThrough)).toEqual([]);
      const agreed = await readMergeBase(d.cx.round().shard.base, d.cx.state.knownHead(), ['t_0001']);
      expect([agreed?.volumes.has('t_0001'), agreed?.chapters?.has('t_0001')]).toEqual([true, true]);
    }
  });

  it('a safety copy that fails replaces nothing', async () => {
    const owner = await account('swap-refused');
    await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]));
    const d = await device(owner, [page('n_0005_prev', 't_0001')]);
    writeKbOwner('someone-else');
    const before = await pageTexts(d);

    const settling = settleKbOwner(owner.id, ownership(d, async () => {
      throw new Error('disk full');
    }));
    await expect(settling).rejects.toBeInstanceOf(OwnerSwapRefusedError);
    await expect(settling).rejects.toThrow(/disk full/);
    expect(await pageTexts(d)).toEqual(before);
    expect(readKbOwner()).toBe('someone-else');
  });
});

describe('the account page’s backup and restore', () => {
  it.each([
    { why: 'an account with a whole-base copy', copy: true },
    { why: 'an account that never synced', copy: false },
  ])('a manual backup of $why takes its path, and the restore download brings the copy back', async ({ copy }) => {
    const owner = await account('manual');
    if (copy) await seedWholeBaseCopy(owner, copyOf([page('n_0001_seed', 't_0001')]), 3);
    const d = await device(owner, [page('n_0002_mine', 't_0001')]);
    writeKbOwner(owner.id);
    const syncPage = new SyncPage();

    const result = await manualBackup(d.cx, syncPage, () => d.store.getState().exportKnowledgeBase());
    expect(result).toEqual(copy ? { path: 'kbjson', bumped: true } : { path: 'parts' });
    if (copy) {
      expect(await cloudVersion(owner)).toBe(4);
      const outline = await service.sql('SELECT outline FROM public.wiki_outline WHERE user_id = $1', [owner.id]);
      expect(JSON.stringify(outline[0].outline)).toContain('Title n_0002_mine');
    }

    const download = await restoreDownload(d.cx, syncPage);
    expect(JSON.parse(download.json!).nodes.map((p: WikiNode) => p.id)).toContain('n_0002_mine');
    d.cx.state.setKnownHead(null);
    download.landed();
    expect(d.cx.state.knownHead()?.version ?? null).toBe((await d.cx.readHead())?.version ?? null);
    expect((await backupInfo(d.cx)).updatedAt).toMatch(/^\d{4}-\d{2}-\d{2}T/);

    syncPage.suspended = 'protocolTooOld';
    await expect(restoreDownload(d.cx, syncPage)).rejects.toBeInstanceOf(CloudFormatMovedError);
    await expect(manualBackup(d.cx, syncPage, async () => '{}')).rejects.toBeInstanceOf(CloudFormatMovedError);
  });
});
