// Changesets as data: the ops of an envelope, the undo record an apply
// builds, and the outcome it reports. Nothing here touches the store.

import { type InboxItem } from './change';
import { targetChapterKey, titleKey } from './ingestMatch';
import { pendingTitleFor } from './pending';
import type { ActionLogItem, InverseOp, WikiNode } from './types';
import { isPlainObject } from './values';

export type Json = Record<string, unknown>;

export type ApplyOutcomeKind = 'applied' | 'nothing' | 'partial' | 'blocked' | 'failed';
export type ApplyIssue = 'lockedPages' | 'saveFailed' | 'pendingPages' | 'missingPages' | 'applyFault' | 'discardFault';

/** What an apply or a page decision did, as the page screens read it. */
export interface ApplyOutcome {
  lockedBodyPages: string[];
  lockedBodyRetryable: boolean;
  outcome: ApplyOutcomeKind;
  failedPages: string[];
  issues: ApplyIssue[];
  pendingPages?: string[];
  missingPages?: string[];
  pageIds?: string[];
  /** An undo record was written. */
  undoable?: boolean;
  /** The change was applied but its undo record could not be written. */
  undoRecordFailed?: boolean;
}

/** The undo record that several applies of one acceptance share. */
export interface ApplyBatch {
  inverses: InverseOp[];
  appliedOps: unknown[];
  /** The volume's pages as the batch first saw them. */
  pages: WikiNode[] | null;
  source: string | null;
  intent: string | undefined;
  item: ActionLogItem | null;
  items: ActionLogItem[];
}

/** A batch no apply has added to yet. */
export function emptyBatch(): ApplyBatch {
  return { inverses: [], appliedOps: [], pages: null, source: null, intent: undefined, item: null, items: [] };
}

/** The outcome of an apply that did nothing. */
export function emptyOutcome(): ApplyOutcome {
  return { lockedBodyPages: [], lockedBodyRetryable: false, outcome: 'nothing', failedPages: [], issues: [] };
}

/** The outcome rule over settled ops and the distinct titles that stopped something. */
export function outcomeOf(
  settled: number,
  counts: { locked: number; failed: number; pending: number; missing: number },
): { outcome: ApplyOutcomeKind; issues: ApplyIssue[] } {
  const stopped = counts.locked + counts.failed + counts.pending;
  if (stopped === 0) return { outcome: settled > 0 ? 'applied' : 'nothing', issues: counts.missing > 0 ? ['missingPages'] : [] };
  const issues: ApplyIssue[] = [];
  if (counts.locked > 0) issues.push('lockedPages');
  if (counts.failed > 0) issues.push('saveFailed');
  if (counts.pending > 0) issues.push('pendingPages');
  if (counts.missing > 0) issues.push('missingPages');
  return { outcome: settled > 0 ? 'partial' : 'blocked', issues };
}

/** A string with something other than white space. */
export const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
/** The strings of a list; anything else gives an empty list. */
export const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : []);
/** A refusal because the page is protected from agent edits. */
export const isProtectedError = (error: unknown): boolean => String(error instanceof Error ? error.message : error).includes('is protected');

/** The ops of a changeset envelope, or null for any other payload. */
export function changesetOpsOf(payload: unknown): unknown[] | null {
  return isPlainObject(payload) && payload.type === 'changeset' && Array.isArray(payload.ops) ? payload.ops : null;
}

/** The part of a message an undo record keeps. */
export function itemRecord(item: InboxItem): ActionLogItem {
  return { id: item.id, payload: item.payload, source: item.source };
}

/** The intent an envelope states, if any. */
export function intentOf(payload: unknown): string | undefined {
  return isPlainObject(payload) && typeof payload.intent === 'string' ? payload.intent : undefined;
}

/** The record that undoes a page's body and field changes. */
export function updateInverse(page: WikiNode): InverseOp {
  return {
    kind: 'update_page',
    targetId: page.id,
    before: {
      bodyMd: page.bodyMd,
      summary: page.summary,
      tags: [...(page.tags ?? [])],
      links: [...(page.links ?? [])],
      lastVerifiedAt: page.lastVerifiedAt ?? null,
      flag: page.flag,
      lastReviewedAt: page.lastReviewedAt,
    },
  };
}

/** The first title an op names (a merge its source), or its id. */
export function firstNamedTitle(op: Json): string {
  const refs = op.kind === 'merge' ? [op.from, op.into] : op.kind === 'add_page' ? [op.node] : [op.target];
  for (const ref of refs) if (isPlainObject(ref) && nonBlank(ref.title)) return ref.title.trim();
  for (const ref of refs) if (isPlainObject(ref) && nonBlank(ref.id)) return ref.id;
  return '';
}

/** Adds a non-empty value once. */
export function pushOnce(list: string[], value: string): void {
  if (value !== '' && !list.includes(value)) list.push(value);
}

/**
 * The titles of pages the ops name that exist only as new pages waiting in
 * other messages; pages the same ops add do not count.
 */
export function waitingTitles(ops: readonly unknown[], resolve: (target: unknown) => unknown, otherPayloads: readonly unknown[]): string[] {
  const added = ops
    .filter((op): op is Json => isPlainObject(op) && op.kind === 'add_page' && isPlainObject(op.node) && nonBlank(op.node.title))
    .map((op) => op.node as Json);
  const addedHere = (ref: Json) =>
    added.some(
      (node) =>
        titleKey(node.title) === titleKey(ref.title) &&
        (typeof ref.category_path !== 'string' || targetChapterKey(node.category_path) === targetChapterKey(ref.category_path)),
    );
  const waiting: string[] = [];
  for (const op of ops) {
    if (!isPlainObject(op) || op.kind === 'add_page') continue;
    const refs = op.kind === 'merge' ? [op.from, op.into] : [op.target];
    for (const ref of refs) {
      if (!isPlainObject(ref) || !nonBlank(ref.title) || addedHere(ref) || resolve(ref)) continue;
      const title = pendingTitleFor({ kind: 'update_page', target: ref }, otherPayloads);
      if (title) pushOnce(waiting, title);
    }
  }
  return waiting;
}

/** The pages an apply's inverses touch, the absorbed page of a merge included. */
export function pagesOfInverses(inverses: readonly InverseOp[]): string[] {
  const ids = inverses.flatMap((inverse) => {
    const absorbed = inverse.kind === 'merge' && isPlainObject(inverse.before) ? String(inverse.before.absorbedId ?? '') : '';
    return absorbed ? [inverse.targetId, absorbed] : [inverse.targetId];
  });
  return [...new Set(ids)];
}

/** Adds one apply to a shared batch; the first apply's pages, source, intent and message stay. */
export function addToBatch(
  batch: ApplyBatch,
  apply: { inverses: InverseOp[]; appliedOps: unknown[]; pages: WikiNode[]; source: string; intent: string | undefined; item: ActionLogItem },
): void {
  batch.inverses.push(...apply.inverses);
  batch.appliedOps.push(...apply.appliedOps);
  batch.pages ??= apply.pages;
  batch.source ??= apply.source;
  batch.intent ??= apply.intent;
  batch.item ??= apply.item;
  if (!batch.items.some((x) => x.id === apply.item.id)) batch.items.push(apply.item);
}
