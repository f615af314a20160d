// The line diff between a stored version of a page and its current text, and
// its side-by-side rows. Small texts get the full table of common-subsequence
// lengths (removals listed first on a tie); past the table's cell cap the
// shortest edit script is found in linear space, under a bound on the work,
// so a long page cannot freeze or exhaust the window.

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

/** Cells of the full table at most (about 6 MB). */
export const TABLE_CELL_LIMIT = 1_500_000;

/** Steps the linear-space search may take before it settles for a plain replacement. */
export const SEARCH_STEP_LIMIT = 200_000_000;

interface Coded {
  a: Int32Array;
  b: Int32Array;
}

function code(oldLines: readonly string[], newLines: readonly string[]): Coded {
  const ids = new Map<string, number>();
  const id = (line: string) => {
    let n = ids.get(line);
    if (n === undefined) {
      n = ids.size;
      ids.set(line, n);
    }
    return n;
  };
  return { a: Int32Array.from(oldLines, id), b: Int32Array.from(newLines, id) };
}

/** The table walk over old[lo..n) and new[lo..m). */
function tableDiff(a: Int32Array, b: Int32Array, lo: number, emit: (type: LineType, i: number) => void): void {
  const n = a.length - lo;
  const m = b.length - lo;
  const w = m + 1;
  const cell = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      cell[i * w + j] = a[lo + i] === b[lo + j] ? cell[(i + 1) * w + j + 1] + 1 : Math.max(cell[(i + 1) * w + j], cell[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[lo + i] === b[lo + j]) {
      emit('same', lo + i);
      i++;
      j++;
    } else if (cell[(i + 1) * w + j] >= cell[i * w + j + 1]) {
      emit('del', lo + i++);
    } else {
      emit('add', lo + j++);
    }
  }
  while (i < n) emit('del', lo + i++);
  while (j < m) emit('add', lo + j++);
}

/** The shortest edit script by the middle-snake search, in linear space. */
class SnakeSearch {
  private steps = 0;
  private vf = new Int32Array(0);
  private vb = new Int32Array(0);

  constructor(
    private readonly a: Int32Array,
    private readonly b: Int32Array,
    private readonly emit: (type: LineType, i: number) => void,
    private readonly limit: number,
  ) {}

  run(aLo: number, aHi: number, bLo: number, bHi: number): void {
    const { a, b, emit } = this;
    while (aLo < aHi && bLo < bHi && a[aLo] === b[bLo]) emit('same', aLo++), bLo++;
    let tailA = aHi;
    let tailB = bHi;
    while (tailA > aLo && tailB > bLo && a[tailA - 1] === b[tailB - 1]) tailA--, tailB--;
    if (aLo === tailA || bLo === tailB || this.steps > this.limit) {
      for (let i = aLo; i < tailA; i++) emit('del', i);
      for (let j = bLo; j < tailB; j++) emit('add', j);
    } else {
      const snake = this.middle(aLo, tailA, bLo, tailB);
      if (!snake) {
        // Out of budget: this stretch is shown as replaced, which is still a true diff.
        for (let i = aLo; i < tailA; i++) emit('del', i);
        for (let j = bLo; j < tailB; j++) emit('add', j);
      } else {
        const [x, y, u, v] = snake;
        this.run(aLo, aLo + x, bLo, bLo + y);
        for (let i = x; i < u; i++) emit('same', aLo + i);
        this.run(aLo + u, tailA, bLo + v, tailB);
      }
    }
    for (let i = tailA; i < aHi; i++) emit('same', i);
  }

  /** Start and end of the middle snake, relative to the range; null when the budget ran out. */
  private middle(aLo: number, aHi: number, bLo: number, bHi: number): [number, number, number, number] | null {
    const { a, b } = this;
    const n = aHi - aLo;
    const m = bHi - bLo;
    const delta = n - m;
    const odd = (delta & 1) !== 0;
    const max = Math.ceil((n + m) / 2);
    const off = max + 1;
    const size = 2 * max + 3;
    if (this.vf.length < size) {
      this.vf = new Int32Array(size);
      this.vb = new Int32Array(size);
    }
    const vf = this.vf;
    const vb = this.vb;
    vf[off + 1] = 0;
    vb[off + 1] = 0;
    for (let d = 0; d <= max; d++) {
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && vf[off + k - 1] < vf[off + k + 1]) ? vf[off + k + 1] : vf[off + k - 1] + 1;
        let y = x - k;
        const x0 = x;
        const y0 = y;
        while (x < n && y < m && a[aLo + x] === b[bLo + y]) x++, y++;
        this.steps += x - x0 + 1;
        vf[off + k] = x;
        const back = delta - k;
        if (odd && back >= -(d - 1) && back <= d - 1 && x + vb[off + back] >= n) return [x0, y0, x, y];
      }
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && vb[off + k - 1] < vb[off + k + 1]) ? vb[off + k + 1] : vb[off + k - 1] + 1;
        let y = x - k;
        const x0 = x;
        const y0 = y;
        while (x < n && y < m && a[aHi - 1 - x] === b[bHi - 1 - y]) x++, y++;
        this.steps += x - x0 + 1;
        vb[off + k] = x;
        const fwd = delta - k;
        if (!odd && fwd >= -d && fwd <= d && x + vf[off + fwd] >= n) return [n - x, m - y, n - x0, m - y0];
      }
      if (this.steps > this.limit) return null;
    }
    return null;
  }
}

/** Line diff of old against new, both split at "\n". */
export function lineDiff(oldText: string, newText: string, stepLimit = SEARCH_STEP_LIMIT): LineEntry[] {
  const oldLines = oldText.split('\n');
  const newLines = newText.split('\n');
  const { a, b } = code(oldLines, newLines);
  const out: LineEntry[] = [];
  const emit = (type: LineType, i: number) => out.push({ type, text: type === 'add' ? newLines[i] : oldLines[i] });
  let lo = 0;
  while (lo < a.length && lo < b.length && a[lo] === b[lo]) emit('same', lo++);
  if ((a.length - lo + 1) * (b.length - lo + 1) <= TABLE_CELL_LIMIT) tableDiff(a, b, lo, emit);
  else new SnakeSearch(a, b, emit, stepLimit).run(lo, a.length, lo, b.length);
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
