// Puts the account's cloud inbox and community download clients into the
// store's seams while an account is signed in in this window, and takes them
// out again on sign-out, so that the inbox and the starter message see the
// real account; the community publisher is there whenever the cloud is.

import { useEffect } from 'react';

import { setInboxCloudClient } from '../store/inbox/cloud';
import { setCommunityPublisher } from '../store/slices/community';
import { setCommunityVolumeClient } from '../store/slices/incoming';
import { useAppStore } from '../store/appStore';
import { isMainWindow } from '../shell/windows';
import { getCloudClient } from './client';
import { cloudPublisher } from './community';
import { cloudCommunityClient, cloudInboxClient } from './inboxClient';
import { requestInboxSync } from './pageSync';

/** Installs the clients for the signed-in account, or removes them; returns what undoes it. */
export function installAccountClients(signedIn: boolean): () => void {
  const cloud = getCloudClient();
  const client = signedIn ? cloud : null;
  setInboxCloudClient(client ? cloudInboxClient(client, requestInboxSync) : null);
  setCommunityVolumeClient(client ? cloudCommunityClient(client) : null);
  // Publishing asks the service for the account itself, so that it can say "Sign in to publish".
  setCommunityPublisher(cloud ? cloudPublisher(cloud) : null);
  return () => {
    setInboxCloudClient(null);
    setCommunityVolumeClient(null);
    setCommunityPublisher(null);
  };
}

export function useAccountClients(): void {
  const userId = useAppStore((s) => s.user?.id ?? null);
  useEffect(() => {
    const undo = installAccountClients(userId !== null);
    // The account's waiting messages show without waiting for the next background pull.
    if (userId !== null && isMainWindow() && useAppStore.getState().hydrated) {
      useAppStore
        .getState()
        .loadInbox()
        .catch((error: unknown) => console.warn('[inbox] pull after sign-in failed', error));
    }
    return undo;
  }, [userId]);
}
