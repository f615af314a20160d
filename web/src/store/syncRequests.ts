// How store actions ask for a sync: the cloud sync cycle installs its queue
// here; until then (and in windows that never sync) a request does nothing.

export interface SyncRequests {
  /** Queues a sync round behind earlier ones; never rejects. */
  queueSync(): Promise<void>;
  /** One round for the signed-in account when automatic sync is on. */
  syncNow(): Promise<void>;
}

const none: SyncRequests = {
  queueSync: async () => {},
  syncNow: async () => {},
};

let installed: SyncRequests = none;

/** Installs the page's sync queue; null goes back to none. */
export function setSyncRequests(next: SyncRequests | null): void {
  installed = next ?? none;
}

export function syncRequests(): SyncRequests {
  return installed;
}
