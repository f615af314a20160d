// The inbox's small bookkeeping records in local storage. Every record is a
// JSON object; a malformed value reads as empty and failed writes are ignored,
// so the inbox stays usable whatever the storage holds.

import { type InboxItem } from './change';
import { parsePageSections } from './sections';
import { localStore } from './localStore';
import { isPlainObject } from './values';

export const CONSUMED_OPS_KEY = 'zemro.consumedOps.v1';
export const RESOLVE_INTENT_KEY = 'zemro.inboxResolveIntent.v1';
export const REOPENED_KEY = 'zemro.reopenedInbox.v1';
export const AUTO_IMPORT_CLAIMS_KEY = 'zemro.autoImport.claims';
export const SNOOZED_KEY = 'zemro.snoozedChanges.v1';
export const COLLAPSED_SECTIONS_KEY = 'zemro.collapsedSections';

/** An automatic-import claim older than this is stale. */
export const CLAIM_STALE_MS = 300_000;

export type InboxStorage = Pick<Storage, 'getItem' | 'setItem'>;

let storage: InboxStorage | undefined = localStore();
let scopeUserId: string | null = null;

/** Points the bookkeeping at another storage (tests) or back at local storage. */
export function setInboxStorage(next: InboxStorage | undefined): void {
  storage = next ?? localStore();
}

/** Keys marked as scoped belong to the signed-in account. */
export function setInboxScope(userId: string | null): void {
  scopeUserId = userId || null;
}

export function scopedKey(base: string): string {
  return scopeUserId ? `${base}.${scopeUserId}` : base;
}

type Entries<T> = Map<string, T>;

function readRecord<T>(key: string, keep: (value: unknown) => T | undefined): Entries<T> {
  const out: Entries<T> = new Map();
  let parsed: unknown;
  try {
    const raw = storage?.getItem(key);
    parsed = raw ? JSON.parse(raw) : undefined;
  } catch {
    return out;
  }
  if (!isPlainObject(parsed)) return out;
  for (const [k, v] of Object.entries(parsed)) {
    if (k === '__proto__') continue;
    const kept = keep(v);
    if (kept !== undefined) out.set(k, kept);
  }
  return out;
}

function writeRecord<T>(key: string, entries: Entries<T>): void {
  try {
    storage?.setItem(key, JSON.stringify(Object.fromEntries(entries)));
  } catch {
    // Best effort: bookkeeping must never break the inbox.
  }
}

const textList = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined;
const numeric = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const itemRecord = (v: unknown): InboxItem | undefined =>
  isPlainObject(v) && typeof v.id === 'string' ? (v as unknown as InboxItem) : undefined;

function update<T>(key: string, keep: (v: unknown) => T | undefined, change: (entries: Entries<T>) => void): void {
  const entries = readRecord(key, keep);
  change(entries);
  writeRecord(key, entries);
}

function pruneTo<T>(key: string, keep: (v: unknown) => T | undefined, liveIds: Iterable<string>): void {
  const live = new Set(liveIds);
  update(key, keep, (e) => {
    for (const id of [...e.keys()]) if (!live.has(id)) e.delete(id);
  });
}

// ---- Applied ops -----------------------------------------------------------

export const consumedOpKey = (op: unknown): string => JSON.stringify(op);

export function readConsumedOps(): Record<string, string[]> {
  return Object.fromEntries(readRecord(scopedKey(CONSUMED_OPS_KEY), textList));
}

export function addConsumedOps(itemId: string, ops: readonly unknown[]): void {
  update(scopedKey(CONSUMED_OPS_KEY), textList, (e) => {
    const list = e.get(itemId) ?? [];
    for (const op of ops) {
      const k = consumedOpKey(op);
      if (!list.includes(k)) list.push(k);
    }
    e.set(itemId, list);
  });
}

export function forgetConsumedOps(itemId: string): void {
  update(scopedKey(CONSUMED_OPS_KEY), textList, (e) => e.delete(itemId));
}

export function pruneConsumedOps(liveIds: Iterable<string>): void {
  pruneTo(scopedKey(CONSUMED_OPS_KEY), textList, liveIds);
}

/** Items without the ops already applied from them; items left with none are listed apart. */
export function dropConsumedOps<T extends InboxItem>(items: readonly T[]): { items: T[]; fullyConsumed: string[] } {
  const consumed = readRecord(scopedKey(CONSUMED_OPS_KEY), textList);
  const out: T[] = [];
  const fullyConsumed: string[] = [];
  for (const item of items) {
    const keys = consumed.get(item.id);
    const payload = item.payload as unknown;
    if (!keys?.length || !isPlainObject(payload) || payload.type !== 'changeset' || !Array.isArray(payload.ops)) {
      out.push(item);
      continue;
    }
    const done = new Set(keys);
    const ops = payload.ops.filter((op) => !done.has(consumedOpKey(op)));
    if (ops.length === 0) fullyConsumed.push(item.id);
    else out.push(ops.length === payload.ops.length ? item : { ...item, payload: { ...payload, ops } });
  }
  return { items: out, fullyConsumed };
}

// ---- Resolve intents ---------------------------------------------------------

export type ResolveIntent = 'merged' | 'discarded';

export function recordResolveIntent(itemId: string, intent: ResolveIntent): void {
  update(scopedKey(RESOLVE_INTENT_KEY), textList, (e) => {
    const list = e.get(itemId) ?? [];
    if (!list.includes(intent)) list.push(intent);
    e.set(itemId, list);
  });
}

/** "merged" wins over "discarded"; nothing recorded reads as "merged". */
export function readResolveIntent(itemId: string): ResolveIntent {
  const list = readRecord(scopedKey(RESOLVE_INTENT_KEY), textList).get(itemId) ?? [];
  if (list.includes('merged')) return 'merged';
  return list.includes('discarded') ? 'discarded' : 'merged';
}

export function forgetResolveIntent(itemId: string): void {
  update(scopedKey(RESOLVE_INTENT_KEY), textList, (e) => e.delete(itemId));
}

export function pruneResolveIntents(liveIds: Iterable<string>): void {
  pruneTo(scopedKey(RESOLVE_INTENT_KEY), textList, liveIds);
}

// ---- Reopened items ------------------------------------------------------------

export function rememberReopened(item: InboxItem): void {
  const { originalPayload: _dropped, ...rest } = item;
  void _dropped;
  update(scopedKey(REOPENED_KEY), itemRecord, (e) => e.set(item.id, rest));
}

export function forgetReopened(itemId: string): void {
  update(scopedKey(REOPENED_KEY), itemRecord, (e) => e.delete(itemId));
}

export function listReopened(): InboxItem[] {
  return [...readRecord(scopedKey(REOPENED_KEY), itemRecord).values()];
}

// ---- Automatic-import claims ---------------------------------------------------

export function claimAutoImport(itemId: string, nowMs: number = Date.now()): void {
  update(scopedKey(AUTO_IMPORT_CLAIMS_KEY), numeric, (e) => e.set(itemId, nowMs));
}

export function releaseAutoImport(itemId: string): void {
  update(scopedKey(AUTO_IMPORT_CLAIMS_KEY), numeric, (e) => e.delete(itemId));
}

/** Items claimed more than five minutes ago; their window is taken to be gone. */
export function staleAutoImportClaims(nowMs: number = Date.now()): string[] {
  return [...readRecord(scopedKey(AUTO_IMPORT_CLAIMS_KEY), numeric)]
    .filter(([, at]) => nowMs - at > CLAIM_STALE_MS)
    .map(([id]) => id);
}

// ---- Changes kept in the inbox ---------------------------------------------------

export function keepInInbox(pageId: string, itemIds: readonly string[]): void {
  update(scopedKey(SNOOZED_KEY), textList, (e) => {
    const list = e.get(pageId) ?? [];
    for (const id of itemIds) if (!list.includes(id)) list.push(id);
    e.set(pageId, list);
  });
}

export function keptInInboxFor(pageId: string): string[] {
  return readRecord(scopedKey(SNOOZED_KEY), textList).get(pageId) ?? [];
}

/** The whole kept-in-inbox record: page id → item ids. */
export function readKeptInInbox(): Record<string, string[]> {
  return Object.fromEntries(readRecord(scopedKey(SNOOZED_KEY), textList));
}

/** Whether every given item of the page is kept in the inbox (false for none). */
export function isKeptInInbox(pageId: string, itemIds: readonly string[]): boolean {
  const kept = new Set(keptInInboxFor(pageId));
  return itemIds.length > 0 && itemIds.every((id) => kept.has(id));
}

/** Forgets items that are no longer in the inbox, and pages left with none. */
export function pruneKeptInInbox(liveItemIds: Iterable<string>): void {
  const live = new Set(liveItemIds);
  update(scopedKey(SNOOZED_KEY), textList, (e) => {
    for (const [pageId, ids] of [...e]) {
      const left = ids.filter((id) => live.has(id));
      if (left.length) e.set(pageId, left);
      else e.delete(pageId);
    }
  });
}

// ---- Collapsed sections (not scoped) ------------------------------------------------

export function collapsedSectionsFor(collapseKey: string): Set<string> {
  return new Set(readRecord(COLLAPSED_SECTIONS_KEY, textList).get(collapseKey) ?? []);
}

export function storeCollapsedSections(collapseKey: string, ids: Iterable<string>): void {
  const list = [...new Set(ids)];
  update(COLLAPSED_SECTIONS_KEY, textList, (e) => {
    if (list.length) e.set(collapseKey, list);
    else e.delete(collapseKey);
  });
}

/** Collapses every level-2 section of a body (pages made from the starter item). */
export function collapseAllSections(collapseKey: string, body: string): void {
  const ids = parsePageSections(body)
    .sections.filter((s) => s.level === 2)
    .map((s) => s.id);
  if (ids.length) storeCollapsedSections(collapseKey, ids);
}
