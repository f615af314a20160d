// Merging this device's knowledge base with the cloud's, record by record,
// without asking the user: the later edit wins, deletions hold unless the
// record was edited after them (or, for a volume, a live page the deletion
// did not take still lies in it), memory state follows the latest counted
// review, and a page edited on both sides since the last sync keeps the
// losing body as a conflict copy. Where the copy both sides last agreed on is
// known, a page's quizzes, its place (volume, chapter, order) and its text,
// and a volume's name, status and chapters are merged three-way against it, so
// that changes to different fields, quizzes or chapters all hold: a page one
// side only moved or renamed the chapter of takes the other side's text, and a
// page in a chapter the other side renamed follows it. A quiz both sides
// changed keeps the losing version in a conflict copy, and a text both changed
// keeps the losing body in one as without the copy. Every device makes its
// own default volume: at its first meeting with the account, the one this
// device made never overrides the cloud's in name or status, nor does a
// tombstone of either side's own default delete the other's; where the
// account keeps no default, the device's own goes unless it holds pages.

import { fnv1a32 } from '../model/answeredDays';
import { underChapter } from '../model/chapterPath';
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
import { chapterPlacer, chapterRenames, mergeChapters, pick, type ChapterRenames, type ChapterPlacer, type Chapters } from './chapterMerge';
import { volumeOfPage } from './parts';
import { chaptersOf, pageBaseOf, pageTextHash, volumeBaseOf, type MergeBase, type PageBase, type VolumeBase } from './syncBase';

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

  forget(kind: TombstoneKind, id: string): void {
    this.byKey.delete(`${kind}:${id}`);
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
 * chapters, never changed since): its record says nothing of the user's. The
 * records are canonical, so any other field set means a change. Where the
 * side's pages are all at hand (`empty` tells whether it holds none), a
 * default set aside while it held no page, name or chapter says nothing
 * either: its status says nothing of the volume the account keeps under the
 * same id.
 */
function isUntouchedDefault(volume: Volume, empty = false): boolean {
  const { id, name, status, createdAt, archivedAt, updatedAt, ...rest } = volume;
  if (id !== DEFAULT_VOLUME_ID || name !== '') return false;
  if (status === 'active' && archivedAt === null && updatedAt === createdAt && Object.keys(rest).length === 0) return true;
  const chapters = chaptersOf(volume);
  return empty && Object.keys(chapters.order).length === 0 && chapters.empty.length === 0;
}

/** A volume's name, and its status with the times that go with it, each from the side that changed it (the winner's where both did). */
function mergeNameAndStatus(won: Volume, mine: Volume, theirs: Volume, agreed: VolumeBase, winner: Side): Volume {
  const [l, r] = [volumeBaseOf(mine), volumeBaseOf(theirs)];
  const name = pick(agreed.name, l.name, r.name, winner);
  const status = l.status === r.status ? volumeBaseOf(won) : l.status === agreed.status ? r : r.status === agreed.status ? l : volumeBaseOf(won);
  return { ...won, name, status: status.status, archivedAt: status.archivedAt, activatedAt: status.activatedAt };
}

/** A volume both sides hold; `won` is the record that won it. */
function mergeVolumePair(
  won: Volume,
  mine: Volume,
  theirs: Volume,
  base: MergeBase | null,
  seen: ChapterRenames | undefined,
  empty: DefaultEmpty,
): Volume {
  const agreed = base?.chapters ? (base.chapters.get(won.id) ?? NO_CHAPTERS) : null;
  const named = base?.names?.get(won.id) ?? null;
  const winner = pickWinner(mine, theirs).side;
  if (won.id === DEFAULT_VOLUME_ID && !base?.chapters?.has(won.id)) {
    // Every device makes its own default volume, so on a first meeting the one this device made gives way
    // to the cloud's, which is the account's: left alone, whole; changed (named, shelved, given chapters),
    // in name and status, as this device never saw the account's. The cloud's gives way only where it
    // holds nothing at all. Both began with no chapters, so both sides' chapters are kept.
    if (isUntouchedDefault(mine, empty.local)) return theirs;
    if (empty.remote && isUntouchedDefault(theirs, true)) return mine;
    if (mine.createdAt !== theirs.createdAt) {
      const chapters = mergeChapters(NO_CHAPTERS, chaptersOf(mine), chaptersOf(theirs), winner, seen);
      return { ...theirs, categoryOrder: chapters.order, emptyCategories: [...chapters.empty] };
    }
  }
  const volume = named ? mergeNameAndStatus(won, mine, theirs, named, winner) : won;
  if (!agreed) return volume;
  const chapters = mergeChapters(agreed, chaptersOf(mine), chaptersOf(theirs), winner, seen);
  return { ...volume, categoryOrder: chapters.order, emptyCategories: [...chapters.empty] };
}

/** Whether each side's default volume holds no page, where its pages are all at hand (no agreed copy: the sync merges every volume whole). */
interface DefaultEmpty {
  local: boolean;
  remote: boolean;
}

function defaultEmpty(local: KnowledgeBaseBackup, remote: KnowledgeBaseBackup, base: MergeBase | null): DefaultEmpty {
  const empty = (kb: KnowledgeBaseBackup) => base === null && !kb.nodes.some((page) => page.treeId === DEFAULT_VOLUME_ID);
  return { local: empty(local), remote: empty(remote) };
}

function mergeVolumes(
  local: readonly Volume[],
  remote: readonly Volume[],
  tombstones: Tombstones,
  base: MergeBase | null,
  seen: ReadonlyMap<string, ChapterRenames>,
  empty: DefaultEmpty,
  firstMeeting: boolean,
  holding: ReadonlySet<string>,
  defaultHoldsPages: boolean,
): Volume[] {
  const l = indexById(local);
  const r = indexById(remote);
  // A volume's deletion took the pages its side knew with it: a live page left in the volume, which that side
  // never knew (written on the other meanwhile), keeps the volume, as a page edited after its deletion comes back.
  for (const id of holding) if (l.has(id) || r.has(id)) tombstones.forget('tree', id);
  // At a first meeting a default volume only this device holds is the one it made on opening, and the account
  // has none (deleted, or left for another): it stays so unless a page of this device lies in it.
  const ownDefaultGoes = firstMeeting && l.has(DEFAULT_VOLUME_ID) && !r.has(DEFAULT_VOLUME_ID) && !defaultHoldsPages;
  // A tombstone of the default volume where one side holds none: at a first meeting it is a deletion of a
  // default the other side never saw (a device leaving its own empty one), never of the one that side holds.
  if (firstMeeting && l.has(DEFAULT_VOLUME_ID) !== r.has(DEFAULT_VOLUME_ID) && !ownDefaultGoes) tombstones.forget('tree', DEFAULT_VOLUME_ID);
  const kept = ownDefaultGoes ? local.filter((volume) => volume.id !== DEFAULT_VOLUME_ID) : local;
  return recordMerge('tree', kept, remote, tombstones).map((won) => {
    const [mine, theirs] = [l.get(won.id), r.get(won.id)];
    const volume = mine && theirs ? mergeVolumePair(won, mine, theirs, base, seen.get(won.id), empty) : won;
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

// ---- Places of pages ----

const chapterSegments = (path: string) => (path === '' ? [] : path.split('/'));

/**
 * Chapter renames a side's pages tell: pages of the volume that all left one
 * chapter for a new name in its place (one segment of their path changed, the
 * rest kept), none left under the old name, and the new name unknown to the
 * agreed copy. A chapter that has no place in the volume's lists is renamed so.
 */
function renamesByPages(volumeId: string, agreed: ReadonlyMap<string, PageBase>, pages: readonly WikiNode[], listed: Chapters): Map<string, string> {
  const inVolume = pages.filter((page) => page.treeId === volumeId);
  const agreedPaths = [...agreed.values()].filter((entry) => entry.treeId === volumeId).map((entry) => entry.categoryPath);
  const found = new Map<string, string | null>();
  for (const page of inVolume) {
    const was = agreed.get(page.id);
    if (!was || was.treeId !== volumeId || was.categoryPath === page.categoryPath) continue;
    const [before, after] = [chapterSegments(was.categoryPath), chapterSegments(page.categoryPath)];
    if (before.length !== after.length) continue;
    const differing = before.flatMap((segment, i) => (segment === after[i] ? [] : [i]));
    if (differing.length !== 1) continue;
    const [from, to] = [before, after].map((path) => path.slice(0, differing[0] + 1).join('/'));
    found.set(from, found.has(from) && found.get(from) !== to ? null : to);
  }
  const listedPaths = [...Object.keys(listed.order), ...listed.empty];
  const renames = new Map<string, string>();
  for (const [from, to] of found) {
    if (to === null || agreedPaths.some((path) => underChapter(path, to))) continue;
    if (inVolume.some((page) => underChapter(page.categoryPath, from)) || listedPaths.some((path) => underChapter(path, from))) continue;
    renames.set(from, to);
  }
  return renames;
}

/**
 * The chapter renames that turn `before` into `after`, per volume both hold
 * (old path → new path): told by the volume's lists, or by its pages where the
 * lists do not name the chapter. Only renames whose old name `after` keeps
 * nothing under, neither a page nor a list entry.
 */
export function renamedChapters(before: KnowledgeBaseBackup, after: KnowledgeBaseBackup): Map<string, Map<string, string>> {
  const afterVolumes = indexById(after.trees);
  const was = new Map(before.nodes.map((page) => [page.id, pageBaseOf(page)]));
  const found = new Map<string, Map<string, string>>();
  for (const volume of before.trees) {
    const now = afterVolumes.get(volume.id);
    if (!now) continue;
    const listed = chaptersOf(now);
    const byPages = renamesByPages(volume.id, was, after.nodes, listed);
    const { remote } = chapterRenames(chaptersOf(volume), chaptersOf(volume), listed, { local: new Map(), remote: byPages });
    const left = [
      ...after.nodes.filter((page) => page.treeId === volume.id).map((page) => page.categoryPath ?? ''),
      ...Object.keys(listed.order),
      ...listed.empty,
    ];
    const renames = [...remote].filter(([from]) => !left.some((path) => underChapter(path, from)));
    if (renames.length > 0) found.set(volume.id, new Map(renames));
  }
  return found;
}

/** Per volume both sides hold, where the agreed chapters are known: the renames each side's pages tell, and where a side's chapter path ends up. */
function chapterPlaces(local: KnowledgeBaseBackup, remote: KnowledgeBaseBackup, base: MergeBase | null, remoteOwn: ReadonlySet<string>) {
  const seen = new Map<string, ChapterRenames>();
  const placers = new Map<string, ChapterPlacer>();
  if (!base?.chapters) return { seen, placers };
  const remoteVolumes = indexById(remote.trees);
  // A page the cloud did not send says nothing of its renames: this device's copy may hold it under an old name.
  const sent = remote.nodes.filter((page) => !remoteOwn.has(page.id));
  for (const mine of local.trees) {
    const theirs = remoteVolumes.get(mine.id);
    if (!theirs) continue;
    const agreed = base.chapters.get(mine.id) ?? NO_CHAPTERS;
    const known = base.pages && base.volumes.has(mine.id) ? base.pages : null;
    const byPages: ChapterRenames = {
      local: known ? renamesByPages(mine.id, known, local.nodes, chaptersOf(mine)) : new Map(),
      remote: known ? renamesByPages(mine.id, known, sent, chaptersOf(theirs)) : new Map(),
    };
    seen.set(mine.id, byPages);
    const renames = chapterRenames(agreed, chaptersOf(mine), chaptersOf(theirs), byPages);
    placers.set(mine.id, chapterPlacer(renames, pickWinner(mine, theirs).side));
  }
  return { seen, placers };
}

type Place = Pick<WikiNode, 'treeId' | 'categoryPath' | 'sortOrder'>;

/**
 * A page's volume, chapter and order, each three-way against the agreed
 * place (the winner's where both sides changed one; a page moved to another
 * volume takes its chapter and order along), its chapter under the names the
 * merged renames give.
 */
function mergePlace(l: WikiNode, r: WikiNode, agreed: PageBase | undefined, winner: Side, placers: ReadonlyMap<string, ChapterPlacer>, remoteOwn: boolean): Place {
  const sides = { local: l, remote: r };
  const placed = (side: Side, page: WikiNode): Place => ({
    treeId: page.treeId,
    categoryPath: placers.get(volumeOfPage(page.treeId))?.place(side, page.categoryPath) ?? page.categoryPath,
    sortOrder: page.sortOrder ?? null,
  });
  if (!agreed) return placed(winner, sides[winner]);
  const treeId = pick(agreed.treeId, l.treeId, r.treeId, winner);
  if (l.treeId !== r.treeId) {
    const side: Side = treeId === l.treeId ? 'local' : 'remote';
    return placed(side, sides[side]);
  }
  const placer = placers.get(volumeOfPage(treeId));
  const back = (side: Side, path: string) => placer?.back(side, path) ?? path;
  const path = pick(agreed.categoryPath, back('local', l.categoryPath), back('remote', r.categoryPath), winner);
  // The cloud's copy of a page it did not send is this device's own: its place says nothing of the cloud's renames.
  const stays = (['local', 'remote'] as const).some((side) => sides[side].categoryPath === path && !(side === 'remote' && remoteOwn) && placer?.stays(side, path));
  return {
    treeId,
    categoryPath: stays ? path : (placer?.forward(path) ?? path),
    sortOrder: pick(agreed.sortOrder, l.sortOrder ?? null, r.sortOrder ?? null, winner),
  };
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

/** The agreed place and text of a page, where the agreed copy knows its volume's pages. */
function agreedPageOf(base: MergeBase | null, pageId: string): PageBase | undefined {
  const agreed = base?.pages?.get(pageId);
  return agreed && base!.volumes.has(volumeOfPage(agreed.treeId)) ? agreed : undefined;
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
 * `remoteOwn` names the remote pages that are this device's own copies (of
 * parts the cloud left unchanged and no copy of the cloud's was at hand).
 */
export function mergeKnowledgeBases(
  localIn: KnowledgeBaseBackup,
  remoteIn: KnowledgeBaseBackup,
  context: MergeContext,
  base: MergeBase | null = null,
  remoteOwn: ReadonlySet<string> = new Set(),
): MergeOutcome {
  const local = canonicalBackup(localIn);
  const remote = canonicalBackup(remoteIn);
  const now = instant(context.now);
  const tombstones = new Tombstones(local.tombstones, remote.tombstones);
  const erasedAt = (pageId: string) => tombstones.time('reviewLog', pageId);

  const { seen, placers } = chapterPlaces(local, remote, base, remoteOwn);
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
    // Where the agreed page is known, the text of the one side that changed it holds whichever side is newer.
    const agreedPage = l && r ? agreedPageOf(base, id) : undefined;
    const textChanged = agreedPage && { local: pageTextHash(l!) !== agreedPage.text, remote: pageTextHash(r!) !== agreedPage.text };
    const textSide: Side = textChanged && textChanged.local !== textChanged.remote ? (textChanged.local ? 'local' : 'remote') : side;
    let page: WikiNode;
    if (l && r) {
      const text = textSide === 'local' ? l : r;
      page = { ...mergeMemory(text, l, r, erasedAt(id)), ...mergePlace(l, r, agreedPage, side, placers, remoteOwn.has(id)), updatedAt: winner.updatedAt };
    } else {
      const placer = placers.get(volumeOfPage(winner.treeId));
      const path = winner.categoryPath;
      const stays = side === 'remote' && remoteOwn.has(id) ? false : placer?.stays(side, path);
      page = placer && !stays ? { ...winner, categoryPath: placer.forward(placer.back(side, path)) } : winner;
    }
    if (!tombstones.survives('node', id, page.updatedAt)) continue;
    nodes.push(page);
    surviving.add(id);

    const sideQuizzes = (s: Side) => (s === 'local' ? localQuizzes : remoteQuizzes).get(id) ?? [];
    let quizConflict = false;
    // Without the agreed list, the quizzes a conflict copy keeps where they are not the losing side's list.
    let losingQuizzes: Quiz[] | null = null;
    const threeWay = l !== undefined && r !== undefined && base !== null && base.volumes.has(volumeOfPage(l.treeId)) && base.volumes.has(volumeOfPage(r.treeId));
    if (threeWay) {
      const three = mergeQuizList(sideQuizzes('local'), sideQuizzes('remote'), base.quizzes.get(id) ?? [], side);
      quizzes.push(...three.quizzes);
      quizConflict = three.conflict;
    } else if (l && r && json(l) === json(r)) {
      const union = new Map<string, Quiz>();
      const lesser = new Map<string, Quiz>();
      for (const quiz of [...sideQuizzes('local'), ...sideQuizzes('remote')]) {
        const held = union.get(quiz.id);
        if (!held) union.set(quiz.id, quiz);
        else if (json(quiz) > json(held)) {
          lesser.set(quiz.id, held);
          union.set(quiz.id, quiz);
        } else if (json(quiz) !== json(held)) lesser.set(quiz.id, quiz);
      }
      quizzes.push(...union.values());
      // The version of a quiz that lost is kept in a conflict copy, never silently dropped.
      if (lesser.size > 0) {
        quizConflict = true;
        losingQuizzes = [...union.values()].map((quiz) => lesser.get(quiz.id) ?? quiz).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      }
    } else {
      quizzes.push(...sideQuizzes(side));
      // An edit cannot be told from a deletion: a losing list that differs is kept in a conflict copy.
      quizConflict = l !== undefined && r !== undefined && json(sideQuizzes('local')) !== json(sideQuizzes('remote'));
    }

    const oneTextChanged = textChanged !== undefined && !(textChanged.local && textChanged.remote);
    if (!l || !r || ((l.bodyMd === r.bodyMd || oneTextChanged) && !quizConflict)) continue;
    const loserSide: Side = side === 'local' ? 'remote' : 'local';
    const loser = loserSide === 'local' ? l : r;
    const since = context.lastSyncedAt;
    losingQuizzes ??= sideQuizzes(loserSide);
    // A copy made for a losing body is named by it, as ever; one made for a losing quiz list alone by the list too.
    const byList = quizConflict && (threeWay || l.bodyMd === r.bodyMd);
    const copyId = byList ? quizConflictCopyId(id, loser.bodyMd, losingQuizzes) : conflictCopyId(id, loser.bodyMd);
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
      for (const quiz of losingQuizzes) quizzes.push({ ...quiz, id: `${copyId}__${quiz.id}`, nodeId: copyId });
    } else {
      droppedBodies.push({ nodeId: id, title: loser.title, summary: loser.summary, bodyMd: loser.bodyMd });
    }
  }

  // Volumes after pages, which tell the volumes a live page lies in.
  // This device's first meeting with the account as far as the default volume goes: it never agreed on one, nor finished a sync.
  const firstMeeting = !base?.chapters?.has(DEFAULT_VOLUME_ID) && !isSet(context.lastSyncedAt);
  const holding = new Set(nodes.filter((page) => page.treeId !== '' && !isSet(page.deletedAt)).map((page) => page.treeId));
  // Pages in the trash count too: they stay restorable into their volume.
  const defaultHoldsPages = nodes.some((page) => page.treeId === DEFAULT_VOLUME_ID);
  const trees = mergeVolumes(local.trees, remote.trees, tombstones, base, seen, defaultEmpty(local, remote, base), firstMeeting, holding, defaultHoldsPages);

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
