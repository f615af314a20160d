// The New and Updated flags that imports set on pages, kept in local storage
// so that they survive restarts.

import { localStore } from '../../model/localStore';

export const NEW_NODE_FLAGS_KEY = 'zemro.newNodeFlags.v1';
export const UPDATED_NODE_FLAGS_KEY = 'zemro.updatedNodeFlags.v1';

/** A missing, unreadable or non-array value reads as an empty list; non-strings are dropped. */
export function readFlagList(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(localStore()?.getItem(key) ?? 'null');
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

/** Replaces the whole list; a storage failure leaves the list in memory in force. */
export function writeFlagList(key: string, ids: readonly string[]): void {
  try {
    localStore()?.setItem(key, JSON.stringify(ids));
  } catch {
    // Storage full or unavailable.
  }
}
