// The shortest edit script between two lists, found in linear space by the
// middle-snake search, for lists too long for a full table of common-subsequence
// lengths. The search works under a bound on its steps: past it, the stretch
// still open is given as removed and re-added, which is a true (longer) script,
// so a long text can neither freeze the window nor exhaust its memory.

export type EditKind = 'same' | 'del' | 'add';

/** Called in order: 'same' and 'del' with an old index, 'add' with a new index. */
export type EditSink = (kind: EditKind, index: number) => void;

/** Steps the search may take before it settles for a plain replacement. */
export const SEARCH_STEP_LIMIT = 200_000_000;

/** Both lists as numbers, equal entries sharing one number, so comparing is cheap. */
export function codeLists(a: readonly string[], b: readonly string[]): { a: Int32Array; b: Int32Array } {
  const ids = new Map<string, number>();
  const id = (entry: string) => {
    let n = ids.get(entry);
    if (n === undefined) {
      n = ids.size;
      ids.set(entry, n);
    }
    return n;
  };
  return { a: Int32Array.from(a, id), b: Int32Array.from(b, id) };
}

/**
 * Emits a shortest edit script turning a[aLo..aHi) into b[bLo..bHi): old
 * entries in order, each new one after the old ones before it.
 */
export function shortestEdit(
  a: Int32Array,
  b: Int32Array,
  emit: EditSink,
  stepLimit = SEARCH_STEP_LIMIT,
  aLo = 0,
  aHi = a.length,
  bLo = 0,
  bHi = b.length,
): void {
  new SnakeSearch(a, b, emit, stepLimit).run(aLo, aHi, bLo, bHi);
}

class SnakeSearch {
  private steps = 0;
  private vf = new Int32Array(0);
  private vb = new Int32Array(0);

  constructor(
    private readonly a: Int32Array,
    private readonly b: Int32Array,
    private readonly emit: EditSink,
    private readonly limit: number,
  ) {}

  run(aLo: number, aHi: number, bLo: number, bHi: number): void {
    const { a, b, emit } = this;
    while (aLo < aHi && bLo < bHi && a[aLo] === b[bLo]) emit('same', aLo++), bLo++;
    let tailA = aHi;
    let tailB = bHi;
    while (tailA > aLo && tailB > bLo && a[tailA - 1] === b[tailB - 1]) tailA--, tailB--;
    const snake = aLo === tailA || bLo === tailB || this.steps > this.limit ? null : this.middle(aLo, tailA, bLo, tailB);
    if (!snake) {
      // Nothing in common, or out of budget: this stretch is shown as replaced.
      for (let i = aLo; i < tailA; i++) emit('del', i);
      for (let j = bLo; j < tailB; j++) emit('add', j);
    } else {
      const [x, y, u, v] = snake;
      this.run(aLo, aLo + x, bLo, bLo + y);
      for (let i = x; i < u; i++) emit('same', aLo + i);
      this.run(aLo + u, tailA, bLo + v, tailB);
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
