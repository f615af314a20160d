// Which shard of its volume a page is synced in.

import { fnv1a32 } from '../store/pageFile';

/** Every new volume is stored in this many shards. */
export const DEFAULT_SHARD_COUNT = 6;

/** FNV-1a 32 of the page id, unsigned, modulo the shard count (1 to 64). */
export function shardIndex(pageId: string, shardCount: number = DEFAULT_SHARD_COUNT): number {
  if (!Number.isInteger(shardCount) || shardCount < 1 || shardCount > 64) throw new Error(`invalid shard count ${shardCount}`);
  return fnv1a32(pageId) % shardCount;
}
