// Applying change envelopes: opening a message for review by its type, and
// applying a changeset (or some of its ops) to the active volume with one
// inverse record per effective change, reporting exactly what was not
// applied and why, and settling the message accordingly.

import {
  envelopeType,
  isFromEarlierVolume,
  readIngestEnvelope,
  resolveTarget,
  targetOutsideActiveVolume,
  type ChangesetEnvelope,
  type InboxItem,
} from '../../model/change';
import { addConsumedOps, consumedOpKey, forgetReopened, recordResolveIntent } from '../../model/changeInbox';
import {
  addToBatch,
  changesetOpsOf,
  emptyOutcome,
  firstNamedTitle,
  intentOf,
  itemRecord,
  outcomeOf,
  pagesOfInverses,
  pushOnce,
  type ApplyBatch,
  type ApplyOutcome,
  waitingTitles,
} from '../../model/changeset';
import { pendingTitleFor } from '../../model/pending';
import type { ActionLogEntry, InverseOp, WikiNode } from '../../model/types';
import type { InboxResolveStatus } from '../inbox/types';
import { APPLY_BY_KIND, type OpRun } from './changesetOps';
import type { StoreContext } from './context';
import { livePage, unique } from './helpers';
import { dropFromList, listedItem, resolveWhereItLives, rewriteInList, rewriteWhereItLives } from './inboxGateway';
import { NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY, writeFlagList } from './nodeFlags';
import { isPlainObject } from '../../model/values';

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
        const waiting = waitingTitles(selected.map(({ op }) => op), resolve, otherPayloads(item.id));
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

        const apply = typeof op.kind === 'string' && Object.hasOwn(APPLY_BY_KIND, op.kind) ? APPLY_BY_KIND[op.kind] : undefined;
        if (apply) {
          const run: OpRun = { ctx, op, source, intent, resolve, activeLive, lock, fail, record, resolved: false, created, changed };
          await apply(run);
          resolved = run.resolved;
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
      const pageIds = pagesOfInverses(inverses);
      let undoable = false;
      let undoRecordFailed = false;
      if (inverses.length > 0) {
        const batch = options.batch;
        if (batch) {
          addToBatch(batch, { inverses, appliedOps, pages: activeLive(), source, intent, item: itemRecord(item) });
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

