// The sync engine between simulated devices, each a store over its own
// temporary vault and its own local storage, on one account of the real cloud
// service (throwaway PostgreSQL), spoken to by the program's own supabase-js.
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { KnowledgeBaseBackup, WikiNode } from '../model/types';
import { disposeTemplate } from '../store/testing/nodeVault';
import { canonicalBackup, exportBackup } from './backup';
import { firstShardPush, pullAndApply, pushWithRetries } from './engine';
import { readWholeCloudCopy } from './pull';
import { startCloudService, type CloudService } from './testing/cloudService';
import { openSyncDevice, type SyncDevice } from './testing/syncDevice';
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

async function edit(d: SyncDevice, id: string, body: string): Promise<void> {
  await d.store.getState().ensureBodies([id]);
  await d.store.getState().updateBody(id, body);
  await d.store.getState().settleWrites();
}

/** The knowledge base as both devices must agree on it. */
async function base(d: SyncDevice): Promise<KnowledgeBaseBackup> {
  return canonicalBackup(await exportBackup(d.repo));
}

const bodyOf = async (d: SyncDevice, id: string) => (await d.repo.loadNodes()).find((p) => p.id === id)?.bodyMd;

async function objectNames(owner: Account): Promise<string[]> {
  const rows = await service.sql("SELECT name FROM storage.objects WHERE bucket_id = 'backups' AND name LIKE $1 ORDER BY name", [`${owner.id}/%`]);
  return rows.map((row) => String(row.name));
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
