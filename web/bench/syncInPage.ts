// The page's side of the sync benchmarks (sync.mjs, pullDeletes.mjs), built
// into one script and run inside the program against the real cloud service:
// the first whole push of a base beside one gzip upload of it, on a second
// device the pull and apply of that base beside importing it from a backup
// file, and a later base (pages deleted, or changed) pushed over the head as
// another device would, all through the program's own store, desktop
// repository and sync engine.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';

import { createCloudStore } from '../src/cloud/cloudStore';
import { pullAndApply } from '../src/cloud/engine';
import { gzipText } from '../src/cloud/partCodec';
import { partWorkerCount, partWorkerPool, type PartWorkerPool } from '../src/cloud/partEncoder';
import { browserWorkerPort } from '../src/cloud/programEncoder';
import { shardSyncContext, storeSyncContext } from '../src/cloud/shardContext';
import { benchBase, BENCH_EDIT_TIME, benchPageId, firstWholePush } from '../src/cloud/testing/benchBase';
import { emptyDirtySet } from '../src/cloud/dirtySet';
import { PartCache } from '../src/cloud/partCache';
import { pushParts } from '../src/cloud/push';
import type { KnowledgeBaseBackup } from '../src/model/types';
import { createAppStore, type AppStore } from '../src/store/appStore';
import { DesktopRepository } from '../src/store/desktop/repository';

let base: KnowledgeBaseBackup | null = null;
let next: KnowledgeBaseBackup | null = null;
let client: SupabaseClient | null = null;
let account = '';
let store: AppStore | null = null;
let repo: DesktopRepository | null = null;

const since = (start: number) => Math.round(performance.now() - start);

export function prepare(pages: number): number {
  base = benchBase(pages);
  return base.nodes.length;
}

/** The next base: the first `count` pages of the prepared one deleted (with their tombstones), or changed a day later. */
export function prepareNext(kind: 'delete' | 'change', count: number): number {
  const pages = (base as KnowledgeBaseBackup).nodes.length;
  if (kind === 'change') next = benchBase(pages, { edited: (i) => i < count });
  else {
    const gone = new Set(Array.from({ length: count }, (_, i) => benchPageId(i)));
    const whole = base as KnowledgeBaseBackup;
    next = {
      ...whole,
      nodes: whole.nodes.filter((page) => !gone.has(page.id)),
      quizzes: whole.quizzes.filter((quiz) => !gone.has(quiz.nodeId)),
      reviewLog: whole.reviewLog.filter((entry) => !gone.has(entry.nodeId)),
      tombstones: [...gone].map((id) => ({ id, kind: 'node' as const, deletedAt: BENCH_EDIT_TIME })),
    };
  }
  return next.nodes.length;
}

/** Commits the next base over the account's head, as another device's push would; answers the time. */
export async function pushNext(): Promise<number> {
  const store = createCloudStore(client as SupabaseClient);
  const head = await store.readHead(account);
  const start = performance.now();
  const result = await pushParts(store, {
    account,
    local: next as KnowledgeBaseBackup,
    base: head,
    dirty: { ...emptyDirtySet(), all: true },
    activeTreeId: head?.activeTreeId ?? null,
    outline: null,
    cache: new PartCache(),
    encoder: pool ?? undefined,
  });
  if (result.kind !== 'committed') throw new Error(`push ended ${result.kind}`);
  return since(start);
}

/** Signs this page's own cloud client in; answers the account id. */
export async function signIn(url: string, anonKey: string, email: string, password: string): Promise<string> {
  client = createClient(url, anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw new Error(error.message);
  account = data.user.id;
  return account;
}

/** The store over the program's desktop repository, loaded. */
export async function openStore(): Promise<number> {
  repo = new DesktopRepository();
  const made = createAppStore({ repository: () => repo as DesktopRepository });
  await made.getState().hydrate();
  await made.getState().settleWrites();
  store = made;
  return made.getState().nodes.length;
}

/** One gzip object of the whole base, uploaded once. */
export async function wholeUpload(tag: string): Promise<number> {
  const start = performance.now();
  const body = await gzipText(JSON.stringify(base));
  const { error } = await (client as SupabaseClient).storage
    .from('backups')
    .upload(`${account}/whole-${tag}.json.gz`, body, { contentType: 'application/gzip', upsert: true });
  if (error) throw new Error(error.message);
  return since(start);
}

let pool: PartWorkerPool | null = null;

/** The program's part workers from its worker script, started and warmed as the sync cycle warms them; answers the warm-up's time. */
export async function warmWorkers(url: string): Promise<number> {
  pool?.close();
  pool = partWorkerPool(() => browserWorkerPort(new Worker(url, { type: 'module' })), partWorkerCount(navigator.hardwareConcurrency || 2));
  const start = performance.now();
  await pool.warm();
  return since(start);
}

/** The first whole push of the base to an account without head: parts hashed and gzipped on the warmed workers, uploaded, committed. */
export async function firstPush(): Promise<number> {
  const start = performance.now();
  await firstWholePush(createCloudStore(client as SupabaseClient), account, base as KnowledgeBaseBackup, pool as PartWorkerPool);
  return since(start);
}

/** Pulls the account's head into this device's store and applies it; answers the time and the pages then held. */
export async function pull(): Promise<[number, number]> {
  const shard = shardSyncContext({ account, client: client as SupabaseClient, appStore: store as AppStore, repository: () => repo as DesktopRepository });
  const ctx = storeSyncContext(store as AppStore, () => repo as DesktopRepository, shard.state);
  const start = performance.now();
  const result = await pullAndApply(ctx, shard);
  const time = since(start);
  shard.reclaim.dispose();
  if (result !== 'applied') throw new Error(`pull ended ${result}`);
  return [time, (store as AppStore).getState().nodes.length];
}

/** Imports the base from its backup file's text, as the settings page's restore does; answers the time and the pages then held. */
export async function importFile(): Promise<[number, number]> {
  const text = JSON.stringify(base, null, 2);
  const start = performance.now();
  await (store as AppStore).getState().importKnowledgeBase(text);
  return [since(start), (store as AppStore).getState().nodes.length];
}
