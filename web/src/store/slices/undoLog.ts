// The undo log of handled inbox messages: one stored entry per accepted or
// discarded message with the inverse operations of what it applied, listed
// per volume, and undone newest first while its pages still match.

import { envelopeType } from '../../model/change';
import type { ActionLogEntry, AppliedSnapshot, InverseOp, Quiz, ReviewLogEntry, WikiNode } from '../../model/types';
import { actionLogKey, nodeKey, quizzesKey, reviewKey, tombstoneKey, type StoreContext } from './context';
import { anyPage, livePage, rebuildEdges, replacePage, unique, upsertById, without } from './helpers';
import { isPlainObject, sameJson } from '../../model/values';

/** Handled messages offered for undo. */
export const PROCESSED_MESSAGES = 20;

export interface ProcessedMessage {
  id: string;
  title: string;
  source: string;
  kind: ActionLogEntry['kind'];
  undoable: boolean;
}

export interface UndoLogSlice {
  hasUndo: boolean;
  processedMessages: ProcessedMessage[];

  refreshUndo: () => Promise<void>;
  undoLastMessage: (entryId?: string) => Promise<{ reopenedItemId: string } | null>;
  undoLastAction: () => Promise<{ reopenedItemId: string } | null>;
  forgetMessage: (entryId: string) => Promise<void>;
  forgetAllMessages: () => Promise<void>;
  /** Undoes an accepted entry's changes, newest first. */
  applyInverses: (entry: ActionLogEntry) => Promise<void>;
  /** The page as an entry records it right after applying; empty values for a page that is gone. */
  appliedSnapshot: (id: string) => AppliedSnapshot;
}

type Loose = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function snapshotOf(id: string, page: WikiNode | undefined): AppliedSnapshot {
  return {
    nodeId: id,
    body: page?.bodyMd ?? '',
    title: page?.title ?? '',
    categoryPath: page?.categoryPath ?? '',
    summary: page?.summary ?? '',
    tags: [...(page?.tags ?? [])],
    links: [...(page?.links ?? [])],
  };
}

/** A discard is always undoable; an accept while every applied page still shows what it left. */
export function isUndoable(entry: ActionLogEntry, find: (id: string) => WikiNode | undefined): boolean {
  if (entry.kind === 'discard') return true;
  for (const snap of entry.applied ?? []) {
    const now = snapshotOf(snap.nodeId, find(snap.nodeId));
    if (now.body !== snap.body || now.title !== snap.title || now.categoryPath !== snap.categoryPath) return false;
    if (snap.summary !== undefined && now.summary !== snap.summary) return false;
    if (snap.tags !== undefined && !sameJson(now.tags, snap.tags)) return false;
    if (snap.links !== undefined && !sameJson(now.links, snap.links)) return false;
  }
  return true;
}

function payloadTitle(payload: unknown): string {
  if (!isPlainObject(payload)) return '';
  const type = envelopeType(payload);
  if (type === 'ingest') {
    const first = Array.isArray(payload.nodes) ? payload.nodes[0] : undefined;
    return isPlainObject(first) ? text(first.title).trim() : '';
  }
  if (type === 'translation' || type === 'import') return text(payload.title).trim();
  if (type === 'changeset') {
    const intent = text(payload.intent).trim();
    if (intent) return intent;
    const op = Array.isArray(payload.ops) && isPlainObject(payload.ops[0]) ? (payload.ops[0] as Loose) : null;
    if (!op) return '';
    for (const key of ['target', 'into', 'from', 'node']) {
      const named = op[key];
      if (isPlainObject(named) && text(named.title).trim()) return text(named.title).trim();
    }
  }
  return '';
}

export function entryTitle(entry: ActionLogEntry, find: (id: string) => WikiNode | undefined): string {
  const ids = [...(entry.applied ?? []).map((snap) => snap.nodeId), ...(entry.inverses ?? []).map((inv) => inv.targetId)];
  for (const id of ids) {
    const page = find(id);
    if (page) return page.title;
  }
  return payloadTitle(entry.item?.payload);
}

interface MergeBefore {
  absorbedId: string;
  absorbedNode: WikiNode;
  survivorId: string;
  survivorBefore: Partial<WikiNode>;
  survivorQuizzes: Quiz[];
  absorbedQuizzes: Quiz[];
  reviewLogBoth: ReviewLogEntry[];
}

const SURVIVOR_FIELDS = ['bodyMd', 'title', 'categoryPath', 'links', 'sourceIds', 'flag', 'provenance', 'lastReviewedAt', 'aliases'] as const;

function pick<T extends object>(before: unknown, keys: readonly string[]): Partial<T> {
  const out: Loose = {};
  if (!isPlainObject(before)) return out as Partial<T>;
  for (const key of keys) if (Object.hasOwn(before, key) && before[key] !== undefined) out[key] = before[key];
  return out as Partial<T>;
}

export function createUndoLogSlice(ctx: StoreContext): UndoLogSlice {
  const { get, set } = ctx;
  const find = (id: string) => anyPage(get(), id);

  /** Loads the bodies of the pages the entries' snapshots name, so that the match test sees them. */
  async function loadSnapshotBodies(entries: ActionLogEntry[]): Promise<void> {
    const ids = unique(entries.flatMap((entry) => (entry.applied ?? []).map((snap) => snap.nodeId)));
    try {
      await get().ensureBodies(ids);
    } catch {
      // A page that cannot be read counts as changed.
    }
  }

  async function savePage(id: string, change: (page: WikiNode) => WikiNode, edges: boolean): Promise<void> {
    let saved: WikiNode | undefined;
    set((state) => {
      const page = livePage(state, id);
      if (!page) return {};
      saved = change(page);
      const nodes = replacePage(state.nodes, saved);
      return edges ? { nodes, edges: rebuildEdges(nodes, state.activeTreeId, state.edges) } : { nodes };
    });
    if (!saved) return;
    const page = saved;
    const repo = ctx.repo();
    await ctx.persist('upsertNode', nodeKey(id), () => repo.upsertNode(page));
  }

  async function undoOne(inverse: InverseOp): Promise<void> {
    const repo = ctx.repo();
    const id = inverse.targetId;
    const before = inverse.before;
    switch (inverse.kind) {
      case 'move': {
        const b = pick<WikiNode>(before, ['categoryPath', 'sortOrder']);
        get().moveNode(id, b.categoryPath ?? '', { kind: 'end' });
        if (typeof b.sortOrder === 'number') {
          const updatedAt = ctx.nowIso();
          await savePage(id, (p) => ({ ...p, sortOrder: b.sortOrder, updatedAt }), false);
        }
        return;
      }
      case 'update_page': {
        // Entries written before the sources were recorded leave them as they are.
        const b = pick<WikiNode>(before, ['bodyMd', 'summary', 'tags', 'links', 'flag', 'sourceIds']);
        const updatedAt = ctx.nowIso();
        await savePage(id, (p) => ({ ...p, ...b, updatedAt }), true);
        return;
      }
      case 'edit_quizzes': {
        const former = (Array.isArray(before) ? before : []) as Quiz[];
        set((state) => ({ quizzes: [...state.quizzes.filter((q) => q.nodeId !== id), ...former] }));
        await ctx.persist('replaceNodeQuizzes', quizzesKey(id), () => repo.replaceNodeQuizzes(id, former));
        const updatedAt = ctx.nowIso();
        await savePage(id, (p) => ({ ...p, updatedAt }), false);
        return;
      }
      case 'delete':
        await get().restoreNode(id);
        return;
      case 'rename': {
        const b = pick<WikiNode>(before, ['title', 'aliases', 'categoryPath', 'sortOrder']);
        const updatedAt = ctx.nowIso();
        await savePage(id, (p) => ({ ...p, ...b, updatedAt }), true);
        return;
      }
      case 'add_page': {
        set((state) => {
          const nodes = without(state.nodes, (p) => p.id === id);
          return {
            nodes,
            trashedNodes: without(state.trashedNodes, (p) => p.id === id),
            edges: rebuildEdges(nodes, state.activeTreeId, state.edges),
            quizzes: without(state.quizzes, (q) => q.nodeId === id),
            reviewLog: without(state.reviewLog, (e) => e.nodeId === id),
            translations: without(state.translations, (t) => t.nodeId === id),
            annotations: without(state.annotations, (a) => a.nodeId === id),
          };
        });
        await ctx.persist('deleteNode', nodeKey(id), () => repo.deleteNode(id), 'replay');
        const tombstone = { id, kind: 'node' as const, deletedAt: ctx.nowIso() };
        await ctx.persist('putTombstone', tombstoneKey('node', id), () => repo.putTombstone(tombstone), 'replay');
        return;
      }
      case 'merge': {
        const b = (isPlainObject(before) ? before : {}) as unknown as MergeBefore;
        const absorbedId = b.absorbedId;
        const survivorId = b.survivorId || id;
        if (!absorbedId || !isPlainObject(b.absorbedNode)) throw new Error(`applyInverses: the merge into ${survivorId} lacks the absorbed page`);
        const absorbed = b.absorbedNode;
        const survivorBefore = pick<WikiNode>(b.survivorBefore, SURVIVOR_FIELDS);
        const survivorQuizzes = Array.isArray(b.survivorQuizzes) ? b.survivorQuizzes : [];
        const absorbedQuizzes = Array.isArray(b.absorbedQuizzes) ? b.absorbedQuizzes : [];
        const entries = Array.isArray(b.reviewLogBoth) ? b.reviewLogBoth : [];

        set((state) => ({ nodes: upsertById(state.nodes, absorbed) }));
        await ctx.persist('upsertNode', nodeKey(absorbedId), () => repo.upsertNode(absorbed));
        const updatedAt = ctx.nowIso();
        await savePage(survivorId, (p) => ({ ...p, ...survivorBefore, updatedAt }), false);
        const both = new Set([survivorId, absorbedId]);
        set((state) => {
          const redirects = { ...state.mergeRedirects };
          delete redirects[absorbedId];
          return {
            quizzes: [...state.quizzes.filter((q) => !both.has(q.nodeId)), ...survivorQuizzes, ...absorbedQuizzes],
            reviewLog: [...state.reviewLog.filter((e) => !both.has(e.nodeId)), ...entries],
            mergeRedirects: redirects,
            edges: rebuildEdges(state.nodes, state.activeTreeId, state.edges),
          };
        });
        await ctx.persist('replaceNodeQuizzes', quizzesKey(survivorId), () => repo.replaceNodeQuizzes(survivorId, survivorQuizzes));
        await ctx.persist('replaceNodeQuizzes', quizzesKey(absorbedId), () => repo.replaceNodeQuizzes(absorbedId, absorbedQuizzes));
        for (const pageId of both) {
          await ctx.persist('deleteReviewLogForNode', reviewKey(pageId), () => repo.deleteReviewLogForNode(pageId), 'replay');
        }
        for (const entry of entries) {
          await ctx.persist('appendReviewLog', reviewKey(entry.nodeId), () => repo.appendReviewLog(entry), 'replay');
        }
        return;
      }
      default:
        throw new Error(`applyInverses: unknown inverse "${String((inverse as { kind?: unknown }).kind)}"`);
    }
  }

  const slice: UndoLogSlice = {
    hasUndo: false,
    processedMessages: [],

    async refreshUndo() {
      let entries: ActionLogEntry[];
      try {
        entries = await ctx.repo().listActionLog(get().activeTreeId);
      } catch {
        set({ processedMessages: [], hasUndo: false });
        return;
      }
      const shown = entries.filter((entry) => entry.item).slice(0, PROCESSED_MESSAGES);
      await loadSnapshotBodies(shown);
      const processedMessages = shown.map((entry) => ({
        id: entry.id,
        title: entryTitle(entry, find),
        source: entry.item?.source ?? '',
        kind: entry.kind,
        undoable: isUndoable(entry, find),
      }));
      set({ processedMessages, hasUndo: processedMessages.some((message) => message.undoable) });
    },

    async undoLastMessage(entryId) {
      ctx.guard('undoLastMessage');
      const entries = await ctx.repo().listActionLog(get().activeTreeId);
      await loadSnapshotBodies(entryId ? entries.filter((entry) => entry.id === entryId) : entries);
      // Without an id: the newest undoable entry, a manual paste (no item) included.
      const entry = entryId ? entries.find((e) => e.id === entryId) : entries.find((e) => isUndoable(e, find));
      if (!entry || !isUndoable(entry, find)) return null;
      if (entry.kind === 'accept') await get().applyInverses(entry);
      let reopened: { id: string } | null = null;
      try {
        reopened = await get().reopenInboxItem(entry);
        const repo = ctx.repo();
        await ctx.persist('deleteActionLog', actionLogKey(entry.id), () => repo.deleteActionLog(entry.id), 'replay');
      } catch (error) {
        console.warn('[inbox] undo reopen not fully confirmed; keeping the record for retry', error);
      }
      await get().refreshUndo();
      return { reopenedItemId: reopened?.id ?? entry.item?.id ?? entry.items?.[0]?.id ?? '' };
    },

    undoLastAction: () => get().undoLastMessage(),

    async forgetMessage(entryId) {
      try {
        await ctx.repo().deleteActionLog(entryId);
      } catch (error) {
        console.warn('[inbox] could not delete the history record', error);
      }
      await get().refreshUndo();
    },

    async forgetAllMessages() {
      try {
        const repo = ctx.repo();
        const entries = await repo.listActionLog(get().activeTreeId);
        for (const entry of entries) if (entry.item) await repo.deleteActionLog(entry.id);
      } catch (error) {
        console.warn('[inbox] could not clear the history', error);
      }
      await get().refreshUndo();
    },

    async applyInverses(entry) {
      ctx.guard('applyInverses');
      const inverses = entry.inverses ?? [];
      const targets = unique(
        inverses.flatMap((inverse) => {
          const survivor = inverse.kind === 'merge' && isPlainObject(inverse.before) ? text(inverse.before.survivorId) : '';
          return survivor ? [inverse.targetId, survivor] : [inverse.targetId];
        }),
      );
      await get().ensureBodies(targets);
      await get().recordsBeforeRewrite(targets);
      for (const inverse of [...inverses].reverse()) await undoOne(inverse);
    },

    appliedSnapshot: (id) => snapshotOf(id, find(id)),
  };
  return slice;
}
