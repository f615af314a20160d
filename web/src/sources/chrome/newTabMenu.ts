// The rows of the new-tab menu for a query: "New note", then (with a query)
// opening the typed address and searching the web, then files: the recent
// ones without a query, else the workspace files whose name holds the query
// before those whose path does. Nothing here throws.
import { normalizeAddress, webSearchAddress } from '../addresses';
import type { RecentFile } from '../tabStorage';

export const FILE_LIST_LIMIT = 5_000;
export const MATCH_LIMIT = 200;

export type MenuItem =
  | { type: 'newNote' }
  | { type: 'address'; address: string }
  | { type: 'search'; address: string; words: string }
  | { type: 'file'; path: string };

export interface MenuModel {
  items: MenuItem[];
  heading: 'inWorkspace' | 'recent';
  /** Why there are no file rows: the list has not arrived, nothing matches, or nothing was opened yet. */
  empty: 'searching' | 'noMatch' | 'noRecent' | null;
}

const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** Files whose name holds the query, then those whose path does, each in list order; at most 200. */
export function matchFiles(query: string, files: readonly string[]): string[] {
  const q = query.trim().toLowerCase();
  const byName: string[] = [];
  const byPath: string[] = [];
  for (const path of files) {
    if (nameOf(path).toLowerCase().includes(q)) byName.push(path);
    else if (path.toLowerCase().includes(q)) byPath.push(path);
  }
  return [...byName, ...byPath].slice(0, MATCH_LIMIT);
}

export function menuModel(query: string, files: readonly string[] | null, recent: readonly RecentFile[]): MenuModel {
  const trimmed = query.trim();
  const items: MenuItem[] = [{ type: 'newNote' }];
  if (trimmed === '') {
    items.push(...recent.map((r): MenuItem => ({ type: 'file', path: r.path })));
    return { items, heading: 'recent', empty: recent.length === 0 ? 'noRecent' : null };
  }
  const address = normalizeAddress(trimmed);
  if (address) items.push({ type: 'address', address });
  items.push({ type: 'search', address: webSearchAddress(trimmed), words: trimmed });
  const matches = files === null ? [] : matchFiles(trimmed, files);
  items.push(...matches.map((path): MenuItem => ({ type: 'file', path })));
  return { items, heading: 'inWorkspace', empty: files === null ? 'searching' : matches.length === 0 ? 'noMatch' : null };
}

/** The selected row after the query changed: New note without a query; from the keyboard the first file when one matches; else the first web row. */
export function initialSelection(model: MenuModel, query: string, fromKeyboard: boolean): number {
  if (query.trim() === '') return 0;
  const firstFile = model.items.findIndex((item) => item.type === 'file');
  if (fromKeyboard && firstFile >= 0) return firstFile;
  return model.items.findIndex((item) => item.type === 'address' || item.type === 'search');
}

/** Whether a file row opens in a new tab: from the keyboard only with Ctrl, from the button unless Ctrl. */
export const opensInNewTab = (fromKeyboard: boolean, ctrl: boolean): boolean => (fromKeyboard ? ctrl : !ctrl);

/** The new-tab shortcut: Ctrl (or Command) with O or P, without Alt or Shift, not repeated. */
export function isNewTabShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'repeat'>): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && !e.repeat && (e.key.toLowerCase() === 'o' || e.key.toLowerCase() === 'p');
}
