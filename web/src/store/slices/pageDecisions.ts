// Decisions on the changes waiting for one page: single body hunks, single
// fields, everything, or keeping them for later, each consuming exactly the
// ops (or parts of ops) decided and leaving the rest waiting; and putting the
// messages of an undone history entry back into the inbox.

import {
  lastBodyEdit,
  pendingEditsByPage,
  type ChangesetEnvelope,
  type InboxItem,
  type PendingEdit,
  type UpdatePageOp,
} from '../../model/change';
import {
  addConsumedOps,
  consumedOpKey,
  forgetConsumedOps,
  forgetReopened,
  forgetResolveIntent,
  keepInInbox,
  keptInInboxFor,
  recordResolveIntent,
  rememberReopened,
} from '../../model/changeInbox';
import { normalizeMathDelimiters } from '../../model/sections';
import type { ActionLogEntry, InverseOp, WikiNode } from '../../model/types';
import type { InboxResolveStatus } from '../inbox/types';
import type { StoreContext } from './context';
import { livePage, rebuildEdges } from './helpers';
import { dropFromList, listedItem, reopenWhereItLives, resolveWhereItLives, rewriteInList, rewriteWhereItLives } from './inboxGateway';
import { type ApplyIssue, type ApplyOutcome, type ApplyOutcomeKind, changesetOpsOf, emptyBatch, intentOf, itemRecord, updateInverse } from '../../model/changeset';
import { sameJson } from '../../model/values';

export type PageField = 'summary' | 'tags' | 'links' | 'verified';

/** One body decision: the body the review saw, the body after it, and the proposal left after it. */
export interface HunkDecision {
  base: string;
  body: string;
  proposal: string;
}

export interface PageDecisionSlice {
  decidePageChange: (pageId: string, request: HunkDecision) => Promise<ApplyOutcome>;
  decidePageField: (pageId: string, field: PageField, decision: 'accept' | 'reject') => Promise<ApplyOutcome>;
  acceptPageChanges: (pageId: string) => Promise<ApplyOutcome>;
  discardPageChanges: (pageId: string) => Promise<ApplyOutcome>;
  keepChangesInInbox: (pageId: string) => void;
  /** Puts an undone entry's messages back into the inbox and opens the first; it, or null. */
  reopenInboxItem: (entry: ActionLogEntry) => Promise<InboxItem | null>;
}

const crlf = (text: string) => text.replace(/\r\n/g, '\n');

function result(outcome: ApplyOutcomeKind, extra: Partial<ApplyOutcome> = {}): ApplyOutcome {
  return { lockedBodyPages: [], lockedBodyRetryable: false, outcome, failedPages: [], issues: [], ...extra };
}

const failed = (issue: ApplyIssue, pages: string[] = []): ApplyOutcome => result('failed', { failedPages: pages, issues: [issue] });
const blockedByLock = (title: string): ApplyOutcome =>
  result('blocked', { lockedBodyPages: [title], lockedBodyRetryable: true, issues: ['lockedPages'] });

/** Whether an update still changes the page in anything other than the fields left out. */
function stillChanges(op: Record<string, unknown>, page: WikiNode): boolean {
  if (typeof op.body_md === 'string' && normalizeMathDelimiters(op.body_md) !== page.bodyMd) return true;
  if (typeof op.summary === 'string' && normalizeMathDelimiters(op.summary) !== (page.summary ?? '')) return true;
  if (Array.isArray(op.tags) && !sameJson(op.tags, page.tags ?? [])) return true;
  if (Array.isArray(op.links) && !sameJson(op.links, page.links ?? [])) return true;
  return op.verified === true;
}

export function createPageDecisionSlice(ctx: StoreContext): PageDecisionSlice {
  const { get, set } = ctx;

  /** The page's waiting ops, oldest first. */
  function waitingOps(pageId: string): PendingEdit[] {
    const state = get();
    const active = state.nodes.filter((page) => page.treeId === state.activeTreeId);
    return pendingEditsByPage(state.inboxItems, active).get(pageId) ?? [];
  }

  async function loadPage(pageId: string): Promise<WikiNode | undefined> {
    await get().ensureVolumeLoaded(get().activeTreeId);
    await get().ensureBodies([pageId]);
    return livePage(get(), pageId);
  }

  /** Where the decided op sits in its message now: its recorded place, else its last copy. */
  function locate(item: InboxItem, entry: PendingEdit): number {
    const ops = changesetOpsOf(item.payload) ?? [];
    const key = consumedOpKey(entry.op);
    if (entry.opIndex < ops.length && consumedOpKey(ops[entry.opIndex]) === key) return entry.opIndex;
    for (let i = ops.length - 1; i >= 0; i--) if (consumedOpKey(ops[i]) === key) return i;
    return -1;
  }

  /**
   * Replaces (or with `next` null, consumes) one op of a message: an emptied
   * message is resolved and leaves the list, else its payload is rewritten.
   */
  async function replaceOp(item: InboxItem, at: number, next: unknown | null, emptyStatus: InboxResolveStatus, label: string): Promise<void> {
    const ops = [...(changesetOpsOf(item.payload) ?? [])];
    if (next === null) {
      forgetReopened(item.id);
      addConsumedOps(item.id, [ops[at]]);
      ops.splice(at, 1);
    } else ops[at] = next;
    if (ops.length === 0) {
      recordResolveIntent(item.id, emptyStatus);
      try {
        await resolveWhereItLives(ctx, item.id, emptyStatus);
      } catch (error) {
        console.warn(`[inbox] remote write failed after a ${label} apply; reconciles on next sync`, error);
      }
      dropFromList(ctx, item.id);
      return;
    }
    const payload = { ...(item.payload as ChangesetEnvelope), ops: ops as ChangesetEnvelope['ops'] };
    rewriteInList(ctx, item.id, payload);
    try {
      await rewriteWhereItLives(ctx, item.id, payload, item.originalPayload ?? item.payload);
    } catch (error) {
      console.warn('[inbox] remote payload rewrite failed; reconciles on next sync', error);
    }
  }

  /** One history entry for a single decision; a turned-down change is recorded too, so undo brings it back. */
  async function logDecision(item: InboxItem, inverse: InverseOp | null, pageId: string): Promise<boolean> {
    const entry: ActionLogEntry = {
      id: crypto.randomUUID(),
      volumeId: get().activeTreeId,
      at: ctx.now(),
      source: item.source,
      envelopeType: 'changeset',
      inverses: inverse ? [inverse] : [],
      kind: 'accept',
      item: itemRecord(item),
      applied: inverse ? [get().appliedSnapshot(pageId)] : [],
    };
    const intent = intentOf(item.payload);
    if (intent !== undefined) entry.intent = intent;
    let written = false;
    try {
      await ctx.repo().putActionLog(entry);
      written = true;
    } catch (error) {
      console.warn('[review] action log write failed; this press cannot be undone', error);
    }
    await get().refreshUndo();
    return written;
  }

  return {
    async decidePageChange(pageId, request) {
      ctx.guard('decidePageChange');
      const page = await loadPage(pageId);
      if (!page) return result('nothing');
      if (page.bodyMd !== request.base) return failed('saveFailed', [page.title]);
      const entry = lastBodyEdit(waitingOps(pageId));
      const item = entry ? listedItem(ctx, entry.itemId) : undefined;
      if (!entry || !item) return failed('applyFault');

      const fullyDecided = crlf(request.body) === crlf(request.proposal);
      const bodyChanges = request.body !== page.bodyMd;
      let inverse: InverseOp | null = null;
      if (bodyChanges) {
        if (page.locked) return blockedByLock(page.title);
        inverse = updateInverse(page);
        try {
          await get().__recordNodeVersion(pageId, { source: item.source, intent: intentOf(item.payload) });
          await get().rewriteNodeBody(pageId, request.body, { allowUserEdited: true });
          const now = ctx.nowIso();
          get().updateNodeAndSave(pageId, (p) => ({ ...p, lastImportedAt: now }));
        } catch (error) {
          console.warn('[review] one-change apply failed', error);
          return failed('saveFailed', [page.title]);
        }
      }

      const at = locate(item, entry);
      if (at >= 0) {
        const op = entry.op as UpdatePageOp & Record<string, unknown>;
        const now = livePage(get(), pageId) ?? page;
        const { body_md: _decided, ...rest } = op;
        if (fullyDecided && !stillChanges(rest, now)) {
          await replaceOp(item, at, null, now.locked ? 'discarded' : 'merged', 'one-change');
        } else {
          await replaceOp(item, at, fullyDecided ? rest : { ...op, body_md: request.proposal }, 'merged', 'one-change');
        }
      }

      const undoable = await logDecision(item, inverse, pageId);
      return result(bodyChanges ? 'applied' : 'nothing', undoable ? { undoable } : {});
    },

    async decidePageField(pageId, field, decision) {
      ctx.guard('decidePageField');
      const page = await loadPage(pageId);
      if (!page) return result('nothing');
      const entries = waitingOps(pageId);
      let entry: PendingEdit | undefined;
      for (let i = entries.length - 1; i >= 0 && !entry; i--) {
        const op = entries[i].op as unknown as Record<string, unknown>;
        if (op.kind !== 'update_page') continue;
        if (field === 'verified' ? op.verified === true : op[field] !== undefined) entry = entries[i];
      }
      const item = entry ? listedItem(ctx, entry.itemId) : undefined;
      if (!entry || !item) return failed('applyFault');
      const op = entry.op as UpdatePageOp & Record<string, unknown>;
      const accept = decision === 'accept';
      if (accept && field === 'summary' && page.locked) return blockedByLock(page.title);

      let inverse: InverseOp | null = null;
      if (accept) {
        inverse = updateInverse(page);
        const now = ctx.nowIso();
        const written = get().updateNodeAndSave(pageId, (p) => {
          const next: WikiNode = { ...p, updatedAt: now };
          if (field === 'summary') {
            next.summary = normalizeMathDelimiters(String(op.summary ?? ''));
            next.lastImportedAt = now;
          } else if (field === 'tags' || field === 'links') {
            next[field] = Array.isArray(op[field]) ? (op[field] as unknown[]).filter((x): x is string => typeof x === 'string') : [];
          } else next.lastVerifiedAt = now;
          return next;
        });
        if (!written) {
          console.warn('[review] one-field apply failed', new Error(`page ${pageId} could not be saved`));
          return failed('saveFailed', [page.title]);
        }
        if (field === 'links') set((s) => ({ edges: rebuildEdges(s.nodes, s.activeTreeId, s.edges) }));
      }

      const at = locate(item, entry);
      if (at >= 0) {
        const rest: Record<string, unknown> = { ...op };
        delete rest[field];
        const now = livePage(get(), pageId) ?? page;
        await replaceOp(item, at, stillChanges(rest, now) ? rest : null, accept ? 'merged' : 'discarded', 'one-field');
      }

      const undoable = await logDecision(item, inverse, pageId);
      return result(accept ? 'applied' : 'nothing', undoable ? { undoable } : {});
    },

    async acceptPageChanges(pageId) {
      ctx.guard('acceptPageChanges');
      const entries = waitingOps(pageId);
      const order: string[] = [];
      for (const entry of entries) if (!order.includes(entry.itemId)) order.push(entry.itemId);
      const batch = emptyBatch();
      const locked: string[] = [];
      const failedTitles: string[] = [];
      const issues: ApplyIssue[] = [];
      let applied = 0;
      let withLocks = 0;
      let withFailures = 0;
      let retryable = false;
      let fault = false;
      for (const itemId of order) {
        const item = listedItem(ctx, itemId);
        if (!item) continue;
        const indices = entries.filter((entry) => entry.itemId === itemId).map((entry) => entry.opIndex);
        try {
          const outcome = await get().applyChangeset(item, indices, { batch, keepRemaining: true, markUpdated: false });
          for (const title of outcome.lockedBodyPages) if (!locked.includes(title)) locked.push(title);
          for (const title of outcome.failedPages) if (!failedTitles.includes(title)) failedTitles.push(title);
          for (const issue of outcome.issues) if (!issues.includes(issue)) issues.push(issue);
          if (outcome.lockedBodyPages.length > 0) withLocks++;
          if (outcome.failedPages.length > 0) withFailures++;
          if (outcome.outcome === 'applied' || outcome.outcome === 'partial') applied++;
          if (outcome.lockedBodyRetryable) retryable = true;
        } catch (error) {
          console.warn('[changeset] accept failed for one envelope', error);
          fault = true;
        }
      }

      let undoable = false;
      let undoRecordFailed = false;
      if (batch.inverses.length > 0) {
        const first = batch.item!;
        const entry: ActionLogEntry = {
          id: crypto.randomUUID(),
          volumeId: get().activeTreeId,
          at: ctx.now(),
          source: batch.source || 'chatgpt',
          envelopeType: 'changeset',
          inverses: batch.inverses,
          kind: 'accept',
          item: first,
          items: batch.items,
          applied: [...new Set(batch.inverses.map((inverse) => inverse.targetId))].map((id) => get().appliedSnapshot(id)),
        };
        if (batch.intent !== undefined) entry.intent = batch.intent;
        try {
          await ctx.repo().putActionLog(entry);
          undoable = true;
        } catch (error) {
          // The ops are applied and consumed already; only the way back is lost.
          console.warn('[changeset] action log write failed; this accept cannot be undone', error);
          undoRecordFailed = true;
        }
      }
      await get().refreshUndo();

      const stopped = withLocks + withFailures;
      let outcome: ApplyOutcomeKind = stopped === 0 ? (applied > 0 ? 'applied' : 'nothing') : applied > 0 ? 'partial' : 'blocked';
      if (fault) {
        outcome = 'failed';
        if (!issues.includes('applyFault')) issues.push('applyFault');
      }
      const out = result(outcome, { lockedBodyPages: locked, lockedBodyRetryable: retryable, failedPages: failedTitles, issues });
      if (undoable) out.undoable = true;
      if (undoRecordFailed) out.undoRecordFailed = true;
      return out;
    },

    async discardPageChanges(pageId) {
      ctx.guard('discardPageChanges');
      const entries = waitingOps(pageId);
      const order: string[] = [];
      for (const entry of entries) if (!order.includes(entry.itemId)) order.push(entry.itemId);
      let dropped = false;
      try {
        for (const itemId of order) {
          const item = listedItem(ctx, itemId);
          if (!item) continue;
          const ops = changesetOpsOf(item.payload) ?? [];
          const mine = new Set(entries.filter((entry) => entry.itemId === itemId).map((entry) => entry.opIndex));
          const gone = ops.filter((_, i) => mine.has(i));
          if (gone.length === 0) continue;
          forgetReopened(item.id);
          addConsumedOps(item.id, gone);
          dropped = true;
          const left = ops.filter((_, i) => !mine.has(i));
          if (left.length === 0) {
            recordResolveIntent(item.id, 'discarded');
            try {
              await resolveWhereItLives(ctx, item.id, 'discarded');
            } catch (error) {
              console.warn('[inbox] remote inbox write failed on discard; reconciles on next sync', error);
            }
            dropFromList(ctx, item.id);
          } else {
            const payload = { ...(item.payload as ChangesetEnvelope), ops: left as ChangesetEnvelope['ops'] };
            rewriteInList(ctx, item.id, payload);
            try {
              await rewriteWhereItLives(ctx, item.id, payload, item.originalPayload ?? item.payload);
            } catch (error) {
              console.warn('[inbox] remote inbox write failed on discard; reconciles on next sync', error);
            }
          }
          set((s) => (s.pendingChangeset?.item.id === item.id ? { pendingChangeset: null } : {}));
        }
      } catch (error) {
        console.warn('[changeset] discard failed for one envelope', error);
        return failed('discardFault');
      }
      return result(dropped ? 'applied' : 'nothing');
    },

    keepChangesInInbox(pageId) {
      const ids = [...new Set(waitingOps(pageId).map((entry) => entry.itemId))];
      if (ids.length === 0) return;
      keepInInbox(pageId, ids);
      const kept = keptInInboxFor(pageId);
      set((s) => ({ keptInInbox: { ...s.keptInInbox, [pageId]: kept } }));
    },

    async reopenInboxItem(entry) {
      const items = entry.items?.length ? entry.items : entry.item ? [entry.item] : [];
      if (items.length === 0) return null;
      const createdAt = ctx.nowIso();
      const messages: InboxItem[] = items.map((item) => ({
        id: item.id,
        source: item.source,
        payload: item.payload as InboxItem['payload'],
        createdAt,
        handledBefore: true,
      }));
      let firstError: unknown = null;
      for (const message of messages) {
        forgetConsumedOps(message.id);
        forgetResolveIntent(message.id);
        rememberReopened(message);
        set((s) => {
          const at = s.inboxItems.findIndex((x) => x.id === message.id);
          if (at < 0) return { inboxItems: [message, ...s.inboxItems] };
          const inboxItems = [...s.inboxItems];
          inboxItems[at] = { ...inboxItems[at], payload: message.payload, handledBefore: true };
          return { inboxItems };
        });
        try {
          await reopenWhereItLives(ctx, message.id);
        } catch (error) {
          console.warn('[inbox] reopenInboxItem remote flip failed; ledger retries on next pull', error);
          firstError ??= error;
        }
        try {
          await rewriteWhereItLives(ctx, message.id, message.payload);
        } catch (error) {
          console.warn('[inbox] reopenInboxItem payload restore failed; reconciles on next sync', error);
        }
      }
      get().beginInboxReview(messages[0].id);
      if (firstError !== null) throw firstError;
      return messages[0];
    },
  };
}
