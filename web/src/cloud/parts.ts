// The sync part format (format 1): how a knowledge base is cut into one global
// part, one meta part per volume and K shard parts per volume, and how such a
// set of parts is checked and joined again. Parts are plain JSON values;
// hashing and encoding them is in partCodec.ts, naming them in head.ts.

import type {
  Annotation,
  DailyStat,
  InternalizedEvent,
  KnowledgeBaseBackup,
  Quiz,
  ReviewLogEntry,
  Source,
  Tombstone,
  Translation,
  Volume,
  WikiNode,
} from '../model/types';
import { canonicalBackup, compareText } from './backup';
import { shardIndex } from './shard';
import { ShardFormatError } from './syncErrors';

export const PART_FORMAT = 1;

/** Where pages without volume, and rows of pages in no volume, are kept; no real volume may carry it. */
export const ORPHANS_VOLUME = '_orphans';

export const MAX_SHARD_COUNT = 64;

export interface GlobalPart {
  format: 1;
  trees: Volume[];
  sources: Source[];
  tombstones: Tombstone[];
}

export interface MetaPart {
  format: 1;
  treeId: string;
  dailyStats: DailyStat[];
  internalizedEvents: InternalizedEvent[];
}

export interface ShardPart {
  format: 1;
  treeId: string;
  k: number;
  K: number;
  nodes: WikiNode[];
  quizzes: Quiz[];
  reviewLog: ReviewLogEntry[];
  translations: Translation[];
  annotations: Annotation[];
}

export interface PartSet {
  global: GlobalPart;
  metas: MetaPart[];
  shards: ShardPart[];
}

/** The shard count of each volume: one number for all, or a choice per volume id. */
export type ShardCountChoice = number | ((volumeId: string) => number);

export function isShardCount(K: unknown): K is number {
  return typeof K === 'number' && Number.isInteger(K) && K >= 1 && K <= MAX_SHARD_COUNT;
}

function checkedShardCount(K: unknown, volumeId: string): number {
  if (!isShardCount(K)) throw new ShardFormatError(`invalid shard count ${String(K)} for volume ${volumeId}`);
  return K;
}

// ---- Part names ----

export const GLOBAL_PART_NAME = 'global';

export function metaPartName(volumeId: string): string {
  return `meta:${volumeId}`;
}

export function shardPartName(volumeId: string, k: number): string {
  return `shard:${volumeId}/${k}`;
}

export type PartName = { kind: 'global' } | { kind: 'meta'; volume: string } | { kind: 'shard'; volume: string; k: number };

/** What a part name names; null for a name none of the above writes. */
export function parsePartName(name: string): PartName | null {
  if (name === GLOBAL_PART_NAME) return { kind: 'global' };
  if (name.startsWith('meta:')) return { kind: 'meta', volume: name.slice(5) };
  const shard = /^shard:(.+)\/(\d+)$/.exec(name);
  return shard ? { kind: 'shard', volume: shard[1], k: Number(shard[2]) } : null;
}

// ---- Partition ----

/** The meta part of a volume without statistics. */
export const emptyMeta = (treeId: string): MetaPart => ({ format: 1, treeId, dailyStats: [], internalizedEvents: [] });

/** Shard k of K of a volume that holds none of its pages. */
export const emptyShard = (treeId: string, k: number, K: number): ShardPart => ({
  format: 1,
  treeId,
  k,
  K,
  nodes: [],
  quizzes: [],
  reviewLog: [],
  translations: [],
  annotations: [],
});

interface VolumeEntry {
  meta: MetaPart;
  shards: ShardPart[];
}

/** The volume whose parts hold a page (or a record of one): its own, or the orphans' without one. */
export const volumeOfPage = (treeId: unknown): string => (typeof treeId === 'string' && treeId !== '' ? treeId : ORPHANS_VOLUME);

/**
 * Cuts a knowledge base into its parts. Pages go to the shard of their id in
 * their volume ("_orphans" for none), the rows hanging on a page follow it,
 * daily records and events go to their volume's meta. Lists keep the
 * canonical order; a volume record named "_orphans" or a shard count outside
 * 1..64 is refused.
 */
export function partitionKnowledgeBase(knowledgeBase: KnowledgeBaseBackup, shardCount: ShardCountChoice): PartSet {
  const base = canonicalBackup(knowledgeBase);
  for (const volume of base.trees) {
    if (volume.id === ORPHANS_VOLUME) throw new ShardFormatError(`a volume may not be named ${ORPHANS_VOLUME}`);
  }
  const volumeOf = new Map<string, string>();
  for (const page of base.nodes) if (!volumeOf.has(page.id)) volumeOf.set(page.id, volumeOfPage(page.treeId));

  const volumes = new Map<string, VolumeEntry>();
  const entry = (volumeId: string): VolumeEntry => {
    let found = volumes.get(volumeId);
    if (!found) {
      const K = checkedShardCount(typeof shardCount === 'function' ? shardCount(volumeId) : shardCount, volumeId);
      found = { meta: emptyMeta(volumeId), shards: Array.from({ length: K }, (_, k) => emptyShard(volumeId, k, K)) };
      volumes.set(volumeId, found);
    }
    return found;
  };
  for (const volume of base.trees) entry(volume.id);

  const shardOf = (pageId: string, volumeId: string): ShardPart => {
    const { shards } = entry(volumeId);
    return shards[shardIndex(pageId, shards.length)];
  };
  for (const page of base.nodes) shardOf(page.id, volumeOfPage(page.treeId)).nodes.push(page);
  const pageShard = (nodeId: string) => shardOf(nodeId, volumeOf.get(nodeId) ?? ORPHANS_VOLUME);
  for (const quiz of base.quizzes) pageShard(quiz.nodeId).quizzes.push(quiz);
  for (const answer of base.reviewLog) pageShard(answer.nodeId).reviewLog.push(answer);
  for (const translation of base.translations ?? []) pageShard(translation.nodeId).translations.push(translation);
  for (const annotation of base.annotations ?? []) pageShard(annotation.nodeId).annotations.push(annotation);
  for (const stat of base.dailyStats ?? []) entry(volumeOfPage(stat.treeId)).meta.dailyStats.push(stat);
  for (const event of base.internalizedEvents ?? []) entry(volumeOfPage(event.treeId)).meta.internalizedEvents.push(event);

  const ordered = [...volumes.keys()].sort(compareText).map((id) => volumes.get(id) as VolumeEntry);
  return {
    global: { format: 1, trees: base.trees, sources: base.sources, tombstones: base.tombstones },
    metas: ordered.map((volume) => volume.meta),
    shards: ordered.flatMap((volume) => volume.shards),
  };
}

// ---- Assembly ----

/**
 * Joins a set of parts into the knowledge base in canonical form, after
 * checking that each volume has exactly its K shards and at most one meta.
 */
export function assembleKnowledgeBase(parts: PartSet): KnowledgeBaseBackup {
  const { global, metas, shards } = parts;
  if (global?.format !== PART_FORMAT) throw new ShardFormatError('global part: unknown format');
  for (const shard of shards) {
    if (shard?.format !== PART_FORMAT) throw new ShardFormatError(`shard of ${shard?.treeId}: unknown format`);
    checkedShardCount(shard.K, shard.treeId);
  }

  const byVolume = new Map<string, ShardPart[]>();
  for (const shard of shards) {
    const list = byVolume.get(shard.treeId);
    if (list) list.push(shard);
    else byVolume.set(shard.treeId, [shard]);
  }
  for (const [volumeId, list] of byVolume) {
    const K = list[0].K;
    if (list.some((shard) => shard.K !== K)) throw new ShardFormatError(`volume ${volumeId}: shards disagree on K`);
    const seen = new Set<number>();
    for (const { k } of list) {
      if (!Number.isInteger(k) || k < 0 || k >= K || seen.has(k)) throw new ShardFormatError(`volume ${volumeId}: bad or duplicate shard ${k}`);
      seen.add(k);
    }
    if (seen.size < K) throw new ShardFormatError(`volume ${volumeId}: ${K - seen.size} of ${K} shards missing`);
  }

  const metaSeen = new Set<string>();
  for (const meta of metas) {
    if (meta?.format !== PART_FORMAT) throw new ShardFormatError(`meta of ${meta?.treeId}: unknown format`);
    if (metaSeen.has(meta.treeId)) throw new ShardFormatError(`volume ${meta.treeId}: duplicate meta`);
    metaSeen.add(meta.treeId);
    if (!byVolume.has(meta.treeId)) throw new ShardFormatError(`volume ${meta.treeId}: meta without its shards`);
  }

  const joined = (key: 'nodes' | 'quizzes' | 'reviewLog' | 'translations' | 'annotations'): unknown[] =>
    shards.flatMap((shard) => (shard[key] ?? []) as unknown[]);
  return canonicalBackup({
    version: 2,
    nodes: joined('nodes') as WikiNode[],
    sources: global.sources ?? [],
    trees: global.trees ?? [],
    quizzes: joined('quizzes') as Quiz[],
    reviewLog: joined('reviewLog') as ReviewLogEntry[],
    tombstones: global.tombstones ?? [],
    translations: joined('translations') as Translation[],
    annotations: joined('annotations') as Annotation[],
    dailyStats: metas.flatMap((meta) => meta.dailyStats ?? []),
    internalizedEvents: metas.flatMap((meta) => meta.internalizedEvents ?? []),
  });
}

// ---- Shape tests ----

const isList = Array.isArray;

/** Whether a decoded value is a global part at all; content is checked by its hash. */
export function isGlobalPart(value: unknown): value is GlobalPart {
  const part = value as GlobalPart | null;
  return part?.format === PART_FORMAT && isList(part.trees) && isList(part.sources) && isList(part.tombstones);
}

export function isMetaPartOf(volumeId: string): (value: unknown) => value is MetaPart {
  return (value): value is MetaPart => {
    const part = value as MetaPart | null;
    return part?.format === PART_FORMAT && part.treeId === volumeId && isList(part.dailyStats) && isList(part.internalizedEvents);
  };
}

export function isShardPartOf(volumeId: string, k: number, K: number): (value: unknown) => value is ShardPart {
  return (value): value is ShardPart => {
    const part = value as ShardPart | null;
    return part?.format === PART_FORMAT && part.treeId === volumeId && part.k === k && part.K === K && isList(part.nodes);
  };
}
