// The sync context of one account over a window's store, repository and cloud
// client: the engine's two contexts, the whole-base protocol's cloud side,
// ensure-auth, the device report, and what settling ownership does. One is
// built per account and page, so its part-reclaim scheduler is the page's one.

import type { KnowledgeBaseBackup, TombstoneKind } from '../model/types';
import type { AppStore } from '../store/appStore';
import type { Repository } from '../store/repository';
import { onboardingSeed } from '../store/starter/onboarding';
import { BACKUP_VERSION } from './backup';
import { clientSeenReporter, type ClientSeenReporter } from './clientSeen';
import { createLegacyStore } from './legacyStore';
import { readKbOwner, type OwnershipOperations } from './ownership';
import { readWholeCloudCopy } from './pull';
import { mergeBaseRows } from './syncBase';
import { saveSafetyCopy } from './safetyCopies';
import { repositoryDurableStore, shardSyncContext, storeSyncContext, type ShardContextOptions } from './shardContext';
import type { AccountSyncContext } from './syncCycle';
import { AccountSyncState, fencedDurableStore, fencedSyncStorage, windowSyncStorage, type SyncStorage } from './syncState';

export interface AccountContextOptions extends ShardContextOptions {
  reporter?: ClientSeenReporter;
}

let pageReporter: ClientSeenReporter | null = null;

export function accountSyncContext(options: AccountContextOptions): AccountSyncContext {
  const { account, client, appStore, repository } = options;
  const storage: SyncStorage = options.storage ?? windowSyncStorage;
  const clock = options.clock ?? Date.now;
  const shard = shardSyncContext({ ...options, storage });
  const legacy = createLegacyStore(client, account, { now: clock });
  const durable = repositoryDurableStore(repository);
  const state = new AccountSyncState(storage, account, durable);
  const reporter = options.reporter ?? (pageReporter ??= clientSeenReporter());

  async function ensureAuth(): Promise<boolean> {
    let session: { user?: { id?: string } } | null = null;
    try {
      session = (await client.auth.getSession()).data.session;
    } catch {
      session = null;
    }
    const store = appStore.getState();
    const signedIn = session?.user?.id ?? null;
    if (!signedIn) {
      if (store.user) store.setAuth(null);
      return false;
    }
    if (signedIn !== account) {
      if (store.user?.id !== signedIn) store.setAuth(session);
      return false;
    }
    return readKbOwner() === account;
  }

  const context: AccountSyncContext = {
    account,
    client,
    state,
    legacy,
    ensureAuth,
    readHead: () => shard.store.readHead(account),
    round(fence) {
      const released = () => fence?.released === true;
      const roundState = fence ? new AccountSyncState(fencedSyncStorage(storage, released), account, fencedDurableStore(durable, released)) : state;
      const plain = storeSyncContext(appStore, repository, roundState, clock);
      const sync = {
        ...plain,
        markPushed: async (seq: number) => {
          if (!released()) await plain.markPushed(seq);
        },
      };
      return { sync, shard: { ...shard, state: roundState }, legacy: { sync, state: roundState, legacy: context.legacy, ensureAuth } };
    },
    reportClientSeen: () => reporter.report(client, account, clock()),
    async changesWaiting() {
      if (state.repushList().length > 0) return true;
      const repo = repository();
      if (!repo.loadSyncMarks) return false;
      const { pushedThrough } = await repo.loadSyncMarks(Number.MAX_SAFE_INTEGER);
      return (await repo.loadSyncMarks(pushedThrough)).marks.length > 0;
    },
  };
  return context;
}

const STARTER_TOMBSTONE_KINDS: readonly TombstoneKind[] = ['node', 'reviewLog'];

/** The starter guide volume in a language as a knowledge base of its own. */
export function starterKnowledgeBase(language: string): KnowledgeBaseBackup {
  const seed = onboardingSeed(language);
  return {
    version: BACKUP_VERSION,
    trees: [{ ...seed.volume, emptyCategories: [], categoryOrder: {} }],
    nodes: seed.pages,
    quizzes: seed.quizzes,
    reviewLog: [],
    sources: [],
    tombstones: [],
    translations: [],
    annotations: [],
    dailyStats: [],
    internalizedEvents: [],
  } as unknown as KnowledgeBaseBackup;
}

export interface OwnershipOptions {
  cx: AccountSyncContext;
  appStore: AppStore;
  repository: () => Repository;
  language: () => string;
  saveCopy?: (json: string) => Promise<unknown>;
}

export function ownershipOperations(options: OwnershipOptions): OwnershipOperations {
  const { cx, appStore, repository } = options;
  const { shard } = cx.round();
  return {
    async removeStarterTombstones() {
      const repo = repository();
      const doomed = (await repo.loadTombstones()).filter((t) => STARTER_TOMBSTONE_KINDS.includes(t.kind) && t.id.startsWith('n_ob_'));
      if (doomed.length > 0) await repo.deleteTombstones(doomed.map(({ kind, id }) => ({ kind, id })));
    },
    async markAllChanged() {
      await repository().markSync?.([{ kind: 'all', treeId: '', nodeId: '' }]);
    },
    async readCloudCopy() {
      const whole = await readWholeCloudCopy(shard.store, cx.account, shard.cache);
      if (whole.kind === 'kb') return { knowledgeBase: whole.knowledgeBase, head: whole.head, parts: whole.parts };
      const copy = await cx.legacy.readCopy();
      return copy ? { knowledgeBase: copy, head: null, parts: [] } : null;
    },
    exportKnowledgeBase: () => appStore.getState().exportKnowledgeBase(),
    saveSafetyCopy: options.saveCopy ?? ((json) => saveSafetyCopy(json)),
    importKnowledgeBase: (text) => appStore.getState().importKnowledgeBase(text),
    starterKnowledgeBase: () => starterKnowledgeBase(options.language()),
    async landHead(head, parts) {
      cx.state.setKnownHead(head);
      cx.state.setRepushList([]);
      await cx.state.save({ base: mergeBaseRows(parts) });
    },
    async raiseWatermarkPastImport() {
      const repo = repository();
      if (!repo.loadSyncMarks || !repo.markSyncPushed) return;
      const { marks } = await repo.loadSyncMarks(0);
      const newest = marks.filter((mark) => mark.kind === 'all').reduce((top, mark) => Math.max(top, mark.seq), 0);
      if (newest > 0) await repo.markSyncPushed(newest);
    },
  };
}
