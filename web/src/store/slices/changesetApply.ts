// Applying change envelopes: opening a message for review by its type, and
// applying a changeset (or some of its ops) to the active volume with one
// inverse record per effective change, reporting exactly what was not
// applied and why, and settling the message accordingly.

import { clampChapterPath } from '../../ingest/prompt';
import {
  envelopeType,
  isFromEarlierVolume,
  isPlainObject,
  moveInverse,
  moveDestination,
  placeInChapter,
  readIngestEnvelope,
  resolveTarget,
  targetOutsideActiveVolume,
  type ChangesetEnvelope,
  type ChapterPosition as OpPosition,
  type InboxItem,
} from '../../model/change';
import { addConsumedOps, consumedOpKey, forgetReopened, recordResolveIntent } from '../../model/changeInbox';
import { targetChapterKey, titleKey } from '../../model/ingestMatch';
import { compareByOrder, orderForPlacement } from '../../model/order';
import { pendingTitleFor } from '../../model/pending';
import { assignQuizIds, nextQuizIndex, normalizeQuizzes } from '../../model/quiz';
import { normalizeMathDelimiters } from '../../model/sections';
import type { ActionLogEntry, ActionLogItem, InverseOp, Quiz, WikiNode } from '../../model/types';
import type { InboxResolveStatus } from '../inbox/types';
import { quizzesKey, type StoreContext } from './context';
import { livePage, quizzesOf, rebuildEdges, reviewEntriesOf, sameJson, unique } from './helpers';
import { dropFromList, listedItem, resolveWhereItLives, rewriteInList, rewriteWhereItLives } from './inboxGateway';
import { NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY, writeFlagList } from './nodeFlags';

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

export interface ApplyOptions {
  batch?: ApplyBatch;
  /** Ops that did not settle stay in the message. */
  keepRemaining?: boolean;
  /** False keeps changed pages out of the "updated" marks. */
  markUpdated?: boolean;
}

export interface IngestReview {
  inboxId: string;
  item: InboxItem;
  candidates: ReturnType<typeof readIngestEnvelope>['candidates'];
  conversation: ReturnType<typeof readIngestEnvelope>['conversation'];
  createdAt: string;
}

export interface ChangesetApplySlice {
  /** At most one review is open: a changeset, an import, a translation or an ingest message. */
  pendingChangeset: { item: InboxItem } | null;
  pendingImport: { item: InboxItem } | null;
  pendingTranslation: { item: InboxItem } | null;
  pendingReview: Record<string, unknown> | null;
  beginInboxReview: (item: InboxItem | string) => void;
  cancelInboxReview: () => void;
  applyChangeset: (item: InboxItem, indices?: readonly number[] | null, options?: ApplyOptions) => Promise<ApplyOutcome>;
  finishInboxReview: (status: InboxResolveStatus) => Promise<void>;
  discardChangeset: (item: InboxItem) => Promise<void>;
  discardInboxItem: (item: InboxItem) => Promise<void>;
}

/** Re-pulling the inbox after a merged ingest review waits at most this long. */
export const REPULL_WAIT_MS = 4_000;

export function emptyBatch(): ApplyBatch {
  return { inverses: [], appliedOps: [], pages: null, source: null, intent: undefined, item: null, items: [] };
}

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

type Json = Record<string, unknown>;
const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : []);
const isProtectedError = (error: unknown): boolean => String(error instanceof Error ? error.message : error).includes('is protected');

export function changesetOpsOf(payload: unknown): unknown[] | null {
  return isPlainObject(payload) && payload.type === 'changeset' && Array.isArray(payload.ops) ? payload.ops : null;
}

export function itemRecord(item: InboxItem): ActionLogItem {
  return { id: item.id, payload: item.payload, source: item.source };
}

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
function firstNamedTitle(op: Json): string {
  const refs = op.kind === 'merge' ? [op.from, op.into] : op.kind === 'add_page' ? [op.node] : [op.target];
  for (const ref of refs) if (isPlainObject(ref) && nonBlank(ref.title)) return ref.title.trim();
  for (const ref of refs) if (isPlainObject(ref) && nonBlank(ref.id)) return ref.id;
  return '';
}

function pushOnce(list: string[], value: string): void {
  if (value !== '' && !list.includes(value)) list.push(value);
}

export function createChangesetApplySlice(ctx: StoreContext): ChangesetApplySlice {
  const { get, set } = ctx;

  function endReviews() {
    return { pendingChangeset: null, pendingImport: null, pendingTranslation: null, pendingReview: null };
  }

  /** Payloads of the other listed messages, for the waiting-page test. */
  function otherPayloads(itemId: string): unknown[] {
    return get()
      .inboxItems.filter((other) => other.id !== itemId)
      .map((other) => other.payload);
  }

  /** Resolves a message, recording the intent; a remote failure is reconciled by the next pull. */
  async function settleResolve(item: InboxItem, status: InboxResolveStatus): Promise<void> {
    recordResolveIntent(item.id, status);
    try {
      await resolveWhereItLives(ctx, item.id, status);
    } catch (error) {
      console.warn('[inbox] remote inbox write failed after local apply; reconciles on next sync', error);
    }
    dropFromList(ctx, item.id);
  }

  async function settleRewrite(item: InboxItem, payload: ChangesetEnvelope, status: InboxResolveStatus): Promise<void> {
    recordResolveIntent(item.id, status);
    rewriteInList(ctx, item.id, payload);
    try {
      await rewriteWhereItLives(ctx, item.id, payload, item.originalPayload ?? item.payload);
    } catch (error) {
      console.warn('[inbox] remote inbox write failed after local apply; reconciles on next sync', error);
    }
  }

  async function writeLog(entry: ActionLogEntry): Promise<void> {
    await ctx.repo().putActionLog(entry);
  }

  const slice: ChangesetApplySlice = {
    pendingChangeset: null,
    pendingImport: null,
    pendingTranslation: null,
    pendingReview: null,

    beginInboxReview(which) {
      const id = typeof which === 'string' ? which : which?.id;
      const item = get().inboxItems.find((x) => x.id === id);
      if (!item) return;
      const type = envelopeType(item.payload);
      const cleared = endReviews();
      if (type === 'changeset') set({ ...cleared, pendingChangeset: { item } });
      else if (type === 'import') set({ ...cleared, pendingImport: { item } });
      else if (type === 'translation') set({ ...cleared, pendingTranslation: { item } });
      else {
        const { candidates, conversation } = readIngestEnvelope(item.payload as Parameters<typeof readIngestEnvelope>[0]);
        const review: IngestReview = { inboxId: item.id, item, candidates, conversation, createdAt: item.createdAt };
        set({ ...cleared, pendingReview: review as unknown as Record<string, unknown> });
      }
    },

    cancelInboxReview() {
      set(endReviews());
    },

    async applyChangeset(item, indices, options = {}) {
      ctx.guard('applyChangeset');
      const keepRemaining = options.keepRemaining === true;
      forgetReopened(item.id);
      const ops = changesetOpsOf(item.payload);
      if (!ops) return emptyOutcome();
      const payload = item.payload as ChangesetEnvelope;
      const volumeId = get().activeTreeId;
      await get().ensureVolumeLoaded(volumeId);

      // ---- The selected ops ----
      let selected: { op: unknown; index: number }[];
      if (indices === undefined || indices === null) selected = ops.map((op, index) => ({ op, index }));
      else {
        selected = indices.filter((i) => Number.isInteger(i) && i >= 0 && i < ops.length).map((index) => ({ op: ops[index], index }));
        if (selected.length === 0) {
          if (!keepRemaining) await get().discardChangeset(item);
          return emptyOutcome();
        }
      }

      const predates = isFromEarlierVolume(item, get().trees, volumeId);
      const activeLive = () => get().nodes.filter((page) => page.treeId === volumeId);
      const everyPage = () => [...get().nodes, ...get().trashedNodes];
      /** The live page of the active volume a target names, or null. */
      const resolve = (target: unknown): WikiNode | null => {
        if (!isPlainObject(target)) return null;
        if (targetOutsideActiveVolume(target, everyPage(), volumeId, predates)) return null;
        const id = resolveTarget(activeLive(), target);
        return id ? (livePage(get(), id) ?? null) : null;
      };

      // ---- Pages that are only waiting in other messages stop everything ----
      if (!keepRemaining) {
        const added = selected
          .map(({ op }) => op)
          .filter((op): op is Json => isPlainObject(op) && op.kind === 'add_page' && isPlainObject(op.node) && nonBlank(op.node.title))
          .map((op) => op.node as Json);
        const addedHere = (ref: Json) =>
          added.some(
            (node) =>
              titleKey(node.title) === titleKey(ref.title) &&
              (typeof ref.category_path !== 'string' || targetChapterKey(node.category_path) === targetChapterKey(ref.category_path)),
          );
        const waiting: string[] = [];
        const payloads = otherPayloads(item.id);
        for (const { op } of selected) {
          if (!isPlainObject(op) || op.kind === 'add_page') continue;
          const refs = op.kind === 'merge' ? [op.from, op.into] : [op.target];
          for (const ref of refs) {
            if (!isPlainObject(ref) || !nonBlank(ref.title) || addedHere(ref) || resolve(ref)) continue;
            const title = pendingTitleFor({ kind: 'update_page', target: ref }, payloads);
            if (title) pushOnce(waiting, title);
          }
        }
        if (waiting.length > 0) return { ...emptyOutcome(), outcome: 'blocked', issues: ['pendingPages'], pendingPages: waiting };
      }

      // ---- Apply ----
      const source = item.source;
      const intent = intentOf(payload);
      const inverses: InverseOp[] = [];
      const appliedOps: unknown[] = [];
      const settledOps: unknown[] = [];
      const lockedTitles: string[] = [];
      const failedTitles: string[] = [];
      const pendingTitles: string[] = [];
      const missingTitles: string[] = [];
      const created = new Set<string>();
      const changed = new Set<string>();
      let anyLockedOp = false;

      for (const { op } of selected) {
        if (!isPlainObject(op)) continue;
        let resolved = false;
        let locked = false;
        let failed = false;
        let recorded = false;
        const lock = (title: string) => {
          locked = true;
          pushOnce(lockedTitles, title);
        };
        const fail = (title: string) => {
          failed = true;
          pushOnce(failedTitles, title);
        };
        const record = (inverse: InverseOp, applied: unknown = op) => {
          inverses.push(inverse);
          appliedOps.push(applied);
          recorded = true;
          return () => {
            inverses.splice(inverses.lastIndexOf(inverse), 1);
            appliedOps.splice(appliedOps.lastIndexOf(applied), 1);
            recorded = false;
          };
        };

        switch (op.kind) {
          case 'move': {
            const page = resolve(op.target);
            if (!page) break;
            resolved = true;
            const chapter = moveDestination(op, page);
            const others = activeLive()
              .filter((p) => p.id !== page.id && p.categoryPath === chapter)
              .sort(compareByOrder);
            const place = placeInChapter(others, op.position as OpPosition | undefined);
            if (chapter === page.categoryPath) {
              const before = [...others, page].sort(compareByOrder).map((p) => p.id);
              const placed = orderForPlacement(others, page.id, place.position);
              const after = [...others.map((p) => ({ ...p })), { ...page, sortOrder: placed.order }];
              for (const { id, sortOrder } of placed.renormalized ?? []) {
                const sibling = after.find((p) => p.id === id);
                if (sibling) sibling.sortOrder = sortOrder;
              }
              if (sameJson(before, after.sort(compareByOrder).map((p) => p.id))) break;
            }
            record(moveInverse(page));
            const position = place.position;
            get().moveNode(
              page.id,
              chapter,
              position === 'start'
                ? { kind: 'start' }
                : position === 'end'
                  ? { kind: 'end' }
                  : 'after' in position
                    ? { kind: 'after', afterId: position.after }
                    : { kind: 'before', beforeId: position.before },
            );
            break;
          }

          case 'update_page': {
            const page = resolve(op.target);
            if (!page) break;
            resolved = true;
            const body = typeof op.body_md === 'string' ? normalizeMathDelimiters(op.body_md) : undefined;
            const summary = typeof op.summary === 'string' ? normalizeMathDelimiters(op.summary) : undefined;
            const bodyDiffers = body !== undefined && body !== page.bodyMd;
            const summaryDiffers = summary !== undefined && summary !== (page.summary ?? '');
            if (page.locked && (bodyDiffers || summaryDiffers)) lock(page.title);
            const applyBody = bodyDiffers && !page.locked;
            const applySummary = summaryDiffers && !page.locked;
            const tags = Array.isArray(op.tags) && !sameJson(op.tags, page.tags ?? []) ? textList(op.tags) : undefined;
            const links = Array.isArray(op.links) && !sameJson(op.links, page.links ?? []) ? textList(op.links) : undefined;
            const verified = op.verified === true;
            if (!applyBody && !applySummary && !tags && !links && !verified) break;

            let appliedOp: unknown = op;
            if (bodyDiffers && !applyBody) {
              const { body_md: _refused, ...rest } = op;
              appliedOp = rest;
            }
            const withdraw = record(updateInverse(page), appliedOp);
            let bodyWritten = false;
            if (applyBody) {
              await get().__recordNodeVersion(page.id, { source, intent });
              try {
                await get().rewriteNodeBody(page.id, body!, { allowUserEdited: true });
                bodyWritten = true;
              } catch (error) {
                if (isProtectedError(error)) lock(page.title);
                else {
                  console.warn('[changeset] update_page body rewrite failed', error);
                  fail(page.title);
                }
              }
            }
            const others = applySummary || tags !== undefined || links !== undefined || verified;
            if (applyBody && !bodyWritten && !others) {
              withdraw();
              break;
            }
            if (others) {
              const now = ctx.nowIso();
              get().updateNodeAndSave(page.id, (p) => ({
                ...p,
                ...(applySummary ? { summary } : {}),
                ...(tags !== undefined ? { tags: [...tags] } : {}),
                ...(links !== undefined ? { links: [...links] } : {}),
                ...(verified ? { lastVerifiedAt: now } : {}),
                updatedAt: now,
              }));
              if (links !== undefined) set((s) => ({ edges: rebuildEdges(s.nodes, s.activeTreeId, s.edges) }));
            }
            changed.add(page.id);
            break;
          }

          case 'edit_quizzes': {
            const page = resolve(op.target);
            if (!page) break;
            resolved = true;
            await get().recordsBeforeRewrite([page.id]);
            const current = quizzesOf(get().quizzes, page.id);
            let next: Quiz[];
            if (Array.isArray(op.replace)) next = assignQuizIds(normalizeQuizzes(op.replace), page.id, 0);
            else {
              // Numbered past every id in use before the removal, so a removed quiz's answers never pass on.
              const start = nextQuizIndex(current);
              const remove = new Set(textList(op.remove));
              next = [...current.filter((quiz) => !remove.has(quiz.id)), ...assignQuizIds(normalizeQuizzes(op.add ?? []), page.id, start)];
            }
            if (sameJson(next, current)) break;
            const former = current.map((quiz) => ({ ...quiz }));
            const withdraw = record({ kind: 'edit_quizzes', targetId: page.id, before: former });
            set((s) => ({ quizzes: [...s.quizzes.filter((quiz) => quiz.nodeId !== page.id), ...next] }));
            const repo = ctx.repo();
            try {
              await ctx.persist('replaceNodeQuizzes', quizzesKey(page.id), () => repo.replaceNodeQuizzes(page.id, next));
            } catch (error) {
              set((s) => ({ quizzes: [...s.quizzes.filter((quiz) => quiz.nodeId !== page.id), ...former] }));
              withdraw();
              fail(page.title);
              console.warn('[changeset] edit_quizzes persist failed', error);
              break;
            }
            const updatedAt = ctx.nowIso();
            get().updateNodeAndSave(page.id, (p) => ({ ...p, updatedAt }));
            changed.add(page.id);
            break;
          }

          case 'merge': {
            const from = resolve(op.from);
            const into = resolve(op.into);
            if (!from || !into || from.id === into.id) break;
            resolved = true;
            if (from.locked || into.locked) {
              if (from.locked) lock(from.title);
              if (into.locked) lock(into.title);
              break;
            }
            await get().recordsBeforeRewrite([from.id, into.id]);
            const state = get();
            const absorbed = livePage(state, from.id)!;
            const survivor = livePage(state, into.id)!;
            const newBody = [survivor.bodyMd, absorbed.bodyMd].filter((body) => body.trim() !== '').join('\n\n');
            const before = {
              absorbedId: absorbed.id,
              absorbedNode: { ...absorbed },
              survivorId: survivor.id,
              survivorBefore: {
                bodyMd: survivor.bodyMd,
                title: survivor.title,
                categoryPath: survivor.categoryPath,
                links: [...(survivor.links ?? [])],
                sourceIds: [...(survivor.sourceIds ?? [])],
                flag: survivor.flag,
                provenance: survivor.provenance,
                lastReviewedAt: survivor.lastReviewedAt,
                aliases: [...(survivor.aliases ?? [])],
              },
              survivorQuizzes: quizzesOf(state.quizzes, survivor.id).map((quiz) => ({ ...quiz })),
              absorbedQuizzes: quizzesOf(state.quizzes, absorbed.id).map((quiz) => ({ ...quiz })),
              reviewLogBoth: [...reviewEntriesOf(state.reviewLog, survivor.id), ...reviewEntriesOf(state.reviewLog, absorbed.id)].map((entry) => ({ ...entry })),
            };
            try {
              await get().mergeNodes({ survivorId: survivor.id, absorbedId: absorbed.id, newBody }, { allowUserEdited: true });
            } catch (error) {
              if (isProtectedError(error)) {
                lock(absorbed.title);
                lock(survivor.title);
              } else {
                console.warn('[changeset] merge failed', error);
                fail(survivor.title);
              }
              break;
            }
            record({ kind: 'merge', targetId: survivor.id, before });
            if (newBody !== survivor.bodyMd) changed.add(survivor.id);
            break;
          }

          case 'delete': {
            const page = resolve(op.target);
            if (!page) break;
            resolved = true;
            if (page.locked) {
              lock(page.title);
              break;
            }
            const withdraw = record({ kind: 'delete', targetId: page.id });
            try {
              await get().deleteNode(page.id);
            } catch (error) {
              withdraw();
              fail(page.title);
              console.warn('[changeset] delete failed', error);
            }
            break;
          }

          case 'rename': {
            const page = resolve(op.target);
            if (!page) break;
            resolved = true;
            if (page.locked) {
              lock(page.title);
              break;
            }
            const title = nonBlank(op.new_title) && op.new_title.trim() !== page.title ? op.new_title.trim() : null;
            const chapter =
              typeof op.new_category_path === 'string' && clampChapterPath(op.new_category_path) !== page.categoryPath
                ? clampChapterPath(op.new_category_path)
                : null;
            if (title === null && chapter === null) break;
            const before: Json = { title: page.title, categoryPath: page.categoryPath, aliases: [...(page.aliases ?? [])] };
            if (typeof page.sortOrder === 'number') before.sortOrder = page.sortOrder;
            record({ kind: 'rename', targetId: page.id, before });
            if (title !== null) await get().renameNode(page.id, title);
            if (chapter !== null) get().moveNode(page.id, chapter, { kind: 'end' });
            break;
          }

          case 'add_page': {
            const node = op.node;
            if (!isPlainObject(node) || !nonBlank(node.title)) break;
            const title = node.title.trim();
            const snapshot = { nodes: get().nodes, edges: get().edges, quizzes: get().quizzes };
            let page: WikiNode;
            try {
              page = await get().createNode({
                title,
                categoryPath: typeof node.category_path === 'string' ? node.category_path : '',
                summary: typeof node.summary === 'string' ? node.summary : '',
                bodyMd: typeof node.body_md === 'string' ? node.body_md : '',
                links: textList(node.links),
                tags: textList(node.tags),
              });
            } catch (error) {
              set(snapshot);
              fail(title);
              console.warn('[changeset] add_page create failed', error);
              break;
            }
            try {
              await get().addQuizzes(page.id, normalizeQuizzes(node.quizzes ?? []));
            } catch (error) {
              set(snapshot);
              const repo = ctx.repo();
              await repo.deleteNode(page.id).catch(() => {});
              fail(title);
              console.warn('[changeset] add_page quizzes failed', error);
              break;
            }
            record({ kind: 'add_page', targetId: page.id });
            created.add(page.id);
            resolved = true;
            break;
          }
        }

        if (!locked && !failed && (recorded || resolved)) settledOps.push(op);
        else if (locked) anyLockedOp = true;
        else if (!failed && op.kind !== 'add_page') {
          const title = firstNamedTitle(op);
          const waiting = pendingTitleFor(op, otherPayloads(item.id));
          if (waiting) pushOnce(pendingTitles, waiting);
          else pushOnce(missingTitles, title);
        }
      }

      // ---- The undo record ----
      const pageIds = unique(
        inverses.flatMap((inverse) => {
          const absorbed = inverse.kind === 'merge' && isPlainObject(inverse.before) ? String(inverse.before.absorbedId ?? '') : '';
          return absorbed ? [inverse.targetId, absorbed] : [inverse.targetId];
        }),
      );
      let undoable = false;
      let undoRecordFailed = false;
      if (inverses.length > 0) {
        const batch = options.batch;
        if (batch) {
          batch.inverses.push(...inverses);
          batch.appliedOps.push(...appliedOps);
          batch.pages ??= activeLive();
          batch.source ??= source;
          batch.intent ??= intent;
          batch.item ??= itemRecord(item);
          if (!batch.items.some((x) => x.id === item.id)) batch.items.push(itemRecord(item));
        } else {
          const entry: ActionLogEntry = {
            id: crypto.randomUUID(),
            volumeId,
            at: ctx.now(),
            source,
            envelopeType: 'changeset',
            inverses,
            kind: 'accept',
            item: itemRecord(item),
            applied: unique(inverses.map((inverse) => inverse.targetId)).map((id) => get().appliedSnapshot(id)),
          };
          if (intent !== undefined) entry.intent = intent;
          try {
            await writeLog(entry);
            undoable = true;
          } catch (error) {
            // The changes are in: settling the message below keeps it from being applied twice.
            undoRecordFailed = true;
            console.warn('[changeset] action log write failed; this accept cannot be undone', error);
          }
        }
      }

      // ---- Settle the message ----
      const blockedByLocks = inverses.length === 0 && lockedTitles.length > 0;
      const status: InboxResolveStatus = inverses.length > 0 ? 'merged' : 'discarded';
      let untouched = blockedByLocks;
      if (!blockedByLocks) {
        if (settledOps.length > 0) addConsumedOps(item.id, settledOps);
        if (keepRemaining) {
          if (settledOps.length === 0) untouched = true;
          else {
            const done = new Set(settledOps.map(consumedOpKey));
            const listed = listedItem(ctx, item.id) ?? item;
            const remaining = (changesetOpsOf(listed.payload) ?? []).filter((op) => !done.has(consumedOpKey(op)));
            if (remaining.length > 0) await settleRewrite(listed, { ...(listed.payload as ChangesetEnvelope), ops: remaining as ChangesetEnvelope['ops'] }, status);
            else await settleResolve(item, status);
          }
        } else await settleResolve(item, status);
      }

      // ---- The store ----
      const now = ctx.nowIso();
      for (const id of new Set([...created, ...changed])) {
        if (livePage(get(), id)) get().updateNodeAndSave(id, (p) => ({ ...p, lastImportedAt: now }));
      }
      set((s) => {
        const newNodeIds = unique([...s.newNodeIds, ...created]);
        const updatedNodeIds =
          options.markUpdated === false ? s.updatedNodeIds : unique([...s.updatedNodeIds, ...[...changed].filter((id) => !newNodeIds.includes(id))]);
        const endReview = !untouched && s.pendingChangeset?.item.id === item.id;
        return { newNodeIds, updatedNodeIds, ...(endReview ? { pendingChangeset: null } : {}) };
      });
      writeFlagList(NEW_NODE_FLAGS_KEY, get().newNodeIds);
      writeFlagList(UPDATED_NODE_FLAGS_KEY, get().updatedNodeIds);
      await get().refreshUndo();

      const { outcome, issues } = outcomeOf(settledOps.length, {
        locked: lockedTitles.length,
        failed: failedTitles.length,
        pending: pendingTitles.length,
        missing: missingTitles.length,
      });
      const result: ApplyOutcome = {
        lockedBodyPages: lockedTitles,
        lockedBodyRetryable: blockedByLocks || (keepRemaining && anyLockedOp),
        outcome,
        failedPages: failedTitles,
        issues,
        pageIds,
      };
      if (pendingTitles.length > 0) result.pendingPages = pendingTitles;
      if (missingTitles.length > 0) result.missingPages = missingTitles;
      if (undoable) result.undoable = true;
      if (undoRecordFailed) result.undoRecordFailed = true;
      return result;
    },

    async finishInboxReview(status) {
      const review = get().pendingReview as Partial<IngestReview> | null;
      const id = review && typeof review.inboxId === 'string' ? review.inboxId : null;
      if (!id) return;
      const item = listedItem(ctx, id) ?? review?.item;
      forgetReopened(id);
      try {
        await resolveWhereItLives(ctx, id, status);
      } catch (error) {
        console.warn('[inbox] resolveInboxItem failed; row reconciles on next sync', error);
      }
      if (status === 'discarded' && item) {
        const entry: ActionLogEntry = {
          id: crypto.randomUUID(),
          volumeId: get().activeTreeId,
          at: ctx.now(),
          source: item.source,
          envelopeType: envelopeType(item.payload) === 'changeset' ? 'changeset' : 'ingest',
          inverses: [],
          kind: 'discard',
          item: itemRecord(item),
        };
        try {
          await writeLog(entry);
        } catch (error) {
          console.warn('[inbox] discard record write failed; this discard cannot be undone', error);
        }
      }
      dropFromList(ctx, id);
      set({ pendingReview: null });
      await get().refreshUndo();
      if (status === 'merged' && get().inboxItems.some((x) => envelopeType(x.payload) === 'changeset')) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        try {
          await Promise.race([get().loadInbox(), new Promise<void>((resolve) => (timer = setTimeout(resolve, REPULL_WAIT_MS)))]);
        } catch (error) {
          console.warn('[inbox] re-pull after a merged save failed; the next pull re-plans', error);
        } finally {
          clearTimeout(timer);
        }
      }
    },

    discardChangeset: (item) => get().discardInboxItem(item),

    async discardInboxItem(item) {
      forgetReopened(item.id);
      await resolveWhereItLives(ctx, item.id, 'discarded');
      const entry: ActionLogEntry = {
        id: crypto.randomUUID(),
        volumeId: get().activeTreeId,
        at: ctx.now(),
        source: item.source,
        envelopeType: envelopeType(item.payload) || 'ingest',
        inverses: [],
        kind: 'discard',
        item: itemRecord(item),
      };
      try {
        await writeLog(entry);
      } catch (error) {
        console.warn('[inbox] discard record write failed; this discard cannot be undone', error);
      }
      dropFromList(ctx, item.id);
      set((s) => {
        const reviewed = (s.pendingReview as Partial<IngestReview> | null)?.inboxId;
        return {
          ...(s.pendingChangeset?.item.id === item.id ? { pendingChangeset: null } : {}),
          ...(s.pendingImport?.item.id === item.id ? { pendingImport: null } : {}),
          ...(s.pendingTranslation?.item.id === item.id ? { pendingTranslation: null } : {}),
          ...(reviewed === item.id ? { pendingReview: null } : {}),
        };
      });
      await get().refreshUndo();
    },
  };
  return slice;
}

