// What this device and the cloud last agreed on, as far as the merge needs it
// to tell which side changed what: each page's quiz list and each volume's
// chapters. It is kept per part of the known head (a shard's quizzes, the
// global part's chapters) under the part's hash, and an entry counts only
// while the known head names that very hash: parts are content-addressed, so
// an entry can never stand for other content than the head's. Where nothing
// counts, the merge goes without (and falls back to its record rules).

import type { Quiz, Volume } from '../model/types';
import { isPlainObject } from '../model/values';
import type { SyncBaseRecord } from '../store/repository';
import type { Chapters } from './chapterMerge';
import type { SyncHead } from './head';
import { GLOBAL_PART_NAME, parsePartName, shardPartName, type GlobalPart, type MetaPart, type ShardPart } from './parts';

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
  /** Each volume's chapters; null when the volume records are not known. A volume not in it had none. */
  chapters: ReadonlyMap<string, Chapters> | null;
  /** The parts whose kept rows counted: name → hash. */
  kept: ReadonlyMap<string, string>;
}

/** A volume record's chapters. */
export function chaptersOf(volume: Pick<Volume, 'categoryOrder' | 'emptyCategories'>): Chapters {
  return { order: volume.categoryOrder ?? {}, empty: volume.emptyCategories ?? [] };
}

/** The row kept for a part ({quizzes} of a shard, {chapters: volume id → Chapters} of the global part); a meta part keeps none. */
function baseRowOf({ name, hash, part }: NamedPart): SyncBaseRecord | null {
  if (name === GLOBAL_PART_NAME) {
    const chapters = Object.fromEntries((part as GlobalPart).trees.map((volume) => [volume.id, chaptersOf(volume)]));
    return { part: name, hash, json: JSON.stringify({ chapters }) };
  }
  if (parsePartName(name)?.kind === 'shard') return { part: name, hash, json: JSON.stringify({ quizzes: (part as ShardPart).quizzes }) };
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
  const kept = new Map(wanted.filter(({ name, hash }) => byName.get(name)?.hash === hash).map(({ name, hash }) => [name, hash]));

  const knownVolumes = new Set<string>();
  const quizzes = new Map<string, Quiz[]>();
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
    }
  }
  const global = parsed(byName.get(GLOBAL_PART_NAME), known.parts.global);
  const chapters = global && isPlainObject(global.chapters) ? new Map(Object.entries(global.chapters as Record<string, Chapters>)) : null;
  return { volumes: knownVolumes, quizzes, chapters, kept };
}

/** Keeps the rows of the parts, but those `already` holds; a failure only means the next merge goes without them. */
export async function keepMergeBase(store: SyncBaseStore, parts: readonly NamedPart[], already?: MergeBase | null): Promise<void> {
  const fresh = parts.filter((part) => already?.kept.get(part.name) !== part.hash);
  const rows = fresh.map(baseRowOf).filter((row): row is SyncBaseRecord => row !== null);
  if (rows.length === 0) return;
  try {
    await store.keep(rows);
  } catch (error) {
    console.warn('[sync] the agreed copy could not be kept; the next merge goes without it', error);
  }
}
