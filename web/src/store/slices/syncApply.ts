// Applying a sync merge to this device, three-way: `base` is the local copy
// the merge started from, `merged` what both devices agree on now, and the
// repository holds the present. A record is written or deleted only where the
// present still equals the base; a record changed while the round ran stays
// as it is, and the round learns that something was withheld (its marks stay
// for the next push). What was written is then read back into memory.

import { answeredDaysFor } from '../../model/answeredDays';
import {
  canonicalAnnotation,
  canonicalNode,
  canonicalQuiz,
  canonicalReviewEntry,
  canonicalSource,
  canonicalTombstone,
  canonicalTranslation,
  canonicalVolume,
  reviewEntryKey,
} from '../../model/records';
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, Tombstone, WikiNode } from '../../model/types';
import type { RepositoryBatch } from '../repository';
import { sameJson } from '../../model/values';
import { isBodyUnloaded, withBody } from '../bodyMark';
import { annotationKey, nodeKey, quizzesKey, reviewKey, sourceKey, tombstoneKey, translationKey, treeKey, type StoreContext } from './context';

export interface SyncApplySlice {
  /** Applies a merge result over the local copy it started from; `withheld` when a change made meanwhile was kept. */
  applySyncResult: (merged: KnowledgeBaseBackup, base: KnowledgeBaseBackup) => Promise<{ withheld: boolean }>;
}

const byId = <T extends { id: string }>(list: readonly T[] | undefined) => new Map((list ?? []).map((record) => [record.id, record]));
const unionKeys = (...maps: ReadonlyMap<string, unknown>[]) => [...new Set(maps.flatMap((map) => [...map.keys()]))];
const sortedById = <T extends { id: string }>(list: readonly T[]) => [...list].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));

function groupBy<T>(list: readonly T[] | undefined, key: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of list ?? []) {
    const k = key(item);
    const group = groups.get(k);
    if (group) group.push(item);
    else groups.set(k, [item]);
  }
  return groups;
}

/** The same page apart from its body, which the present copy may not have loaded. */
function samePageFields(a: WikiNode | undefined, b: WikiNode | undefined): boolean {
  if (!a || !b) return a === b;
  return sameJson({ ...canonicalNode(a), bodyMd: '' }, { ...canonicalNode(b), bodyMd: '' });
}

function samePage(a: WikiNode | undefined, b: WikiNode | undefined): boolean {
  if (!a || !b) return a === b;
  return sameJson(canonicalNode(a), canonicalNode(b));
}

function sameRecord<T>(canonical: (record: T) => T, a: T | undefined, b: T | undefined): boolean {
  if (!a || !b) return a === b;
  return sameJson(canonical(a), canonical(b));
}

const quizzesText = (list: readonly Quiz[] | undefined) => JSON.stringify(sortedById((list ?? []).map(canonicalQuiz)));
const answerKeys = (list: readonly ReviewLogEntry[] | undefined) => [...new Set((list ?? []).map(reviewEntryKey))].sort();
const erasedAt = (tombstones: readonly Tombstone[] | undefined, nodeId: string) =>
  (tombstones ?? []).find((t) => t.kind === 'reviewLog' && t.id === nodeId)?.deletedAt;
const keyOf = (t: Pick<Tombstone, 'kind' | 'id'>) => `${t.kind}:${t.id}`;

export function createSyncApplySlice(ctx: StoreContext): SyncApplySlice {
  const { get, rt } = ctx;

  return {
    async applySyncResult(merged, base) {
      ctx.guard('applySyncResult');
      const repo = ctx.repo();
      let withheld = false;
      const changedPages = new Set<string>();
      const recordPages = new Set<string>();
      const answerPages = new Set<string>();
      let sourcesChanged = false;
      let statsChanged = false;
      const write = (keys: string[], run: () => Promise<void>) => rt.writeRows(keys, run);

      // The present rows of everything the merge speaks about.
      const basePages = byId(base.nodes);
      const mergedPages = byId(merged.nodes);
      const baseQuizzes = groupBy(base.quizzes, (q) => q.nodeId);
      const mergedQuizzes = groupBy(merged.quizzes, (q) => q.nodeId);
      const baseTranslations = byId(base.translations);
      const mergedTranslations = byId(merged.translations);
      const baseAnnotations = byId(base.annotations);
      const mergedAnnotations = byId(merged.annotations);
      const pageIds = unionKeys(basePages, mergedPages);
      const quizPages = unionKeys(basePages, mergedPages, baseQuizzes, mergedQuizzes);
      const translationIds = unionKeys(baseTranslations, mergedTranslations);
      const annotationIds = unionKeys(baseAnnotations, mergedAnnotations);
      const rows = repo.loadRowsById
        ? await repo.loadRowsById({ nodes: pageIds, quizNodes: quizPages, translations: translationIds, annotations: annotationIds })
        : {
            nodes: repo.loadNodeIndex ? await repo.loadNodeIndex() : await repo.loadNodes(),
            quizzes: await repo.loadQuizzes(),
            translations: await repo.loadTranslations(),
            annotations: await repo.loadAnnotations(),
          };
      const currentPages = byId(rows.nodes);
      const currentQuizzes = groupBy(rows.quizzes, (q) => q.nodeId);
      const currentTranslations = byId(rows.translations);
      const currentAnnotations = byId(rows.annotations);

      /** Three-way over one kind of record by id: deletes, writes, and withholds what changed meanwhile. */
      async function applyRecords<T extends { id: string }>(
        ids: readonly string[],
        b: ReadonlyMap<string, T>,
        m: ReadonlyMap<string, T>,
        c: ReadonlyMap<string, T>,
        same: (x: T | undefined, y: T | undefined) => boolean,
        rowKey: (id: string) => string,
        put: (record: T) => Promise<void>,
        remove: ((id: string) => Promise<void>) | null,
        changed: (id: string, record: T | undefined) => void,
      ): Promise<void> {
        for (const id of ids) {
          const inBase = b.get(id);
          const inMerged = m.get(id);
          const present = c.get(id);
          if (rt.holdsRow(rowKey(id)) || !same(present, inBase)) {
            withheld = true;
            continue;
          }
          if (!inMerged) {
            if (present && remove) {
              await write([rowKey(id)], () => remove(id));
              changed(id, present);
            }
          } else if (!same(inMerged, present)) {
            await write([rowKey(id)], () => put(inMerged));
            changed(id, inMerged);
          }
        }
      }

      // Volumes and sources first: pages are written into their volume's folder.
      const baseTrees = byId(base.trees);
      const mergedTrees = byId(merged.trees);
      const currentTrees = byId(await repo.loadTrees());
      const treeIds = unionKeys(baseTrees, mergedTrees);
      const deletedTrees: string[] = [];
      await applyRecords(
        treeIds.filter((id) => mergedTrees.has(id)),
        baseTrees,
        mergedTrees,
        currentTrees,
        (x, y) => sameRecord(canonicalVolume, x, y),
        treeKey,
        (volume) => repo.upsertTree(volume),
        null,
        () => {},
      );
      const baseSources = byId(base.sources);
      const mergedSources = byId(merged.sources);
      await applyRecords(
        unionKeys(baseSources, mergedSources),
        baseSources,
        mergedSources,
        byId(await repo.loadSources()),
        (x, y) => sameRecord(canonicalSource, x, y),
        sourceKey,
        (source) => repo.upsertSource(source),
        (id) => repo.deleteSource(id),
        () => (sourcesChanged = true),
      );

      // Pages, quiz lists and answers go to the repository as one batch where it takes one (the
      // writes of thousands of pulled pages, one by one, took minutes); the rest row by row.
      const batch: Required<Pick<RepositoryBatch, 'nodes' | 'quizzes' | 'reviewLog'>> = { nodes: [], quizzes: [], reviewLog: [] };
      const batchKeys: string[] = [];
      const batched = repo.writeBatch !== undefined;

      // Pages: the present copy is compared without its body, which it may not have loaded.
      const written: WikiNode[] = [];
      const bodiesWanted: string[] = [];
      for (const id of pageIds) {
        const inBase = basePages.get(id);
        const inMerged = mergedPages.get(id);
        const present = currentPages.get(id);
        if (rt.holdsRow(nodeKey(id)) || !samePageFields(present, inBase)) {
          withheld = true;
          continue;
        }
        if (!inMerged) {
          if (present) {
            await write([nodeKey(id), quizzesKey(id), reviewKey(id)], () => repo.deleteNode(id));
            changedPages.add(id);
          }
          continue;
        }
        if (inBase && samePage(inMerged, inBase)) continue;
        if (inMerged.bodyMd === '' && inBase && isBodyUnloaded(inBase)) bodiesWanted.push(id);
        written.push(inMerged);
      }
      const bodies = bodiesWanted.length > 0 && repo.loadBodies ? await repo.loadBodies(bodiesWanted) : new Map<string, string>();
      for (const merged of written) {
        const body = bodies.get(merged.id);
        const page = body === undefined ? merged : withBody(merged, body);
        // A body still not at hand is read by the single write, which keeps the file's.
        if (batched && page.bodyMd !== '') {
          batch.nodes.push(page);
          batchKeys.push(nodeKey(page.id));
        } else await write([nodeKey(page.id)], () => repo.upsertNode(page));
        changedPages.add(page.id);
      }

      // Each surviving page's quiz list.
      for (const nodeId of quizPages) {
        if (basePages.has(nodeId) && !mergedPages.has(nodeId)) continue;
        const before = quizzesText(baseQuizzes.get(nodeId));
        if (rt.holdsRow(quizzesKey(nodeId)) || quizzesText(currentQuizzes.get(nodeId)) !== before) {
          withheld = true;
          continue;
        }
        const after = mergedQuizzes.get(nodeId) ?? [];
        if (quizzesText(after) === before) continue;
        if (batched) {
          batch.quizzes.push({ nodeId, quizzes: after });
          batchKeys.push(quizzesKey(nodeId));
        } else await write([quizzesKey(nodeId)], () => repo.replaceNodeQuizzes(nodeId, after));
        recordPages.add(nodeId);
      }

      // Answers, per page, where base and merged differ in answers or in the page's erasure.
      const baseAnswers = groupBy(base.reviewLog, (e) => e.nodeId);
      const mergedAnswers = groupBy(merged.reviewLog, (e) => e.nodeId);
      const answerIds = unionKeys(baseAnswers, mergedAnswers, basePages, mergedPages).filter(
        (nodeId) => !(basePages.has(nodeId) && !mergedPages.has(nodeId)),
      );
      const currentAnswers = groupBy(
        answerIds.length === 0 ? [] : repo.loadReviewLogFor ? await repo.loadReviewLogFor(answerIds) : await repo.loadReviewLog(),
        (e) => e.nodeId,
      );
      for (const nodeId of answerIds) {
        const b = baseAnswers.get(nodeId) ?? [];
        const m = mergedAnswers.get(nodeId) ?? [];
        const c = currentAnswers.get(nodeId) ?? [];
        const baseKeys = new Set(b.map(reviewEntryKey));
        if (!sameJson(answerKeys(c), answerKeys(b))) withheld = true;
        const mergedErased = erasedAt(merged.tombstones, nodeId);
        if (sameJson(answerKeys(b), answerKeys(m)) && erasedAt(base.tombstones, nodeId) === mergedErased) continue;
        const mergedKeys = new Set(m.map(reviewEntryKey));
        const fresh = c.filter(
          (e) => !baseKeys.has(reviewEntryKey(e)) && !mergedKeys.has(reviewEntryKey(e)) && (mergedErased === undefined || e.reviewedAt > mergedErased),
        );
        const next = [...m.map(canonicalReviewEntry), ...fresh];
        if (sameJson(answerKeys(next), answerKeys(c)) && next.length === c.length) continue;
        if (batched) {
          batch.reviewLog.push({ nodeId, entries: next });
          batchKeys.push(reviewKey(nodeId));
        } else {
          await write([reviewKey(nodeId)], async () => {
            await repo.deleteReviewLogForNode(nodeId);
            for (const entry of next) await repo.appendReviewLog(entry);
          });
        }
        answerPages.add(nodeId);
      }
      // Before the translations and annotations, which name their pages.
      if (batchKeys.length > 0) await write(batchKeys, () => repo.writeBatch!(batch));

      // Translations and annotations of pages.
      await applyRecords(
        translationIds,
        baseTranslations,
        mergedTranslations,
        currentTranslations,
        (x, y) => sameRecord(canonicalTranslation, x, y),
        translationKey,
        (translation) => repo.upsertTranslation(translation),
        (id) => repo.deleteTranslation(id),
        (_id, record) => record && recordPages.add(record.nodeId),
      );
      await applyRecords(
        annotationIds,
        baseAnnotations,
        mergedAnnotations,
        currentAnnotations,
        (x, y) => sameRecord(canonicalAnnotation, x, y),
        annotationKey,
        (annotation) => repo.upsertAnnotation(annotation),
        (id) => repo.deleteAnnotation(id),
        (_id, record) => record && recordPages.add(record.nodeId),
      );

      // Daily records (the merge never drops one) and internalized events.
      const baseStats = byId(base.dailyStats);
      const mergedStats = byId(merged.dailyStats);
      await applyRecords(
        unionKeys(baseStats, mergedStats),
        baseStats,
        mergedStats,
        byId(await repo.loadDailyStats()),
        (x, y) => sameJson(x ?? null, y ?? null),
        (id) => `dailyStat:${id}`,
        (stat) => repo.upsertDailyStat(stat),
        null,
        () => (statsChanged = true),
      );
      const baseEvents = byId(base.internalizedEvents);
      const mergedEvents = byId(merged.internalizedEvents);
      await applyRecords(
        unionKeys(baseEvents, mergedEvents),
        baseEvents,
        mergedEvents,
        byId(await repo.loadInternalizedEvents()),
        (x, y) => sameJson(x ?? null, y ?? null),
        (id) => `event:${id}`,
        (event) => repo.putInternalizedEvents([event]),
        (id) => repo.deleteInternalizedEvents([id]),
        () => (statsChanged = true),
      );

      // Volumes the merge dropped go once their pages have gone.
      await applyRecords(
        treeIds.filter((id) => !mergedTrees.has(id)),
        baseTrees,
        mergedTrees,
        currentTrees,
        (x, y) => sameRecord(canonicalVolume, x, y),
        treeKey,
        async () => {},
        async (id) => {
          await repo.deleteTree(id);
          deletedTrees.push(id);
        },
        () => {},
      );

      // Tombstones: the merged ones plus those made here after the base was read.
      const stored = await repo.loadTombstones();
      const baseTombs = new Map((base.tombstones ?? []).map((t) => [keyOf(t), t.deletedAt]));
      const wanted = new Map((merged.tombstones ?? []).map((t) => [keyOf(t), canonicalTombstone(t)]));
      for (const t of stored) {
        const before = baseTombs.get(keyOf(t));
        const newer = before === undefined || t.deletedAt > before;
        const held = wanted.get(keyOf(t));
        if (newer && (!held || t.deletedAt > held.deletedAt)) wanted.set(keyOf(t), canonicalTombstone(t));
      }
      const storedByKey = new Map(stored.map((t) => [keyOf(t), canonicalTombstone(t)]));
      const gone = stored.filter((t) => !wanted.has(keyOf(t))).map((t) => ({ kind: t.kind, id: t.id }));
      const put = [...wanted.entries()].filter(([key, t]) => !sameJson(storedByKey.get(key) ?? null, t)).map(([, t]) => t);
      if (gone.length > 0) await write(gone.map((t) => tombstoneKey(t.kind, t.id)), () => repo.deleteTombstones(gone));
      for (const t of put) await write([tombstoneKey(t.kind, t.id)], () => repo.putTombstone(t));

      const wroteAnything =
        changedPages.size + recordPages.size + answerPages.size + deletedTrees.length + gone.length + put.length > 0 ||
        sourcesChanged ||
        statsChanged ||
        treeIds.some((id) => !sameRecord(canonicalVolume, mergedTrees.get(id), currentTrees.get(id)));
      if (wroteAnything) {
        await get().syncReadBack({
          nodes: [...changedPages],
          recordNodes: [...recordPages],
          answerNodes: [...answerPages],
          sources: sourcesChanged,
          stats: statsChanged,
        });
      }
      await recountAnsweredDays(answerPages);
      return { withheld };
    },
  };

  /** Shelved volumes whose answers changed get their answered days counted again. */
  async function recountAnsweredDays(answerPages: ReadonlySet<string>): Promise<void> {
    if (answerPages.size === 0) return;
    const state = get();
    const volumeOf = new Map([...state.nodes, ...state.trashedNodes].map((page) => [page.id, page.treeId]));
    const touched = new Set([...answerPages].map((id) => volumeOf.get(id)).filter((id): id is string => id !== undefined));
    const repo = ctx.repo();
    for (const volume of state.trees) {
      if (volume.status !== 'archived' || !touched.has(volume.id)) continue;
      const live = state.nodes.filter((page) => page.treeId === volume.id).map((page) => page.id);
      const entries = repo.loadReviewLogFor ? await repo.loadReviewLogFor(live) : (await repo.loadReviewLog()).filter((e) => live.includes(e.nodeId));
      const record = answeredDaysFor(entries);
      if (sameJson(volume.answeredDays ?? null, record)) continue;
      try {
        await get().keepAnsweredDays(volume.id, record);
      } catch (error) {
        console.warn('[sync] answered days of a shelved volume not stored', volume.id, error);
      }
    }
  }
}
