// The line diff between a stored version of a page and its current text, and
// its side-by-side rows. Small texts get the full table of common-subsequence
// lengths (removals listed first on a tie); past the table's cell cap the
// shortest edit script is found in linear space, under a bound on the work,
// so a long page cannot freeze or exhaust the window.

import { LCS_CELL_LIMIT, tableWalk } from '../../model/diff/lcs';
import { codeLists, SEARCH_STEP_LIMIT, shortestEdit } from '../../model/editScript';

export type LineType = 'same' | 'del' | 'add';

export interface LineEntry {
  type: LineType;
  text: string;
}

export interface Cell {
  text: string;
  line: number;
  changed: boolean;
}

export interface SideRow {
  left: Cell | null;
  right: Cell | null;
}

/** Line diff of old against new, both split at "\n". */
export function lineDiff(oldText: string, newText: string, stepLimit = SEARCH_STEP_LIMIT): LineEntry[] {
  const oldLines = oldText.split('\n');
  const newLines = newText.split('\n');
  const { a, b } = codeLists(oldLines, newLines);
  const out: LineEntry[] = [];
  const emit = (type: LineType, i: number) => out.push({ type, text: type === 'add' ? newLines[i] : oldLines[i] });
  let lo = 0;
  while (lo < a.length && lo < b.length && a[lo] === b[lo]) emit('same', lo++);
  if ((a.length - lo + 1) * (b.length - lo + 1) <= LCS_CELL_LIMIT) tableWalk(a, b, emit, lo, lo);
  else shortestEdit(a, b, emit, stepLimit, lo, a.length, lo, b.length);
  return out;
}

export function diffCounts(entries: readonly LineEntry[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const e of entries) {
    if (e.type === 'add') added++;
    else if (e.type === 'del') removed++;
  }
  return { added, removed };
}

/** Side-by-side rows: unchanged lines on both sides; a run of changes pairs its k-th removed line with its k-th added line. */
export function sideBySide(entries: readonly LineEntry[]): SideRow[] {
  const rows: SideRow[] = [];
  let left = 0;
  let right = 0;
  let i = 0;
  while (i < entries.length) {
    const entry = entries[i];
    if (entry.type === 'same') {
      rows.push({ left: { text: entry.text, line: ++left, changed: false }, right: { text: entry.text, line: ++right, changed: false } });
      i++;
      continue;
    }
    const removed: string[] = [];
    const added: string[] = [];
    for (; i < entries.length && entries[i].type !== 'same'; i++) (entries[i].type === 'del' ? removed : added).push(entries[i].text);
    for (let k = 0; k < Math.max(removed.length, added.length); k++) {
      rows.push({
        left: k < removed.length ? { text: removed[k], line: ++left, changed: true } : null,
        right: k < added.length ? { text: added[k], line: ++right, changed: true } : null,
      });
    }
  }
  return rows;
}
