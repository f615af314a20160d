// The page's one sync queue, suspension and scheduler over the window's cloud
// client, store and repository, and the sync context of each account (built
// once per account and page). `syncNow`, `queueSync` and `syncSoon` are the
// requests the rest of the program makes; the store reaches them through the
// requests installed here.

import { useAppStore } from '../store/appStore';
import { getRepository } from '../store/repository';
import { setSyncRequests } from '../store/syncRequests';
import { accountSyncContext } from './accountContext';
import { getCloudClient } from './client';
import { SyncPage, SyncScheduler, type AccountSyncContext } from './syncCycle';

export const syncPage = new SyncPage();

const contexts = new Map<string, AccountSyncContext>();

/** The sync context of an account on this page, over the window's client, store and repository. */
export function pageSyncContext(account: string): AccountSyncContext {
  let cx = contexts.get(account);
  if (!cx) {
    const client = getCloudClient();
    if (!client) throw new Error('the cloud is not configured');
    cx = accountSyncContext({ account, client, appStore: useAppStore, repository: getRepository });
    contexts.set(account, cx);
  }
  return cx;
}

export const syncScheduler = new SyncScheduler(syncPage, {
  client: getCloudClient,
  store: useAppStore,
  contextFor: pageSyncContext,
});

export const { syncNow, queueSync, syncSoon } = syncScheduler;

/** The inbox's name for a collapsed push. */
export const requestInboxSync = syncSoon;

/** Store actions and the inbox queue their syncs here; only the main window installs this. */
export function installSyncRequests(): () => void {
  setSyncRequests({ queueSync: () => queueSync(), syncNow: () => syncNow().catch(() => undefined) });
  return () => setSyncRequests(null);
}
