// A simulated device for sync tests: a store over the desktop repository on a
// temporary vault and a real zemro.db, its own local storage, and the engine's
// two contexts over a supabase-js client of the real cloud service. The cloud
// store is wrapped so tests can count uploads and commits and step in before
// a commit.

import type { SupabaseClient } from '@supabase/supabase-js';

import { createAppStore, type AppStore } from '../../store/appStore';
import type { RepositoryFs } from '../../store/desktop/platform';
import type { DesktopRepository } from '../../store/desktop/repository';
import { openTestVault, type TestVault } from '../../store/testing/nodeVault';
import { createCloudStore, type CloudStore, type CommitAnswer, type CommitRequest } from '../cloudStore';
import type { ShardSyncContext, SyncContext } from '../engine';
import { PartCache, SYNC_PART_CACHE_BUDGET } from '../partCache';
import { shardSyncContext, storeSyncContext } from '../shardContext';
import { AccountSyncState, memorySyncStorage } from '../syncState';

let last = 0;
/** One clock for every device: real time, strictly rising, so each edit is later than the sync before it. */
export const deviceClock = (): number => (last = Math.max(Date.now(), last + 1));

export interface CloudCalls {
  uploads: string[];
  downloads: string[];
  commits: (CommitAnswer | Error)[];
  /** Runs once before the next commit call, then is cleared. */
  beforeCommit: ((request: CommitRequest) => Promise<void>) | null;
}

/** The cloud store with its calls recorded. */
export function recordingStore(inner: CloudStore): { store: CloudStore; calls: CloudCalls } {
  const calls: CloudCalls = { uploads: [], downloads: [], commits: [], beforeCommit: null };
  const store: CloudStore = {
    ...inner,
    async upload(name, bytes) {
      calls.uploads.push(name);
      return inner.upload(name, bytes);
    },
    async download(name, bust) {
      calls.downloads.push(name);
      return inner.download(name, bust);
    },
    async commit(request) {
      const hook = calls.beforeCommit;
      calls.beforeCommit = null;
      if (hook) await hook(request);
      try {
        const answer = await inner.commit(request);
        calls.commits.push(answer);
        return answer;
      } catch (error) {
        calls.commits.push(error as Error);
        throw error;
      }
    },
  };
  return { store, calls };
}

export interface SyncDevice {
  /** The device's signed-in client of the cloud service. */
  client: SupabaseClient;
  vault: TestVault;
  /** The device's local storage. */
  storage: ReturnType<typeof memorySyncStorage>;
  repo: DesktopRepository;
  store: AppStore;
  state: AccountSyncState;
  calls: CloudCalls;
  ctx: SyncContext;
  shard: ShardSyncContext;
  dispose(): void;
}

export interface DeviceOptions {
  /** Rows written before the store loads. */
  seed?: (repo: DesktopRepository) => Promise<void>;
  /** The store the engine speaks to; the client's by default. */
  cloud?: CloudStore;
  /** The vault, as a device restarted over its own or a restored data folder; a fresh one by default. */
  vault?: TestVault;
  /** The file-system facility the repository writes pages through. */
  fs?: RepositoryFs;
  /** The local storage, as a restarted device finds it; an empty one by default. */
  storage?: ReturnType<typeof memorySyncStorage>;
}

export async function openSyncDevice(client: SupabaseClient, account: string, options: DeviceOptions = {}): Promise<SyncDevice> {
  const vault = options.vault ?? (await openTestVault());
  const repo = vault.repository({ fs: options.fs });
  await options.seed?.(repo);
  const store = createAppStore({ repository: () => repo, now: deviceClock });
  await store.getState().hydrate();
  // Loading fills missing page orders and saves them behind; a round started
  // before that save lands would rightly withhold it as an edit made meanwhile.
  await store.getState().settleWrites();
  const storage = options.storage ?? memorySyncStorage();
  const state = new AccountSyncState(storage, account);
  const { store: cloud, calls } = recordingStore(options.cloud ?? createCloudStore(client));
  const shard = shardSyncContext({
    account,
    client,
    appStore: store,
    repository: () => repo,
    storage,
    cache: new PartCache(SYNC_PART_CACHE_BUDGET),
    clock: deviceClock,
    allVolumes: () => false,
    store: cloud,
    // Reclaims run only when a test asks for one.
    timers: { setTimeout: () => null, clearTimeout: () => {} },
  });
  const ctx = storeSyncContext(store, () => repo, state, deviceClock);
  return { client, vault, storage, repo, store, state, calls, ctx, shard, dispose: () => vault.dispose() };
}
