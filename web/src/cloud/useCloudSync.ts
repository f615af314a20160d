// The sync cycle as the application shell mounts it. In the main window:
// ownership of the local knowledge base is settled for the signed-in account
// (until then `kbScopeReady` stays false and nothing syncs), then the cycle
// runs while automatic sync is on. Other windows never sync; they only say
// their cloud state is settled once an account is signed in and their store
// is loaded.

import { useEffect } from 'react';
import i18n from 'i18next';

import { errorText } from '../model/values';
import { useAppStore } from '../store/appStore';
import { getRepository } from '../store/repository';
import { isMainWindow } from '../shell/windows';
import { ownershipOperations } from './accountContext';
import { getCloudClient } from './client';
import { settleKbOwner, readKbOwner } from './ownership';
import { installSyncRequests, pageSyncContext, syncPage } from './pageSync';
import { SyncCycle } from './syncCycle';

export function useCloudSync(): void {
  const userId = useAppStore((s) => s.user?.id ?? null);
  const hydrated = useAppStore((s) => s.hydrated);
  const autoSync = useAppStore((s) => s.autoSync);
  const kbScopeReady = useAppStore((s) => s.kbScopeReady);
  const settled = useAppStore((s) => s.cloudSyncSettled);
  const main = isMainWindow();
  const client = getCloudClient();

  useEffect(() => (main ? installSyncRequests() : undefined), [main]);

  // Secondary windows: settled as soon as there is an account and a loaded store, again after each `setAuth`.
  useEffect(() => {
    if (!main && userId && hydrated && !settled) useAppStore.getState().setCloudSyncSettled(true);
  }, [main, userId, hydrated, settled]);

  // Ownership of the local knowledge base.
  useEffect(() => {
    if (!main) return;
    const store = useAppStore.getState();
    if (!client || !userId || !hydrated) {
      store.setKbScopeReady(false);
      return;
    }
    let live = true;
    store.setKbScopeReady(readKbOwner() === userId);
    const cx = pageSyncContext(userId);
    settleKbOwner(userId, ownershipOperations({ cx, appStore: useAppStore, repository: getRepository, language: () => i18n.language || 'en' }))
      .then((settled) => {
        if (live && useAppStore.getState().user?.id === userId) useAppStore.getState().setKbScopeReady(settled.ready);
      })
      .catch((error: unknown) => {
        if (!live || useAppStore.getState().user?.id !== userId) return;
        const now = useAppStore.getState();
        now.setKbScopeReady(false);
        now.setSyncStatus({ state: 'error', lastSyncedAt: null, error: errorText(error) });
      });
    return () => {
      live = false;
    };
  }, [main, client, userId, hydrated]);

  // The cycle.
  useEffect(() => {
    if (!main || !client || !userId || !hydrated || !autoSync || !kbScopeReady) return;
    const cycle = new SyncCycle({ cx: pageSyncContext(userId), page: syncPage, store: useAppStore });
    cycle.start().catch((error: unknown) => console.warn('[sync] the cycle did not start', errorText(error)));
    const onClose = () => cycle.end();
    window.addEventListener('pagehide', onClose);
    return () => {
      window.removeEventListener('pagehide', onClose);
      cycle.end();
    };
  }, [main, client, userId, hydrated, autoSync, kbScopeReady]);
}
