// Line alignment of two texts, the way git aligns them: Myers' divide and
// conquer after dropping lines without a partner, then every run of changes
// slid to its canonical place. The three-way merge builds on it, so that a
// merge git makes cleanly comes out line for line the same, also among
// repeated lines such as blanks and closing braces.

/** A changed stretch: base lines [start, end) became side lines [sideStart, sideEnd). */
export interface Hunk {
  start: number;
  end: number;
  sideStart: number;
  sideEnd: number;
}

// The constants of git's line diff, kept so that its choices match ours.
const SNAKE_CNT = 20;
const HEUR_MIN_COST = 256;
const MAX_COST_MIN = 256;
const K_HEUR = 4;
const MAX_EQLIMIT = 1024;
const SIMSCAN_WINDOW = 100;
const KPDIS_RUN = 4;
const LINE_MAX = 0x7fffffff;

function bogoSqrt(n: number): number {
  let i = 1;
  for (; n > 0; n = Math.floor(n / 4)) i *= 2;
  return i;
}

interface Split {
  i1: number;
  i2: number;
  minLo: boolean;
  minHi: boolean;
}

/** Diagonal state of one diff, indexed by diagonal + offset. */
interface Paths {
  fwd: Int32Array;
  bwd: Int32Array;
  offset: number;
  maxCost: number;
}

/** The point where the forward and backward searches meet (or a good guess once the edit grows large). */
function split(ha1: Int32Array, off1: number, lim1: number, ha2: Int32Array, off2: number, lim2: number, p: Paths, needMin: boolean): Split {
  const { fwd, bwd, offset: o } = p;
  const dmin = off1 - lim2;
  const dmax = lim1 - off2;
  const fmid = off1 - off2;
  const bmid = lim1 - lim2;
  const odd = ((fmid - bmid) & 1) !== 0;
  let fmin = fmid;
  let fmax = fmid;
  let bmin = bmid;
  let bmax = bmid;
  fwd[fmid + o] = off1;
  bwd[bmid + o] = lim1;

  for (let ec = 1; ; ec++) {
    let gotSnake = false;
    if (fmin > dmin) fwd[--fmin - 1 + o] = -1;
    else ++fmin;
    if (fmax < dmax) fwd[++fmax + 1 + o] = -1;
    else --fmax;
    for (let d = fmax; d >= fmin; d -= 2) {
      let i1 = fwd[d - 1 + o] >= fwd[d + 1 + o] ? fwd[d - 1 + o] + 1 : fwd[d + 1 + o];
      const prev = i1;
      let i2 = i1 - d;
      while (i1 < lim1 && i2 < lim2 && ha1[i1] === ha2[i2]) {
        i1++;
        i2++;
      }
      if (i1 - prev > SNAKE_CNT) gotSnake = true;
      fwd[d + o] = i1;
      if (odd && bmin <= d && d <= bmax && bwd[d + o] <= i1) return { i1, i2, minLo: true, minHi: true };
    }

    if (bmin > dmin) bwd[--bmin - 1 + o] = LINE_MAX;
    else ++bmin;
    if (bmax < dmax) bwd[++bmax + 1 + o] = LINE_MAX;
    else --bmax;
    for (let d = bmax; d >= bmin; d -= 2) {
      let i1 = bwd[d - 1 + o] < bwd[d + 1 + o] ? bwd[d - 1 + o] : bwd[d + 1 + o] - 1;
      const prev = i1;
      let i2 = i1 - d;
      while (i1 > off1 && i2 > off2 && ha1[i1 - 1] === ha2[i2 - 1]) {
        i1--;
        i2--;
      }
      if (prev - i1 > SNAKE_CNT) gotSnake = true;
      bwd[d + o] = i1;
      if (!odd && fmin <= d && d <= fmax && i1 <= fwd[d + o]) return { i1, i2, minLo: true, minHi: true };
    }

    if (needMin) continue;

    // A long edit with a good run of equal lines: split there rather than search on.
    if (gotSnake && ec > HEUR_MIN_COST) {
      let best = 0;
      let at: Split | null = null;
      for (let d = fmax; d >= fmin; d -= 2) {
        const dd = d > fmid ? d - fmid : fmid - d;
        const i1 = fwd[d + o];
        const i2 = i1 - d;
        const v = i1 - off1 + (i2 - off2) - dd;
        if (v > K_HEUR * ec && v > best && off1 + SNAKE_CNT <= i1 && i1 < lim1 && off2 + SNAKE_CNT <= i2 && i2 < lim2) {
          for (let k = 1; ha1[i1 - k] === ha2[i2 - k]; k++) {
            if (k === SNAKE_CNT) {
              best = v;
              at = { i1, i2, minLo: true, minHi: false };
              break;
            }
          }
        }
      }
      if (at) return at;
      best = 0;
      for (let d = bmax; d >= bmin; d -= 2) {
        const dd = d > bmid ? d - bmid : bmid - d;
        const i1 = bwd[d + o];
        const i2 = i1 - d;
        const v = lim1 - i1 + (lim2 - i2) - dd;
        if (v > K_HEUR * ec && v > best && off1 < i1 && i1 <= lim1 - SNAKE_CNT && off2 < i2 && i2 <= lim2 - SNAKE_CNT) {
          for (let k = 0; ha1[i1 + k] === ha2[i2 + k]; k++) {
            if (k === SNAKE_CNT - 1) {
              best = v;
              at = { i1, i2, minLo: false, minHi: true };
              break;
            }
          }
        }
      }
      if (at) return at;
    }

    // Too costly: take the furthest point either search reached.
    if (ec >= p.maxCost) {
      let fbest = -1;
      let fbest1 = -1;
      for (let d = fmax; d >= fmin; d -= 2) {
        let i1 = Math.min(fwd[d + o], lim1);
        let i2 = i1 - d;
        if (lim2 < i2) {
          i1 = lim2 + d;
          i2 = lim2;
        }
        if (fbest < i1 + i2) {
          fbest = i1 + i2;
          fbest1 = i1;
        }
      }
      let bbest = LINE_MAX;
      let bbest1 = LINE_MAX;
      for (let d = bmax; d >= bmin; d -= 2) {
        let i1 = Math.max(off1, bwd[d + o]);
        let i2 = i1 - d;
        if (i2 < off2) {
          i1 = off2 + d;
          i2 = off2;
        }
        if (i1 + i2 < bbest) {
          bbest = i1 + i2;
          bbest1 = i1;
        }
      }
      if (lim1 + lim2 - bbest < fbest - (off1 + off2)) return { i1: fbest1, i2: fbest - fbest1, minLo: true, minHi: false };
      return { i1: bbest1, i2: bbest - bbest1, minLo: false, minHi: true };
    }
  }
}

/** Whether a line seen many times in the other text sits among lines without a partner, where pairing it would only mislead. */
function isLoneRepeat(dis: Uint8Array, i: number, s: number, e: number): boolean {
  if (i - s > SIMSCAN_WINDOW) s = i - SIMSCAN_WINDOW;
  if (e - i > SIMSCAN_WINDOW) e = i + SIMSCAN_WINDOW;
  let none0 = 0;
  let many0 = 1;
  for (let r = 1; i - r >= s; r++) {
    if (dis[i - r] === 0) none0++;
    else if (dis[i - r] === 2) many0++;
    else break;
  }
  if (none0 === 0) return false;
  let none1 = 0;
  let many1 = 1;
  for (let r = 1; i + r <= e; r++) {
    if (dis[i + r] === 0) none1++;
    else if (dis[i + r] === 2) many1++;
    else break;
  }
  if (none1 === 0) return false;
  const none = none0 + none1;
  const many = many0 + many1;
  return many * KPDIS_RUN < many + none;
}

/** One text's side of a diff: line classes and the changed flags (index + 1, so that -1 and n read as unchanged). */
interface Side {
  ha: Int32Array;
  changed: Uint8Array;
  n: number;
}

function isChanged(s: Side, i: number): boolean {
  return s.changed[i + 1] === 1;
}
function setChanged(s: Side, i: number, v: boolean): void {
  s.changed[i + 1] = v ? 1 : 0;
}

/** Slides every run of changes of x as far as it goes, then back up to meet a change of y where one can (git's compaction). */
function compact(x: Side, y: Side): void {
  const g = { start: 0, end: 0 };
  const go = { start: 0, end: 0 };
  const init = (s: Side, grp: { start: number; end: number }) => {
    grp.start = grp.end = 0;
    while (isChanged(s, grp.end)) grp.end++;
  };
  const next = (s: Side, grp: { start: number; end: number }): boolean => {
    if (grp.end === s.n) return false;
    grp.start = grp.end + 1;
    for (grp.end = grp.start; isChanged(s, grp.end); grp.end++);
    return true;
  };
  const previous = (s: Side, grp: { start: number; end: number }): boolean => {
    if (grp.start === 0) return false;
    grp.end = grp.start - 1;
    for (grp.start = grp.end; isChanged(s, grp.start - 1); grp.start--);
    return true;
  };
  const slideDown = (): boolean => {
    if (g.end < x.n && x.ha[g.start] === x.ha[g.end]) {
      setChanged(x, g.start++, false);
      setChanged(x, g.end++, true);
      while (isChanged(x, g.end)) g.end++;
      return true;
    }
    return false;
  };
  const slideUp = (): boolean => {
    if (g.start > 0 && x.ha[g.start - 1] === x.ha[g.end - 1]) {
      setChanged(x, --g.start, true);
      setChanged(x, --g.end, false);
      while (isChanged(x, g.start - 1)) g.start--;
      return true;
    }
    return false;
  };

  init(x, g);
  init(y, go);
  for (;;) {
    if (g.end !== g.start) {
      let size: number;
      let earliestEnd: number;
      let endMatchingOther: number;
      do {
        size = g.end - g.start;
        endMatchingOther = -1;
        while (slideUp()) previous(y, go);
        earliestEnd = g.end;
        if (go.end > go.start) endMatchingOther = g.end;
        while (slideDown()) {
          next(y, go);
          if (go.end > go.start) endMatchingOther = g.end;
        }
      } while (size !== g.end - g.start);
      if (g.end !== earliestEnd && endMatchingOther !== -1) {
        while (go.end === go.start) {
          slideUp();
          previous(y, go);
        }
      }
    }
    if (!next(x, g)) break;
    next(y, go);
  }
}

/**
 * The changes that turn a into b, in order, aligned as git aligns them. Lines
 * compare whole, with their line breaks. When the differing middles (after the
 * common first and last lines) have more than `cellCap` line pairs, the whole
 * middle is one change.
 */
export function lineHunks(a: readonly string[], b: readonly string[], cellCap: number): Hunk[] {
  const classes = new Map<string, number>();
  const count1: number[] = [];
  const count2: number[] = [];
  const classify = (lines: readonly string[], counts: number[], other: number[]) => {
    const ha = new Int32Array(lines.length);
    lines.forEach((line, i) => {
      let c = classes.get(line);
      if (c === undefined) {
        c = classes.size;
        classes.set(line, c);
        counts.push(0);
        other.push(0);
      }
      counts[c]++;
      ha[i] = c;
    });
    return ha;
  };
  const x: Side = { ha: classify(a, count1, count2), changed: new Uint8Array(a.length + 2), n: a.length };
  const y: Side = { ha: classify(b, count2, count1), changed: new Uint8Array(b.length + 2), n: b.length };

  let head = 0;
  const lim = Math.min(x.n, y.n);
  while (head < lim && x.ha[head] === y.ha[head]) head++;
  let tail = 0;
  while (tail < lim - head && x.ha[x.n - 1 - tail] === y.ha[y.n - 1 - tail]) tail++;
  const end1 = x.n - tail; // exclusive
  const end2 = y.n - tail;
  const m = end1 - head;
  const n = end2 - head;
  if (m === 0 && n === 0) return [];
  if (m > 0 && n > 0 && m * n > cellCap) return [{ start: head, end: end1, sideStart: head, sideEnd: end2 }];

  // Lines without a partner are changes outright; a line common in the other
  // text is dropped too when it sits among such lines. Only the rest is searched.
  const reduce = (s: Side, end: number, otherCounts: number[]) => {
    const limit = Math.min(bogoSqrt(s.n), MAX_EQLIMIT);
    const dis = new Uint8Array(s.n + 1);
    for (let i = head; i < end; i++) {
      const nm = otherCounts[s.ha[i]];
      dis[i] = nm === 0 ? 0 : nm >= limit ? 2 : 1;
    }
    const index: number[] = [];
    const ha: number[] = [];
    for (let i = head; i < end; i++) {
      if (dis[i] === 1 || (dis[i] === 2 && !isLoneRepeat(dis, i, head, end - 1))) {
        index.push(i);
        ha.push(s.ha[i]);
      } else {
        setChanged(s, i, true);
      }
    }
    return { index, ha: Int32Array.from(ha) };
  };
  const r1 = reduce(x, end1, count2);
  const r2 = reduce(y, end2, count1);

  const size = r1.ha.length + r2.ha.length + 3;
  const paths: Paths = {
    fwd: new Int32Array(size),
    bwd: new Int32Array(size),
    offset: r2.ha.length + 1,
    maxCost: Math.max(bogoSqrt(size), MAX_COST_MIN),
  };
  const stack: [number, number, number, number, boolean][] = [[0, r1.ha.length, 0, r2.ha.length, false]];
  while (stack.length) {
    let [off1, lim1, off2, lim2, needMin] = stack.pop()!;
    while (off1 < lim1 && off2 < lim2 && r1.ha[off1] === r2.ha[off2]) {
      off1++;
      off2++;
    }
    while (off1 < lim1 && off2 < lim2 && r1.ha[lim1 - 1] === r2.ha[lim2 - 1]) {
      lim1--;
      lim2--;
    }
    if (off1 === lim1) {
      for (; off2 < lim2; off2++) setChanged(y, r2.index[off2], true);
    } else if (off2 === lim2) {
      for (; off1 < lim1; off1++) setChanged(x, r1.index[off1], true);
    } else {
      const s = split(r1.ha, off1, lim1, r2.ha, off2, lim2, paths, needMin);
      stack.push([s.i1, lim1, s.i2, lim2, s.minHi], [off1, s.i1, off2, s.i2, s.minLo]);
    }
  }

  compact(x, y);
  compact(y, x);

  const hunks: Hunk[] = [];
  for (let i1 = x.n, i2 = y.n; i1 >= 0 || i2 >= 0; i1--, i2--) {
    if (isChanged(x, i1 - 1) || isChanged(y, i2 - 1)) {
      const l1 = i1;
      const l2 = i2;
      while (isChanged(x, i1 - 1)) i1--;
      while (isChanged(y, i2 - 1)) i2--;
      hunks.push({ start: i1, end: l1, sideStart: i2, sideEnd: l2 });
    }
  }
  return hunks.reverse();
}
