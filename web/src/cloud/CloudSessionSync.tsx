// Follows the window's cloud session into the store: the session at start, every
// change after, and the password-recovery event; and runs the sync cycle.
import { useEffect } from 'react';

import { useAppStore } from '../store/appStore';
import { currentSession, watchRecovery, watchSession } from './account';
import { getCloudClient } from './client';
import { useRecoveryStore } from './recovery';
import { useCloudSync } from './useCloudSync';
import { useAccountClients } from './accountClients';

export function CloudSessionSync(): null {
  useCloudSync();
  useAccountClients();
  useEffect(() => {
    const client = getCloudClient();
    if (!client) return;
    let live = true;
    currentSession(client)
      .then((session) => {
        if (live) useAppStore.getState().setAuth(session, true);
      })
      .catch((error: unknown) => console.warn('[cloud] session not read', error));
    const stopSession = watchSession(client, (session, restored) => useAppStore.getState().setAuth(session, restored));
    const stopRecovery = watchRecovery(client, () => useRecoveryStore.getState().setPasswordRecovery(true));
    return () => {
      live = false;
      stopSession();
      stopRecovery();
    };
  }, []);
  return null;
}
