// Rows written outside this window's own actions, brought into memory without
// a full load: what another window announced, and what a sync merge wrote.
// Both replace exactly the named rows, keep the loaded-volume scope, and never
// overwrite what this window is writing itself.

import { pickActiveVolume } from '../../model/ids';
import { fillSortOrders } from '../../model/order';
import { addMissingEntries, canonicalNode, mergeRecords, reviewEntryKey } from '../../model/records';
import type { Annotation, Quiz, ReviewLogEntry, Translation, Volume, WikiNode } from '../../model/types';
import type { NodeRecords, Repository, RowsById } from '../repository';
import { annotationKey, nodeKey, quizzesKey, reviewKey, translationKey, treeKey, type StoreContext } from './context';
import {
  anyPage,
  attachBodies,
  isTrashed,
  loadedVolumes,
  pageMap,
  rebuildEdges,
  recordsInMemory,
  saveFilledOrders,
  reviewLogInMemory,
  unique,
} from './helpers';
import type { AppState } from './types';
import { isBodyUnloaded, unloadedCopy, withBody } from '../bodyMark';
import { sameJson } from '../../model/values';

/** The rows another window wrote: page ids, quiz pages, translation and annotation ids, answer pages, volumes. */
export interface ReloadPayload {
  nodes?: string[];
  quizzes?: string[];
  translations?: string[];
  annotations?: string[];
  reviewLog?: string[];
  trees?: boolean;
}

/** What a sync merge changed. */
export interface SyncReadBackRequest {
  nodes: string[];
  recordNodes: string[];
  answerNodes: string[];
  sources: boolean;
  stats: boolean;
  /** Rows (store row keys) whose copy in memory stays: written again from memory since the sync wrote them. Asked as memory is replaced. */
  keep?: (key: string) => boolean;
}

export interface ReloadSlice {
  reloadRows: (payload: ReloadPayload) => Promise<void>;
  /** Reads back the rows a sync merge wrote; never rejects (falls back to `hydrate`). */
  syncReadBack: (request: SyncReadBackRequest) => Promise<void>;
}

const ID_LISTS = ['nodes', 'quizzes', 'translations', 'annotations', 'reviewLog'] as const;

/** Each id list the union of both (empty ones left out); `trees` when either has it. */
export function mergeReloadPayloads(a: ReloadPayload | null, b: ReloadPayload): ReloadPayload {
  const out: ReloadPayload = {};
  for (const key of ID_LISTS) {
    const ids = unique([...(a?.[key] ?? []), ...(b[key] ?? [])].filter((id) => typeof id === 'string'));
    if (ids.length > 0) out[key] = ids;
  }
  if (a?.trees || b.trees) out.trees = true;
  return out;
}

const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** The same page as far as storage goes, and the same loaded state. */
function samePage(a: WikiNode, b: WikiNode): boolean {
  return isBodyUnloaded(a) === isBodyUnloaded(b) && sameJson(canonicalNode(a), canonicalNode(b));
}

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

const EMPTY_ROWS: RowsById = { nodes: [], quizzes: [], translations: [], annotations: [] };
const EMPTY_RECORDS: NodeRecords = { quizzes: [], translations: [], annotations: [] };

export function createReloadSlice(ctx: StoreContext): ReloadSlice {
  const { get, set, rt } = ctx;

  function queue(payload: ReloadPayload): void {
    rt.queuedReload = mergeReloadPayloads(rt.queuedReload, payload);
  }

  /** Replaces one record list's entries for the given ids; the present list when nothing differs. */
  function replaceRecords<T extends { id: string; nodeId: string }>(
    present: T[],
    ids: ReadonlySet<string>,
    reloaded: readonly T[],
  ): T[] {
    if (ids.size === 0) return present;
    const before = present.filter((record) => ids.has(record.id));
    const after = reloaded.filter((record) => ids.has(record.id));
    if (sameJson(before, after)) return present;
    const kept = present.filter((record) => !ids.has(record.id));
    return [...kept, ...after];
  }

  async function reloadRows(payload: ReloadPayload): Promise<void> {
    const p = mergeReloadPayloads(null, payload ?? {});
    if (!get().hydrated || rt.busy > 0) {
      queue(p);
      return;
    }
    // After a failed load memory holds no knowledge base to patch; the next full load reads everything.
    if (get().hydrateError) return;
    const repo = ctx.repo();
    const start = get();
    const logAtStart = start.reviewLog;
    const loadsAtStart = rt.fullLoadStarts;
    const named = p.nodes ?? [];
    const quizPages = p.quizzes ?? [];
    const translationIds = p.translations ?? [];
    const annotationIds = p.annotations ?? [];
    const logPages = p.reviewLog ?? [];
    const marksAtStart = new Map(named.map((id) => [id, repo.writeMark ? repo.writeMark(id) : 0]));

    let rows: RowsById | null = null;
    const anyRows = named.length + quizPages.length + translationIds.length + annotationIds.length > 0;
    if (repo.loadRowsById && anyRows) {
      rows = await repo.loadRowsById({ nodes: named, quizNodes: quizPages, translations: translationIds, annotations: annotationIds });
    }
    const [pages, trees, quizzes, translations, annotations, entries] = await Promise.all([
      named.length === 0 ? [] : rows ? rows.nodes : repo.loadNodeIndex ? repo.loadNodeIndex() : repo.loadNodes(),
      p.trees ? repo.loadTrees() : Promise.resolve(null),
      quizPages.length === 0 ? [] : rows ? rows.quizzes : repo.loadQuizzes(),
      translationIds.length === 0 ? [] : rows ? rows.translations : repo.loadTranslations(),
      annotationIds.length === 0 ? [] : rows ? rows.annotations : repo.loadAnnotations(),
      logPages.length === 0 ? [] : repo.loadReviewLogFor ? repo.loadReviewLogFor(logPages) : repo.loadReviewLog(),
    ]);

    const namedSet = new Set(named);
    const reloadedPages = [...pageMap(pages.filter((page) => namedSet.has(page.id))).values()];
    const quizPageSet = new Set(quizPages);
    const reloadedQuizzes = (quizzes as Quiz[]).filter((quiz) => quizPageSet.has(quiz.nodeId));
    const translationSet = new Set(translationIds);
    const reloadedTranslations = (translations as Translation[]).filter((t) => translationSet.has(t.id));
    const annotationSet = new Set(annotationIds);
    const reloadedAnnotations = (annotations as Annotation[]).filter((a) => annotationSet.has(a.id));
    const logPageSet = new Set(logPages);
    const reloadedEntries = (entries as ReviewLogEntry[]).filter((entry) => logPageSet.has(entry.nodeId));

    // Bodies of the reloaded pages that this window shows or had loaded.
    const seen = get();
    const bodyIds = reloadedPages
      .filter((page) => {
        if (!isBodyUnloaded(page)) return false;
        const inMemory = anyPage(seen, page.id);
        return page.treeId === seen.activeTreeId || (inMemory !== undefined && !isBodyUnloaded(inMemory));
      })
      .map((page) => page.id);
    const bodies = new Map(repo.loadBodies && bodyIds.length > 0 ? await repo.loadBodies(bodyIds) : []);

    // A volume change that makes another volume active loads that volume in the same reload.
    let activeId = seen.activeTreeId;
    let newVolumes: string[] = [];
    let volumeRecords: NodeRecords = EMPTY_RECORDS;
    let volumeEntries: ReviewLogEntry[] = [];
    let recordsFor: string[] = [];
    if (trees) {
      const reloadedById = pageMap(reloadedPages);
      const livePages = [
        ...[...seen.nodes, ...seen.trashedNodes].filter((page) => !namedSet.has(page.id)),
        ...reloadedById.values(),
      ].filter((page) => !isTrashed(page));
      const liveVolumes = new Set(livePages.map((page) => page.treeId));
      activeId = pickActiveVolume(trees, (id) => liveVolumes.has(id));
      if (activeId !== seen.activeTreeId) {
        const before = loadedVolumes(seen.trees, seen.activeTreeId);
        newVolumes = loadedVolumes(trees, activeId).filter((id) => !before.includes(id));
        const fresh = new Set(newVolumes);
        const marked = livePages.filter((page) => fresh.has(page.treeId) && isBodyUnloaded(page) && !bodies.has(page.id)).map((page) => page.id);
        if (repo.loadBodies && marked.length > 0) for (const [id, body] of await repo.loadBodies(marked)) bodies.set(id, body);
        if (repo.loadNodeRecords) {
          recordsFor = newVolumes.filter((id) => !seen.recordVolumes.includes(id));
          const forRecords = new Set(recordsFor);
          const ids = [
            ...[...seen.nodes, ...seen.trashedNodes].filter((page) => !namedSet.has(page.id)),
            ...reloadedById.values(),
          ]
            .filter((page) => forRecords.has(page.treeId))
            .map((page) => page.id);
          if (ids.length > 0 || recordsFor.length > 0) {
            const [records, log] = await Promise.all([
              repo.loadNodeRecords(ids),
              seen.reviewLogScoped && repo.loadReviewLogFor ? repo.loadReviewLogFor(ids) : Promise.resolve([]),
            ]);
            volumeRecords = records;
            volumeEntries = log;
          }
        }
      }
    }

    if (rt.busy > 0 || rt.fullLoadStarts !== loadsAtStart) {
      queue(p);
      return;
    }

    const own = new Set(
      named.filter(
        (id) =>
          (repo.writing ? repo.writing(id) : false) ||
          (repo.writeMark ? repo.writeMark(id) : 0) !== marksAtStart.get(id) ||
          rt.holdsRow(nodeKey(id)),
      ),
    );

    rt.generation++;
    set((state) => applyReload(state, repo));

    function applyReload(state: AppState, repository: Repository): Partial<AppState> {
      const update: Partial<AppState> = {};

      // Pages.
      const withLoaded = (page: WikiNode) => (isBodyUnloaded(page) && bodies.has(page.id) ? withBody(page, bodies.get(page.id)!) : page);
      const reloadedById = new Map(reloadedPages.map((page) => [page.id, withLoaded(page)]));
      const replaceable = (id: string) => namedSet.has(id) && !own.has(id);
      const placed = new Set<string>();
      const live: WikiNode[] = [];
      const trash: WikiNode[] = [];
      const route = (page: WikiNode) => (isTrashed(page) ? trash : live).push(page);
      const dropped = new Set<string>();
      for (const [list, target] of [
        [state.nodes, live],
        [state.trashedNodes, trash],
      ] as const) {
        for (const page of list) {
          if (!replaceable(page.id)) {
            target.push(page);
            continue;
          }
          if (placed.has(page.id)) continue;
          placed.add(page.id);
          const row = reloadedById.get(page.id);
          if (!row) dropped.add(page.id);
          else route(samePage(page, row) ? page : row);
        }
      }
      for (const row of reloadedById.values()) {
        if (!placed.has(row.id) && !own.has(row.id) && !anyPage(state, row.id)) route(row);
      }
      const nodes = attachBodies(sameList(live, state.nodes) ? state.nodes : live, bodies);
      const trashedNodes = sameList(trash, state.trashedNodes) ? state.trashedNodes : trash;
      if (nodes !== state.nodes) update.nodes = nodes;
      if (trashedNodes !== state.trashedNodes) update.trashedNodes = trashedNodes;
      const after = { nodes, trashedNodes };

      // Newly loaded volumes' records; memory wins.
      let recordVolumes = state.recordVolumes;
      let records = { quizzes: state.quizzes, translations: state.translations, annotations: state.annotations };
      let reviewLog = state.reviewLog;
      if (recordsFor.length > 0) {
        records = mergeRecords(records, volumeRecords);
        recordVolumes = unique([...recordVolumes, ...recordsFor]);
        reviewLog = addMissingEntries(reviewLog, volumeEntries);
      }
      const scope = { recordVolumes, reviewLogScoped: state.reviewLogScoped };
      const recordsHeld = (nodeId: string) => {
        const page = anyPage(after, nodeId);
        return !page || recordsInMemory(repository, scope, page.treeId);
      };

      // Quizzes of the named pages, and of pages that are gone.
      const quizPagesNow = new Set(quizPages.filter((id) => !rt.holdsRow(quizzesKey(id)) && recordsHeld(id)));
      const goneQuizPages = new Set([...dropped].filter((id) => !rt.holdsRow(quizzesKey(id))));
      if (quizPagesNow.size > 0 || goneQuizPages.size > 0) {
        const touched = (q: Quiz) => quizPagesNow.has(q.nodeId) || goneQuizPages.has(q.nodeId);
        const before = records.quizzes.filter(touched);
        const fresh = reloadedQuizzes.filter((q) => quizPagesNow.has(q.nodeId));
        if (!sameJson(before, fresh)) records = { ...records, quizzes: [...records.quizzes.filter((q) => !touched(q)), ...fresh] };
      }

      // Translations and annotations by id; the records of pages that are gone go with them.
      const recordIds = <T extends { id: string; nodeId: string }>(ids: string[], present: T[], reloaded: T[], key: (id: string) => string) =>
        new Set(
          ids.filter((id) => {
            if (rt.holdsRow(key(id))) return false;
            const nodeId = reloaded.find((r) => r.id === id)?.nodeId ?? present.find((r) => r.id === id)?.nodeId;
            return nodeId === undefined || recordsHeld(nodeId);
          }),
        );
      const tIds = recordIds(translationIds, records.translations, reloadedTranslations, translationKey);
      for (const t of records.translations) if (dropped.has(t.nodeId)) tIds.add(t.id);
      const aIds = recordIds(annotationIds, records.annotations, reloadedAnnotations, annotationKey);
      for (const a of records.annotations) if (dropped.has(a.nodeId)) aIds.add(a.id);
      records = {
        ...records,
        translations: replaceRecords(records.translations, tIds, reloadedTranslations),
        annotations: replaceRecords(records.annotations, aIds, reloadedAnnotations),
      };

      // Answers of the named pages; this window's answers since the reload began win.
      const logHeld = (nodeId: string) => {
        const page = anyPage(after, nodeId) ?? anyPage(state, nodeId);
        if (page) return isTrashed(page) || reviewLogInMemory(scope, page.treeId);
        return !state.reviewLogScoped || reviewLog.some((entry) => entry.nodeId === nodeId);
      };
      const logNow = new Set(logPages.filter(logHeld));
      if (logNow.size > 0) {
        const startKeys = new Set(logAtStart.filter((e) => logNow.has(e.nodeId)).map(reviewEntryKey));
        const nowEntries = reviewLog.filter((e) => logNow.has(e.nodeId));
        const nowKeys = new Set(nowEntries.map(reviewEntryKey));
        const added = nowEntries.filter((e) => !startKeys.has(reviewEntryKey(e)));
        const removed = new Set([...startKeys].filter((key) => !nowKeys.has(key)));
        const fresh = reloadedEntries.filter((e) => logNow.has(e.nodeId) && !removed.has(reviewEntryKey(e)));
        const freshKeys = new Set(fresh.map(reviewEntryKey));
        const next = [...fresh, ...added.filter((e) => !freshKeys.has(reviewEntryKey(e)))];
        if (!sameJson(nowEntries, next)) reviewLog = [...reviewLog.filter((e) => !logNow.has(e.nodeId)), ...next];
      }

      if (records.quizzes !== state.quizzes) update.quizzes = records.quizzes;
      if (records.translations !== state.translations) update.translations = records.translations;
      if (records.annotations !== state.annotations) update.annotations = records.annotations;
      if (recordVolumes !== state.recordVolumes) update.recordVolumes = recordVolumes;
      if (reviewLog !== state.reviewLog) update.reviewLog = reviewLog;

      // Volumes and the active one.
      let activeTreeId = state.activeTreeId;
      if (trees) {
        if (!sameJson(trees, state.trees)) update.trees = trees as Volume[];
        activeTreeId = activeId;
        if (activeTreeId !== state.activeTreeId) update.activeTreeId = activeTreeId;
      }
      if (nodes !== state.nodes || activeTreeId !== state.activeTreeId) {
        const edges = rebuildEdges(nodes, activeTreeId, state.edges);
        if (edges !== state.edges) update.edges = edges;
      }
      return update;
    }
  }

  /** The volumes read back, but those written again from memory since the sync wrote them: as memory holds them. */
  function keptTrees(read: readonly Volume[], inMemory: readonly Volume[], keep: (key: string) => boolean): Volume[] {
    const memory = new Map(inMemory.map((volume) => [volume.id, volume]));
    const ids = [...new Set([...read, ...inMemory].map((volume) => volume.id))];
    return ids.flatMap((id) => {
      const volume = keep(treeKey(id)) ? memory.get(id) : read.find((row) => row.id === id);
      return volume ? [volume] : [];
    });
  }

  async function syncReadBack(request: SyncReadBackRequest): Promise<void> {
    const repo = ctx.repo();
    const complete = repo.loadRowsById && repo.loadNodeRecords && repo.loadReviewLogFor && repo.loadNodeIndex && repo.loadBodies;
    if (!complete || !get().reviewLogScoped || !get().hydrated) {
      await get().hydrate();
      return;
    }
    try {
      await ctx.busy(async () => {
        const before = get();
        const changed = unique(request.nodes ?? []);
        const changedSet = new Set(changed);
        const [rows, trees, sources, dailyStats, events] = await Promise.all([
          changed.length > 0 ? repo.loadRowsById!({ nodes: changed }) : Promise.resolve(EMPTY_ROWS),
          repo.loadTrees(),
          request.sources ? repo.loadSources() : Promise.resolve(null),
          request.stats ? repo.loadDailyStats() : Promise.resolve(null),
          request.stats ? repo.loadInternalizedEvents() : Promise.resolve(null),
        ]);
        const reloaded = [...pageMap(rows.nodes.filter((page) => changedSet.has(page.id))).values()];
        const filled = fillSortOrders(reloaded);
        const beforeById = pageMap([...before.nodes, ...before.trashedNodes]);
        const all = [...[...before.nodes, ...before.trashedNodes].filter((page) => !changedSet.has(page.id)), ...filled.pages].sort(byId);
        const liveVolumes = new Set(all.filter((page) => !isTrashed(page)).map((page) => page.treeId));
        // A volume switch made while the apply ran is in memory only until its writes land: the active volume is
        // chosen from the volumes as memory keeps them, or the switch would be undone here and then for good.
        const keep = request.keep ?? (() => false);
        const activeId = pickActiveVolume(keptTrees(trees, before.trees, keep), (id) => liveVolumes.has(id));
        const loaded = new Set(loadedVolumes(trees, activeId));

        const toRead = all.filter((page) => !isTrashed(page) && loaded.has(page.treeId) && isBodyUnloaded(page)).map((page) => page.id);
        const inLoaded = all.filter((page) => loaded.has(page.treeId));
        const recordNodes = new Set(request.recordNodes ?? []);
        const answerNodes = new Set(request.answerNodes ?? []);
        const reRecords = inLoaded
          .filter((page) => changedSet.has(page.id) || recordNodes.has(page.id) || !beforeById.has(page.id) || !before.recordVolumes.includes(page.treeId))
          .map((page) => page.id);
        const answerScope = all.filter((page) => isTrashed(page) || loaded.has(page.treeId));
        const answersHeldBefore = (page: WikiNode) => {
          const was = beforeById.get(page.id);
          return was !== undefined && (isTrashed(was) || before.recordVolumes.includes(was.treeId));
        };
        const reAnswers = answerScope
          .filter((page) => changedSet.has(page.id) || answerNodes.has(page.id) || !answersHeldBefore(page))
          .map((page) => page.id);
        const orphansNeeded = changed.some((id) => !reloaded.some((page) => page.id === id)) || reloaded.some((page) => !beforeById.has(page.id));
        const [bodies, records, answers, orphans] = await Promise.all([
          toRead.length > 0 ? repo.loadBodies!(toRead) : Promise.resolve(new Map<string, string>()),
          reRecords.length > 0 ? repo.loadNodeRecords!(reRecords) : Promise.resolve(EMPTY_RECORDS),
          reAnswers.length > 0 ? repo.loadReviewLogFor!(reAnswers) : Promise.resolve([]),
          orphansNeeded && repo.loadReviewLogOrphans ? repo.loadReviewLogOrphans() : Promise.resolve(null),
        ]);

        rt.generation++;
        set((state) => {
          // Pages written from memory again since the sync wrote them keep their copy in memory, which their rows will hold.
          const keptPages = new Set(changed.filter((id) => keep(nodeKey(id))));
          const current = [...state.nodes, ...state.trashedNodes].filter((page) => !changedSet.has(page.id) || keptPages.has(page.id));
          const shape = (page: WikiNode) => {
            // A page typed on meanwhile keeps its body even where its volume is no longer loaded: the merge of
            // what was typed reads it from memory.
            if (isTrashed(page) || !loaded.has(page.treeId)) return isBodyUnloaded(page) || keep(nodeKey(page.id)) ? page : unloadedCopy(page);
            return isBodyUnloaded(page) && bodies.has(page.id) ? withBody(page, bodies.get(page.id)!) : page;
          };
          const pagesNow = [...current, ...filled.pages.filter((page) => !keptPages.has(page.id))].sort(byId).map(shape);
          const nodes = pagesNow.filter((page) => !isTrashed(page));
          const trashedNodes = pagesNow.filter(isTrashed);
          const loadedIds = new Set(pagesNow.filter((page) => loaded.has(page.treeId)).map((page) => page.id));
          const reRecordSet = new Set(reRecords);
          const keepRecord = (nodeId: string) => loadedIds.has(nodeId) && !reRecordSet.has(nodeId);
          const keptQuizzes = new Set(reRecords.filter((id) => keep(quizzesKey(id))));
          const keptRecord = <T extends { id: string; nodeId: string }>(key: (id: string) => string) => (record: T) =>
            reRecordSet.has(record.nodeId) && keep(key(record.id));
          const pageIds = new Set(pagesNow.map((page) => page.id));
          const scopeIds = new Set(pagesNow.filter((page) => isTrashed(page) || loaded.has(page.treeId)).map((page) => page.id));
          const reAnswerSet = new Set(reAnswers);
          const orphanEntries = orphans ?? state.reviewLog.filter((entry) => !pageIds.has(entry.nodeId));
          // An answer given since the sync wrote the page's answers is in memory only until its write lands after
          // the read-back: it stays beside the answers read.
          const keptAnswers = state.reviewLog.filter((entry) => reAnswerSet.has(entry.nodeId) && scopeIds.has(entry.nodeId) && keep(reviewKey(entry.nodeId)));
          return {
            nodes,
            trashedNodes,
            edges: rebuildEdges(nodes, activeId, state.edges),
            ...(sources ? { sources } : {}),
            ...(dailyStats ? { dailyStats } : {}),
            ...(events ? { internalizedEvents: events } : {}),
            trees: keptTrees(trees, state.trees, keep),
            activeTreeId: activeId,
            quizzes: [
              ...state.quizzes.filter((q) => keepRecord(q.nodeId) || keptQuizzes.has(q.nodeId)),
              ...records.quizzes.filter((q) => !keptQuizzes.has(q.nodeId)),
            ].sort(byId),
            translations: [
              ...state.translations.filter((t) => keepRecord(t.nodeId) || keptRecord<Translation>(translationKey)(t)),
              ...records.translations.filter((t) => !keptRecord<Translation>(translationKey)(t)),
            ].sort(byId),
            annotations: [
              ...state.annotations.filter((a) => keepRecord(a.nodeId) || keptRecord<Annotation>(annotationKey)(a)),
              ...records.annotations.filter((a) => !keptRecord<Annotation>(annotationKey)(a)),
            ].sort(byId),
            recordVolumes: [...loaded],
            reviewLog: [
              ...state.reviewLog.filter((entry) => scopeIds.has(entry.nodeId) && !reAnswerSet.has(entry.nodeId)),
              ...addMissingEntries(answers, keptAnswers),
              ...orphanEntries,
            ],
          };
        });
        void get().refreshUndo();
        saveFilledOrders(ctx, filled.changed);
        if (get().trashedNodes.length > 0) {
          get()
            .purgeExpiredTrash()
            .catch((error: unknown) => console.warn('[trash] purging expired pages failed', error));
        }
      });
    } catch (error) {
      console.warn('[sync] reading back the applied rows failed; reloading the wiki', error);
      await get().hydrate();
    }
  }

  return { reloadRows, syncReadBack };
}
