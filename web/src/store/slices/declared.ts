// Members of the store that the cloud area owns: sign-in and sync, with their
// first values so the store's shape is whole.

import type { StoreContext } from './context';
import { backupText, exportBackup, importBackup } from '../../cloud/backup';
import { syncSnapshotterFor, type SyncSnapshot } from '../../cloud/snapshot';
import { forgetSyncState } from '../../cloud/syncKeys';
import { takeFocusFlag } from '../repository';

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
  /** The user's session was the one this device kept, taken up at start, rather than a sign-in made now. */
  sessionRestored: boolean;
  cloudSyncSettled: boolean;
  kbScopeReady: boolean;
  autoSync: boolean;
  syncStatus: SyncStatus;
  setAuth: (session: unknown | null, restored?: boolean) => void;
  setCloudSyncSettled: (settled: boolean) => void;
  setKbScopeReady: (ready: boolean) => void;
  setSyncStatus: (status: SyncStatus) => void;
  setAutoSync: (on: boolean, accountId: string) => void;
  exportKnowledgeBase: () => Promise<string>;
  /** A settled snapshot of the current repository; its outside-edit check covers every volume once the window regained focus. */
  syncSnapshot: () => Promise<SyncSnapshot>;
  importKnowledgeBase: (text: string) => Promise<void>;
}

const AUTO_SYNC_KEY = 'zemro.autoSync.';

/** Absent means on; unreadable storage too. */
function readAutoSync(accountId: string): boolean {
  try {
    return localStorage.getItem(AUTO_SYNC_KEY + accountId) !== '0';
  } catch {
    return true;
  }
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The account record of a session, or none for no session or one without a user id. */
export function userOf(session: unknown): AuthUser | null {
  const user = (session as { user?: { id?: unknown; email?: unknown; user_metadata?: Record<string, unknown> } } | null)
    ?.user;
  if (!user || typeof user.id !== 'string' || !user.id) return null;
  const meta = user.user_metadata ?? {};
  return {
    id: user.id,
    email: text(user.email),
    avatarUrl: text(meta.avatar_url),
    name: text(meta.full_name) ?? text(meta.name),
  };
}

export function createDeclaredSlice(ctx: StoreContext): DeclaredSlice {
  const { set, get } = ctx;
  return {
    session: null,
    user: null,
    sessionRestored: false,
    cloudSyncSettled: false,
    kbScopeReady: false,
    autoSync: false,
    syncStatus: { state: 'idle', lastSyncedAt: null },
    setAuth(session, restored = false) {
      const user = userOf(session);
      const changed = (user?.id ?? null) !== (get().user?.id ?? null);
      // The inbox moves to the new account before anything reads the new user.
      if (changed) get().switchInboxAccount(user?.id ?? null);
      set({
        session: user ? session : null,
        user,
        sessionRestored: !!user && restored,
        cloudSyncSettled: false,
        autoSync: user ? readAutoSync(user.id) : false,
        ...(changed ? { kbScopeReady: false, pageUndoStacks: new Map() } : {}),
      });
    },
    setCloudSyncSettled: (settled) => set({ cloudSyncSettled: settled }),
    setKbScopeReady: (ready) => set({ kbScopeReady: ready }),
    setSyncStatus: (status) => set({ syncStatus: status }),
    setAutoSync(on, accountId) {
      try {
        localStorage.setItem(AUTO_SYNC_KEY + accountId, on ? '1' : '0');
      } catch (error) {
        console.warn('[sync] automatic sync setting not stored', error);
      }
      set({ autoSync: on });
    },
    exportKnowledgeBase: async () => backupText(await exportBackup(ctx.repo())),
    syncSnapshot: () => syncSnapshotterFor(ctx.repo()).snapshot(get().activeTreeId || null, { allVolumes: takeFocusFlag() }),
    async importKnowledgeBase(text) {
      // Parse and check errors reach the caller unchanged, before anything is replaced.
      await importBackup(ctx.repo(), JSON.parse(text));
      const account = get().user?.id;
      if (account) forgetSyncState(account);
      await get().hydrate();
      set((state) => ({ kbReplaced: state.kbReplaced + 1 }));
    },
  };
}
