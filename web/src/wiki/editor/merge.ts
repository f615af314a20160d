// Line-based three-way merge used by the live editor and the note tabs to take
// in a newer text from disk without losing what the user typed meanwhile.
// Changes of the two sides that overlap or touch form a region, as in diff3:
// taken once when both sides made it alike. Only where they differ do the
// editor's own rules decide: neighbouring edits both stay, unless they share a
// line (one change cut two ways, which would be doubled); overlapping ones are
// a conflict that ours wins.

import { lineHunks, type Hunk } from './alignment';

/** One edit of a base text: replace base[from, to) (line starts) by insert. */
export interface LineEdit {
  from: number;
  to: number;
  insert: string;
}

export interface MergeConflict {
  /** The other side's replacement text. */
  theirs: string;
  /** The base text it would have replaced. */
  base: string;
}

export interface MergeResult {
  text: string;
  conflicts: MergeConflict[];
}

/** Above this many line pairs the differing middle of two texts is one change (in lineEdits and in merge3). */
export const LINE_MERGE_CELL_CAP = 4_000_000;

/** Lines with their line breaks; a last line without a break counts. */
function splitLines(text: string): string[] {
  const lines: string[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    if (nl < 0) break;
    lines.push(text.slice(start, nl + 1));
    start = nl + 1;
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

/** The line edits that turn a into b. */
export function lineEdits(a: string, b: string): LineEdit[] {
  const al = splitLines(a);
  const bl = splitLines(b);
  let head = 0;
  while (head < al.length && head < bl.length && al[head] === bl[head]) head++;
  let tail = 0;
  while (
    tail < al.length - head &&
    tail < bl.length - head &&
    al[al.length - 1 - tail] === bl[bl.length - 1 - tail]
  ) {
    tail++;
  }
  const m = al.length - head - tail;
  const n = bl.length - head - tail;
  if (m === 0 && n === 0) return [];

  const aStarts: number[] = [];
  let off = 0;
  for (const l of al) {
    aStarts.push(off);
    off += l.length;
  }
  aStarts.push(off);

  const edits: LineEdit[] = [];
  const gap = (ai: number, aj: number, bi: number, bj: number) => {
    if (ai === aj && bi === bj) return;
    edits.push({ from: aStarts[ai], to: aStarts[aj], insert: bl.slice(bi, bj).join('') });
  };

  if (m === 0 || n === 0 || m * n > LINE_MERGE_CELL_CAP) {
    gap(head, head + m, head, head + n);
    return edits;
  }

  // Longest common subsequence of the middles, filled from the end.
  const w = n + 1;
  const table = new Uint32Array((m + 1) * w);
  for (let i = m - 1; i >= 0; i--) {
    const ai = al[head + i];
    for (let j = n - 1; j >= 0; j--) {
      table[i * w + j] =
        ai === bl[head + j]
          ? table[(i + 1) * w + j + 1] + 1
          : Math.max(table[(i + 1) * w + j], table[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  let gapA = 0;
  let gapB = 0;
  while (i < m && j < n) {
    if (al[head + i] === bl[head + j]) {
      gap(head + gapA, head + i, head + gapB, head + j);
      i++;
      j++;
      gapA = i;
      gapB = j;
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
      i++;
    } else {
      j++;
    }
  }
  gap(head + gapA, head + m, head + gapB, head + n);
  return edits;
}

/** Lines of the merge, and the changes of theirs left out of it. */
interface LineMerge {
  lines: string[];
  /** Each left-out change: its lines and the base lines it would have replaced. */
  dropped: { theirs: readonly string[]; base: readonly string[] }[];
}

function sameLines(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((line, i) => line === b[i]);
}

/** Copies from[start, end) onto out; spreading a long note into push would overflow the stack. */
function append(out: string[], from: readonly string[], start = 0, end = from.length): void {
  for (let i = start; i < end; i++) out.push(from[i]);
}

interface SideHunk extends Hunk {
  side: 0 | 1;
  lines: readonly string[];
}

/** Whether two changes can both be made: ranges apart, or touching without one inserting strictly inside the other. */
function isApart(x: Hunk, y: Hunk): boolean {
  const xIns = x.start === x.end;
  const yIns = y.start === y.end;
  if (xIns && yIns) return x.start !== y.start;
  if (xIns) return !(x.start > y.start && x.start < y.end);
  if (yIns) return !(y.start > x.start && y.start < x.end);
  return x.end <= y.start || y.end <= x.start;
}

/**
 * Three-way merge of line lists. A region changed on one side takes that
 * change; changed alike on both, it is taken once. Changed differently, all of
 * ours is kept, and a change of theirs is kept too only when it lies apart
 * from every change of ours there and adds or removes no line that ours adds
 * or removes anywhere (else it may be ours' change cut differently, and making
 * it again would double or doubly delete that line); the rest is dropped and
 * listed.
 */
function mergeLines(base: readonly string[], ours: readonly string[], theirs: readonly string[], cellCap: number): LineMerge {
  const hunks = (side: 0 | 1, text: readonly string[]): SideHunk[] =>
    lineHunks(base, text, cellCap).map((h) => ({ ...h, side, lines: text.slice(h.sideStart, h.sideEnd) }));
  const all = [...hunks(0, ours), ...hunks(1, theirs)].sort((p, q) => p.start - q.start || p.side - q.side);
  const sides = [ours, theirs];
  // Lines compare without their break here: a last line that lost it is still the same line.
  const bare = (line: string) => line.replace(/\r?\n$/, '');
  const oursTouched = new Set<string>();
  for (const h of all) {
    if (h.side !== 0) continue;
    for (const line of h.lines) oursTouched.add(bare(line));
    for (let i = h.start; i < h.end; i++) oursTouched.add(bare(base[i]));
  }
  const sharesWithOurs = (h: SideHunk) =>
    h.lines.some((line) => oursTouched.has(bare(line))) || base.slice(h.start, h.end).some((line) => oursTouched.has(bare(line)));
  const lines: string[] = [];
  const dropped: LineMerge['dropped'] = [];
  let at = 0;
  let k = 0;
  while (k < all.length) {
    const group = [all[k++]];
    let end = group[0].end;
    while (k < all.length && all[k].start <= end) {
      end = Math.max(end, all[k].end);
      group.push(all[k++]);
    }
    const start = group[0].start;
    append(lines, base, at, start);
    at = end;
    const mine = group.filter((h) => h.side === 0);
    const other = group.filter((h) => h.side === 1);
    if (!mine.length || !other.length) {
      append(lines, group[0].lines);
      continue;
    }
    // Each side's lines over the region: before its first change and after its last one it agrees with base.
    const over = (own: SideHunk[]) =>
      sides[own[0].side].slice(own[0].sideStart - (own[0].start - start), own[own.length - 1].sideEnd + (end - own[own.length - 1].end));
    const o = over(mine);
    if (sameLines(o, over(other))) {
      append(lines, o);
      continue;
    }
    const kept: SideHunk[] = [...mine];
    for (const h of other) {
      if (sharesWithOurs(h) || !mine.every((m) => isApart(m, h))) dropped.push({ theirs: h.lines, base: base.slice(h.start, h.end) });
      else kept.push(h);
    }
    kept.sort((p, q) => p.start - q.start || p.end - q.end);
    let cursor = start;
    for (const h of kept) {
      append(lines, base, cursor, h.start);
      append(lines, h.lines);
      cursor = h.end;
    }
    append(lines, base, cursor, end);
  }
  append(lines, base, at);
  return { lines, dropped };
}

/** A conflict's text without its one trailing line break (CRLF counts as one). */
function dropOneBreak(lines: readonly string[]): string {
  const text = lines.join('');
  if (text.endsWith('\r\n')) return text.slice(0, -2);
  return text.endsWith('\n') ? text.slice(0, -1) : text;
}

/**
 * Three-way line merge; ours wins every conflict and the dropped changes of
 * theirs are reported. A change made alike on both sides is taken once, also
 * when the two diffs cut it differently; see mergeLines.
 */
export function merge3(base: string, ours: string, theirs: string): MergeResult {
  if (ours === base) return { text: theirs, conflicts: [] };
  if (theirs === base || theirs === ours) return { text: ours, conflicts: [] };
  const merged = mergeLines(splitLines(base), splitLines(ours), splitLines(theirs), LINE_MERGE_CELL_CAP);
  return {
    text: merged.lines.join(''),
    conflicts: merged.dropped.map((d) => ({ theirs: dropOneBreak(d.theirs), base: dropOneBreak(d.base) })),
  };
}

/** The text of merge3. */
export function mergeText(base: string, ours: string, theirs: string): string {
  return merge3(base, ours, theirs).text;
}

/** The single edit between the common prefix and the common suffix of a and b, or null when equal. */
export function diffRange(a: string, b: string): LineEdit | null {
  if (a === b) return null;
  const max = Math.min(a.length, b.length);
  let pre = 0;
  while (pre < max && a.charCodeAt(pre) === b.charCodeAt(pre)) pre++;
  // Never split a surrogate pair.
  if (pre > 0 && pre < max && isHighSurrogate(a.charCodeAt(pre - 1))) pre--;
  let suf = 0;
  while (suf < max - pre && a.charCodeAt(a.length - 1 - suf) === b.charCodeAt(b.length - 1 - suf)) suf++;
  if (suf > 0 && isLowSurrogate(a.charCodeAt(a.length - suf))) suf--;
  return { from: pre, to: a.length - suf, insert: b.slice(pre, b.length - suf) };
}

function isHighSurrogate(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}
function isLowSurrogate(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff;
}

/** Applies line edits (sorted, non-overlapping) to a text. */
export function applyLineEdits(text: string, edits: readonly LineEdit[]): string {
  let out = '';
  let at = 0;
  for (const e of edits) {
    out += text.slice(at, e.from) + e.insert;
    at = e.to;
  }
  return out + text.slice(at);
}
