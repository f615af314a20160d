// Building the engine's two contexts for one account over a window's store
// and cloud client: the shard sync context (cloud store, the page's part
// cache, the account's stored sync state, the dirty set and local slices of
// the repository, the outline, the reclaim scheduler and the whole-base probe)
// and the sync context the store provides (clock, last sync time, apply,
// watermark, snapshot).

import type { SupabaseClient } from '@supabase/supabase-js';

import { errorText } from '../model/values';
import type { AppStore } from '../store/appStore';
import { takeFocusFlag, type Repository } from '../store/repository';
import { collectUnreferencedParts, partReclaimScheduler, type ReclaimTimers } from './collector';
import { createCloudStore, type CloudStore } from './cloudStore';
import type { ShardSyncContext, SyncContext } from './engine';
import { probeLegacyCopy, readLegacyCopy } from './legacyCopy';
import { readDirtySet, readLocalSlice } from './localSlice';
import { wikiOutline } from './outline';
import { PartCache, SYNC_PART_CACHE_BUDGET } from './partCache';
import { AccountSyncState, windowSyncStorage, type DurableSyncStore, type SyncStorage } from './syncState';
import type { SyncBaseStore } from './syncBase';

let pageCache: PartCache | null = null;

/** The one part cache of the page, shared by every round. */
export function pagePartCache(): PartCache {
  pageCache ??= new PartCache(SYNC_PART_CACHE_BUDGET);
  return pageCache;
}

export interface ShardContextOptions {
  account: string;
  client: SupabaseClient;
  appStore: AppStore;
  repository: () => Repository;
  storage?: SyncStorage;
  cache?: PartCache;
  /** Milliseconds since 1970. */
  clock?: () => number;
  /** Whether the next dirty-set read checks every volume's page files; the window's focus flag by default. */
  allVolumes?: () => boolean;
  store?: CloudStore;
  timers?: ReclaimTimers;
}

export function shardSyncContext(options: ShardContextOptions): ShardSyncContext {
  const { account, client, appStore, repository } = options;
  const clock = options.clock ?? Date.now;
  const store = options.store ?? createCloudStore(client);
  const allVolumes = options.allVolumes ?? takeFocusFlag;
  return {
    account,
    store,
    cache: options.cache ?? pagePartCache(),
    state: new AccountSyncState(options.storage ?? windowSyncStorage, account, repositoryDurableStore(repository)),
    readDirtySet: () => readDirtySet(repository(), appStore.getState().activeTreeId || null, allVolumes()),
    readLocalSlice: (request) => readLocalSlice(repository(), request),
    outline: () => {
      const { nodes, trees } = appStore.getState();
      return wikiOutline(nodes, trees);
    },
    reclaim: partReclaimScheduler((head, graceMs) => collectUnreferencedParts(store, { account, head, now: clock(), graceMs }), options.timers),
    base: repositoryBaseStore(repository),
    probeLegacyCopy: () => probeLegacyCopy(client, account),
    readLegacyCopy: () => readLegacyCopy(client, account),
  };
}

/** The agreed copy in the repository's own table; a repository without one keeps nothing. */
function repositoryBaseStore(repository: () => Repository): SyncBaseStore {
  return {
    load: async (parts) => (await repository().loadSyncBase?.(parts)) ?? [],
    keep: async (rows) => {
      await repository().putSyncBase?.(rows);
    },
  };
}

/** The known head and re-push list in the repository's database; a repository without one keeps them in local storage only. */
export function repositoryDurableStore(repository: () => Repository): DurableSyncStore {
  return {
    load: async (account) => {
      const repo = repository();
      return repo.loadSyncAgreement ? repo.loadSyncAgreement(account) : undefined;
    },
    save: async (entry) => {
      const repo = repository();
      if (repo.putSyncBookkeeping) await repo.putSyncBookkeeping(entry);
      else {
        if (entry.base?.length) await repo.putSyncBase?.(entry.base);
        if (entry.pushed !== undefined) await repo.markSyncPushed?.(entry.pushed);
      }
    },
    loadBase: repositoryBaseStore(repository).load,
  };
}

/** The sync context over a window's store, with the account's last sync time in the same storage. */
export function storeSyncContext(
  appStore: AppStore,
  repository: () => Repository,
  state: AccountSyncState,
  clock: () => number = Date.now,
): SyncContext {
  return {
    now: () => new Date(clock()).toISOString(),
    lastSyncedAt: () => state.lastSyncedAt(),
    setLastSyncedAt: (at) => state.setLastSyncedAt(at),
    activeTreeId: () => appStore.getState().activeTreeId,
    apply: (merged, base, sync, renames, over) => appStore.getState().applySyncResult(merged, base, sync, renames, over),
    followRenames: async (renames, except) => (await appStore.getState().followChapterRenames(renames, except)).lists,
    async keepLosingBodies(bodies) {
      for (const body of bodies) {
        try {
          await appStore.getState().keepPageVersion(body.nodeId, { title: body.title, summary: body.summary, bodyMd: body.bodyMd });
        } catch (error) {
          console.warn('[sync] could not keep the losing text of a page', body.nodeId, errorText(error));
        }
      }
    },
    markPushed: async (seq) => {
      await repository().markSyncPushed?.(seq);
    },
    snapshot: () => appStore.getState().syncSnapshot(),
  };
}
