// Which account the local knowledge base belongs to. Signing in keeps it (the
// same account), adopts it (no owner known: everything is marked changed, so
// the first round pushes it whole) or swaps it for the account's cloud copy
// (another account's base), after a safety copy of what is there now. A swap
// whose safety copy cannot be saved replaces nothing: the other account's
// unsent work is never lost.

import type { KnowledgeBaseBackup } from '../model/types';
import { readStored, storageKey, writeStored, localStore } from '../model/localStore';
import type { SyncHead } from './head';
import type { NamedPart } from './syncBase';

export const KB_OWNER_KEY = 'zemro.kbOwner';
const LAST_SYNCED_PREFIX = `${storageKey('lastSyncedAt')}.`;

let ownerInMemory: string | null = null;

/** The recorded owner: storage, else what this page remembers when storage failed. */
export function readKbOwner(): string | null {
  return readStored(KB_OWNER_KEY) || ownerInMemory;
}

export function writeKbOwner(account: string | null): void {
  ownerInMemory = account;
  writeStored(KB_OWNER_KEY, account);
}

/** Of the accounts with a last sync time here, the one synced most recently; null when none or unreadable. */
export function inferKbOwner(): string | null {
  const storage = localStore();
  if (!storage) return null;
  try {
    let best: { account: string; at: string } | null = null;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (!key?.startsWith(LAST_SYNCED_PREFIX)) continue;
      const at = storage.getItem(key);
      if (!at) continue;
      if (!best || at > best.at) best = { account: key.slice(LAST_SYNCED_PREFIX.length), at };
    }
    return best?.account ?? null;
  } catch {
    return null;
  }
}

export type OwnerAction = 'keep' | 'adopt' | 'swap';

export interface OwnerSettled {
  action: OwnerAction;
  ready: boolean;
  /** A swap for an account without cloud copy got the starter guide volume. */
  seeded?: boolean;
}

/** What settling ownership does to the store and the cloud. */
export interface OwnershipOperations {
  /** The starter guide's page tombstones go, so the guide may come back from the cloud. */
  removeStarterTombstones(): Promise<void>;
  /** One change mark of kind "all". */
  markAllChanged(): Promise<void>;
  /** The account's cloud copy with its head (null without head) and the head's parts, or null when it has none. */
  readCloudCopy(): Promise<{ knowledgeBase: KnowledgeBaseBackup; head: SyncHead | null; parts: readonly NamedPart[] } | null>;
  exportKnowledgeBase(): Promise<string>;
  /** Resolves once the safety copy is stored; rejects when it could not be. */
  saveSafetyCopy(json: string): Promise<unknown>;
  importKnowledgeBase(text: string): Promise<void>;
  /** A fresh knowledge base of the starter guide volume in the interface language. */
  starterKnowledgeBase(): KnowledgeBaseBackup;
  /** Stores the head as known, with its parts as the copy both sides agree on, and empties the re-push list. */
  landHead(head: SyncHead, parts: readonly NamedPart[]): Promise<void>;
  /** Raises the pushed watermark to the newest change mark of kind "all". */
  raiseWatermarkPastImport(): Promise<void>;
}

/** The local base belongs to another account and its safety copy failed, so it was kept as it is. */
export class OwnerSwapRefusedError extends Error {
  constructor(readonly reason: unknown) {
    super(
      `This device's knowledge base belongs to another account and could not be set aside in a safety copy, so it was not replaced: ${
        reason instanceof Error ? reason.message : String(reason)
      }`,
    );
    this.name = 'OwnerSwapRefusedError';
  }
}

export async function settleKbOwner(account: string, operations: OwnershipOperations): Promise<OwnerSettled> {
  const recorded = readKbOwner();
  const owner = recorded ?? inferKbOwner();
  if (owner === account) {
    if (!recorded) writeKbOwner(account);
    return { action: 'keep', ready: true };
  }
  if (!owner) {
    try {
      await operations.removeStarterTombstones();
    } catch (error) {
      console.warn('[sync] starter tombstones kept', error);
    }
    await operations.markAllChanged();
    writeKbOwner(account);
    return { action: 'adopt', ready: true };
  }

  const copy = await operations.readCloudCopy();
  try {
    await operations.saveSafetyCopy(await operations.exportKnowledgeBase());
  } catch (error) {
    throw new OwnerSwapRefusedError(error);
  }
  await operations.importKnowledgeBase(JSON.stringify(copy ? copy.knowledgeBase : operations.starterKnowledgeBase()));
  if (copy) {
    if (copy.head) await operations.landHead(copy.head, copy.parts);
    try {
      await operations.raiseWatermarkPastImport();
    } catch (error) {
      console.warn('[sync] watermark not raised after the swap', error);
    }
  }
  writeKbOwner(account);
  return copy ? { action: 'swap', ready: true } : { action: 'swap', ready: true, seeded: true };
}
