// The per-account keys the cloud sync keeps in local storage: the key's name,
// a dot and the account id.

import { storageKey, writeStored } from '../model/localStore';

const FORGOTTEN_AFTER_IMPORT = ['lastBackupHash', 'pushedMark', 'pullMark', 'lastSyncedAt', 'kbHead', 'kbRepush'];

/**
 * Drops what the sync remembers of the account's last rounds, so that the
 * round after an imported knowledge base starts with a full pull and merge.
 */
export function forgetSyncState(accountId: string): void {
  for (const name of FORGOTTEN_AFTER_IMPORT) writeStored(`${storageKey(name)}.${accountId}`, null);
}
