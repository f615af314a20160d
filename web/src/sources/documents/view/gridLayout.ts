// The measures of a document grid: column letters, column and row-number
// widths, and merged ranges turned into cell spans within their budget.
// Pure and total: any rows and ranges give an answer.
import type { MergedRange } from '../rowCursor';

/** Rows shown per page and per "Show more". */
export const PAGE_ROWS = 1_000;
/** Columns shown at most. */
export const MAX_COLUMNS = 200;
/** Rows whose texts set the column widths. */
export const MEASURED_ROWS = 300;
/** Rows added to the page per turn of the event loop. */
export const DRAW_BATCH = 150;
/** A merged range reaches at most this many rows below its top. */
export const MERGE_ROWS_BELOW = 10_000;
/** Cells all merged ranges of a sheet may cover together. */
export const MERGE_CELL_BUDGET = 1_000_000;

const MEASURED_CHARS = 80;

/** A, B, ..., Z, AA, AB, ... for a 0-based column index (bijective base 26). */
export function columnLetters(index: number): string {
  let n = index + 1;
  let letters = '';
  while (n > 0) {
    const digit = (n - 1) % 26;
    letters = String.fromCharCode(65 + digit) + letters;
    n = Math.floor((n - 1) / 26);
  }
  return letters;
}

/** Display width of a text in character units: characters above U+2E80 count twice. */
function textUnits(text: string): number {
  let units = 0;
  let count = 0;
  for (const ch of text) {
    if (count++ >= MEASURED_CHARS) break;
    units += ch.codePointAt(0)! > 0x2e80 ? 2 : 1;
  }
  return units;
}

/** Pixel widths of `columns` columns, measured on the first 300 rows. */
export function columnWidths(rows: readonly (readonly string[])[], columns: number): number[] {
  const longest = new Array<number>(columns).fill(0);
  for (const row of rows.slice(0, MEASURED_ROWS)) {
    for (let c = 0; c < Math.min(row.length, columns); c++) longest[c] = Math.max(longest[c], textUnits(row[c]));
  }
  return longest.map((units) => Math.min(360, Math.max(56, units * 7.5 + 20)));
}

/** Width of the row-number column for a sheet of `rowCount` rows. */
export function rowNumberWidth(rowCount: number): number {
  const digits = String(Math.max(1, Math.floor(rowCount))).length;
  return Math.max(36, 8 * digits + 18);
}

export interface CellSpans {
  /** Top-left cells by key, with their spans. */
  spans: Map<number, { rows: number; cols: number }>;
  /** Cells covered by a span other than its top-left. */
  covered: Set<number>;
}

/** The key of a cell within the shown columns. */
export const cellKey = (row: number, col: number): number => row * MAX_COLUMNS + col;

/**
 * Spans for merged ranges, in order: a range whose top-left cell is already
 * taken is skipped; each is cut to 10,000 rows below its top and to the shown
 * columns; one that would exceed what is left of the cell budget is skipped.
 */
export function mergeSpans(ranges: readonly MergedRange[]): CellSpans {
  const spans = new Map<number, { rows: number; cols: number }>();
  const covered = new Set<number>();
  let budget = MERGE_CELL_BUDGET;
  for (const range of ranges) {
    const r0 = Math.min(range.r0, range.r1);
    const c0 = Math.min(range.c0, range.c1);
    if (r0 < 0 || c0 < 0 || c0 >= MAX_COLUMNS) continue;
    const top = cellKey(r0, c0);
    if (spans.has(top) || covered.has(top)) continue;
    const r1 = Math.min(Math.max(range.r0, range.r1), r0 + MERGE_ROWS_BELOW);
    const c1 = Math.min(Math.max(range.c0, range.c1), MAX_COLUMNS - 1);
    const area = (r1 - r0 + 1) * (c1 - c0 + 1);
    if (area > budget) continue;
    budget -= area;
    if (area === 1) continue;
    spans.set(top, { rows: r1 - r0 + 1, cols: c1 - c0 + 1 });
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) if (r !== r0 || c !== c0) covered.add(cellKey(r, c));
    }
  }
  return { spans, covered };
}
