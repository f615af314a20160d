// Actions on single pages: viewing, editing, renaming, locking, flags,
// rewriting by proposals, creating, merging two pages, and the New and
// Updated flags set by imports.

import { newPageId } from '../../model/ids';
import { adoptQuizzes, adoptReviewEntries, matchKey } from '../../model/ingestMatch';
import { ageDecayAnchor, NEW_PAGE_MEMORY } from '../../model/memory';
import { highestOrder, ORDER_STEP } from '../../model/order';
import { normalizeMathDelimiters, unescapeFences } from '../../model/sections';
import type { Provenance, WikiNode } from '../../model/types';
import { nodeKey, quizzesKey, reviewKey, tombstoneKey, type StoreContext } from './context';
import { captureBeforeEdit, livePage, quizzesOf, rebuildEdges, replacePage, reviewEntriesOf, unique, without } from './helpers';
import { NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY, writeFlagList } from './nodeFlags';
import { clampChapterPath } from '../../model/chapterPath';
import { BodyNotLoadedError, isBodyUnloaded } from '../bodyMark';

export interface NewPageFields {
  title: string;
  categoryPath?: string;
  summary?: string;
  bodyMd?: string;
  tags?: string[];
  links?: string[];
}

export interface MergeRequest {
  survivorId: string;
  absorbedId: string;
  newBody: string;
  newTitle?: string;
  newCategory?: string;
}

export interface ProtectionOptions {
  /** Lets a proposal rewrite a page the user edited (but never a locked one). */
  allowUserEdited?: boolean;
}

export interface PageSlice {
  markViewed: (id: string, time?: string) => void;
  /** The change is in memory when it returns; the promise ends with the version capture. */
  updateBody: (id: string, body: string, summary?: string) => Promise<void>;
  healNodeMarkdown: (id: string) => void;
  renameNode: (id: string, title: string) => Promise<void>;
  toggleLock: (id: string) => void;
  dismissFlag: (id: string) => void;
  rewriteNodeBody: (id: string, body: string, options?: ProtectionOptions) => Promise<void>;
  createNode: (fields: NewPageFields) => Promise<WikiNode>;
  mergeNodes: (request: MergeRequest, options?: ProtectionOptions) => Promise<void>;
  clearNewNode: (id: string) => void;
}

/** A user's edit marks the page as theirs; a locked page stays locked. */
export function editedProvenance(page: Pick<WikiNode, 'locked'>): Provenance {
  return page.locked ? 'user_locked' : 'user_edited';
}

/** The protection rule of proposals: locked, or (unless allowed) edited by the user. */
export function protectionError(action: string, page: WikiNode, options: ProtectionOptions = {}): Error | null {
  if (options.allowUserEdited) return page.locked ? new Error(`${action}: node is protected (locked)`) : null;
  return page.locked || page.provenance === 'user_edited' ? new Error(`${action}: node is protected (locked / user_edited)`) : null;
}

/** Earlier titles kept as aliases: no empty keys, none equal to the title's, no repeats. */
export function renamedAliases(oldTitle: string, aliases: readonly string[], newTitle: string): string[] {
  const newKey = matchKey(newTitle);
  const list = [...aliases];
  if (oldTitle.trim() !== '' && matchKey(oldTitle) !== newKey) list.push(oldTitle);
  const seen = new Set<string>();
  return list.filter((alias) => {
    const key = matchKey(alias);
    if (key === '' || key === newKey || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const cleanList = (items: readonly string[] | undefined): string[] =>
  (items ?? []).map((item) => (typeof item === 'string' ? item.trim() : '')).filter((item) => item !== '');

export function createPageSlice(ctx: StoreContext): PageSlice {
  const { get, set } = ctx;

  /** Replaces a live page, rebuilds the edges and saves it. */
  function changePage(id: string, change: (page: WikiNode) => WikiNode): void {
    let saved: WikiNode | undefined;
    set((state) => {
      const page = livePage(state, id);
      if (!page) return {};
      saved = change(page);
      const nodes = replacePage(state.nodes, saved);
      return { nodes, edges: rebuildEdges(nodes, state.activeTreeId, state.edges) };
    });
    if (saved) {
      const page = saved;
      const repo = ctx.repo();
      ctx.save('upsertNode', nodeKey(id), () => repo.upsertNode(page));
    }
  }

  return {
    markViewed(id, time = ctx.nowIso()) {
      ctx.guard('markViewed');
      get().updateNodeAndSave(id, (page) => ({
        ...page,
        viewCount: (Number.isFinite(page.viewCount) ? page.viewCount : 0) + 1,
        lastViewedAt: page.lastViewedAt && page.lastViewedAt > time ? page.lastViewedAt : time,
        firstViewedAt: page.firstViewedAt || time,
      }));
    },

    async updateBody(id, body, summary) {
      ctx.guard('updateBody');
      const page = livePage(get(), id);
      if (!page) return;
      const bodyChanged = body !== page.bodyMd;
      const summaryChanged = summary !== undefined && summary !== page.summary;
      if (!bodyChanged && !summaryChanged) return;
      if (isBodyUnloaded(page) && body !== '') {
        console.error(`[bodies] refused a body change to ${id}: its body was not loaded first`);
        return;
      }
      const capture = captureBeforeEdit(ctx, id);
      const updatedAt = ctx.nowIso();
      get().updateNodeAndSave(id, (p) => ({
        ...p,
        bodyMd: body,
        ...(summary !== undefined ? { summary } : {}),
        provenance: editedProvenance(p),
        updatedAt,
      }));
      await capture;
    },

    healNodeMarkdown(id) {
      ctx.guard('healNodeMarkdown');
      const page = livePage(get(), id);
      if (!page || page.locked || isBodyUnloaded(page)) return;
      const healed = unescapeFences(normalizeMathDelimiters(page.bodyMd));
      if (healed === page.bodyMd) return;
      get().updateNodeAndSave(id, (p) => ({ ...p, bodyMd: healed }));
    },

    async renameNode(id, title) {
      ctx.guard('renameNode');
      const next = String(title ?? '').trim();
      const page = livePage(get(), id);
      if (next === '' || !page || next === (page.title ?? '').trim()) return;
      const capture = captureBeforeEdit(ctx, id);
      const updatedAt = ctx.nowIso();
      changePage(id, (p) => ({
        ...p,
        title: next,
        aliases: renamedAliases(p.title ?? '', p.aliases ?? [], next),
        provenance: editedProvenance(p),
        updatedAt,
      }));
      await capture;
    },

    toggleLock(id) {
      ctx.guard('toggleLock');
      const updatedAt = ctx.nowIso();
      get().updateNodeAndSave(id, (p) => ({
        ...p,
        locked: !p.locked,
        provenance: p.locked ? 'user_edited' : 'user_locked',
        updatedAt,
      }));
    },

    dismissFlag(id) {
      ctx.guard('dismissFlag');
      const page = livePage(get(), id);
      if (!page || page.flag === 'none') return;
      const updatedAt = ctx.nowIso();
      get().updateNodeAndSave(id, (p) => ({ ...p, flag: 'none', updatedAt }));
    },

    async rewriteNodeBody(id, body, options = {}) {
      ctx.guard('rewriteNodeBody');
      await get().ensureBodies([id]);
      const page = livePage(get(), id);
      if (!page) throw new Error(`rewriteNodeBody: node not found (${id})`);
      const refused = protectionError('rewriteNodeBody', page, options);
      if (refused) throw refused;
      const now = ctx.now();
      const updatedAt = new Date(now).toISOString();
      const applied = get().updateNodeAndSave(id, (p) => ({
        ...p,
        bodyMd: body,
        flag: 'none',
        updatedAt,
        lastReviewedAt: ageDecayAnchor(p, now),
      }));
      // A page whose body could not be read is not rewritten blind; the caller must not take it as applied.
      if (!applied) throw new BodyNotLoadedError(id);
    },

    async createNode(fields) {
      ctx.guard('createNode');
      const title = String(fields.title ?? '').trim();
      if (title === '') throw new Error('createNode: a page needs a title');
      const state = get();
      const categoryPath = clampChapterPath(String(fields.categoryPath ?? ''));
      const chapterPages = state.nodes.filter((p) => p.treeId === state.activeTreeId && p.categoryPath === categoryPath);
      const now = ctx.nowIso();
      const page: WikiNode = {
        id: newPageId([...state.nodes, ...state.trashedNodes]),
        title,
        categoryPath,
        summary: String(fields.summary ?? '').trim(),
        tags: cleanList(fields.tags),
        links: cleanList(fields.links),
        aliases: [],
        sourceIds: [],
        treeId: state.activeTreeId,
        provenance: 'user_edited',
        locked: false,
        flag: 'none',
        ...NEW_PAGE_MEMORY,
        lastVerifiedAt: null,
        prevBodyMd: null,
        sortOrder: highestOrder(chapterPages) + ORDER_STEP,
        createdAt: now,
        updatedAt: now,
        bodyMd: String(fields.bodyMd ?? '').trim(),
      };
      set((s) => {
        const nodes = [...s.nodes, page];
        return { nodes, edges: rebuildEdges(nodes, s.activeTreeId, s.edges) };
      });
      const repo = ctx.repo();
      await ctx.persist('upsertNode', nodeKey(page.id), () => repo.upsertNode(page));
      await get().retireCoveredEmptyCategories(categoryPath);
      return page;
    },

    async mergeNodes(request, options = {}) {
      ctx.guard('mergeNodes');
      const { survivorId, absorbedId } = request;
      if (survivorId === absorbedId) throw new Error(`mergeNodes: a page cannot absorb itself (${survivorId})`);
      await get().ensureBodies([survivorId, absorbedId]);
      await get().recordsBeforeRewrite([survivorId, absorbedId]);
      let state = get();
      const survivor = livePage(state, survivorId);
      const absorbed = livePage(state, absorbedId);
      if (!survivor || !absorbed) throw new Error(`mergeNodes: node not found (${survivorId} / ${absorbedId})`);
      const refused = protectionError('mergeNodes', survivor, options) ?? protectionError('mergeNodes', absorbed, options);
      if (refused) throw refused;

      await get().__recordNodeVersion(survivorId);

      state = get();
      const currentSurvivor = livePage(state, survivorId);
      if (!currentSurvivor || !livePage(state, absorbedId)) throw new Error(`mergeNodes: node not found (${survivorId} / ${absorbedId})`);
      const { quizzes: merged, idMap } = adoptQuizzes(survivorId, quizzesOf(state.quizzes, survivorId), quizzesOf(state.quizzes, absorbedId));
      const moved = adoptReviewEntries(reviewEntriesOf(state.reviewLog, absorbedId), survivorId, idMap);
      const now = ctx.now();
      const nowIso = new Date(now).toISOString();
      const absorbedPage = livePage(state, absorbedId)!;
      const next: WikiNode = {
        ...currentSurvivor,
        bodyMd: request.newBody,
        title: request.newTitle?.trim() || currentSurvivor.title,
        categoryPath: typeof request.newCategory === 'string' ? request.newCategory : currentSurvivor.categoryPath,
        sourceIds: unique([...(currentSurvivor.sourceIds ?? []), ...(absorbedPage.sourceIds ?? [])]),
        links: unique([...(currentSurvivor.links ?? []), ...(absorbedPage.links ?? [])]),
        flag: 'none',
        provenance: 'llm_unverified',
        updatedAt: nowIso,
        lastReviewedAt: ageDecayAnchor(currentSurvivor, now),
      };

      set((s) => {
        const nodes = replacePage(without(s.nodes, (p) => p.id === absorbedId), next);
        return {
          nodes,
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
          quizzes: [...s.quizzes.filter((q) => q.nodeId !== survivorId && q.nodeId !== absorbedId), ...merged],
          reviewLog: [...s.reviewLog.filter((e) => e.nodeId !== absorbedId), ...moved],
          translations: without(s.translations, (t) => t.nodeId === absorbedId),
          annotations: without(s.annotations, (a) => a.nodeId === absorbedId),
          mergeRedirects: { ...s.mergeRedirects, [absorbedId]: survivorId },
        };
      });

      const repo = ctx.repo();
      await ctx.persist('replaceNodeQuizzes', quizzesKey(survivorId), () => repo.replaceNodeQuizzes(survivorId, merged));
      for (const entry of moved) await ctx.persist('appendReviewLog', reviewKey(survivorId), () => repo.appendReviewLog(entry), 'replay');
      await ctx.persist('upsertNode', nodeKey(survivorId), () => repo.upsertNode(next));
      await ctx.persist('deleteNode', nodeKey(absorbedId), () => repo.deleteNode(absorbedId), 'replay');
      const tombstone = { id: absorbedId, kind: 'node' as const, deletedAt: ctx.nowIso() };
      await ctx.persist('putTombstone', tombstoneKey('node', absorbedId), () => repo.putTombstone(tombstone), 'replay');
    },

    clearNewNode(id) {
      const state = get();
      const inNew = state.newNodeIds.includes(id);
      const inUpdated = state.updatedNodeIds.includes(id);
      if (!inNew && !inUpdated) return;
      const newNodeIds = inNew ? state.newNodeIds.filter((x) => x !== id) : state.newNodeIds;
      const updatedNodeIds = inUpdated ? state.updatedNodeIds.filter((x) => x !== id) : state.updatedNodeIds;
      set({ newNodeIds, updatedNodeIds });
      if (inNew) writeFlagList(NEW_NODE_FLAGS_KEY, newNodeIds);
      if (inUpdated) writeFlagList(UPDATED_NODE_FLAGS_KEY, updatedNodeIds);
    },
  };
}
