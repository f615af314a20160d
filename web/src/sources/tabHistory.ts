// The back and forward lists of link navigation inside one tab, and how they
// follow a file that moved or went away. Lists hold tab keys, oldest first, at
// most 50 each. Pure functions: every one answers a new map.
import { hasOwnNavigation } from './tabKeys';

export interface TabHistory {
  back: string[];
  forward: string[];
}

export type HistoryMap = Record<string, TabHistory>;

export const HISTORY_LIMIT = 50;

export const emptyHistory = (): TabHistory => ({ back: [], forward: [] });

/** The list with the key appended, the oldest entries dropped past the limit. */
export function pushLimited(list: readonly string[], key: string): string[] {
  const next = [...list, key];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

export function withoutEntry(history: HistoryMap, key: string): HistoryMap {
  if (!(key in history)) return history;
  const next = { ...history };
  delete next[key];
  return next;
}

/** A link followed from `from` into the tab `key`: `from` goes on its back list, the forward list empties. */
export function recordNavigation(history: HistoryMap, from: string, key: string): HistoryMap {
  if (from === key || hasOwnNavigation(from) || hasOwnNavigation(key)) return history;
  const entry = history[key] ?? emptyHistory();
  const back = entry.back[entry.back.length - 1] === from ? entry.back : pushLimited(entry.back, from);
  return { ...history, [key]: { back, forward: [] } };
}

/** Every key and list entry passed through `map`; those that map to web or saved-page keys are dropped. */
export function mapHistory(history: HistoryMap, map: (key: string) => string): HistoryMap {
  const next: HistoryMap = {};
  const mapList = (list: string[]) => list.map(map).filter((key) => !hasOwnNavigation(key));
  for (const [key, entry] of Object.entries(history)) {
    const mapped = map(key);
    if (hasOwnNavigation(mapped)) continue;
    next[mapped] = { back: mapList(entry.back), forward: mapList(entry.forward) };
  }
  return next;
}

/**
 * The history without the removed keys. A list entry that then equals the next
 * one (or, for the last, the tab's own key) goes too, so that going back never
 * lands on the same file twice in a row.
 */
export function pruneHistory(history: HistoryMap, gone: (key: string) => boolean): HistoryMap {
  const next: HistoryMap = {};
  for (const [key, entry] of Object.entries(history)) {
    if (gone(key)) continue;
    const prune = (list: string[]) => {
      const left = list.filter((k) => !gone(k));
      return left.filter((k, i) => k !== (i + 1 < left.length ? left[i + 1] : key));
    };
    next[key] = { back: prune(entry.back), forward: prune(entry.forward) };
  }
  return next;
}
