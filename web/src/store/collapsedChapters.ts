// Which chapters of the contents are collapsed: one list in local storage,
// shared by every window and kept across restarts. Chapters are expanded
// unless listed, so an unreadable value simply expands everything.

import { movedPath } from '../model/chapterPath';
import { localStore } from '../model/localStore';

export const COLLAPSED_CHAPTERS_KEY = 'zemro.collapsedChapters';

export function readCollapsedChapters(): Set<string> {
  const raw = localStore()?.getItem(COLLAPSED_CHAPTERS_KEY);
  if (!raw) return new Set();
  try {
    const value: unknown = JSON.parse(raw);
    return new Set(Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
  } catch {
    return new Set();
  }
}

export function writeCollapsedChapters(paths: ReadonlySet<string>): void {
  const store = localStore();
  if (!store) return;
  try {
    if (paths.size === 0) store.removeItem(COLLAPSED_CHAPTERS_KEY);
    else store.setItem(COLLAPSED_CHAPTERS_KEY, JSON.stringify([...paths]));
  } catch {
    // A full or blocked storage only loses the expanded state.
  }
}

/** Follows a chapter rename in the stored list. */
export function renameCollapsedChapters(from: string, to: string): void {
  const present = readCollapsedChapters();
  const next = new Set([...present].map((path) => movedPath(path, from, to)));
  if ([...present].every((path) => next.has(path)) && next.size === present.size) return;
  writeCollapsedChapters(next);
}
