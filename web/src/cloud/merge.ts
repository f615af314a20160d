// Merging this device's knowledge base with the cloud's, record by record,
// without asking the user: the later edit wins, deletions hold unless the
// record was edited after them, memory state follows the latest counted
// review, and a page edited on both sides since the last sync keeps the
// losing body as a conflict copy. Where the copy both sides last agreed on is
// known, a page's quizzes and a volume's chapters are merged three-way against
// it, so that changes to different quizzes or chapters all hold; a quiz both
// sides changed keeps the losing version in a conflict copy. The default
// volume a device made on first opening and left alone never overrides the
// other side's record of it.

import { fnv1a32 } from '../model/answeredDays';
import { DEFAULT_VOLUME_ID } from '../model/ids';
import type {
  DailyStat,
  InternalizedEvent,
  KnowledgeBaseBackup,
  Quiz,
  ReviewLogEntry,
  Tombstone,
  TombstoneKind,
  Volume,
  WikiNode,
} from '../model/types';
import { answerSortKey, canonicalBackup, tombstoneKey } from './backup';
import { mergeChapters, type Chapters } from './chapterMerge';
import { volumeOfPage } from './parts';
import { chaptersOf, type MergeBase } from './syncBase';

export interface MergeContext {
  /** ISO time. */
  now: string;
  /** This account's last finished sync on this device, or null. */
  lastSyncedAt: string | null;
  /** The store's active volume: conflict copies go there. */
  activeTreeId: string;
}

/** A losing page body the merge dropped without a conflict copy; the caller keeps it in the page's history. */
export interface DroppedBody {
  nodeId: string;
  title: string;
  summary: string;
  bodyMd: string;
}

export interface MergeOutcome {
  merged: KnowledgeBaseBackup;
  droppedBodies: DroppedBody[];
}

const DAY_MS = 86_400_000;
const TOMBSTONE_KEEP_DAYS = 90;
const LEFT_EVENT_KEEP_DAYS = 400;

const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})$/;

function instant(time: string): number {
  if (!ISO_TIME.test(time)) return NaN;
  return Date.parse(time);
}

/** Times as instants when both read as ISO-8601 (so "…:00.500Z" is after "…:00Z"), else as text; missing is "". */
export function compareTimes(a: string | null | undefined, b: string | null | undefined): number {
  const x = a ?? '';
  const y = b ?? '';
  const ma = instant(x);
  const mb = instant(y);
  if (Number.isFinite(ma) && Number.isFinite(mb)) return ma < mb ? -1 : ma > mb ? 1 : 0;
  return x < y ? -1 : x > y ? 1 : 0;
}

type Side = 'local' | 'remote';

interface Winner<T> {
  record: T;
  side: Side;
}

const json = (value: unknown) => JSON.stringify(value);

/** The later `updatedAt`; on equal times the greater JSON text; the local one when the texts are equal too. */
function pickWinner<T extends { updatedAt?: string | null }>(local: T | undefined, remote: T | undefined): Winner<T> {
  if (local === undefined) return { record: remote as T, side: 'remote' };
  if (remote === undefined) return { record: local, side: 'local' };
  const byTime = compareTimes(local.updatedAt, remote.updatedAt);
  if (byTime !== 0) return byTime > 0 ? { record: local, side: 'local' } : { record: remote, side: 'remote' };
  return json(remote) > json(local) ? { record: remote, side: 'remote' } : { record: local, side: 'local' };
}

function indexById<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const record of records) map.set(record.id, record);
  return map;
}

function unionIds(a: Map<string, unknown>, b: Map<string, unknown>): string[] {
  const ids = [...a.keys()];
  for (const id of b.keys()) if (!a.has(id)) ids.push(id);
  return ids;
}

class Tombstones {
  readonly byKey = new Map<string, Tombstone>();

  constructor(local: readonly Tombstone[], remote: readonly Tombstone[]) {
    for (const tombstone of local) this.keepLater(tombstone);
    for (const tombstone of remote) this.keepLater(tombstone);
  }

  /** On equal times the one met first (local) stays. */
  private keepLater(tombstone: Tombstone): void {
    const key = tombstoneKey(tombstone);
    const held = this.byKey.get(key);
    if (!held || compareTimes(tombstone.deletedAt, held.deletedAt) > 0) this.byKey.set(key, tombstone);
  }

  time(kind: TombstoneKind, id: string): string | undefined {
    return this.byKey.get(`${kind}:${id}`)?.deletedAt;
  }

  /** Whether the record survives its tombstone; a record edited after the deletion removes the tombstone. */
  survives(kind: TombstoneKind, id: string, updatedAt: string | null | undefined): boolean {
    const key = `${kind}:${id}`;
    const tombstone = this.byKey.get(key);
    if (!tombstone) return true;
    if (compareTimes(tombstone.deletedAt, updatedAt) >= 0) return false;
    this.byKey.delete(key);
    return true;
  }
}

function recordMerge<T extends { id: string; updatedAt?: string | null }>(
  kind: TombstoneKind,
  local: readonly T[],
  remote: readonly T[],
  tombstones: Tombstones,
): T[] {
  const l = indexById(local);
  const r = indexById(remote);
  const out: T[] = [];
  for (const id of unionIds(l, r)) {
    const { record } = pickWinner(l.get(id), r.get(id));
    if (tombstones.survives(kind, id, record.updatedAt)) out.push(record);
  }
  return out;
}

const NO_CHAPTERS: Chapters = { order: {}, empty: [] };

/**
 * The default volume as a device makes it when it first opens (no name, no
 * chapters, never changed since): it holds nothing of the user's. The records
 * are canonical, so any other field set means a change.
 */
function isUntouchedDefault(volume: Volume): boolean {
  const { id, name, status, createdAt, archivedAt, updatedAt, ...rest } = volume;
  return id === DEFAULT_VOLUME_ID && name === '' && status === 'active' && archivedAt === null && updatedAt === createdAt && Object.keys(rest).length === 0;
}

/** A volume both sides hold; `won` is the record that won it. */
function mergeVolumePair(won: Volume, mine: Volume, theirs: Volume, base: MergeBase | null): Volume {
  let agreed = base?.chapters ? (base.chapters.get(won.id) ?? NO_CHAPTERS) : null;
  if (won.id === DEFAULT_VOLUME_ID && !base?.chapters?.has(won.id)) {
    // Every device makes its own default volume, so on a first meeting the one
    // a device made and left alone (its times are the newer) must not override
    // the account's; and two made apart both began as the empty default, which
    // is then the copy their chapters are merged against.
    const untouched = isUntouchedDefault(mine);
    if (untouched !== isUntouchedDefault(theirs)) return untouched ? theirs : mine;
    if (mine.createdAt !== theirs.createdAt) agreed = NO_CHAPTERS;
  }
  if (!agreed) return won;
  const chapters = mergeChapters(agreed, chaptersOf(mine), chaptersOf(theirs), pickWinner(mine, theirs).side);
  return { ...won, categoryOrder: chapters.order, emptyCategories: [...chapters.empty] };
}

function mergeVolumes(local: readonly Volume[], remote: readonly Volume[], tombstones: Tombstones, base: MergeBase | null): Volume[] {
  const l = indexById(local);
  const r = indexById(remote);
  return recordMerge('tree', local, remote, tombstones).map((won) => {
    const [mine, theirs] = [l.get(won.id), r.get(won.id)];
    const volume = mine && theirs ? mergeVolumePair(won, mine, theirs, base) : won;
    if (volume.status !== 'archived' || volume.answeredDays) return volume;
    const donor = [mine, theirs].find((other) => other?.answeredDays && (other.archivedAt ?? null) === (volume.archivedAt ?? null));
    return donor ? { ...volume, answeredDays: donor.answeredDays } : volume;
  });
}

// ---- Memory fields ----

const isSet = (time: string | null | undefined): time is string => time !== null && time !== undefined && time !== '';

function later(a: string | null | undefined, b: string | null | undefined): string | null {
  if (!isSet(a)) return isSet(b) ? b : null;
  if (!isSet(b)) return a;
  return compareTimes(a, b) >= 0 ? a : b;
}

function earlier(a: string | null | undefined, b: string | null | undefined): string | null {
  if (!isSet(a)) return isSet(b) ? b : null;
  if (!isSet(b)) return a;
  return compareTimes(a, b) <= 0 ? a : b;
}

/** The memory fields of both sides folded into the winner; T is the page's answer-erasing time, if any. */
function mergeMemory(winner: WikiNode, local: WikiNode, remote: WikiNode, erasedAt: string | undefined): WikiNode {
  const counts = (time: string | null | undefined): time is string =>
    isSet(time) && (erasedAt === undefined || compareTimes(time, erasedAt) > 0);
  const rank = (page: WikiNode) => (counts(page.lastReviewedAt) ? 2 : isSet(page.lastReviewedAt) ? 0 : 1);
  const counted = (time: string | null | undefined) => (counts(time) ? time : null);
  const rl = rank(local);
  const rr = rank(remote);

  let memory: WikiNode = winner;
  if (rl !== 0 || rr !== 0) {
    if (rl !== rr) memory = rl > rr ? local : remote;
    else {
      const byTime = compareTimes(local.lastReviewedAt, remote.lastReviewedAt);
      if (byTime !== 0) memory = byTime > 0 ? local : remote;
    }
  }
  const views = (page: WikiNode, pageRank: number) =>
    pageRank === 0 || (isSet(page.lastViewedAt) && !counts(page.lastViewedAt)) ? 0 : (page.viewCount ?? 0);

  const out: WikiNode = {
    ...winner,
    R: memory.R,
    S: memory.S,
    D: memory.D,
    viewCount: Math.max(views(local, rl), views(remote, rr)),
    lastReviewedAt: later(counted(local.lastReviewedAt), counted(remote.lastReviewedAt)),
    lastViewedAt: later(counted(local.lastViewedAt), counted(remote.lastViewedAt)),
    lastVerifiedAt: later(local.lastVerifiedAt, remote.lastVerifiedAt),
  };
  const firstViewedAt = earlier(counted(local.firstViewedAt), counted(remote.firstViewedAt));
  if (firstViewedAt) out.firstViewedAt = firstViewedAt;
  else delete out.firstViewedAt;
  const lastImportedAt = later(local.lastImportedAt, remote.lastImportedAt);
  if (lastImportedAt) out.lastImportedAt = lastImportedAt;
  else delete out.lastImportedAt;
  return out;
}

function quizzesByPage(quizzes: readonly Quiz[]): Map<string, Quiz[]> {
  const map = new Map<string, Quiz[]>();
  for (const quiz of quizzes) {
    const list = map.get(quiz.nodeId);
    if (list) list.push(quiz);
    else map.set(quiz.nodeId, [quiz]);
  }
  return map;
}

export function conflictCopyId(pageId: string, losingBody: string): string {
  return `${pageId}__conflict_${fnv1a32(losingBody).toString(16)}`;
}

/** The id of a copy kept for a losing quiz: its text is the losing body and quiz list, so another losing list gets a copy of its own. */
function quizConflictCopyId(pageId: string, losingBody: string, losingQuizzes: readonly Quiz[]): string {
  return conflictCopyId(pageId, `${losingBody}\u0000${json(losingQuizzes)}`);
}

/**
 * A page's quizzes three-way by id against the agreed list: a change one side
 * made to a quiz the other left alone holds, a deletion holds unless the other
 * side changed that quiz, and where both changed one quiz the winner's holds
 * and `conflict` is set.
 */
function mergeQuizList(local: readonly Quiz[], remote: readonly Quiz[], base: readonly Quiz[], winner: Side): { quizzes: Quiz[]; conflict: boolean } {
  const l = indexById(local);
  const r = indexById(remote);
  const b = indexById(base);
  const same = (x: Quiz | undefined, y: Quiz | undefined) => (x === undefined || y === undefined ? x === y : json(x) === json(y));
  const quizzes: Quiz[] = [];
  let conflict = false;
  for (const id of new Set([...l.keys(), ...r.keys(), ...b.keys()])) {
    const [mine, theirs, agreed] = [l.get(id), r.get(id), b.get(id)];
    let kept: Quiz | undefined;
    if (same(mine, theirs) || same(theirs, agreed)) kept = mine;
    else if (same(mine, agreed)) kept = theirs;
    else if (!mine || !theirs) kept = mine ?? theirs;
    else {
      kept = winner === 'local' ? mine : theirs;
      conflict = true;
    }
    if (kept) quizzes.push(kept);
  }
  return { quizzes, conflict };
}

function mergeDailyStats(local: readonly DailyStat[], remote: readonly DailyStat[]): DailyStat[] {
  const l = indexById(local);
  const r = indexById(remote);
  const out: DailyStat[] = [];
  for (const id of unionIds(l, r)) {
    const a = l.get(id);
    const b = r.get(id);
    if (!a || !b) {
      out.push((a ?? b) as DailyStat);
      continue;
    }
    const { record: chosen, side } = pickWinner(a, b);
    const other = side === 'local' ? b : a;
    if (chosen.checkedIn !== true && other.checkedIn === true) {
      const sticky: DailyStat = { ...chosen, checkedIn: true };
      if (other.goal !== undefined) sticky.goal = other.goal;
      out.push(sticky);
    } else out.push(chosen);
  }
  return out;
}

function withinDays(time: string, now: number, days: number): boolean {
  const at = instant(time);
  return Number.isFinite(at) && Math.abs(now - at) <= days * DAY_MS;
}

/**
 * Merges the two knowledge bases; the result is canonical. `base` is what both
 * sides last agreed on, where known: quizzes and chapters are merged against it.
 */
export function mergeKnowledgeBases(
  localIn: KnowledgeBaseBackup,
  remoteIn: KnowledgeBaseBackup,
  context: MergeContext,
  base: MergeBase | null = null,
): MergeOutcome {
  const local = canonicalBackup(localIn);
  const remote = canonicalBackup(remoteIn);
  const now = instant(context.now);
  const tombstones = new Tombstones(local.tombstones, remote.tombstones);
  const erasedAt = (pageId: string) => tombstones.time('reviewLog', pageId);

  const trees = mergeVolumes(local.trees, remote.trees, tombstones, base);
  const sources = recordMerge('source', local.sources, remote.sources, tombstones);

  // Pages and their quizzes.
  const localPages = indexById(local.nodes);
  const remotePages = indexById(remote.nodes);
  const localQuizzes = quizzesByPage(local.quizzes);
  const remoteQuizzes = quizzesByPage(remote.quizzes);
  const nodes: WikiNode[] = [];
  const quizzes: Quiz[] = [];
  const droppedBodies: DroppedBody[] = [];
  const surviving = new Set<string>();
  for (const id of unionIds(localPages, remotePages)) {
    const l = localPages.get(id);
    const r = remotePages.get(id);
    const { record: winner, side } = pickWinner(l, r);
    const page = l && r ? mergeMemory(winner, l, r, erasedAt(id)) : winner;
    if (!tombstones.survives('node', id, page.updatedAt)) continue;
    nodes.push(page);
    surviving.add(id);

    const sideQuizzes = (s: Side) => (s === 'local' ? localQuizzes : remoteQuizzes).get(id) ?? [];
    let quizConflict = false;
    if (l && r && base && base.volumes.has(volumeOfPage(l.treeId)) && base.volumes.has(volumeOfPage(r.treeId))) {
      const three = mergeQuizList(sideQuizzes('local'), sideQuizzes('remote'), base.quizzes.get(id) ?? [], side);
      quizzes.push(...three.quizzes);
      quizConflict = three.conflict;
    } else if (l && r && json(l) === json(r)) {
      const union = new Map<string, Quiz>();
      for (const quiz of [...sideQuizzes('local'), ...sideQuizzes('remote')]) {
        const held = union.get(quiz.id);
        if (!held || json(quiz) > json(held)) union.set(quiz.id, quiz);
      }
      quizzes.push(...union.values());
    } else quizzes.push(...sideQuizzes(side));

    if (!l || !r || (l.bodyMd === r.bodyMd && !quizConflict)) continue;
    const loserSide: Side = side === 'local' ? 'remote' : 'local';
    const loser = loserSide === 'local' ? l : r;
    const since = context.lastSyncedAt;
    const copyId = quizConflict ? quizConflictCopyId(id, loser.bodyMd, sideQuizzes(loserSide)) : conflictCopyId(id, loser.bodyMd);
    // A copy of the same body made by an earlier round is already a page of its own.
    if (localPages.has(copyId) || remotePages.has(copyId)) continue;
    if (quizConflict || (isSet(since) && compareTimes(l.updatedAt, since) > 0 && compareTimes(r.updatedAt, since) > 0)) {
      nodes.push({
        ...loser,
        id: copyId,
        title: `${loser.title} (conflict copy)`,
        treeId: context.activeTreeId,
        provenance: 'user_edited',
        flag: 'conflict',
        updatedAt: loser.updatedAt,
      });
      for (const quiz of sideQuizzes(loserSide)) quizzes.push({ ...quiz, id: `${copyId}__${quiz.id}`, nodeId: copyId });
    } else {
      droppedBodies.push({ nodeId: id, title: loser.title, summary: loser.summary, bodyMd: loser.bodyMd });
    }
  }

  // Answers of surviving pages after their erasure, each once.
  const reviewLog: ReviewLogEntry[] = [];
  const seenAnswers = new Set<string>();
  for (const entry of [...local.reviewLog, ...remote.reviewLog]) {
    if (!surviving.has(entry.nodeId)) continue;
    const erased = erasedAt(entry.nodeId);
    if (erased !== undefined && compareTimes(entry.reviewedAt, erased) <= 0) continue;
    const key = answerSortKey(entry);
    if (seenAnswers.has(key)) continue;
    seenAnswers.add(key);
    reviewLog.push(entry);
  }

  const onSurvivingPage = <T extends { nodeId: string }>(record: T) => surviving.has(record.nodeId);
  const translations = recordMerge('translation', local.translations ?? [], remote.translations ?? [], tombstones).filter(onSurvivingPage);
  const annotations = recordMerge('annotation', local.annotations ?? [], remote.annotations ?? [], tombstones).filter(onSurvivingPage);
  const dailyStats = mergeDailyStats(local.dailyStats ?? [], remote.dailyStats ?? []);

  const internalizedEvents: InternalizedEvent[] = [];
  const seenEvents = new Set<string>();
  for (const event of [...(local.internalizedEvents ?? []), ...(remote.internalizedEvents ?? [])]) {
    if (seenEvents.has(event.id)) continue;
    seenEvents.add(event.id);
    const erased = erasedAt(event.nodeId);
    if (erased !== undefined && compareTimes(event.at, erased) <= 0) continue;
    if (event.kind === 'left' && !withinDays(event.at, now, LEFT_EVENT_KEEP_DAYS)) continue;
    internalizedEvents.push(event);
  }

  const keptTombstones = [...tombstones.byKey.values()].filter((tombstone) => withinDays(tombstone.deletedAt, now, TOMBSTONE_KEEP_DAYS));

  const merged = canonicalBackup({
    version: 2,
    nodes,
    sources,
    trees,
    quizzes,
    reviewLog,
    tombstones: keptTombstones,
    translations,
    annotations,
    dailyStats,
    internalizedEvents,
  });
  return { merged, droppedBodies };
}
