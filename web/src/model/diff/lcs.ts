// The longest common subsequence of two lists by its full table of suffix
// lengths, for lists small enough to tabulate (LCS_CELL_LIMIT cells): the one
// table every diff of the program walks. A tie removes before it adds.

import type { EditKind } from '../editScript';

export type DiffType = 'equal' | 'remove' | 'add';
export interface DiffEntry {
  type: DiffType;
  text: string;
}

/** Character range [start, end), end exclusive. */
export type Range = [number, number];

/** Upper bound of one longest-common-subsequence table, at every level. */
export const LCS_CELL_LIMIT = 1_500_000;

/** Called per step of a walk: `index` is the old index for "same" and "del", the new one for "add"; `other` is the new index of a "same". */
export type TableSink = (kind: EditKind, index: number, other: number) => void;

// One scratch table, reused: similarity scoring runs this many thousand times per review.
let scratch = new Int32Array(1024);

/**
 * Walks the table of a[aLo..] against b[bLo..], emitting every step in order.
 * The caller checks the size against LCS_CELL_LIMIT first.
 */
export function tableWalk<T>(a: ArrayLike<T>, b: ArrayLike<T>, emit: TableSink, aLo = 0, bLo = 0): void {
  const n = a.length - aLo;
  const m = b.length - bLo;
  const w = m + 1;
  const size = (n + 1) * w;
  if (scratch.length < size) scratch = new Int32Array(Math.max(size, scratch.length * 2));
  const t = scratch;
  for (let j = 0; j <= m; j++) t[n * w + j] = 0;
  for (let i = n - 1; i >= 0; i--) {
    t[i * w + m] = 0;
    for (let j = m - 1; j >= 0; j--) {
      t[i * w + j] = a[aLo + i] === b[bLo + j] ? t[(i + 1) * w + j + 1] + 1 : Math.max(t[(i + 1) * w + j], t[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[aLo + i] === b[bLo + j]) {
      emit('same', aLo + i, bLo + j);
      i++;
      j++;
    } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) {
      emit('del', aLo + i++, -1);
    } else {
      emit('add', bLo + j++, -1);
    }
  }
  while (i < n) emit('del', aLo + i++, -1);
  while (j < m) emit('add', bLo + j++, -1);
}

export interface AlignOp {
  type: DiffType;
  i: number; // old index (-1 for add)
  j: number; // new index (-1 for remove)
}

/** The alignment of two lists; past LCS_CELL_LIMIT everything is removed, then everything added. */
export function lcsAlign(a: readonly string[], b: readonly string[]): AlignOp[] {
  const n = a.length;
  const m = b.length;
  const out: AlignOp[] = [];
  if ((n + 1) * (m + 1) > LCS_CELL_LIMIT) {
    for (let i = 0; i < n; i++) out.push({ type: 'remove', i, j: -1 });
    for (let j = 0; j < m; j++) out.push({ type: 'add', i: -1, j });
    return out;
  }
  tableWalk(a, b, (kind, index, other) => {
    if (kind === 'same') out.push({ type: 'equal', i: index, j: other });
    else if (kind === 'del') out.push({ type: 'remove', i: index, j: -1 });
    else out.push({ type: 'add', i: -1, j: index });
  });
  return out;
}

export function lcsDiff(a: readonly string[], b: readonly string[]): DiffEntry[] {
  return lcsAlign(a, b).map((op) => ({
    type: op.type,
    text: op.type === 'add' ? b[op.j] : a[op.i],
  }));
}
