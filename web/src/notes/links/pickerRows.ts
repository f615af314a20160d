// The rows of the link picker for what the user typed: a web address, the
// files whose name or path holds the query, and a new note named like it.
// Rows that cannot be linked are listed with the reason and cannot be picked.
import { normalizeAddress } from '../../sources/addresses';
import { isLinkableFile, nameOf, stemOf, UNLINKABLE, wikiTargetFor } from './wikiTargets';

export type Refusal = 'unlinkable' | 'invalidName';

export type PickerRow =
  | { kind: 'web'; url: string }
  | { kind: 'file'; path: string; target: string | null; refusal?: Refusal }
  | { kind: 'new'; name: string; refusal?: Refusal };

export type PickResult = { kind: 'note'; target: string } | { kind: 'web'; url: string };

export const MAX_ROWS = 200;

const INVALID_NAME = /[\\:*?"<>]/;

/** The field without ".md", trimmed: what rows are matched against (lower-cased) and a new note is named. */
export const queryOf = (field: string): string => field.trim().replace(/\.md$/i, '').trim();

const isNote = (path: string) => /\.md$/i.test(path);

function byNoteThenName(a: string, b: string): number {
  return Number(isNote(b)) - Number(isNote(a)) || nameOf(a).localeCompare(nameOf(b)) || a.localeCompare(b);
}

/** The rows for the field; `notes` null while the list loads, `from` the asking file. */
export function pickerRows(field: string, notes: readonly string[] | null, from: string, web: boolean): PickerRow[] {
  const query = queryOf(field);
  const q = query.toLowerCase();
  const rows: PickerRow[] = [];
  const trimmed = field.trim();
  const noteName = /\.md$/i.test(trimmed) && !trimmed.includes(':');
  const url = web && !noteName ? normalizeAddress(trimmed) : null;
  if (url !== null) rows.push({ kind: 'web', url });
  if (notes === null) return rows;

  const starts: string[] = [];
  const holds: string[] = [];
  const inPath: string[] = [];
  let own: 'starts' | 'holds' | null = null;
  for (const path of notes) {
    const name = nameOf(path);
    const group = name.startsWith(q) ? 'starts' : name.includes(q) ? 'holds' : null;
    if (path === from && group) own = group;
    else if (group === 'starts') starts.push(path);
    else if (group === 'holds') holds.push(path);
    else if (q !== '' && stemOf(path).includes(q)) inPath.push(path);
  }
  const ordered = [...starts.sort(byNoteThenName), ...(own === 'starts' ? [from] : []), ...holds.sort(byNoteThenName), ...(own === 'holds' ? [from] : []), ...inPath.sort(byNoteThenName)];
  const linked: PickerRow[] = [];
  const refused: PickerRow[] = [];
  for (const path of ordered) {
    const target = wikiTargetFor(notes, path, from);
    if (target === null) refused.push({ kind: 'file', path, target, refusal: 'unlinkable' });
    else linked.push({ kind: 'file', path, target });
  }
  rows.push(...linked, ...refused);
  rows.splice(MAX_ROWS);

  const named = notes.some((path) => nameOf(path) === q || stemOf(path) === q);
  if (q !== '' && !named && url === null && !isLinkableFile(query)) {
    const refusal: Refusal | undefined = UNLINKABLE.test(query) ? 'unlinkable' : INVALID_NAME.test(query) ? 'invalidName' : undefined;
    rows.push(refusal ? { kind: 'new', name: query, refusal } : { kind: 'new', name: query });
  }
  return rows;
}

const pickable = (row: PickerRow | undefined) => row !== undefined && !('refusal' in row && row.refusal);

/** The first row that can be picked, or -1. */
export function firstPickable(rows: readonly PickerRow[]): number {
  return rows.findIndex(pickable);
}

/** The next pickable row from `at` in the direction, wrapping; `at` when none other. */
export function stepPickable(rows: readonly PickerRow[], at: number, step: 1 | -1): number {
  const n = rows.length;
  for (let i = 1; i <= n; i++) {
    const next = (((at + step * i) % n) + n) % n;
    if (pickable(rows[next])) return next;
  }
  return at;
}

/** What picking a row gives; null for a refused row. */
export function pickOf(row: PickerRow | undefined): PickResult | null {
  if (!row || !pickable(row)) return null;
  if (row.kind === 'web') return { kind: 'web', url: row.url };
  if (row.kind === 'new') return { kind: 'note', target: row.name };
  return row.target === null ? null : { kind: 'note', target: row.target };
}
