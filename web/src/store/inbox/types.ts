// The inbox's shared shapes: messages, automatic-import notices, the desktop
// bridge's local agent inbox, and the cloud inbox client that the account
// area fills in. The inbox, the review and the page-change decisions all
// import from here.

import type { ChangeEnvelope, InboxItem } from '../../model/change';

export type { ChangeEnvelope, InboxItem } from '../../model/change';
export { STARTER_ITEM_ID } from '../../model/change';

/** Ids of messages of the local agent inbox. */
export const LOCAL_AGENT_PREFIX = 'local_agent_';
/** Every message whose id begins so exists only on this machine. */
export const LOCAL_PREFIX = 'local_';

/** Where a message lives, from its id. */
export type InboxHome = 'starter' | 'agent' | 'cloud';

export type InboxResolveStatus = 'merged' | 'discarded';

export type AutoImportReason = 'locked' | 'full' | 'volume' | 'failed';

/** What the automatic import did with one message that needs the user's eye. */
export interface AutoImportNotice {
  id: string;
  title: string;
  /** True when the message went back to the inbox instead of being imported. */
  held: boolean;
  lockedPages: string[];
  reason: AutoImportReason;
}

/** A pulled message that failed the payload checks; it is listed nowhere and never applied. */
export interface SetAsideMessage {
  id: string;
  source: string;
  /** Why it was set aside, e.g. "payload exceeds 256KB". */
  reason: string;
}

/** The bridge member `inbox`: the pending rows of the local agent inbox. */
export interface InboxBridge {
  /** Pending rows as messages, oldest first; handledBefore once the user reopened them. */
  items(): InboxItem[];
  /** Pending rows that cannot be read as messages at all (a payload that is no JSON). */
  setAside?(): SetAsideMessage[];
  resolve(id: string, status: InboxResolveStatus): Promise<void>;
  reopen(id: string): Promise<void>;
}

/** The bridge member `reviewSetting`: the automatic-import time while signed out. */
export interface ReviewSettingBridge {
  get(): string | null;
  set(value: string): void;
}

/** A row of the cloud inbox table `ingest_inbox`. */
export interface CloudInboxRow {
  id: string;
  source: string | null;
  payload: unknown;
  created_at: string;
  original_payload?: unknown;
  consumed_at?: string | null;
  status: 'pending' | 'merged' | 'discarded' | 'superseded';
  superseded_by?: string | null;
}

/**
 * What the inbox needs of the cloud account. Every call throws the service's
 * error message on failure; calls taking a signal stop when it aborts.
 */
export interface InboxCloudClient {
  /** The signed-in user's id, or null when signed out. */
  userId(): Promise<string | null>;
  /** The user's pending rows, newest first. */
  pullPending(signal?: AbortSignal): Promise<CloudInboxRow[]>;
  /** Resolves a row (consumed time now). */
  setStatus(id: string, status: InboxResolveStatus): Promise<void>;
  /** Status pending again, consumed time now. */
  reopen(id: string): Promise<void>;
  /** Rewrites a pending row's payload, storing the first-received one when given. */
  rewritePayload(id: string, payload: ChangeEnvelope, originalPayload: ChangeEnvelope | undefined, signal?: AbortSignal): Promise<void>;
  /** Marks a pending row superseded by a newer one. */
  supersede(id: string, by: string, signal?: AbortSignal): Promise<void>;
  /** Pending → merged; false when no row changed (another device took it). */
  claim(id: string): Promise<boolean>;
  /** The profile's `inbox_auto_import_since`, null when absent. */
  readAutoImportSince(signal?: AbortSignal): Promise<string | null>;
  /** Writes it; throws "profile_not_updated" when no row changed. */
  writeAutoImportSince(value: string | null): Promise<void>;
  /** Asks the sync to push soon after a merge. */
  requestInboxSync(): void;
}

/** Options of a payload rewrite. */
export interface RewriteOptions {
  /** The first-received payload to keep beside the new one. */
  originalPayload?: ChangeEnvelope;
  signal?: AbortSignal;
}

/** The inbox's members of the store. */
export interface InboxSlice {
  /** Local messages first, then cloud messages. */
  inboxItems: InboxItem[];
  /** ISO time from which new messages import themselves; null means review before import. */
  autoImportSince: string | null;
  autoImportedCount: number;
  autoImportNotices: AutoImportNotice[];
  /** Per page id, the messages whose changes to it the user kept for later. */
  keptInInbox: Record<string, string[]>;
  /** Pulled messages that failed the payload checks in the last pull. */
  inboxSetAside: SetAsideMessage[];
  /** Pulls and plans the inbox; concurrent calls share one pull; rejects "inbox_pull_timeout" after 20 s. */
  loadInbox: () => Promise<void>;
  /** True turns automatic import off; false turns it on from now (or the newest listed message). */
  setReviewBeforeImport: (review: boolean) => Promise<void>;
  /** Resolves a message where it lives. */
  resolveInboxItem: (id: string, status: InboxResolveStatus) => Promise<void>;
  /** Rewrites a message's payload where it lives (cloud messages only; others are left as they are). */
  rewriteInboxPayload: (id: string, payload: ChangeEnvelope, options?: RewriteOptions) => Promise<void>;
  /** Puts a message back to pending where it lives. */
  reopenInboxMessage: (id: string) => Promise<void>;
  /** After a change of account: ledgers under the new keys, the lists emptied. */
  switchInboxAccount: (userId: string | null) => void;
  /** Starts the automatic imports (main window only); they guard themselves against a second run. */
  runAutoImport: () => Promise<void>;
}
