// The trash: pages move there and back without a tombstone, and leave it for
// good by hand or 30 days after they were put there.

import { answeredDaysFor } from '../../model/answeredDays';
import type { WikiNode } from '../../model/types';
import { nodeKey, tombstoneKey, treeKey, type StoreContext } from './context';
import { isTrashed, livePage, rebuildEdges, reviewLogInMemory, trashedPage, without } from './helpers';
import { NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY, writeFlagList } from './nodeFlags';
import { PageNotInTrashError } from './errors';
import { sameJson } from '../../model/values';

/** Pages stay in the trash this long before they are purged. */
export const TRASH_RETENTION_MS = 30 * 24 * 60 * 60 * 1000;

export interface TrashSlice {
  deleteNode: (id: string) => Promise<void>;
  restoreNode: (id: string) => Promise<void>;
  /** Deletes a page that is in the trash for good; refuses a live page. */
  purgeNode: (id: string) => Promise<void>;
  purgeExpiredTrash: () => Promise<void>;
}

export function createTrashSlice(ctx: StoreContext): TrashSlice {
  const { get, set } = ctx;

  /** Recounts a shelved volume's answered days when its answers are in memory, and saves the volume. */
  function refreshAnsweredDays(volumeId: string): void {
    const state = get();
    const volume = state.trees.find((tree) => tree.id === volumeId);
    if (!volume || volume.status !== 'archived' || !reviewLogInMemory(state, volumeId)) return;
    const live = new Set(state.nodes.filter((page) => page.treeId === volumeId).map((page) => page.id));
    const answeredDays = answeredDaysFor(state.reviewLog.filter((entry) => live.has(entry.nodeId)));
    if (sameJson(volume.answeredDays ?? null, answeredDays)) return;
    const next = { ...volume, answeredDays };
    set((s) => ({ trees: s.trees.map((tree) => (tree.id === volumeId ? next : tree)) }));
    const repo = ctx.repo();
    ctx.save('upsertTree', treeKey(volumeId), () => repo.upsertTree(next));
  }

  return {
    async deleteNode(id) {
      ctx.guard('deleteNode');
      const page = livePage(get(), id);
      if (!page) return;
      await get().ensureVolumeRecords(page.treeId);
      const current = livePage(get(), id);
      if (!current) return;
      const now = ctx.nowIso();
      const trashed: WikiNode = { ...current, deletedAt: now, updatedAt: now };
      set((s) => {
        const nodes = without(s.nodes, (p) => p.id === id);
        return {
          nodes,
          trashedNodes: [...without(s.trashedNodes, (p) => p.id === id), trashed],
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
        };
      });
      refreshAnsweredDays(trashed.treeId);
      const repo = ctx.repo();
      await ctx.persist('upsertNode', nodeKey(id), () => repo.upsertNode(trashed));
    },

    async restoreNode(id) {
      ctx.guard('restoreNode');
      const page = trashedPage(get(), id);
      if (!page) return;
      await get().ensureBodies([id]);
      await get().ensureVolumeRecords(page.treeId);
      const current = trashedPage(get(), id);
      if (!current) return;
      const { deletedAt: _gone, ...rest } = current;
      const restored: WikiNode = { ...rest, updatedAt: ctx.nowIso() };
      set((s) => {
        const nodes = [...without(s.nodes, (p) => p.id === id), restored];
        const newNodeIds = without(s.newNodeIds, (x) => x === id);
        const updatedNodeIds = without(s.updatedNodeIds, (x) => x === id);
        return {
          nodes,
          trashedNodes: without(s.trashedNodes, (p) => p.id === id),
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
          newNodeIds,
          updatedNodeIds,
        };
      });
      const flags = get();
      writeFlagList(NEW_NODE_FLAGS_KEY, flags.newNodeIds);
      writeFlagList(UPDATED_NODE_FLAGS_KEY, flags.updatedNodeIds);
      refreshAnsweredDays(restored.treeId);
      const repo = ctx.repo();
      await ctx.persist('upsertNode', nodeKey(id), () => repo.upsertNode(restored));
    },

    async purgeNode(id) {
      ctx.guard('purgeNode');
      if (livePage(get(), id)) throw new PageNotInTrashError(id);
      const repo = ctx.repo();
      if (!trashedPage(get(), id) && repo.loadRowsById) {
        // Not in memory: the stored row decides, so that a page live in another window is never purged.
        const { nodes } = await repo.loadRowsById({ nodes: [id] });
        const row = nodes.find((page) => page.id === id);
        if (row && !isTrashed(row)) throw new PageNotInTrashError(id);
      }
      if (livePage(get(), id)) throw new PageNotInTrashError(id);
      set((s) => ({
        trashedNodes: without(s.trashedNodes, (p) => p.id === id),
        reviewLog: without(s.reviewLog, (e) => e.nodeId === id),
        quizzes: without(s.quizzes, (q) => q.nodeId === id),
        translations: without(s.translations, (t) => t.nodeId === id),
        annotations: without(s.annotations, (a) => a.nodeId === id),
      }));
      await ctx.persist('deleteNode', nodeKey(id), () => repo.deleteNode(id), 'replay');
      const tombstone = { id, kind: 'node' as const, deletedAt: ctx.nowIso() };
      await ctx.persist('putTombstone', tombstoneKey('node', id), () => repo.putTombstone(tombstone), 'replay');
    },

    async purgeExpiredTrash() {
      ctx.guard('purgeExpiredTrash');
      const cutoff = ctx.now() - TRASH_RETENTION_MS;
      const expired = get().trashedNodes.filter((page) => {
        const at = Date.parse(String(page.deletedAt));
        return Number.isFinite(at) && at < cutoff;
      });
      let firstError: unknown = null;
      for (const page of expired) {
        try {
          await get().purgeNode(page.id);
        } catch (error) {
          firstError ??= error;
        }
      }
      if (firstError !== null) throw firstError;
    },
  };
}
