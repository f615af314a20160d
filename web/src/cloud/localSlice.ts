// What the engine reads of this device's knowledge base: the dirty set (what
// changed since the last push, from the change marks) and a local slice (all
// volumes, sources and tombstones, plus the pages of some shards and the
// statistics of some volumes), shaped like a whole-base backup.

import { errorText } from '../model/values';
import type { KnowledgeBaseBackup } from '../model/types';
import type { Repository } from '../store/repository';
import { BACKUP_VERSION, exportBackup } from './backup';
import { emptyDirtySet, foldSyncMarks, type DirtySet } from './dirtySet';
import { ORPHANS_VOLUME } from './parts';
import { DEFAULT_SHARD_COUNT, shardIndex } from './shard';

export interface DirtyRead {
  dirty: DirtySet;
  /** The highest mark sequence read, or the watermark without marks; null for a repository without marks. */
  seq: number | null;
}

async function checkOutsideEdits(repository: Repository, volumeId: string | undefined): Promise<void> {
  if (!repository.markExternalEdits) return;
  try {
    await repository.markExternalEdits(volumeId);
  } catch (error) {
    console.warn('[sync] could not check page files for outside edits', errorText(error));
  }
}

/**
 * The dirty set since the pushed watermark. With an active volume, its page
 * files (every volume's, with `allVolumes`) are first checked for outside edits.
 */
export async function readDirtySet(repository: Repository, activeVolume: string | null, allVolumes: boolean): Promise<DirtyRead> {
  if (!repository.loadSyncMarks) return { dirty: { ...emptyDirtySet(), all: true, global: true }, seq: null };
  if (activeVolume) await checkOutsideEdits(repository, allVolumes ? undefined : activeVolume);
  const { pushedThrough } = await repository.loadSyncMarks(Number.MAX_SAFE_INTEGER);
  const { marks } = await repository.loadSyncMarks(pushedThrough);
  return { dirty: foldSyncMarks(marks), seq: marks.reduce((most, mark) => Math.max(most, mark.seq), pushedThrough) };
}

export interface SliceRequest {
  /** Volume id → shard numbers under six shards. */
  shards?: ReadonlyMap<string, ReadonlySet<number>>;
  /** Volumes asked with all six shards. */
  whole?: readonly string[];
  /** Whose daily records and internalized events: every volume's, or these. */
  stats: 'all' | readonly string[];
}

const ALL_SHARDS = Array.from({ length: DEFAULT_SHARD_COUNT }, (_, k) => k);
const statVolume = (treeId: unknown) => (typeof treeId === 'string' && treeId !== '' ? treeId : ORPHANS_VOLUME);

/** The shards asked per volume, the whole volumes with all six. */
function askedShards(request: SliceRequest): Map<string, Set<number>> {
  const asked = new Map<string, Set<number>>();
  for (const [volumeId, shards] of request.shards ?? []) {
    const id = volumeId === '' ? ORPHANS_VOLUME : volumeId;
    const set = asked.get(id) ?? new Set<number>();
    for (const k of shards) set.add(k);
    asked.set(id, set);
  }
  for (const volumeId of request.whole ?? []) asked.set(volumeId, new Set(ALL_SHARDS));
  return asked;
}

/** The local slice a request names, shaped like a backup. */
export async function readLocalSlice(repository: Repository, request: SliceRequest): Promise<KnowledgeBaseBackup> {
  for (const volumeId of request.whole ?? []) if (volumeId !== ORPHANS_VOLUME) await checkOutsideEdits(repository, volumeId);
  const asked = askedShards(request);
  const statsOf = request.stats === 'all' ? null : new Set(request.stats);
  const keepStat = (record: { treeId?: unknown }) => statsOf === null || statsOf.has(statVolume(record.treeId));

  const [trees, sources, tombstones, dailyStats, events] = await Promise.all([
    repository.loadTrees(),
    repository.loadSources(),
    repository.loadTombstones(),
    repository.loadDailyStats(),
    repository.loadInternalizedEvents(),
  ]);
  const slice: KnowledgeBaseBackup = {
    version: BACKUP_VERSION,
    nodes: [],
    sources,
    trees,
    quizzes: [],
    reviewLog: [],
    tombstones,
    translations: [],
    annotations: [],
    dailyStats: dailyStats.filter(keepStat),
    internalizedEvents: events.filter(keepStat),
  };
  const volumes = [...asked].filter(([, shards]) => shards.size > 0);
  if (volumes.length === 0) return slice;

  if (repository.exportSyncRows) {
    const rows = await repository.exportSyncRows({
      volumes: volumes.map(([id, shards]) => [id === ORPHANS_VOLUME ? '' : id, [...shards].sort((a, b) => a - b)]),
      orphans: asked.has(ORPHANS_VOLUME),
    });
    return {
      ...slice,
      nodes: rows.nodes,
      quizzes: rows.quizzes,
      translations: rows.translations,
      annotations: rows.annotations,
      reviewLog: [...rows.reviewLog].sort((a, b) => a.key - b.key).map(({ key: _key, ...entry }) => entry),
    };
  }

  const whole = await exportBackup(repository);
  const pageIds = new Set(whole.nodes.map((page) => page.id));
  const wanted = new Set(
    whole.nodes.filter((page) => asked.get(statVolume(page.treeId))?.has(shardIndex(page.id))).map((page) => page.id),
  );
  const orphans = asked.has(ORPHANS_VOLUME);
  const keep = (record: { nodeId: string }) => wanted.has(record.nodeId) || (orphans && !pageIds.has(record.nodeId));
  return {
    ...slice,
    nodes: whole.nodes.filter((page) => wanted.has(page.id)),
    quizzes: whole.quizzes.filter(keep),
    translations: (whole.translations ?? []).filter(keep),
    annotations: (whole.annotations ?? []).filter(keep),
    reviewLog: whole.reviewLog.filter(keep),
  };
}
