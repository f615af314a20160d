// Members of the store that other areas own: sign-in and sync, and community
// publishing. Their fields are here with
// their first values so the store's shape is whole; an action whose body is
// not built yet refuses with a clear error.
// Each area replaces its declarations with a slice of its own.

import type { StoreContext } from './context';
import { NotAvailableError } from './errors';
import { backupText, exportBackup, importBackup } from '../../cloud/backup';
import { forgetSyncState } from '../../cloud/syncKeys';

export interface AuthUser {
  id: string;
  email: string | null;
  avatarUrl: string | null;
  name: string | null;
}

export interface SyncStatus {
  state: 'idle' | 'syncing' | 'error';
  lastSyncedAt: string | null;
  error?: string;
}

export interface DeclaredSlice {
  // Sign-in and sync.
  session: unknown | null;
  user: AuthUser | null;
  cloudSyncSettled: boolean;
  kbScopeReady: boolean;
  autoSync: boolean;
  syncStatus: SyncStatus;
  setAuth: (session: unknown | null) => void;
  setCloudSyncSettled: (settled: boolean) => void;
  setKbScopeReady: (ready: boolean) => void;
  setSyncStatus: (status: SyncStatus) => void;
  setAutoSync: (on: boolean, accountId: string) => void;
  applySyncResult: (merged: unknown, base: unknown) => Promise<{ withheld: boolean }>;
  exportKnowledgeBase: () => Promise<string>;
  syncSnapshot: () => Promise<unknown>;
  importKnowledgeBase: (text: string) => Promise<void>;

  // Community publishing.
  publishVolumeToCommunity: (...args: never[]) => Promise<unknown>;
  unpublishVolumeFromCommunity: (...args: never[]) => Promise<unknown>;
  reconcilePublishedVolumes: () => Promise<void>;
}

function refuses(member: string): () => never {
  return () => {
    throw new NotAvailableError(member);
  };
}

function rejects(member: string): () => Promise<never> {
  return () => Promise.reject(new NotAvailableError(member));
}

export function createDeclaredSlice(ctx: StoreContext): DeclaredSlice {
  const { set, get } = ctx;
  return {
    session: null,
    user: null,
    cloudSyncSettled: false,
    kbScopeReady: false,
    autoSync: false,
    syncStatus: { state: 'idle', lastSyncedAt: null },
    setAuth: refuses('setAuth'),
    setCloudSyncSettled: (settled) => set({ cloudSyncSettled: settled }),
    setKbScopeReady: (ready) => set({ kbScopeReady: ready }),
    setSyncStatus: (status) => set({ syncStatus: status }),
    setAutoSync: refuses('setAutoSync'),
    applySyncResult: rejects('applySyncResult'),
    exportKnowledgeBase: async () => backupText(await exportBackup(ctx.repo())),
    syncSnapshot: rejects('syncSnapshot'),
    async importKnowledgeBase(text) {
      // Parse and check errors reach the caller unchanged, before anything is replaced.
      await importBackup(ctx.repo(), JSON.parse(text));
      const account = get().user?.id;
      if (account) forgetSyncState(account);
      await get().hydrate();
      set((state) => ({ kbReplaced: state.kbReplaced + 1 }));
    },

    publishVolumeToCommunity: rejects('publishVolumeToCommunity'),
    unpublishVolumeFromCommunity: rejects('unpublishVolumeFromCommunity'),
    reconcilePublishedVolumes: rejects('reconcilePublishedVolumes'),
  };
}
