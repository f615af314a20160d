// Page order and chapters as far as the record actions and their undo need
// them: placing a page in a chapter, and retiring empty chapters that a new
// page now fills. The other chapter actions belong to the contents screens.

import { compareByOrder, orderForPlacement, type Placement } from '../../model/order';
import type { WikiNode } from '../../model/types';
import { nodeKey, treeKey, type StoreContext } from './context';
import { livePage, rebuildEdges } from './helpers';
import { clampChapterPath } from '../../model/chapterPath';

export type ChapterPosition =
  | { kind: 'start' }
  | { kind: 'end' }
  | { kind: 'before'; beforeId: string }
  | { kind: 'after'; afterId: string };

export interface ChapterSlice {
  /** Places a live page in a chapter of its volume; synchronous, saving every page it changed. */
  moveNode: (id: string, chapterPath: string, position: ChapterPosition) => void;
  moveNodeToCategory: (id: string, chapterPath: string) => void;
  retireCoveredEmptyCategories: (chapterPath: string) => Promise<void>;
}

function placement(position: ChapterPosition): Placement {
  switch (position?.kind) {
    case 'start':
      return 'start';
    case 'before':
      return { before: position.beforeId };
    case 'after':
      return { after: position.afterId };
    default:
      return 'end';
  }
}

export function createChapterSlice(ctx: StoreContext): ChapterSlice {
  const { get, set } = ctx;

  return {
    moveNode(id, chapterPath, position) {
      ctx.guard('moveNode');
      const page = livePage(get(), id);
      if (!page) return;
      const chapter = clampChapterPath(String(chapterPath ?? ''));
      const siblings = get()
        .nodes.filter((p) => p.id !== id && p.treeId === page.treeId && p.categoryPath === chapter)
        .sort(compareByOrder);
      const placed = orderForPlacement(siblings, id, placement(position));
      const updatedAt = ctx.nowIso();
      const changed = new Map<string, WikiNode>();
      changed.set(id, { ...page, categoryPath: chapter, sortOrder: placed.order, updatedAt });
      for (const { id: siblingId, sortOrder } of placed.renormalized ?? []) {
        if (siblingId === id) continue;
        const sibling = siblings.find((p) => p.id === siblingId);
        if (sibling && sibling.sortOrder !== sortOrder) changed.set(siblingId, { ...sibling, sortOrder, updatedAt });
      }
      set((state) => {
        const nodes = state.nodes.map((p) => changed.get(p.id) ?? p);
        return { nodes, edges: rebuildEdges(nodes, state.activeTreeId, state.edges) };
      });
      const repo = ctx.repo();
      for (const next of changed.values()) ctx.save('upsertNode', nodeKey(next.id), () => repo.upsertNode(next));
    },

    moveNodeToCategory(id, chapterPath) {
      const page = livePage(get(), id);
      const chapter = clampChapterPath(String(chapterPath ?? ''));
      if (!page || page.categoryPath === chapter) return;
      get().moveNode(id, chapter, { kind: 'end' });
    },

    async retireCoveredEmptyCategories(chapterPath) {
      const path = String(chapterPath ?? '').trim();
      if (path === '') return;
      const state = get();
      const volume = state.trees.find((tree) => tree.id === state.activeTreeId);
      const empty = volume?.emptyCategories ?? [];
      const left = empty.filter((chapter) => chapter !== path && !path.startsWith(`${chapter}/`));
      if (!volume || left.length === empty.length) return;
      const next = { ...volume, emptyCategories: left };
      set((s) => ({ trees: s.trees.map((tree) => (tree.id === next.id ? next : tree)) }));
      const repo = ctx.repo();
      await ctx.persist('upsertTree', treeKey(next.id), () => repo.upsertTree(next));
    },
  };
}
