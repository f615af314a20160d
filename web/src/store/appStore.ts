// The one application store: the knowledge base of this window in memory with
// its actions, read by every screen through subscriptions to slices of it.
// Every action changes memory first and then persists through the installed
// repository. The areas live in ./slices; this file composes them.

import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { getRepository } from './repository';
import { createChapterSlice } from './slices/chapters';
import { createChangesetApplySlice } from './slices/changesetApply';
import { createCommunitySlice } from './slices/community';
import { makeContext, StoreRuntime, type StoreOptions } from './slices/context';
import { createDeclaredSlice } from './slices/declared';
import { createIngestSlice } from './slices/ingest';
import { createInboxSlice } from './slices/inbox';
import { createIncomingSlice } from './slices/incoming';
import { createKnowledgeSlice } from './slices/knowledge';
import { createNoticeSlice } from './slices/notices';
import { createPageDecisionSlice } from './slices/pageDecisions';
import { createPageSlice } from './slices/pages';
import { createReadSlice } from './slices/reads';
import { createRecordSlice } from './slices/records';
import { createReloadSlice } from './slices/reload';
import { createSyncApplySlice } from './slices/syncApply';
import { createStarterSlice } from './slices/starter';
import { createReviewSlice } from './slices/review';
import { createTrashSlice } from './slices/trash';
import type { AppState } from './slices/types';
import { createUndoLogSlice } from './slices/undoLog';
import { createVersionSlice } from './slices/versions';
import { createVolumeSlice } from './slices/volumes';

export type { AppState, ReloadPayload, SyncReadBackRequest } from './slices/types';
export type { StoreOptions, UnsavedNotice } from './slices/context';
export { NotAvailableError, PageNotInTrashError, StoreNotLoadedError } from './slices/errors';
export { TRASH_RETENTION_MS } from './slices/trash';
export { volumeRecordsReady } from './slices/reads';
export { VOLUME_CAPACITY, type ChapterReorder, type RenameCategoryResult } from './slices/volumes';

export type AppStore = UseBoundStore<StoreApi<AppState>>;

/** A store over a repository; the application has one per window, tests make their own. */
export function createAppStore(options: StoreOptions = {}): AppStore {
  const repository = options.repository ?? getRepository;
  const store = create<AppState>()((set, get) => {
    const runtime = new StoreRuntime(
      (update) => set((state) => ({ unsavedNotices: update(state.unsavedNotices) })),
      options.now ?? Date.now,
    );
    const ctx = makeContext(set, get, repository, runtime);
    return {
      ...createDeclaredSlice(ctx),
      ...createKnowledgeSlice(ctx),
      ...createReadSlice(ctx),
      ...createPageSlice(ctx),
      ...createTrashSlice(ctx),
      ...createRecordSlice(ctx),
      ...createIngestSlice(ctx),
      ...createInboxSlice(ctx),
      ...createChangesetApplySlice(ctx),
      ...createPageDecisionSlice(ctx),
      ...createIncomingSlice(ctx),
      ...createReviewSlice(ctx),
      ...createVersionSlice(ctx),
      ...createUndoLogSlice(ctx),
      ...createReloadSlice(ctx),
      ...createChapterSlice(ctx),
      ...createNoticeSlice(ctx),
      ...createStarterSlice(ctx),
      ...createVolumeSlice(ctx),
      ...createSyncApplySlice(ctx),
      ...createCommunitySlice(ctx),
    };
  });

  // A change of account switches the inbox to that account's ledgers and empties it.
  store.subscribe((state, previous) => {
    if ((state.user?.id ?? null) !== (previous.user?.id ?? null)) state.switchInboxAccount(state.user?.id ?? null);
  });

  // A change of the active volume after the first load brings that volume into memory.
  store.subscribe((state, previous) => {
    if (!previous.hydrated || !state.hydrated || state.activeTreeId === previous.activeTreeId) return;
    state.ensureActiveVolumeLoaded().catch((error: unknown) => console.error('[volume] active volume load failed', error));
  });
  return store;
}

export const useAppStore = createAppStore();
