// Volumes and chapters: shelving and reloading volumes with exactly one
// active, their names, deleting a shelved one, the repair of the one-active
// rule after a sync, and the chapter actions of the contents page (empty
// chapters, chapter order, renaming a chapter).

import { answeredDaysFor } from '../../model/answeredDays';
import { newVolumeId } from '../../model/ids';
import { ORDER_STEP, uniqueVolumeName, volumeDateLabel } from '../../model/order';
import type { Tombstone, Volume, WikiNode } from '../../model/types';
import { buildChapterTree, findChapter } from '../../model/chapterTree';
import { renameCollapsedChapters } from '../collapsedChapters';
import { nodeKey, sourceKey, tombstoneKey, treeKey, type StoreContext } from './context';
import { isTrashed, rebuildEdges, reviewEntriesOf, reviewLogInMemory, unique } from './helpers';
import type { AppState } from './types';
import { chapterSegments, clampChapterPath, listsRenamed, movedPath, underChapter } from '../../model/chapterPath';
import { syncRequests } from '../syncRequests';

/** A volume holds at most this many live pages. */
export const VOLUME_CAPACITY = 500;

export type ChapterReorder = { kind: 'before' | 'after'; siblingPath: string };
export type RenameCategoryResult = 'ok' | 'same' | 'empty' | 'exists' | 'invalid';

export interface VolumeSlice {
  /** The active volume's name, else the date range of its pages, made unique among the volumes. */
  archiveDefaultName: () => string;
  /** Shelves the active volume and starts an empty one; its id, or null when the active volume is empty. */
  archiveActiveTree: (name?: string) => Promise<string | null>;
  reloadTree: (volumeId: string) => Promise<void>;
  /** Repairs the one-active-volume rule from the stored volumes and pages. */
  enforceActiveVolumeInvariant: () => Promise<void>;
  renameTree: (volumeId: string, name: string) => Promise<void>;
  /** Deletes a shelved volume with its live pages; the active one is refused. */
  deleteTree: (volumeId: string) => Promise<void>;
  createEmptyCategory: (path: string) => Promise<void>;
  deleteEmptyCategory: (path: string) => Promise<void>;
  reorderCategory: (path: string, target: ChapterReorder) => Promise<void>;
  renameCategory: (path: string, name: string) => Promise<RenameCategoryResult>;
  /**
   * Moves the live pages still under a chapter a sync renamed (volume id → old path → new path) to its new
   * name, as renaming it here would: pages put there while the sync wrote the rename, and the lists of a
   * volume record kept as typed meanwhile. `except` names pages left alone (files that may not be written).
   * Answers the pages moved and, per volume, the renames carried out in its lists.
   */
  followChapterRenames: (
    renames: ReadonlyMap<string, ReadonlyMap<string, string>>,
    except?: ReadonlySet<string>,
  ) => Promise<{ pages: string[]; lists: Map<string, Map<string, string>> }>;
}

/** The volume's date range from the sources its pages cite, else from the pages' creation. */
export function defaultVolumeName(state: Pick<AppState, 'nodes' | 'sources'>, volumeId: string): string {
  return volumeDateLabel(
    state.nodes.filter((page) => page.treeId === volumeId),
    state.sources,
  );
}

/** The name made unique among the other volumes' trimmed names; an empty name stays empty. */
export function frozenName(name: string, volumes: readonly Volume[], ownId: string): string {
  return uniqueVolumeName(
    name,
    volumes.map((volume) => ({ id: volume.id, name: String(volume.name ?? '').trim() })),
    ownId,
  );
}

export function createVolumeSlice(ctx: StoreContext): VolumeSlice {
  const { get, set } = ctx;

  const activeVolume = (state: AppState = get()) => state.trees.find((volume) => volume.id === state.activeTreeId);

  /** A volume set aside: archived, stamped, its answered days counted from the answers in memory. */
  function shelved(state: AppState, volume: Volume, name: string, now: string, keepArchivedAt: boolean): Volume {
    const next: Volume = {
      ...volume,
      name,
      status: 'archived',
      archivedAt: keepArchivedAt && volume.archivedAt ? volume.archivedAt : now,
      updatedAt: now,
    };
    if (reviewLogInMemory(state, volume.id)) {
      const live = new Set(state.nodes.filter((page) => page.treeId === volume.id).map((page) => page.id));
      next.answeredDays = answeredDaysFor(state.reviewLog.filter((entry) => live.has(entry.nodeId)));
    }
    return next;
  }

  /** The volume's pages that have been answered, with lastReviewedAt now. */
  function reviewedPages(state: AppState, volumeId: string, now: string): WikiNode[] {
    return state.nodes
      .filter((page) => page.treeId === volumeId && reviewEntriesOf(state.reviewLog, page.id).length > 0)
      .map((page) => ({ ...page, lastReviewedAt: now }));
  }

  /** Puts a new active volume in place in memory, then saves the changed rows and releases the shelved ones. */
  async function switchTo(
    activeId: string,
    volumes: Volume[],
    changed: Volume[],
    pages: WikiNode[],
    removed: Volume | null,
  ): Promise<void> {
    const byId = new Map(pages.map((page) => [page.id, page]));
    set((state) => {
      const nodes = byId.size === 0 ? state.nodes : state.nodes.map((page) => byId.get(page.id) ?? page);
      return {
        trees: volumes,
        nodes,
        activeTreeId: activeId,
        edges: rebuildEdges(nodes, activeId, state.edges),
        recordVolumes: state.recordVolumes.includes(activeId) ? state.recordVolumes : [...state.recordVolumes, activeId],
      };
    });
    void get().refreshUndo();
    const repo = ctx.repo();
    const writes: Promise<void>[] = [];
    for (const volume of changed) writes.push(ctx.persist('upsertTree', treeKey(volume.id), () => repo.upsertTree(volume)));
    for (const page of pages) writes.push(ctx.persist('upsertNode', nodeKey(page.id), () => repo.upsertNode(page)));
    if (removed) writes.push(deleteVolumeRow(removed.id));
    const results = await Promise.allSettled(writes);
    for (const volume of changed) if (volume.status === 'archived') get().releaseVolume(volume.id);
    const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
    if (failed) throw failed.reason;
  }

  async function deleteVolumeRow(id: string): Promise<void> {
    const repo = ctx.repo();
    await ctx.persist('deleteTree', treeKey(id), () => repo.deleteTree(id), 'replay');
    const tombstone: Tombstone = { id, kind: 'tree', deletedAt: ctx.nowIso() };
    await ctx.persist('putTombstone', tombstoneKey('tree', id), () => repo.putTombstone(tombstone), 'replay');
  }

  const saveVolume = (volume: Volume) => {
    set((state) => ({ trees: state.trees.map((tree) => (tree.id === volume.id ? volume : tree)) }));
    const repo = ctx.repo();
    return ctx.persist('upsertTree', treeKey(volume.id), () => repo.upsertTree(volume));
  };

  return {
    archiveDefaultName() {
      const state = get();
      const volume = activeVolume(state);
      if (!volume) return '';
      const name = String(volume.name ?? '').trim() || defaultVolumeName(state, volume.id);
      return frozenName(name, state.trees, volume.id);
    },

    async archiveActiveTree(name) {
      ctx.guard('archiveActiveTree');
      const state = get();
      const volume = activeVolume(state);
      if (!volume || !state.nodes.some((page) => page.treeId === volume.id)) return null;
      const now = ctx.nowIso();
      const wanted = String(name ?? '').trim() || String(volume.name ?? '').trim() || defaultVolumeName(state, volume.id);
      const shelf = shelved(state, volume, frozenName(wanted, state.trees, volume.id), now, false);
      const fresh: Volume = {
        id: newVolumeId(state.trees),
        name: '',
        status: 'active',
        createdAt: now,
        updatedAt: now,
        activatedAt: now,
        archivedAt: null,
        emptyCategories: [],
        categoryOrder: {},
      };
      const demoted = state.trees
        .filter((other) => other.id !== volume.id && other.status === 'active')
        .map((other) => shelved(state, other, other.name, now, true));
      const changed = [shelf, ...demoted, fresh];
      const byId = new Map(changed.map((v) => [v.id, v]));
      const volumes = [...state.trees.map((v) => byId.get(v.id) ?? v), fresh];
      try {
        await switchTo(fresh.id, volumes, changed, reviewedPages(state, volume.id, now), null);
      } finally {
        void syncRequests().queueSync();
      }
      return fresh.id;
    },

    async reloadTree(volumeId) {
      ctx.guard('reloadTree');
      if (volumeId === get().activeTreeId || !get().trees.some((volume) => volume.id === volumeId)) return;
      await get().loadVolumeFully(volumeId);
      const state = get();
      const target = state.trees.find((volume) => volume.id === volumeId);
      if (!target || volumeId === state.activeTreeId) return;
      const now = ctx.nowIso();
      const previous = activeVolume(state);
      const changed: Volume[] = [{ ...target, status: 'active', archivedAt: null, updatedAt: now, activatedAt: now }];
      let pages: WikiNode[] = [];
      let removed: Volume | null = null;
      if (previous) {
        // A volume with pages only in the trash is shelved, not deleted: its pages must keep a volume to return to.
        const holdsPages = [...state.nodes, ...state.trashedNodes].some((page) => page.treeId === previous.id);
        if (!holdsPages) removed = previous;
        else {
          const name = String(previous.name ?? '').trim() || defaultVolumeName(state, previous.id);
          changed.push(shelved(state, previous, frozenName(name, state.trees, previous.id), now, false));
          pages = reviewedPages(state, previous.id, now);
        }
      }
      for (const other of state.trees) {
        if (other.status !== 'active' || other.id === volumeId || other.id === previous?.id) continue;
        changed.push(shelved(state, other, other.name, now, true));
      }
      const byId = new Map(changed.map((v) => [v.id, v]));
      const volumes = state.trees.filter((v) => v.id !== removed?.id).map((v) => byId.get(v.id) ?? v);
      try {
        await switchTo(volumeId, volumes, changed, pages, removed);
      } finally {
        void syncRequests().queueSync();
      }
    },

    async enforceActiveVolumeInvariant() {
      ctx.guard('enforceActiveVolumeInvariant');
      const repo = ctx.repo();
      const [stored, index] = await Promise.all([repo.loadTrees(), repo.loadNodeIndex ? repo.loadNodeIndex() : repo.loadNodes()]);
      if (stored.length === 0) return;
      const current = get().activeTreeId;
      const withLive = new Set(index.filter((page) => !isTrashed(page)).map((page) => page.treeId));
      const withAny = new Set(index.map((page) => page.treeId));
      // Only a stray empty active volume goes. A volume with pages in the trash keeps them restorable, and a
      // shelved one is never empty by making, so an empty shelf is waiting for pages a sync has not delivered;
      // its tombstone would delete those pages on the devices that hold them.
      const doomed = stored.filter((v) => v.id !== current && v.status === 'active' && !withAny.has(v.id));
      const rest = stored.filter((v) => !doomed.includes(v));
      const pool = rest.length > 0 ? rest : stored;
      const latest = (list: Volume[]) =>
        list.reduce<Volume | undefined>((best, v) => (!best || String(v.updatedAt ?? '') > String(best.updatedAt ?? '') ? v : best), undefined);
      const chosen = pool.find((v) => v.id === current) ?? latest(pool.filter((v) => withLive.has(v.id))) ?? latest(pool)!;
      const now = ctx.nowIso();
      const changed: Volume[] = [];
      const volumes = pool.map((v) => {
        let next = v;
        if (v.id === chosen.id) {
          if (v.status !== 'active' || v.archivedAt != null) {
            next = { ...v, status: 'active', archivedAt: null, updatedAt: now, ...(v.status !== 'active' ? { activatedAt: now } : {}) };
          }
        } else if (v.status !== 'archived' || !v.archivedAt) {
          next = { ...v, status: 'archived', archivedAt: v.archivedAt || now, updatedAt: now };
        }
        if (next !== v) changed.push(next);
        return next;
      });
      const deleted = doomed.filter((v) => !pool.includes(v));
      if (changed.length === 0 && deleted.length === 0 && chosen.id === current) return;
      const switched = chosen.id !== current;
      set((state) => ({
        trees: volumes,
        activeTreeId: chosen.id,
        edges: switched ? rebuildEdges(state.nodes, chosen.id, state.edges) : state.edges,
      }));
      const writes: Promise<void>[] = [];
      for (const volume of changed) writes.push(ctx.persist('upsertTree', treeKey(volume.id), () => repo.upsertTree(volume)));
      for (const volume of deleted) writes.push(deleteVolumeRow(volume.id));
      if (switched) {
        await get().loadVolumeFully(chosen.id);
        set((state) => ({ edges: rebuildEdges(state.nodes, chosen.id, state.edges) }));
        void get().refreshUndo();
      }
      const failed = (await Promise.allSettled(writes)).find((r): r is PromiseRejectedResult => r.status === 'rejected');
      syncRequests()
        .syncNow()
        .catch(() => undefined);
      if (failed) throw failed.reason;
    },

    async renameTree(volumeId, name) {
      ctx.guard('renameTree');
      const volume = get().trees.find((v) => v.id === volumeId);
      const next = String(name ?? '').trim();
      if (!volume || next === volume.name) return;
      await saveVolume({ ...volume, name: next, updatedAt: ctx.nowIso() });
      void syncRequests().queueSync();
    },

    async deleteTree(volumeId) {
      ctx.guard('deleteTree');
      const state = get();
      const volume = state.trees.find((v) => v.id === volumeId);
      if (!volume || volumeId === state.activeTreeId) return;
      if (volume.publishedVolumeId) {
        // The published copy goes with the volume; a refusal does not keep the volume.
        await get()
          .unpublishVolumeFromCommunity(volumeId)
          .catch((error: unknown) => console.warn('[volume] the published copy was not withdrawn', error));
      }
      const pages = state.nodes.filter((page) => page.treeId === volumeId);
      const ids = new Set(pages.map((page) => page.id));
      const citedElsewhere = new Set(state.nodes.filter((page) => page.treeId !== volumeId).flatMap((page) => page.sourceIds ?? []));
      const sourceIds = unique(pages.flatMap((page) => page.sourceIds ?? [])).filter(
        (id) => !citedElsewhere.has(id) && state.sources.some((source) => source.id === id),
      );
      const dropSources = new Set(sourceIds);
      set((s) => {
        const nodes = s.nodes.filter((page) => !ids.has(page.id));
        return {
          nodes,
          trees: s.trees.filter((v) => v.id !== volumeId),
          reviewLog: s.reviewLog.filter((entry) => !ids.has(entry.nodeId)),
          quizzes: s.quizzes.filter((quiz) => !ids.has(quiz.nodeId)),
          translations: s.translations.filter((t) => !ids.has(t.nodeId)),
          annotations: s.annotations.filter((a) => !ids.has(a.nodeId)),
          sources: s.sources.filter((source) => !dropSources.has(source.id)),
          recordVolumes: s.recordVolumes.filter((id) => id !== volumeId),
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
          pageUndoStacks: new Map(),
        };
      });
      const repo = ctx.repo();
      const deletedAt = ctx.nowIso();
      for (const id of ids) {
        await ctx.persist('deleteNode', nodeKey(id), () => repo.deleteNode(id), 'replay');
        await ctx.persist('putTombstone', tombstoneKey('node', id), () => repo.putTombstone({ id, kind: 'node', deletedAt }), 'replay');
      }
      for (const id of sourceIds) {
        await ctx.persist('deleteSource', sourceKey(id), () => repo.deleteSource(id), 'replay');
        await ctx.persist('putTombstone', tombstoneKey('source', id), () => repo.putTombstone({ id, kind: 'source', deletedAt }), 'replay');
      }
      await deleteVolumeRow(volumeId);
    },

    async createEmptyCategory(path) {
      ctx.guard('createEmptyCategory');
      const chapter = clampChapterPath(String(path ?? ''));
      const state = get();
      const volume = activeVolume(state);
      if (chapter === '' || !volume) return;
      const listed = volume.emptyCategories ?? [];
      if (listed.includes(chapter)) return;
      if (state.nodes.some((page) => page.treeId === volume.id && underChapter(page.categoryPath ?? '', chapter))) return;
      await saveVolume({ ...volume, emptyCategories: [...listed, chapter], updatedAt: ctx.nowIso() });
    },

    async deleteEmptyCategory(path) {
      ctx.guard('deleteEmptyCategory');
      const volume = activeVolume();
      const listed = volume?.emptyCategories ?? [];
      if (!volume || !listed.includes(path)) return;
      await saveVolume({ ...volume, emptyCategories: listed.filter((p) => p !== path), updatedAt: ctx.nowIso() });
    },

    async reorderCategory(path, target) {
      ctx.guard('reorderCategory');
      const state = get();
      const volume = activeVolume(state);
      if (!volume || !target) return;
      const root = buildChapterTree(
        state.nodes.filter((page) => page.treeId === volume.id),
        volume.emptyCategories ?? [],
        volume.categoryOrder ?? {},
      );
      const parent = findChapter(root, chapterSegments(path).slice(0, -1).join('/'));
      const siblings = parent?.children.map((child) => child.path) ?? [];
      const sibling = target.siblingPath;
      if (!siblings.includes(path) || sibling === path || !siblings.includes(sibling)) return;
      const sequence = siblings.filter((p) => p !== path);
      const at = sequence.indexOf(sibling) + (target.kind === 'after' ? 1 : 0);
      sequence.splice(at, 0, path);
      if (sequence.every((p, i) => p === siblings[i])) return;
      const categoryOrder = { ...(volume.categoryOrder ?? {}) };
      sequence.forEach((p, i) => (categoryOrder[p] = (i + 1) * ORDER_STEP));
      await saveVolume({ ...volume, categoryOrder, updatedAt: ctx.nowIso() });
    },

    async renameCategory(path, name) {
      ctx.guard('renameCategory');
      const state = get();
      const volume = activeVolume(state);
      if (!volume) return 'invalid';
      const leaf = String(name ?? '').trim();
      if (leaf === '') return 'empty';
      if (leaf.includes('/')) return 'invalid';
      const parent = chapterSegments(path).slice(0, -1).join('/');
      const target = parent === '' ? leaf : `${parent}/${leaf}`;
      if (target === path) return 'same';
      const pages = state.nodes.filter((page) => page.treeId === volume.id);
      const empty = volume.emptyCategories ?? [];
      if (pages.some((page) => underChapter(page.categoryPath ?? '', target)) || empty.some((p) => underChapter(p, target))) return 'exists';
      const now = ctx.nowIso();
      const moved = pages
        .filter((page) => underChapter(page.categoryPath ?? '', path))
        .map((page) => ({ ...page, categoryPath: movedPath(page.categoryPath, path, target), updatedAt: now }));
      const categoryOrder: Record<string, number> = {};
      for (const [key, order] of Object.entries(volume.categoryOrder ?? {})) categoryOrder[movedPath(key, path, target)] = order;
      const next: Volume = {
        ...volume,
        emptyCategories: empty.map((p) => movedPath(p, path, target)),
        categoryOrder,
        updatedAt: now,
      };
      const byId = new Map(moved.map((page) => [page.id, page]));
      set((s) => {
        const nodes = s.nodes.map((page) => byId.get(page.id) ?? page);
        return { nodes, trees: s.trees.map((v) => (v.id === next.id ? next : v)), edges: rebuildEdges(nodes, s.activeTreeId, s.edges) };
      });
      renameCollapsedChapters(path, target);
      const repo = ctx.repo();
      for (const page of moved) ctx.save('upsertNode', nodeKey(page.id), () => repo.upsertNode(page));
      await ctx.persist('upsertTree', treeKey(next.id), () => repo.upsertTree(next));
      return 'ok';
    },

    async followChapterRenames(renames, except = new Set()) {
      ctx.guard('followChapterRenames');
      const now = ctx.nowIso();
      const moved = new Map<string, WikiNode>();
      for (const page of get().nodes) {
        const path = page.categoryPath ?? '';
        const rename = except.has(page.id) ? undefined : [...(renames.get(page.treeId) ?? [])].find(([from]) => underChapter(path, from));
        if (rename) moved.set(page.id, { ...page, categoryPath: movedPath(path, rename[0], rename[1]), updatedAt: now });
      }
      // A volume record kept as typed here meanwhile still lists the old names: its lists follow too, so the
      // next merge sees the rename as agreed and leaves a page put under an old name later where it is.
      const lists = new Map<string, Map<string, string>>();
      const volumes = get().trees.flatMap((volume) => {
        let chapters = { order: volume.categoryOrder ?? {}, empty: volume.emptyCategories ?? [] };
        for (const [from, to] of renames.get(volume.id) ?? []) {
          const next = listsRenamed(chapters, new Map([[from, to]]));
          if (next === chapters) continue;
          chapters = next;
          lists.set(volume.id, (lists.get(volume.id) ?? new Map()).set(from, to));
        }
        return lists.has(volume.id) ? [{ ...volume, categoryOrder: chapters.order, emptyCategories: [...chapters.empty] }] : [];
      });
      if (moved.size === 0 && volumes.length === 0) return { pages: [], lists };
      const byId = new Map(volumes.map((volume) => [volume.id, volume]));
      set((s) => {
        const nodes = s.nodes.map((page) => moved.get(page.id) ?? page);
        return { nodes, trees: s.trees.map((volume) => byId.get(volume.id) ?? volume), edges: rebuildEdges(nodes, s.activeTreeId, s.edges) };
      });
      const repo = ctx.repo();
      await Promise.allSettled([
        ...[...moved.values()].map((page) => ctx.persist('upsertNode', nodeKey(page.id), () => repo.upsertNode(page))),
        ...volumes.map((volume) => ctx.persist('upsertTree', treeKey(volume.id), () => repo.upsertTree(volume))),
      ]);
      return { pages: [...moved.keys()], lists };
    },
  };
}
