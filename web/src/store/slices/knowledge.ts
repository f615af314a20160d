// The knowledge base in memory and its loading: the first load, the full
// reload, bodies and records of other volumes on demand and their release,
// and the one page update that every saved page change goes through.

import type { Edge } from '../../model/ingestMatch';
import { DEFAULT_VOLUME_ID, mergeById, pickActiveVolume } from '../../model/ids';
import { loadMemorySettings } from '../../model/memory';
import { fillSortOrders } from '../../model/order';
import type {
  Annotation,
  DailyStat,
  InternalizedEvent,
  MemorySettings,
  Quiz,
  ReviewLogEntry,
  Source,
  Translation,
  Volume,
  WikiNode,
} from '../../model/types';
import { nodeKey, type StoreContext } from './context';
import {
  anyPage,
  attachBodies,
  bodiesOnDemand,
  hasRecordsPerVolume,
  isTrashed,
  loadedVolumes,
  pageMap,
  rebuildEdges,
  recordsInMemory,
  saveFilledOrders,
  reviewLogInMemory,
  unique,
  without,
} from './helpers';
import { readFlagList, NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY } from './nodeFlags';
import { addMissingEntries, mergeRecords } from '../../model/records';
import { isBodyUnloaded, unloadedCopy } from '../bodyMark';
import { errorText } from '../../model/values';

export interface LoadedRecords {
  quizzes: Quiz[];
  translations: Translation[];
  annotations: Annotation[];
  recordVolumes: string[];
}

export interface LoadedKnowledgeBase {
  live: WikiNode[];
  trashed: WikiNode[];
  /** Pages whose missing sortOrder was filled; saved after the load. */
  changed: WikiNode[];
  trees: Volume[];
  activeId: string;
  records: LoadedRecords;
  sources: Source[];
  reviewLog: ReviewLogEntry[];
  reviewLogScoped: boolean;
  dailyStats: DailyStat[];
  internalizedEvents: InternalizedEvent[];
}

export interface KnowledgeSlice {
  nodes: WikiNode[];
  trashedNodes: WikiNode[];
  edges: Edge[];
  sources: Source[];
  quizzes: Quiz[];
  translations: Translation[];
  annotations: Annotation[];
  recordVolumes: string[];
  dailyStats: DailyStat[];
  internalizedEvents: InternalizedEvent[];
  trees: Volume[];
  reviewLog: ReviewLogEntry[];
  reviewLogScoped: boolean;
  kbReplaced: number;
  memorySettings: MemorySettings;
  newNodeIds: string[];
  updatedNodeIds: string[];
  activeTreeId: string;
  mergeRedirects: Record<string, string>;
  hydrated: boolean;
  hydrateError: string | null;

  /** The first load, and the reload after an import, a reset or a pull. Never rejects. */
  hydrate: () => Promise<void>;
  /** The same load; rejects with the repository's error. */
  reloadKnowledgeBase: () => Promise<void>;
  ensureBodies: (ids: string[]) => Promise<void>;
  ensureVolumeRecords: (volumeId: string) => Promise<void>;
  ensureVolumeLoaded: (volumeId: string) => Promise<void>;
  ensureActiveVolumeLoaded: () => Promise<void>;
  releaseVolume: (volumeId: string) => void;
  /** Reads what a full load needs, without changing the state. */
  loadKnowledgeBase: () => Promise<LoadedKnowledgeBase>;
  /** Replaces one live page with the change's result and saves it; returns whether it did. */
  updateNodeAndSave: (id: string, change: (page: WikiNode) => WikiNode) => boolean;
  /** Loads the records of the pages' volumes before their quizzes or answers are rewritten. */
  recordsBeforeRewrite: (ids: string[]) => Promise<void>;
  /** Loads a volume until its bodies and records are all in memory (volume switches). */
  loadVolumeFully: (volumeId: string) => Promise<void>;
}

const RECORDS_MISSING = "[volume] a page's quizzes could not be loaded before rewriting them";

export function createKnowledgeSlice(ctx: StoreContext): KnowledgeSlice {
  const { set, get, rt } = ctx;

  async function loadKnowledgeBase(): Promise<LoadedKnowledgeBase> {
    const repo = ctx.repo();
    const R = hasRecordsPerVolume(repo);
    const L = R && typeof repo.loadReviewLogFor === 'function';

    const wholeLists = Promise.all([
      repo.loadSources(),
      L ? Promise.resolve(null) : repo.loadReviewLog(),
      repo.loadDailyStats(),
      repo.loadInternalizedEvents(),
      R ? Promise.resolve(null) : repo.loadQuizzes(),
      R ? Promise.resolve(null) : repo.loadTranslations(),
      R ? Promise.resolve(null) : repo.loadAnnotations(),
    ]);

    const pagesAndScope = (async () => {
      // The loaded volumes follow from the volumes alone (the active one is among those with
      // status "active", else the default), so an index read by volume takes their pages
      // first and the rest while their bodies and records load.
      let trees: Volume[];
      let near: WikiNode[];
      let readRest: () => Promise<WikiNode[]>;
      if (repo.loadNodeIndex) {
        const loadNodeIndex = repo.loadNodeIndex.bind(repo);
        trees = await repo.loadTrees();
        const first = loadedVolumes(trees, pickActiveVolume(trees));
        near = await loadNodeIndex({ only: first });
        readRest = () => loadNodeIndex({ except: first });
      } else {
        [near, trees] = await Promise.all([repo.loadNodes(), repo.loadTrees()]);
        readRest = async () => [];
      }
      const nearLive = near.filter((page) => !isTrashed(page));
      const liveVolumes = new Set(nearLive.map((page) => page.treeId));
      const activeId = pickActiveVolume(trees, (id) => liveVolumes.has(id));
      const loaded = new Set(loadedVolumes(trees, activeId));
      const inLoaded = (page: WikiNode) => loaded.has(page.treeId);

      const marked = nearLive.filter((page) => inLoaded(page) && isBodyUnloaded(page)).map((page) => page.id);
      const scopedIds = near.filter(inLoaded).map((page) => page.id);
      const bodiesRead = repo.loadBodies && marked.length > 0 ? repo.loadBodies(marked) : Promise.resolve(new Map<string, string>());
      const recordsRead = R && repo.loadNodeRecords ? repo.loadNodeRecords(scopedIds) : Promise.resolve(null);
      // Every trashed page's entries come too. Those of the pages read so far are asked now;
      // the trash in the rest of the index, once it is read.
      const logIds = unique([...nearLive.filter(inLoaded), ...near.filter(isTrashed)].map((page) => page.id));
      const scoped = L && repo.loadReviewLogFor !== undefined;
      const logRead = scoped ? repo.loadReviewLogFor!(logIds) : Promise.resolve([]);
      const orphansRead = scoped && repo.loadReviewLogOrphans ? repo.loadReviewLogOrphans() : Promise.resolve([]);
      // Asked after them, so that their short queries do not wait behind its long one.
      const far = readRest();
      const farLogRead = far.then((pages) => {
        const asked = new Set(logIds);
        const ids = unique(pages.filter((page) => isTrashed(page) && !asked.has(page.id)).map((page) => page.id));
        return scoped && ids.length > 0 ? repo.loadReviewLogFor!(ids) : [];
      });
      const [bodies, records, rest, entries, farEntries, orphans] = await Promise.all([
        bodiesRead,
        recordsRead,
        far,
        logRead,
        farLogRead,
        orphansRead,
      ]);
      const scopedLog = scoped ? [...entries, ...farEntries, ...orphans] : null;
      const { pages, changed } = fillSortOrders(
        // A page read in both parts (moved by another window between the reads) counts once.
        rest.length === 0 ? near : mergeById([near, rest]),
      );
      const changedIds = new Set(changed.map((page) => page.id));
      const live = attachBodies(pages.filter((page) => !isTrashed(page)), bodies);
      const trashed = pages.filter(isTrashed);
      // Looked up only when pages were filled: at ten thousand pages the map is a cost of its own.
      const finalById = changedIds.size > 0 ? pageMap([...live, ...trashed]) : new Map<string, WikiNode>();
      return {
        live,
        trashed,
        changed: [...changedIds].map((id) => finalById.get(id)!).filter(Boolean),
        trees,
        activeId,
        recordVolumes: R ? [...loaded] : [],
        records,
        scopedLog,
      };
    })();

    const [[sources, wholeLog, dailyStats, internalizedEvents, quizzes, translations, annotations], scope] = await Promise.all([
      wholeLists,
      pagesAndScope,
    ]);
    return {
      live: scope.live,
      trashed: scope.trashed,
      changed: scope.changed,
      trees: scope.trees,
      activeId: scope.activeId,
      records: scope.records
        ? { ...scope.records, recordVolumes: scope.recordVolumes }
        : { quizzes: quizzes ?? [], translations: translations ?? [], annotations: annotations ?? [], recordVolumes: [] },
      sources,
      reviewLog: scope.scopedLog ?? wholeLog ?? [],
      reviewLogScoped: L,
      dailyStats,
      internalizedEvents,
    };
  }

  /** Steps 1 to 3 of a full load; `purge` starts the trash purge. */
  async function fullLoad(purge: boolean): Promise<void> {
    const kb = await loadKnowledgeBase();
    rt.generation++;
    set((state) => ({
      nodes: kb.live,
      trashedNodes: kb.trashed,
      edges: rebuildEdges(kb.live, kb.activeId, state.edges),
      sources: kb.sources,
      quizzes: kb.records.quizzes,
      translations: kb.records.translations,
      annotations: kb.records.annotations,
      recordVolumes: kb.records.recordVolumes,
      dailyStats: kb.dailyStats,
      internalizedEvents: kb.internalizedEvents,
      trees: kb.trees,
      reviewLog: kb.reviewLog,
      reviewLogScoped: kb.reviewLogScoped,
      activeTreeId: kb.activeId,
      hydrated: true,
      hydrateError: null,
    }));
    void get().refreshUndo();
    saveFilledOrders(ctx, kb.changed);
    if (purge && kb.trashed.length > 0) {
      get()
        .purgeExpiredTrash()
        .catch((error: unknown) => console.warn('[trash] purging expired pages failed', error));
    }
  }

  async function ensureVolumeRecords(volumeId: string): Promise<void> {
    const repo = ctx.repo();
    if (!repo.loadNodeRecords) return;
    for (;;) {
      const state = get();
      if (state.recordVolumes.includes(volumeId)) return;
      const ids = [...state.nodes, ...state.trashedNodes].filter((page) => page.treeId === volumeId).map((page) => page.id);
      const generation = rt.generation;
      const [records, entries] = await Promise.all([
        repo.loadNodeRecords(ids),
        state.reviewLogScoped && repo.loadReviewLogFor ? repo.loadReviewLogFor(ids) : Promise.resolve([]),
      ]);
      if (rt.generation !== generation) continue;
      set((now) => {
        if (now.recordVolumes.includes(volumeId)) return {};
        return {
          ...mergeRecords(now, records),
          reviewLog: addMissingEntries(now.reviewLog, entries),
          recordVolumes: [...now.recordVolumes, volumeId],
        };
      });
      return;
    }
  }

  async function ensureBodies(ids: string[]): Promise<void> {
    const repo = ctx.repo();
    if (!repo.loadBodies) return;
    for (;;) {
      const state = get();
      const wanted = unique(ids).filter((id) => {
        const page = anyPage(state, id);
        return page !== undefined && isBodyUnloaded(page);
      });
      if (wanted.length === 0) return;
      const generation = rt.generation;
      const bodies = await repo.loadBodies(wanted);
      if (rt.generation !== generation) continue;
      set((now) => ({ nodes: attachBodies(now.nodes, bodies), trashedNodes: attachBodies(now.trashedNodes, bodies) }));
      return;
    }
  }

  const slice: KnowledgeSlice = {
    nodes: [],
    trashedNodes: [],
    edges: [],
    sources: [],
    quizzes: [],
    translations: [],
    annotations: [],
    recordVolumes: [],
    dailyStats: [],
    internalizedEvents: [],
    trees: [],
    reviewLog: [],
    reviewLogScoped: false,
    kbReplaced: 0,
    memorySettings: loadMemorySettings(),
    newNodeIds: readFlagList(NEW_NODE_FLAGS_KEY),
    updatedNodeIds: readFlagList(UPDATED_NODE_FLAGS_KEY),
    activeTreeId: DEFAULT_VOLUME_ID,
    mergeRedirects: {},
    hydrated: false,
    hydrateError: null,

    hydrate: () =>
      ctx.busy(async () => {
        try {
          await fullLoad(true);
        } catch (error) {
          console.error('hydrate failed', error);
          set({ hydrated: true, hydrateError: errorText(error, true) });
        }
      }),

    reloadKnowledgeBase: () => ctx.busy(() => fullLoad(false)),

    loadKnowledgeBase,
    ensureBodies,
    ensureVolumeRecords,

    async ensureVolumeLoaded(volumeId) {
      const state = get();
      await ensureBodies(state.nodes.filter((page) => page.treeId === volumeId).map((page) => page.id));
      await ensureVolumeRecords(volumeId);
    },

    async ensureActiveVolumeLoaded() {
      for (;;) {
        const state = get();
        const active = state.activeTreeId;
        const loaded = loadedVolumes(state.trees, active);
        for (const volumeId of loaded) await get().ensureVolumeLoaded(volumeId);
        const after = get();
        if (after.activeTreeId === active && loadedVolumes(after.trees, after.activeTreeId).every((id) => loaded.includes(id))) return;
      }
    },

    releaseVolume(volumeId) {
      const repo = ctx.repo();
      set((state) => {
        if (loadedVolumes(state.trees, state.activeTreeId).includes(volumeId)) return {};
        const update: Partial<KnowledgeSlice> = {};
        if (bodiesOnDemand(repo)) {
          const unload = (pages: WikiNode[]) => {
            let changed = false;
            const out = pages.map((page) => {
              if (page.treeId !== volumeId || isBodyUnloaded(page)) return page;
              changed = true;
              return unloadedCopy(page);
            });
            return changed ? out : pages;
          };
          update.nodes = unload(state.nodes);
          update.trashedNodes = unload(state.trashedNodes);
        }
        if (hasRecordsPerVolume(repo) && state.recordVolumes.includes(volumeId)) {
          const ofVolume = new Set([...state.nodes, ...state.trashedNodes].filter((p) => p.treeId === volumeId).map((p) => p.id));
          const liveOfVolume = new Set(state.nodes.filter((p) => p.treeId === volumeId).map((p) => p.id));
          update.quizzes = without(state.quizzes, (q) => ofVolume.has(q.nodeId));
          update.translations = without(state.translations, (t) => ofVolume.has(t.nodeId));
          update.annotations = without(state.annotations, (a) => ofVolume.has(a.nodeId));
          update.recordVolumes = state.recordVolumes.filter((id) => id !== volumeId);
          if (state.reviewLogScoped) update.reviewLog = without(state.reviewLog, (e) => liveOfVolume.has(e.nodeId));
        }
        return update;
      });
    },

    updateNodeAndSave(id, change) {
      let result: WikiNode | undefined;
      let refused = false;
      set((state) => {
        const at = state.nodes.findIndex((page) => page.id === id);
        if (at < 0) return {};
        const next = change(state.nodes[at]);
        if (isBodyUnloaded(next) && next.bodyMd !== '') {
          refused = true;
          return {};
        }
        result = next;
        const nodes = [...state.nodes];
        nodes[at] = next;
        return { nodes };
      });
      if (refused) console.error(`[bodies] refused a body change to ${id}: its body was not loaded first`);
      if (!result) return false;
      const page = result;
      const repo = ctx.repo();
      ctx.save('upsertNode', nodeKey(id), () => repo.upsertNode(page));
      return true;
    },

    async recordsBeforeRewrite(ids) {
      const repo = ctx.repo();
      const missing = () => {
        const state = get();
        return unique(
          ids
            .map((id) => anyPage(state, id))
            .filter((page): page is WikiNode => page !== undefined)
            .filter((page) => !recordsInMemory(repo, state, page.treeId))
            .map((page) => page.treeId),
        );
      };
      for (let pass = 0; pass < 10; pass++) {
        const volumes = missing();
        if (volumes.length === 0) return;
        for (const volumeId of volumes) await ensureVolumeRecords(volumeId);
      }
      if (missing().length > 0) throw new Error(RECORDS_MISSING);
    },

    async loadVolumeFully(volumeId) {
      const repo = ctx.repo();
      const complete = () => {
        const state = get();
        const records = recordsInMemory(repo, state, volumeId) && reviewLogInMemory(state, volumeId);
        const bodies = !repo.loadBodies || !state.nodes.some((page) => page.treeId === volumeId && isBodyUnloaded(page));
        return records && bodies;
      };
      for (let attempt = 0; attempt < 20; attempt++) {
        const generation = rt.generation;
        await get().ensureVolumeLoaded(volumeId);
        if (complete() || rt.generation === generation) return;
      }
    },
  };
  return slice;
}
