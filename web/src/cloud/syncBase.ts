// What this device and the cloud last agreed on, as far as the merge needs it
// to tell which side changed what: each page's quiz list, its place (volume,
// chapter, order) and a hash of the rest of its text, and each volume's name,
// status and chapters. It is kept per part of the known head (a shard's quizzes, the
// global part's chapters) under the part's hash, and an entry counts only
// while the known head names that very hash: parts are content-addressed, so
// an entry can never stand for other content than the head's. Where nothing
// counts, the merge goes without (and falls back to its record rules).

import { fnv1a32 } from '../model/answeredDays';
import { listsRenamed } from '../model/chapterPath';
import type { KnowledgeBaseBackup, Quiz, Volume, WikiNode } from '../model/types';
import { isPlainObject } from '../model/values';
import type { SyncBaseRecord } from '../store/repository';
import type { Chapters } from './chapterMerge';
import type { SyncHead } from './head';
import { GLOBAL_PART_NAME, parsePartName, shardPartName, volumeOfPage, type GlobalPart, type MetaPart, type ShardPart } from './parts';

/** Where the rows are kept; a repository without it keeps none. */
export interface SyncBaseStore {
  load(parts: readonly string[]): Promise<SyncBaseRecord[]>;
  keep(rows: readonly SyncBaseRecord[]): Promise<void>;
}

/** A part of a head with its name and hash, as a push or a pull holds it. */
export interface NamedPart {
  name: string;
  hash: string;
  part: GlobalPart | MetaPart | ShardPart;
}

/** What the merge knows of the agreed base. */
export interface MergeBase {
  /** Volumes whose pages' quiz lists are known ("_orphans" for pages without one): a page of one that is not in `quizzes` had none. */
  volumes: ReadonlySet<string>;
  /** Quiz lists by page. */
  quizzes: ReadonlyMap<string, readonly Quiz[]>;
  /** Place and text of the pages of `volumes`, where the kept rows hold them (rows of older builds do not). */
  pages: ReadonlyMap<string, PageBase> | null;
  /** Each volume's chapters; null when the volume records are not known. A volume not in it had none. */
  chapters: ReadonlyMap<string, Chapters> | null;
  /** Each volume's name and status; null when not known. */
  names: ReadonlyMap<string, VolumeBase> | null;
  /** The parts whose kept rows counted: name → hash. */
  kept: ReadonlyMap<string, string>;
  /** Those rows as read, to put back where a part stays behind after a write that replaced them. */
  rows?: ReadonlyMap<string, SyncBaseRecord>;
}

/** What a page was where both sides agreed: its place apart, the rest of its text as one hash. */
export interface PageBase {
  treeId: string;
  categoryPath: string;
  sortOrder: number | null;
  text: string;
}

/** A volume's name and status (with the times that go with the status) where both sides agreed. */
export type VolumeBase = Pick<Volume, 'name' | 'status' | 'archivedAt' | 'activatedAt'>;

/** Fields a page's place or its memory state hold: the merge takes each apart, so the text hash leaves them out. */
const NOT_TEXT = new Set([
  'id',
  'treeId',
  'categoryPath',
  'sortOrder',
  'updatedAt',
  'R',
  'S',
  'D',
  'viewCount',
  'lastReviewedAt',
  'lastViewedAt',
  'lastVerifiedAt',
  'firstViewedAt',
  'lastImportedAt',
]);

/** A hash of a canonical page's text: body, title and every other field the merge does not take apart. */
export function pageTextHash(page: WikiNode): string {
  const fields = Object.entries(page)
    .filter(([key, value]) => !NOT_TEXT.has(key) && value !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return fnv1a32(JSON.stringify(fields)).toString(16);
}

export function pageBaseOf(page: WikiNode): PageBase {
  return { treeId: page.treeId, categoryPath: page.categoryPath ?? '', sortOrder: page.sortOrder ?? null, text: pageTextHash(page) };
}

export function volumeBaseOf(volume: Volume): VolumeBase {
  return { name: volume.name, status: volume.status, archivedAt: volume.archivedAt ?? null, activatedAt: volume.activatedAt ?? null };
}

/** A volume record's chapters. */
export function chaptersOf(volume: Pick<Volume, 'categoryOrder' | 'emptyCategories'>): Chapters {
  return { order: volume.categoryOrder ?? {}, empty: volume.emptyCategories ?? [] };
}

/**
 * The row kept for a part ({quizzes, pages: page id → PageBase} of a shard,
 * {chapters, names: volume id → Chapters, VolumeBase} of the global part); a
 * meta part keeps none.
 */
function baseRowOf({ name, hash, part }: NamedPart): SyncBaseRecord | null {
  if (name === GLOBAL_PART_NAME) {
    const { trees } = part as GlobalPart;
    const chapters = Object.fromEntries(trees.map((volume) => [volume.id, chaptersOf(volume)]));
    const names = Object.fromEntries(trees.map((volume) => [volume.id, volumeBaseOf(volume)]));
    return { part: name, hash, json: JSON.stringify({ chapters, names }) };
  }
  if (parsePartName(name)?.kind === 'shard') {
    const { quizzes, nodes } = part as ShardPart;
    const pages = Object.fromEntries(nodes.map((page) => [page.id, pageBaseOf(page)]));
    return { part: name, hash, json: JSON.stringify({ quizzes, pages }) };
  }
  return null;
}

function parsed(row: SyncBaseRecord | undefined, hash: string): Record<string, unknown> | null {
  if (!row || row.hash !== hash) return null;
  try {
    const value: unknown = JSON.parse(row.json);
    return isPlainObject(value) ? value : null;
  } catch {
    return null;
  }
}

/** The base the known head stands for, for the given volumes; null without a known head. */
export async function readMergeBase(store: SyncBaseStore, known: SyncHead | null, volumes: readonly string[]): Promise<MergeBase | null> {
  if (!known) return null;
  const shardNames = (volumeId: string) =>
    Object.hasOwn(known.parts.volumes, volumeId) ? known.parts.volumes[volumeId].shards.map((hash, k) => ({ name: shardPartName(volumeId, k), hash })) : [];
  const wanted = [{ name: GLOBAL_PART_NAME, hash: known.parts.global }, ...volumes.flatMap(shardNames)];
  let rows: SyncBaseRecord[];
  try {
    rows = await store.load(wanted.map((entry) => entry.name));
  } catch (error) {
    console.warn('[sync] the agreed copy could not be read; merging without it', error);
    return null;
  }
  const byName = new Map(rows.map((row) => [row.part, row]));
  // A row an older build kept lacks the places and names: it counts for what it holds, but is kept anew.
  const current = ({ name, hash }: { name: string; hash: string }) => {
    const extract = parsed(byName.get(name), hash);
    return extract !== null && isPlainObject(name === GLOBAL_PART_NAME ? extract.names : extract.pages);
  };
  const kept = new Map(wanted.filter(current).map(({ name, hash }) => [name, hash]));
  const keptRows = new Map([...kept.keys()].map((name) => [name, byName.get(name)!]));

  const knownVolumes = new Set<string>();
  const quizzes = new Map<string, Quiz[]>();
  let pages: Map<string, PageBase> | null = new Map();
  for (const volumeId of volumes) {
    const extracts = shardNames(volumeId).map(({ name, hash }) => parsed(byName.get(name), hash));
    if (extracts.some((extract) => extract === null || !Array.isArray(extract.quizzes))) continue;
    knownVolumes.add(volumeId);
    for (const extract of extracts) {
      for (const quiz of extract!.quizzes as Quiz[]) {
        const list = quizzes.get(quiz.nodeId);
        if (list) list.push(quiz);
        else quizzes.set(quiz.nodeId, [quiz]);
      }
      // A row an older build kept has no places: then no page's place is known.
      if (!isPlainObject(extract!.pages)) pages = null;
      else if (pages) for (const [id, entry] of Object.entries(extract!.pages as Record<string, PageBase>)) pages.set(id, entry);
    }
  }
  const global = parsed(byName.get(GLOBAL_PART_NAME), known.parts.global);
  const chapters = global && isPlainObject(global.chapters) ? new Map(Object.entries(global.chapters as Record<string, Chapters>)) : null;
  const names = global && isPlainObject(global.names) ? new Map(Object.entries(global.names as Record<string, VolumeBase>)) : null;
  return { volumes: knownVolumes, quizzes, pages, chapters, names, kept, rows: keptRows };
}

/** A whole copy taken as the agreed one: every volume it holds (its pages' too) counts as known. */
export function mergeBaseOf(copy: KnowledgeBaseBackup): MergeBase {
  const quizzes = new Map<string, Quiz[]>();
  for (const quiz of copy.quizzes) quizzes.set(quiz.nodeId, [...(quizzes.get(quiz.nodeId) ?? []), quiz]);
  return {
    volumes: new Set([...copy.trees.map((volume) => volume.id), ...copy.nodes.map((page) => volumeOfPage(page.treeId))]),
    quizzes,
    pages: new Map(copy.nodes.map((page) => [page.id, pageBaseOf(page)])),
    chapters: new Map(copy.trees.map((volume) => [volume.id, chaptersOf(volume)])),
    names: new Map(copy.trees.map((volume) => [volume.id, volumeBaseOf(volume)])),
    kept: new Map(),
  };
}

/**
 * The row of a part that stays behind at the hash of `old`: the pages left out
 * of a shard, or the volumes held of the global part, as `old` has them, every
 * other page or volume as the pull brought it, since the apply wrote those.
 * A held volume's chapters take the chapter renames given for it (volume id →
 * old path → new path): those carried out in its record's lists here.
 * Null where either row lacks them (an older build's row).
 */
export function behindBaseRow(
  old: SyncBaseRecord,
  pulled: NamedPart,
  leftOut: ReadonlySet<string>,
  volumesHeld: ReadonlySet<string> = new Set(),
  renames: ReadonlyMap<string, ReadonlyMap<string, string>> = new Map(),
): SyncBaseRecord | null {
  const before = parsed(old, old.hash);
  const row = baseRowOf(pulled);
  const now = row && parsed(row, row.hash);
  if (!before || !now) return null;
  if (old.part === GLOBAL_PART_NAME) {
    const fields = ['chapters', 'names'] as const;
    if (fields.some((field) => !isPlainObject(before[field]) || !isPlainObject(now[field]))) return null;
    const kept = (field: (typeof fields)[number]) => {
      const [was, is] = [before[field] as Record<string, unknown>, now[field] as Record<string, unknown>];
      const entries = Object.entries(is).filter(([id]) => !volumesHeld.has(id));
      const held = Object.entries(was).filter(([id]) => volumesHeld.has(id));
      const renamed = field === 'names' ? held : held.map(([id, chapters]) => [id, chaptersAfterRenames(chapters, renames.get(id))]);
      return Object.fromEntries([...entries, ...renamed]);
    };
    return { part: old.part, hash: old.hash, json: JSON.stringify({ chapters: kept('chapters'), names: kept('names') }) };
  }
  if (!isPlainObject(before.pages) || !isPlainObject(now.pages) || !Array.isArray(before.quizzes) || !Array.isArray(now.quizzes)) return null;
  const pick = (extract: Record<string, unknown>, left: boolean) => ({
    quizzes: (extract.quizzes as Quiz[]).filter((quiz) => leftOut.has(quiz.nodeId) === left),
    pages: Object.entries(extract.pages as Record<string, PageBase>).filter(([id]) => leftOut.has(id) === left),
  });
  const [kept, taken] = [pick(before, true), pick(now, false)];
  const json = JSON.stringify({ quizzes: [...taken.quizzes, ...kept.quizzes], pages: Object.fromEntries([...taken.pages, ...kept.pages]) });
  return { part: old.part, hash: old.hash, json };
}

/** Agreed chapters with the renames carried out in their lists; anything else as it is. */
function chaptersAfterRenames(chapters: unknown, renames: ReadonlyMap<string, string> | undefined): unknown {
  if (!renames || !isPlainObject(chapters) || !isPlainObject(chapters.order) || !Array.isArray(chapters.empty)) return chapters;
  return listsRenamed(chapters as unknown as Chapters, renames);
}

/** The rows to keep for the parts, but those `already` holds. */
export function mergeBaseRows(parts: readonly NamedPart[], already?: MergeBase | null): SyncBaseRecord[] {
  const fresh = parts.filter((part) => already?.kept.get(part.name) !== part.hash);
  return fresh.map(baseRowOf).filter((row): row is SyncBaseRecord => row !== null);
}

/** Keeps the rows of the parts, but those `already` holds; a failure only means the next merge goes without them. */
export async function keepMergeBase(store: SyncBaseStore, parts: readonly NamedPart[], already?: MergeBase | null): Promise<void> {
  const rows = mergeBaseRows(parts, already);
  if (rows.length === 0) return;
  try {
    await store.keep(rows);
  } catch (error) {
    console.warn('[sync] the agreed copy could not be kept; the next merge goes without it', error);
  }
}
