// The order of a folder's entries in the tree, and the budget of folders that
// expand-all may open by itself. Nothing here touches the host.
import type { WorkspaceEntry } from '../commands';
import type { TreeSort } from '../tabStorage';

/** Numbers by value, letters without regard to case or accents. */
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Natural order of two names; names equal to the collator fall back to their code units, so the order is total. */
export function compareNames(a: string, b: string): number {
  return natural.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

/**
 * Folders before files; with "time" newer first (a missing time counts as 0),
 * then by name. Entries in `placed` then move to the front of their group,
 * the most recently placed (last in the list) first.
 */
export function sortEntries(entries: readonly WorkspaceEntry[], sort: TreeSort, placed: readonly string[] = []): WorkspaceEntry[] {
  const time = (e: WorkspaceEntry) => (Number.isFinite(e.modified) ? e.modified : 0);
  const rank = (e: WorkspaceEntry) => placed.lastIndexOf(e.path);
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    const pa = rank(a);
    const pb = rank(b);
    if (pa !== pb) return pb - pa;
    if (sort === 'time' && time(a) !== time(b)) return time(b) - time(a);
    return compareNames(a.name, b.name);
  });
}

/** Folders that one turn of expand-all may open by themselves. */
export const EXPAND_ALL_FOLDERS = 200;
/** A folder opened by expand-all that holds more entries than this closes again. */
export const EXPAND_ALL_LARGEST = 500;

/** Counts the folders opened for each turn of expand-all (`turn` is the store's `treeExpand.n`). */
export function createExpandBudget(limit = EXPAND_ALL_FOLDERS) {
  let turn = -1;
  let left = 0;
  return {
    /** Whether one more folder may open for this turn. */
    take(current: number): boolean {
      if (current !== turn) {
        turn = current;
        left = limit;
      }
      if (left <= 0) return false;
      left -= 1;
      return true;
    },
  };
}

/** The window's one budget. */
export const expandBudget = createExpandBudget();

/** Whether a folder that opened by itself should close again after its listing. */
export const isTooLargeToExpand = (listing: { entries: readonly unknown[]; more: number }): boolean =>
  listing.entries.length + listing.more > EXPAND_ALL_LARGEST;

/** The folder a path lies in ("" for the workspace folder). */
export const parentOf = (path: string): string => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

/** Whether `path` is `folder` or lies below it. */
export const isAtOrUnder = (path: string, folder: string): boolean => folder === '' || path === folder || path.startsWith(`${folder}/`);

/** Today's local date as "YYYY-MM-DD". */
export function localDate(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}
