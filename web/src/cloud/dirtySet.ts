// What changed since a mark sequence, folded from the change marks the
// database triggers write: everything, the global part, the metas of some
// volumes, some shards of some volumes, and shards of orphaned rows. Shard
// numbers are always under the six shards of a new volume.

import type { SyncMark } from '../model/types';
import { GLOBAL_PART_NAME, metaPartName, ORPHANS_VOLUME, shardPartName } from './parts';
import { shardIndex } from './shard';

export interface DirtySet {
  all: boolean;
  global: boolean;
  /** Volume ids whose meta changed. */
  meta: Set<string>;
  /** Volume id → shard numbers. */
  shards: Map<string, Set<number>>;
  /** Shard numbers of rows whose page is in no volume. */
  orphans: Set<number>;
}

export function emptyDirtySet(): DirtySet {
  return { all: false, global: false, meta: new Set(), shards: new Map(), orphans: new Set() };
}

/** Adds the marks to the set (in place) and returns it. */
export function foldSyncMarks(marks: Iterable<Pick<SyncMark, 'kind' | 'treeId' | 'nodeId'>>, dirty: DirtySet = emptyDirtySet()): DirtySet {
  for (const mark of marks) {
    switch (mark.kind) {
      case 'all':
        dirty.all = true;
        break;
      case 'g':
        dirty.global = true;
        break;
      case 'm':
        dirty.meta.add(mark.treeId);
        break;
      case 'n': {
        const shards = dirty.shards.get(mark.treeId) ?? new Set<number>();
        shards.add(shardIndex(mark.nodeId));
        dirty.shards.set(mark.treeId, shards);
        break;
      }
      case 'o':
        dirty.orphans.add(shardIndex(mark.nodeId));
        break;
    }
  }
  return dirty;
}

export function isDirtySetEmpty(dirty: DirtySet): boolean {
  return !dirty.all && !dirty.global && dirty.meta.size === 0 && dirty.shards.size === 0 && dirty.orphans.size === 0;
}

const volumeName = (volumeId: string) => (volumeId === '' ? ORPHANS_VOLUME : volumeId);

/** The part names the set covers; an empty volume id counts as "_orphans". */
export function dirtyPartNames(dirty: DirtySet): string[] {
  const names = new Set<string>();
  if (dirty.global) names.add(GLOBAL_PART_NAME);
  for (const volumeId of dirty.meta) names.add(metaPartName(volumeName(volumeId)));
  for (const [volumeId, shards] of dirty.shards) for (const k of shards) names.add(shardPartName(volumeName(volumeId), k));
  for (const k of dirty.orphans) names.add(shardPartName(ORPHANS_VOLUME, k));
  return [...names];
}
