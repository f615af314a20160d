// Applying a sync merge to this device, three-way: `base` is the local copy
// the merge started from, `merged` what both devices agree on now, and the
// repository holds the present. A record is written or deleted only where the
// present still equals the base; a record changed while the round ran stays
// as it is, and the round learns that something was withheld (its marks stay
// for the next push): a page or a volume record whose change from the merge
// was held so is named, to be merged again. What was written is then read
// back into memory.

import { oneActiveVolume } from '../../model/activeVolume';
import { answeredDaysFor } from '../../model/answeredDays';
import { movedPath, underChapter } from '../../model/chapterPath';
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
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, Tombstone, Volume, WikiNode } from '../../model/types';
import type { BatchRemovals, MergeOver, RepositoryBatch, SyncApplied, SyncBookkeepingFor, TypedRows } from '../repository';
import { sameJson } from '../../model/values';
import { isBodyUnloaded, withBody } from '../bodyMark';
import { withRows } from '../typedRows';
import { isTrashed, rebuildEdges } from './helpers';
import { readOnlyPageOf } from './errors';
import { annotationKey, nodeKey, quizzesKey, reviewKey, sourceKey, tombstoneKey, translationKey, treeKey, type StoreContext } from './context';

export interface SyncApplySlice {
  /**
   * Applies a merge result over the local copy it started from; `withheld` when a change made meanwhile was kept.
   * `sync` gives the sync's bookkeeping that stands for the result, less the pages left out, and is stored in
   * the same write as the rows. `renames` (volume id → old chapter path → new) are the chapters the merge
   * renamed: a page held here under an old name follows in that write. With `over`, nothing changed here
   * meanwhile is held: a page, quiz list or volume changed since `base` was read is merged over the merge
   * result with it, and the merge is written in the apply's batch (changed before the apply began) or right
   * after it (typed while it ran), as a change of this device.
   */
  applySyncResult: (
    merged: KnowledgeBaseBackup,
    base: KnowledgeBaseBackup,
    sync?: SyncBookkeepingFor,
    renames?: ReadonlyMap<string, ReadonlyMap<string, string>>,
    over?: MergeOver,
  ) => Promise<SyncApplied>;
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
/** Rows a write replaces whole, from the writer's memory: a page, its quiz list, a translation, an annotation, a volume. */
const isWholeRow = (key: string) =>
  [nodeKey(''), quizzesKey(''), translationKey(''), annotationKey(''), treeKey('')].some((prefix) => key.startsWith(prefix));

/** Volumes active in the merge that were not in the copy it started from: the switches the pull brought. */
function activationsBrought(base: ReadonlyMap<string, Volume>, merged: ReadonlyMap<string, Volume>): Set<string> {
  return new Set([...merged.values()].filter((volume) => volume.status === 'active' && base.get(volume.id)?.status !== 'active').map((volume) => volume.id));
}

/**
 * One row change of an apply: the rows it writes (the store's row keys), its
 * share of the one batch, and the same change written on its own for a
 * repository without batches.
 */
interface ApplyStep {
  keys: string[];
  /** Null when the change cannot go into a batch (a page whose body is not at hand). */
  batch: ((into: ApplyBatch) => void) | null;
  alone: () => Promise<void>;
  /** Notes what was written, for the read-back. */
  written: () => void;
  /** The page the row belongs to: left out with it when its file may not be written. */
  page?: string;
  /** The volume whose record the row is: held with it when written meanwhile. */
  volume?: string;
}

type ApplyBatch = RepositoryBatch & Required<Pick<RepositoryBatch, 'nodes' | 'quizzes' | 'reviewLog' | 'trees' | 'sources' | 'translations' | 'annotations' | 'dailyStats' | 'internalizedEvents' | 'tombstones'>> & {
  removed: Required<BatchRemovals>;
};

const emptyBatch = (): ApplyBatch => ({
  nodes: [],
  quizzes: [],
  reviewLog: [],
  trees: [],
  sources: [],
  translations: [],
  annotations: [],
  dailyStats: [],
  internalizedEvents: [],
  tombstones: [],
  removed: { nodes: [], sources: [], trees: [], translations: [], annotations: [], internalizedEvents: [], tombstones: [] },
});

export function createSyncApplySlice(ctx: StoreContext): SyncApplySlice {
  const { get, rt } = ctx;

  return {
    async applySyncResult(merged, base, sync, renames, over) {
      ctx.guard('applySyncResult');
      // The store's writes wait behind the apply: it reads, writes its one batch and reads back with no write
      // of the store in between; an edit made meanwhile stays in memory, and is merged over what the apply
      // wrote before the apply ends (without `over`, its row is written once the apply has ended, and its
      // change from the pull held).
      const { applied, answerPages, activated } = await rt.exclusive(async (typed, typedRows) => {
        const landed = over ? await mergeLanded(merged, base, over) : { merged, base };
        return applyAlone(landed.merged, landed.base, sync, renames, typed, over && { merge: over, rows: typedRows });
      });
      if (activated !== undefined) await get().loadVolumeFully(activated);
      await recountAnsweredDays(answerPages);
      return applied;
    },
  };

  async function applyAlone(
    merged: KnowledgeBaseBackup,
    base: KnowledgeBaseBackup,
    sync: SyncBookkeepingFor | undefined,
    renames: ReadonlyMap<string, ReadonlyMap<string, string>> | undefined,
    typed: (key: string) => boolean,
    over?: { merge: MergeOver; rows: () => string[] },
  ): Promise<{ applied: SyncApplied; answerPages: ReadonlySet<string>; activated?: string }> {
    const repo = ctx.repo();
    let withheld = false;
    // Pages and volumes whose change from the pull was withheld: kept behind, merged again next round.
    const held = new Set<string>();
    const heldVolumes = new Set<string>();
    const changedPages = new Set<string>();
    const recordPages = new Set<string>();
    const answerPages = new Set<string>();
    const deletedTrees: string[] = [];
    let sourcesChanged = false;
    let statsChanged = false;
    let tombstonesChanged = false;
    const steps: ApplyStep[] = [];

    // A row is written only when no write of it failed and waits for its retry, and none was queued while
    // the apply ran (an edit made while the rows or the bodies were read, or while the batch was written).
    // With a merge for them, such rows are merged once the apply has written, and nothing is held.
    const writtenSince = typed;
    const isFree = (...keys: string[]) => over !== undefined || !keys.some((key) => rt.holdsRow(key) || writtenSince(key));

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

    /** Three-way over one kind of record by id: a step for each delete and write, withholding what changed meanwhile. */
    function planRecords<T extends { id: string }>(
      ids: readonly string[],
      b: ReadonlyMap<string, T>,
      m: ReadonlyMap<string, T>,
      c: ReadonlyMap<string, T>,
      same: (x: T | undefined, y: T | undefined) => boolean,
      rowKey: (id: string) => string,
      put: { batch: (into: ApplyBatch, record: T) => void; alone: (record: T) => Promise<void> },
      remove: { batch: (into: ApplyBatch, id: string) => void; alone: (id: string) => Promise<void> } | null,
      changed: (id: string, record: T | undefined) => void,
      pageOf?: (record: T) => string,
      isVolume = false,
    ): void {
      for (const id of ids) {
        const inBase = b.get(id);
        const inMerged = m.get(id);
        const present = c.get(id);
        if (!isFree(rowKey(id)) || !same(present, inBase)) {
          // A record changed here before the apply began is the later one: it stays, a change of this device.
          if (over) continue;
          withheld = true;
          const record = inMerged ?? inBase;
          if (record && !same(inMerged, inBase)) {
            if (pageOf) held.add(pageOf(record));
            if (isVolume) heldVolumes.add(id);
          }
          continue;
        }
        if (!inMerged) {
          if (present && remove) {
            steps.push({
              keys: [rowKey(id)],
              batch: (into) => remove.batch(into, id),
              alone: () => remove.alone(id),
              written: () => changed(id, present),
              page: pageOf?.(present),
              volume: isVolume ? id : undefined,
            });
          }
        } else if (!same(inMerged, present)) {
          steps.push({
            keys: [rowKey(id)],
            batch: (into) => put.batch(into, inMerged),
            alone: () => put.alone(inMerged),
            written: () => changed(id, inMerged),
            page: pageOf?.(inMerged),
            volume: isVolume ? id : undefined,
          });
        }
      }
    }

    // Volumes and sources first: pages are written into their volume's folder.
    const baseTrees = byId(base.trees);
    const mergedTrees = byId(merged.trees);
    const currentTrees = byId(await repo.loadTrees());
    const treeIds = unionKeys(baseTrees, mergedTrees);
    const sameVolume = (x: Volume | undefined, y: Volume | undefined) => sameRecord(canonicalVolume, x, y);
    planRecords(
      treeIds.filter((id) => mergedTrees.has(id)),
      baseTrees,
      mergedTrees,
      currentTrees,
      sameVolume,
      treeKey,
      { batch: (into, volume) => into.trees.push(volume), alone: (volume) => repo.upsertTree(volume) },
      null,
      () => {},
      undefined,
      true,
    );
    const baseSources = byId(base.sources);
    const mergedSources = byId(merged.sources);
    planRecords(
      unionKeys(baseSources, mergedSources),
      baseSources,
      mergedSources,
      byId(await repo.loadSources()),
      (x, y) => sameRecord(canonicalSource, x, y),
      sourceKey,
      { batch: (into, source) => into.sources.push(source), alone: (source) => repo.upsertSource(source) },
      { batch: (into, id) => into.removed.sources.push(id), alone: (id) => repo.deleteSource(id) },
      () => (sourcesChanged = true),
    );

    // Pages: the present copy is compared without its body, which it may not have loaded.
    const written: WikiNode[] = [];
    const bodiesWanted: string[] = [];
    for (const id of pageIds) {
      const inBase = basePages.get(id);
      const inMerged = mergedPages.get(id);
      const present = currentPages.get(id);
      const free = inMerged ? isFree(nodeKey(id)) : isFree(nodeKey(id), quizzesKey(id), reviewKey(id));
      if (!free || !samePageFields(present, inBase)) {
        // Only a page deleted here since is still unlike the copy the merge started from: the deletion stays.
        if (over) continue;
        withheld = true;
        if (!inMerged || !inBase || !samePage(inMerged, inBase)) held.add(id);
        continue;
      }
      if (!inMerged) {
        if (present) {
          steps.push({
            keys: [nodeKey(id), quizzesKey(id), reviewKey(id)],
            batch: (into) => into.removed.nodes.push(id),
            alone: () => repo.deleteNode(id),
            written: () => changedPages.add(id),
            page: id,
          });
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
      const blind = body === undefined && bodiesWanted.includes(merged.id);
      steps.push({
        keys: [nodeKey(page.id)],
        // A body still not at hand is read by the single write, which keeps the file's.
        batch: blind ? null : (into) => into.nodes.push(page),
        alone: () => repo.upsertNode(page),
        written: () => changedPages.add(page.id),
        page: page.id,
      });
    }

    // Each surviving page's quiz list.
    for (const nodeId of quizPages) {
      if (basePages.has(nodeId) && !mergedPages.has(nodeId)) continue;
      const before = quizzesText(baseQuizzes.get(nodeId));
      const after = mergedQuizzes.get(nodeId) ?? [];
      if (!isFree(quizzesKey(nodeId)) || quizzesText(currentQuizzes.get(nodeId)) !== before) {
        if (over) continue;
        withheld = true;
        if (quizzesText(after) !== before) held.add(nodeId);
        continue;
      }
      if (quizzesText(after) === before) continue;
      steps.push({
        keys: [quizzesKey(nodeId)],
        batch: (into) => into.quizzes.push({ nodeId, quizzes: after }),
        alone: () => repo.replaceNodeQuizzes(nodeId, after),
        written: () => recordPages.add(nodeId),
        page: nodeId,
      });
    }

    // Answers, per page, where base and merged differ in answers or in the page's erasure.
    const baseAnswers = groupBy(base.reviewLog, (e) => e.nodeId);
    const mergedAnswers = groupBy(merged.reviewLog, (e) => e.nodeId);
    const answerIds = unionKeys(baseAnswers, mergedAnswers, basePages, mergedPages).filter(
      (nodeId) => !(basePages.has(nodeId) && !mergedPages.has(nodeId)),
    );
    // Checked before the answers are read: one given meanwhile is a write of the row, which leaves the page for the next round.
    const answersFree = new Set(answerIds.filter((nodeId) => isFree(reviewKey(nodeId))));
    const currentAnswers = groupBy(
      answerIds.length === 0 ? [] : repo.loadReviewLogFor ? await repo.loadReviewLogFor(answerIds) : await repo.loadReviewLog(),
      (e) => e.nodeId,
    );
    for (const nodeId of answerIds) {
      const b = baseAnswers.get(nodeId) ?? [];
      const m = mergedAnswers.get(nodeId) ?? [];
      const mergedErased = erasedAt(merged.tombstones, nodeId);
      const unchanged = sameJson(answerKeys(b), answerKeys(m)) && erasedAt(base.tombstones, nodeId) === mergedErased;
      if (!answersFree.has(nodeId)) {
        withheld = true;
        if (!unchanged) held.add(nodeId);
        continue;
      }
      const c = currentAnswers.get(nodeId) ?? [];
      const baseKeys = new Set(b.map(reviewEntryKey));
      // Answers merge by union: one given since the merge's read is kept below, never withheld.
      if (!over && !sameJson(answerKeys(c), answerKeys(b))) withheld = true;
      if (unchanged) continue;
      const mergedKeys = new Set(m.map(reviewEntryKey));
      const fresh = c.filter(
        (e) => !baseKeys.has(reviewEntryKey(e)) && !mergedKeys.has(reviewEntryKey(e)) && (mergedErased === undefined || e.reviewedAt > mergedErased),
      );
      const next = [...m.map(canonicalReviewEntry), ...fresh];
      if (sameJson(answerKeys(next), answerKeys(c)) && next.length === c.length) continue;
      steps.push({
        keys: [reviewKey(nodeId)],
        batch: (into) => into.reviewLog.push({ nodeId, entries: next }),
        alone: async () => {
          await repo.deleteReviewLogForNode(nodeId);
          for (const entry of next) await repo.appendReviewLog(entry);
        },
        written: () => answerPages.add(nodeId),
        page: nodeId,
      });
    }

    // Translations and annotations of pages.
    planRecords(
      translationIds,
      baseTranslations,
      mergedTranslations,
      currentTranslations,
      (x, y) => sameRecord(canonicalTranslation, x, y),
      translationKey,
      { batch: (into, translation) => into.translations.push(translation), alone: (translation) => repo.upsertTranslation(translation) },
      { batch: (into, id) => into.removed.translations.push(id), alone: (id) => repo.deleteTranslation(id) },
      (_id, record) => record && recordPages.add(record.nodeId),
      (record) => record.nodeId,
    );
    planRecords(
      annotationIds,
      baseAnnotations,
      mergedAnnotations,
      currentAnnotations,
      (x, y) => sameRecord(canonicalAnnotation, x, y),
      annotationKey,
      { batch: (into, annotation) => into.annotations.push(annotation), alone: (annotation) => repo.upsertAnnotation(annotation) },
      { batch: (into, id) => into.removed.annotations.push(id), alone: (id) => repo.deleteAnnotation(id) },
      (_id, record) => record && recordPages.add(record.nodeId),
      (record) => record.nodeId,
    );

    // Daily records (the merge never drops one) and internalized events.
    const baseStats = byId(base.dailyStats);
    const mergedStats = byId(merged.dailyStats);
    planRecords(
      unionKeys(baseStats, mergedStats),
      baseStats,
      mergedStats,
      byId(await repo.loadDailyStats()),
      (x, y) => sameJson(x ?? null, y ?? null),
      (id) => `dailyStat:${id}`,
      { batch: (into, stat) => into.dailyStats.push(stat), alone: (stat) => repo.upsertDailyStat(stat) },
      null,
      () => (statsChanged = true),
    );
    const baseEvents = byId(base.internalizedEvents);
    const mergedEvents = byId(merged.internalizedEvents);
    planRecords(
      unionKeys(baseEvents, mergedEvents),
      baseEvents,
      mergedEvents,
      byId(await repo.loadInternalizedEvents()),
      (x, y) => sameJson(x ?? null, y ?? null),
      (id) => `event:${id}`,
      { batch: (into, event) => into.internalizedEvents.push(event), alone: (event) => repo.putInternalizedEvents([event]) },
      { batch: (into, id) => into.removed.internalizedEvents.push(id), alone: (id) => repo.deleteInternalizedEvents([id]) },
      () => (statsChanged = true),
    );

    // Volumes the merge dropped go once their pages have gone.
    planRecords(
      treeIds.filter((id) => !mergedTrees.has(id)),
      baseTrees,
      mergedTrees,
      currentTrees,
      sameVolume,
      treeKey,
      { batch: () => {}, alone: async () => {} },
      { batch: (into, id) => into.removed.trees.push(id), alone: (id) => repo.deleteTree(id) },
      (id) => deletedTrees.push(id),
      undefined,
      true,
    );

    // Exactly one volume is active once the batch is in, decided here from both sides: the pull may bring a
    // switch where this device switched, shelved or deleted a volume since, and two active (or none) would
    // be pushed from here and kept on every device.
    const settled = over ? settledVolumes(currentTrees, baseTrees, mergedTrees, treeIds) : [];
    for (const volume of settled) {
      steps.push({
        keys: [treeKey(volume.id)],
        batch: (into) => into.trees.push(volume),
        alone: () => repo.upsertTree(volume),
        written: () => {},
        volume: volume.id,
      });
    }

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
    for (const t of gone) {
      const key = tombstoneKey(t.kind, t.id);
      steps.push({ keys: [key], batch: (into) => into.removed.tombstones.push(t), alone: () => repo.deleteTombstones([t]), written: () => (tombstonesChanged = true) });
    }
    for (const t of put) {
      const key = tombstoneKey(t.kind, t.id);
      steps.push({ keys: [key], batch: (into) => into.tombstones.push(t), alone: () => repo.putTombstone(t), written: () => (tombstonesChanged = true) });
    }

    // A page kept as changed here that still lies under a chapter the merge renamed follows the new name in the
    // same write: left under the old name by a crash before a later write, it would split the chapter for good.
    const pagesWritten = new Set(steps.flatMap((step) => step.keys).filter((key) => key.startsWith(nodeKey(''))));
    const following = pageIds.filter((id) => !pagesWritten.has(nodeKey(id))).flatMap((id) => {
      const present = currentPages.get(id);
      const path = present?.categoryPath ?? '';
      const rename = present && mergedPages.has(id) ? [...(renames?.get(present.treeId) ?? [])].find(([from]) => underChapter(path, from)) : undefined;
      return present && rename ? [{ present, path: movedPath(path, rename[0], rename[1]) }] : [];
    });
    const followBodies = following.length > 0 && repo.loadBodies ? await repo.loadBodies(following.map(({ present }) => present.id)) : new Map<string, string>();
    for (const { present, path } of following) {
      const body = followBodies.get(present.id);
      const page = { ...(body === undefined ? present : withBody(present, body)), categoryPath: path, updatedAt: ctx.nowIso() };
      steps.push({
        keys: [nodeKey(page.id)],
        batch: body === undefined ? null : (into) => into.nodes.push(page),
        alone: () => repo.upsertNode(page),
        written: () => changedPages.add(page.id),
        page: page.id,
      });
    }

    // Just before each write: a row written since the apply began holds a change made meanwhile, which
    // stays; where the pull changed that page or volume record, it is held.
    const hold = (step: ApplyStep) => {
      withheld = true;
      if (step.page !== undefined) held.add(step.page);
      if (step.volume !== undefined) heldVolumes.add(step.volume);
    };
    const fresh = (step: ApplyStep) => {
      if (over || !step.keys.some(writtenSince)) return true;
      hold(step);
      return false;
    };
    const writing = steps.filter(fresh);
    const inBatch = new Set(repo.writeBatch ? writing.filter((step) => step.batch !== null) : []);
    // A page whose file may not be written is left out with its rows, as a held one is, and tried again next round.
    const unwritable: string[] = [];
    const leftOut = (step: ApplyStep) => step.page !== undefined && unwritable.includes(step.page);
    const pagesLeftOut = () => [...new Set([...unwritable, ...held])];
    const leftOutText = () => JSON.stringify([pagesLeftOut().sort(), [...heldVolumes].sort()]);
    const bookkept = { leftOut: '' };
    const bookkeeping = () => {
      bookkept.leftOut = leftOutText();
      return sync?.(pagesLeftOut(), [...heldVolumes]);
    };
    const done: ApplyStep[] = [];
    // Pages written on their own come first, as the quiz lists of the batch name them.
    for (const step of writing) {
      if (inBatch.has(step) || leftOut(step) || !fresh(step)) continue;
      try {
        await step.alone();
        done.push(step);
      } catch (error) {
        const page = readOnlyPageOf(error);
        if (page === null || page !== step.page) throw error;
        unwritable.push(page);
      }
    }
    // Every attempt is checked again: the writes before it were awaited, and an edit queued meanwhile is a write of its row too.
    let batched = writing.filter((step) => inBatch.has(step));
    for (;;) {
      batched = batched.filter((step) => !leftOut(step) && fresh(step));
      if (batched.length === 0 && !(sync && repo.writeBatch)) {
        if (sync) await repo.putSyncBookkeeping?.(bookkeeping()!);
        break;
      }
      const batch: ApplyBatch = { ...emptyBatch(), sync: bookkeeping() };
      for (const step of batched) step.batch!(batch);
      try {
        await repo.writeBatch!(batch);
        done.push(...batched);
        break;
      } catch (error) {
        const page = readOnlyPageOf(error);
        if (page === null || !batched.some((step) => step.page === page)) throw error;
        unwritable.push(page);
      }
    }
    for (const step of done) step.written();
    if (unwritable.length > 0) {
      const titleOf = (id: string) => mergedPages.get(id)?.title ?? currentPages.get(id)?.title ?? '';
      get().notePagesLeftOut(unwritable.map((id) => ({ id, title: titleOf(id) })), 'sync');
    }

    // A whole row written here again before the read-back took it was written from memory as it was
    // before the apply: memory keeps that copy, the row will hold it, and its page or volume is held.
    const judged = new Map<string, boolean>();
    const keep = (key: string) => {
      if (!judged.has(key)) judged.set(key, writtenSince(key) || (over !== undefined && rt.holdsRow(key)));
      return judged.get(key)!;
    };
    const wroteAnything =
      changedPages.size + recordPages.size + answerPages.size + deletedTrees.length > 0 ||
      tombstonesChanged ||
      sourcesChanged ||
      statsChanged ||
      settled.length > 0 ||
      treeIds.some((id) => !sameVolume(mergedTrees.get(id), currentTrees.get(id)));
    if (wroteAnything) {
      await get().syncReadBack({
        nodes: [...changedPages],
        recordNodes: [...recordPages],
        answerNodes: [...answerPages],
        sources: sourcesChanged,
        stats: statsChanged,
        keep,
      });
    }
    let activated: string | undefined;
    if (over) {
      await mergeTyped(base, merged, over, judged, renames);
      activated = await settleTypedVolumes(activationsBrought(baseTrees, mergedTrees));
    } else {
      for (const step of done) {
        if ((step.page !== undefined || step.volume !== undefined) && step.keys.some((key) => isWholeRow(key) && keep(key))) hold(step);
      }
    }
    // Volumes changed here go behind together once one of them is held: a switch changes two at once, and
    // the one pushed alone would give the account two active volumes (or none) until the next round.
    if (heldVolumes.size > 0) {
      for (const id of unionKeys(currentTrees, baseTrees)) {
        if (writtenSince(treeKey(id)) || !sameVolume(currentTrees.get(id), baseTrees.get(id))) heldVolumes.add(id);
      }
    }
    // An edit made while the batch was written holds its page or volume too: what stays behind is stored
    // before that edit's write can land, so no moment leaves rows the stored bookkeeping does not stand for.
    if (sync && bookkept.leftOut !== leftOutText()) await repo.putSyncBookkeeping?.(bookkeeping()!);
    const heldPages = [...held].filter((id) => !unwritable.includes(id));
    const applied: SyncApplied = {
      withheld,
      ...(unwritable.length > 0 ? { unwritable } : {}),
      ...(heldPages.length > 0 ? { held: heldPages } : {}),
      ...(heldVolumes.size > 0 ? { heldVolumes: [...heldVolumes] } : {}),
    };
    return { applied, answerPages, activated };
  }

  /**
   * The volume records that make exactly one active once the apply's writes are in: the merged record where
   * the row is as the merge started from it, else the row as it is (a volume made or deleted here since).
   * Of two active, the one the pull brought stays; with none, this device's active volume comes back.
   */
  function settledVolumes(
    current: ReadonlyMap<string, Volume>,
    base: ReadonlyMap<string, Volume>,
    merged: ReadonlyMap<string, Volume>,
    ids: readonly string[],
  ): Volume[] {
    const after = new Map(current);
    for (const id of ids) {
      if (!sameRecord(canonicalVolume, current.get(id), base.get(id))) continue;
      const volume = merged.get(id);
      if (volume) after.set(id, volume);
      else after.delete(id);
    }
    return oneActiveVolume([...after.values()], ctx.nowIso(), { brought: activationsBrought(base, merged), current: get().activeTreeId });
  }

  /**
   * Pages, quiz lists and volumes changed here since `base` was read, before the apply began (their writes
   * landed), merged over `merged`: the apply writes that merge, and takes those rows as its starting copy.
   */
  async function mergeLanded(
    merged: KnowledgeBaseBackup,
    base: KnowledgeBaseBackup,
    over: MergeOver,
  ): Promise<{ merged: KnowledgeBaseBackup; base: KnowledgeBaseBackup }> {
    const repo = ctx.repo();
    const [basePages, mergedPages] = [byId(base.nodes), byId(merged.nodes)];
    const baseQuizzes = groupBy(base.quizzes, (q) => q.nodeId);
    const pageIds = unionKeys(basePages, mergedPages);
    const quizPages = unionKeys(basePages, mergedPages, baseQuizzes, groupBy(merged.quizzes, (q) => q.nodeId));
    const rows = repo.loadRowsById
      ? await repo.loadRowsById({ nodes: pageIds, quizNodes: quizPages, translations: [], annotations: [] })
      : { nodes: repo.loadNodeIndex ? await repo.loadNodeIndex() : await repo.loadNodes(), quizzes: await repo.loadQuizzes() };
    const present = byId(rows.nodes);
    const presentQuizzes = groupBy(rows.quizzes, (q) => q.nodeId);
    const [baseTrees, presentTrees] = [byId(base.trees), byId(await repo.loadTrees())];
    const pages = pageIds.filter((id) => present.has(id) && !samePageFields(present.get(id), basePages.get(id)));
    const lists = quizPages.filter((id) => present.has(id) && quizzesText(presentQuizzes.get(id)) !== quizzesText(baseQuizzes.get(id)));
    const volumes = unionKeys(baseTrees, byId(merged.trees)).filter(
      (id) => presentTrees.has(id) && !sameRecord(canonicalVolume, presentTrees.get(id), baseTrees.get(id)),
    );
    if (pages.length + lists.length + volumes.length === 0) return { merged, base };
    const unloaded = pages.filter((id) => isBodyUnloaded(present.get(id)!));
    const bodies = unloaded.length > 0 && repo.loadBodies ? await repo.loadBodies(unloaded) : new Map<string, string>();
    const typed: TypedRows = {
      nodes: pages.map((id) => {
        const page = present.get(id)!;
        const body = bodies.get(id) ?? (isBodyUnloaded(page) ? (basePages.get(id) ?? mergedPages.get(id))?.bodyMd : undefined);
        return body === undefined ? page : withBody(page, body);
      }),
      quizzes: [...new Set([...lists, ...pages])].map((nodeId) => ({ nodeId, quizzes: presentQuizzes.get(nodeId) ?? [] })),
      trees: volumes.map((id) => presentTrees.get(id)!),
    };
    const { superseded, ...landed } = over(base, typed, merged);
    const kept = withRows(merged, landed);
    const gone = new Set(superseded);
    return {
      merged: { ...kept, nodes: kept.nodes.filter((page) => !gone.has(page.id)), quizzes: kept.quizzes.filter((quiz) => !gone.has(quiz.nodeId)) },
      base: withRows(base, typed),
    };
  }

  /**
   * Pages, quiz lists and volumes typed while the apply ran, as memory holds them, merged over what it wrote
   * against the copy they were typed over: memory takes the merge, the writes of them queued so far give way
   * to it, and it is written now, as a change of this device. A row that memory took from the apply before it
   * was typed on again is an ordinary edit over the applied row, and left so.
   */
  async function mergeTyped(
    base: KnowledgeBaseBackup,
    merged: KnowledgeBaseBackup,
    over: { merge: MergeOver; rows: () => string[] },
    judged: ReadonlyMap<string, boolean>,
    renames?: ReadonlyMap<string, ReadonlyMap<string, string>>,
  ) {
    const typed = over.rows().filter((key) => judged.get(key) !== false);
    const idsOf = (key: (id: string) => string) => typed.filter((row) => row.startsWith(key(''))).map((row) => row.slice(key('').length));
    const [basePages, mergedPages, mergedTrees] = [byId(base.nodes), byId(merged.nodes), byId(merged.trees)];
    // Only what the pull could have touched: a page of a volume it did not bring is no one's but this device's.
    const pageIds = idsOf(nodeKey).filter((id) => mergedPages.has(id) || basePages.has(id));
    const listIds = idsOf(quizzesKey).filter((id) => mergedPages.has(id) || basePages.has(id));
    const volumeIds = idsOf(treeKey).filter((id) => mergedTrees.has(id));
    // A page made here meanwhile is this device's alone, but under a chapter the pull renamed it follows the rename
    // in this write, as a page the apply found there does: left to the round after, a crash would split the chapter.
    const made = renames && renames.size > 0 ? idsOf(nodeKey).filter((id) => !mergedPages.has(id) && !basePages.has(id)) : [];
    if (pageIds.length + listIds.length + volumeIds.length + made.length === 0) return;
    const state = get();
    const memoryPages = byId([...state.nodes, ...state.trashedNodes]);
    const followed = made.flatMap((id) => {
      const page = memoryPages.get(id);
      const path = page?.categoryPath ?? '';
      const rename = page && !isTrashed(page) && !isBodyUnloaded(page) ? [...(renames?.get(page.treeId) ?? [])].find(([from]) => underChapter(path, from)) : undefined;
      return page && rename ? [{ ...page, categoryPath: movedPath(path, rename[0], rename[1]), updatedAt: ctx.nowIso() }] : [];
    });
    const memoryTrees = byId(state.trees);
    const rows: TypedRows = {
      nodes: pageIds.flatMap((id) => {
        const page = memoryPages.get(id);
        if (!page) return [];
        // A body never loaded here was not typed on: it is the one typed over.
        const body = isBodyUnloaded(page) ? (basePages.get(id) ?? mergedPages.get(id))?.bodyMd : undefined;
        return [body === undefined ? page : withBody(page, body)];
      }),
      quizzes: listIds.filter((id) => memoryPages.has(id)).map((nodeId) => ({ nodeId, quizzes: state.quizzes.filter((q) => q.nodeId === nodeId) })),
      trees: volumeIds.flatMap((id) => (memoryTrees.has(id) ? [memoryTrees.get(id)!] : [])),
    };
    const { superseded, ...merge } = over.merge(base, rows, merged);
    merge.nodes = [...merge.nodes, ...followed];
    const gone = new Set(superseded);
    // Each row typed on ends as the merge has it, or as the apply wrote it where the merge left it so.
    const pagesNow = new Map([...rows.nodes.map((page) => [page.id, mergedPages.get(page.id)] as const), ...merge.nodes.map((page) => [page.id, page] as const)]);
    const listsNow = new Map([
      ...rows.quizzes.map((entry) => [entry.nodeId, groupBy(merged.quizzes, (q) => q.nodeId).get(entry.nodeId) ?? []] as const),
      ...merge.quizzes.map((entry) => [entry.nodeId, entry.quizzes] as const),
    ]);
    const treesNow = new Map([...rows.trees.map((volume) => [volume.id, mergedTrees.get(volume.id)] as const), ...merge.trees.map((volume) => [volume.id, volume] as const)]);
    rt.supersede([...[...pagesNow.keys()].map(nodeKey), ...[...listsNow.keys()].map(quizzesKey), ...[...treesNow.keys()].map(treeKey)]);
    ctx.set((now) => {
      const pages = [...now.nodes, ...now.trashedNodes].filter((page) => !pagesNow.has(page.id) && !gone.has(page.id));
      for (const page of pagesNow.values()) if (page) pages.push(page);
      const sorted = sortedById(pages);
      const nodes = sorted.filter((page) => !isTrashed(page));
      return {
        nodes,
        edges: rebuildEdges(nodes, now.activeTreeId, now.edges),
        trashedNodes: sorted.filter(isTrashed),
        quizzes: sortedById([...now.quizzes.filter((q) => !listsNow.has(q.nodeId) && !gone.has(q.nodeId)), ...[...listsNow.values()].flat()]),
        trees: now.trees.flatMap((volume) => (treesNow.has(volume.id) ? (treesNow.get(volume.id) ? [treesNow.get(volume.id)!] : []) : [volume])),
      };
    });
    const repo = ctx.repo();
    if (repo.writeBatch) await repo.writeBatch({ nodes: merge.nodes, quizzes: merge.quizzes, trees: merge.trees, removed: { nodes: superseded } });
    else {
      for (const id of superseded) await repo.deleteNode(id);
      for (const volume of merge.trees) await repo.upsertTree(volume);
      for (const page of merge.nodes) await repo.upsertNode(page);
      for (const { nodeId, quizzes } of merge.quizzes) await repo.replaceNodeQuizzes(nodeId, quizzes);
    }
    // The read-back chose the active volume from the typed copies, which still had the old status: where the
    // merge shelved it (a chapter renamed here while the pull brought a switch), memory follows the merge, or
    // the next repair of the active volume would undo the other device's switch.
    const { trees, activeTreeId } = get();
    if (treesNow.size > 0 && trees.find((volume) => volume.id === activeTreeId)?.status !== 'active') {
      const typedKeys = new Set(over.rows());
      await get().syncReadBack({ nodes: [], recordNodes: [], answerNodes: [], sources: false, stats: false, keep: (key) => typedKeys.has(key) });
    }
  }

  /**
   * A switch, shelving or deletion of a volume made while the apply ran is in memory only: exactly one volume
   * is made active there, over what the apply wrote, and stored now, the queued writes of those volumes giving
   * way. Answers the volume made the active one when it is another than before.
   */
  async function settleTypedVolumes(brought: ReadonlySet<string>): Promise<string | undefined> {
    const before = get().activeTreeId;
    const changed = oneActiveVolume(get().trees, ctx.nowIso(), { brought, current: before });
    const byId = new Map(changed.map((volume) => [volume.id, volume]));
    rt.supersede(changed.map((volume) => treeKey(volume.id)));
    ctx.set((now) => {
      const trees = now.trees.map((volume) => byId.get(volume.id) ?? volume);
      const activeTreeId = trees.find((volume) => volume.status === 'active')?.id ?? now.activeTreeId;
      return activeTreeId === now.activeTreeId && changed.length === 0
        ? {}
        : { trees, activeTreeId, edges: rebuildEdges(now.nodes, activeTreeId, now.edges) };
    });
    if (changed.length > 0) {
      const repo = ctx.repo();
      if (repo.writeBatch) await repo.writeBatch({ trees: changed });
      else for (const volume of changed) await repo.upsertTree(volume);
    }
    const after = get().activeTreeId;
    return after === before ? undefined : after;
  }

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
