// The cloud inbox client the inbox talks to. The account area installs the
// real one; until then the inbox behaves as signed out and works with the
// local and starter messages only.

import type { InboxCloudClient } from './types';

const signedOut: InboxCloudClient = {
  userId: async () => null,
  pullPending: async () => [],
  setStatus: async () => {
    throw new Error('signin_required');
  },
  reopen: async () => {
    throw new Error('signin_required');
  },
  rewritePayload: async () => {
    throw new Error('signin_required');
  },
  supersede: async () => {
    throw new Error('signin_required');
  },
  claim: async () => {
    throw new Error('signin_required');
  },
  readAutoImportSince: async () => null,
  writeAutoImportSince: async () => {
    throw new Error('signin_required');
  },
  requestInboxSync: () => {},
};

let client: InboxCloudClient = signedOut;

/** Installs the account's client; null goes back to signed out. */
export function setInboxCloudClient(next: InboxCloudClient | null): void {
  client = next ?? signedOut;
}

export function inboxCloudClient(): InboxCloudClient {
  return client;
}
