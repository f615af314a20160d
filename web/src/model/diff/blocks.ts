// Page bodies as blocks (paragraphs, fences, lists, tables, display math)
// and the block diff of two bodies, with where each change lands.

import { codeLists, shortestEdit } from '../editScript';
import { type DiffEntry, LCS_CELL_LIMIT, lcsAlign, type Range } from './lcs';

// Line helpers

export const normalizeLineEnds = (s: string): string => s.replace(/\r\n/g, '\n');
export const isBlankLine = (line: string): boolean => /^\s*$/.test(line);
const MATH_FENCE_LINE = /^\s*\$\$\s*$/;
export const INDENTED_CODE = /^( {4}|\t)/;
const LIST_ITEM = /^( {0,3})([-+*]|\d{1,9}[.)])(?=[ \t]|$)([ \t]*)(.*)$/;
export const HEADING_LINE = /^ {0,3}#{1,6}(?:[ \t]|$)/;

export interface Fence {
  ch: string;
  len: number;
}

export function fenceOpen(line: string, anyIndent = false): Fence | null {
  const m = (anyIndent ? /^[ \t]*(`{3,}|~{3,})(.*)$/ : /^ {0,3}(`{3,}|~{3,})(.*)$/).exec(line);
  if (!m) return null;
  if (m[1][0] === '`' && m[2].includes('`')) return null;
  return { ch: m[1][0], len: m[1].length };
}

export function isFenceClose(line: string, f: Fence, anyIndent = false): boolean {
  const m = (anyIndent ? /^[ \t]*(`+|~+)\s*$/ : /^ {0,3}(`+|~+)\s*$/).exec(line);
  return !!m && m[1][0] === f.ch && m[1].length >= f.len;
}

/** Width of the leading white space, a tab advancing to the next multiple of 4. */
function indentWidth(line: string): number {
  let col = 0;
  for (const ch of line) {
    if (ch === ' ') col++;
    else if (ch === '\t') col += 4 - (col % 4);
    else break;
  }
  return col;
}

function listContentIndent(line: string): number {
  const m = LIST_ITEM.exec(line);
  if (!m) return 0;
  const indent = indentWidth(m[1]);
  const marker = m[2].length;
  let col = indent + marker;
  const start = col;
  for (const ch of m[3]) col += ch === '\t' ? 4 - (col % 4) : 1;
  const ws = col - start;
  if (ws === 0 || ws > 4 || isBlankLine(m[4])) return indent + marker + 1;
  return indent + marker + ws;
}

// ---------------------------------------------------------------------------
// Blocks

function scanFence(lines: string[], i: number, f: Fence, anyIndent = false): number {
  let j = i + 1;
  while (j < lines.length && !isFenceClose(lines[j], f, anyIndent)) j++;
  return Math.min(j + 1, lines.length);
}

function scanIndentedCode(lines: string[], i: number): number {
  let k = i + 1;
  let end = k;
  while (k < lines.length) {
    if (isBlankLine(lines[k])) {
      let q = k;
      while (q < lines.length && isBlankLine(lines[q])) q++;
      if (q < lines.length && INDENTED_CODE.test(lines[q])) {
        k = q;
        continue;
      }
      break;
    }
    if (!INDENTED_CODE.test(lines[k])) break;
    k++;
    end = k;
  }
  return end;
}

function scanList(lines: string[], i: number): number {
  let ci = listContentIndent(lines[i]);
  let k = i + 1;
  let end = k;
  let prevText = true;
  let blankSinceItem = false;
  while (k < lines.length) {
    const line = lines[k];
    if (isBlankLine(line)) {
      let q = k;
      while (q < lines.length && isBlankLine(lines[q])) q++;
      if (q >= lines.length) break;
      const next = lines[q];
      if (LIST_ITEM.test(next) || indentWidth(next) >= ci) {
        k = q;
        blankSinceItem = true;
        prevText = false;
        continue;
      }
      break;
    }
    const ind = indentWidth(line);
    if (ind >= ci) {
      const f = fenceOpen(line, true);
      k = f ? scanFence(lines, k, f, true) : k + 1;
      end = k;
      prevText = !f;
      continue;
    }
    if (LIST_ITEM.test(line)) {
      ci = listContentIndent(line);
      blankSinceItem = false;
      prevText = true;
      k++;
      end = k;
      continue;
    }
    // Lazy continuation: only straight after item text, never after a blank line.
    if (!blankSinceItem && prevText && !fenceOpen(line) && !MATH_FENCE_LINE.test(line)) {
      k++;
      end = k;
      continue;
    }
    break;
  }
  return end;
}

function opensDisplayBracket(line: string): boolean {
  const open = line.lastIndexOf('\\[');
  return open >= 0 && open > line.lastIndexOf('\\]');
}

export function splitBlocks(body: string): string[] {
  const lines = normalizeLineEnds(body).split('\n');
  const blocks: string[] = [];
  const push = (from: number, to: number) => {
    while (to > from && isBlankLine(lines[to - 1])) to--;
    if (to > from) blocks.push(lines.slice(from, to).join('\n'));
  };
  let paraStart = -1;
  const flush = (at: number) => {
    if (paraStart >= 0) push(paraStart, at);
    paraStart = -1;
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlankLine(line)) {
      flush(i);
      i++;
      continue;
    }
    const f = fenceOpen(line);
    if (f) {
      flush(i);
      const end = scanFence(lines, i, f);
      push(i, end);
      i = end;
      continue;
    }
    if (MATH_FENCE_LINE.test(line)) {
      flush(i);
      let j = i + 1;
      while (j < lines.length && !MATH_FENCE_LINE.test(lines[j])) j++;
      const end = Math.min(j + 1, lines.length);
      push(i, end);
      i = end;
      continue;
    }
    if (paraStart < 0) {
      if (LIST_ITEM.test(line)) {
        const end = scanList(lines, i);
        push(i, end);
        i = end;
        continue;
      }
      if (INDENTED_CODE.test(line)) {
        const end = scanIndentedCode(lines, i);
        push(i, end);
        i = end;
        continue;
      }
      paraStart = i;
    }
    i++;
    if (opensDisplayBracket(line)) {
      while (i < lines.length) {
        const l = lines[i++];
        if (l.includes('\\]')) break;
      }
    }
  }
  flush(lines.length);
  return blocks;
}

/** Comparison key of a block: trailing white space dropped, hard breaks kept as two spaces. */
export function blockKey(block: string): string {
  const lines = block.split('\n');
  return lines
    .map((l, idx) => {
      if (idx === lines.length - 1) return l.replace(/\s+$/, '');
      const m = /[ \t]+$/.exec(l);
      if (!m) return l;
      const spaces = m[0].split('').filter((c) => c === ' ').length;
      return l.slice(0, m.index) + (spaces >= 2 ? '  ' : '');
    })
    .join('\n');
}

interface BlockEntry extends DiffEntry {
  oldIndex: number;
  newIndex: number;
}

/** Moves every unmatched run up while the block above it repeats the run's last block. */
function slideGapsUp(keys: string[], match: number[], other: number[]): void {
  let s = 0;
  while (s < keys.length) {
    if (match[s] >= 0) {
      s++;
      continue;
    }
    let e = s;
    while (e + 1 < keys.length && match[e + 1] < 0) e++;
    const next = e + 1;
    let a = s;
    let b = e;
    while (a > 0 && match[a - 1] >= 0 && keys[a - 1] === keys[b]) {
      const j = match[a - 1];
      match[b] = j;
      other[j] = b;
      match[a - 1] = -1;
      a--;
      b--;
    }
    s = next;
  }
}

/**
 * Pairs the equal blocks of two bodies too long for the table by a shortest edit
 * script, so one changed paragraph of a long page stays one small hunk instead of
 * every block counting as removed and re-added.
 */
function matchLongBodies(ok: readonly string[], nk: readonly string[], oldMatch: number[], newMatch: number[]): void {
  const { a, b } = codeLists(ok, nk);
  // The script comes in order on both sides, so the next new index is counted along.
  let j = 0;
  shortestEdit(a, b, (kind, i) => {
    if (kind === 'same') {
      oldMatch[i] = j;
      newMatch[j] = i;
      j++;
    } else if (kind === 'add') {
      j++;
    }
  });
}

export function blockEntries(oldBody: string, proposedBody: string): BlockEntry[] {
  const ob = splitBlocks(oldBody);
  const nb = splitBlocks(proposedBody);
  const ok = ob.map(blockKey);
  const nk = nb.map(blockKey);
  const oldMatch = new Array<number>(ob.length).fill(-1);
  const newMatch = new Array<number>(nb.length).fill(-1);
  if ((ok.length + 1) * (nk.length + 1) <= LCS_CELL_LIMIT) {
    for (const op of lcsAlign(ok, nk)) {
      if (op.type === 'equal') {
        oldMatch[op.i] = op.j;
        newMatch[op.j] = op.i;
      }
    }
  } else {
    matchLongBodies(ok, nk, oldMatch, newMatch);
  }
  slideGapsUp(ok, oldMatch, newMatch);
  slideGapsUp(nk, newMatch, oldMatch);
  const out: BlockEntry[] = [];
  let i = 0;
  let j = 0;
  while (i < ob.length || j < nb.length) {
    if (i < ob.length && oldMatch[i] < 0) {
      out.push({ type: 'remove', text: ob[i], oldIndex: i, newIndex: -1 });
      i++;
    } else if (j < nb.length && newMatch[j] < 0) {
      out.push({ type: 'add', text: nb[j], oldIndex: -1, newIndex: j });
      j++;
    } else {
      out.push({ type: 'equal', text: nb[j], oldIndex: i, newIndex: j });
      i++;
      j++;
    }
  }
  return out;
}

export function blockDiff(oldBody: string, proposedBody: string): DiffEntry[] {
  return blockEntries(oldBody, proposedBody).map(({ type, text }) => ({ type, text }));
}

/**
 * Locates every equal and added block of a block diff in the proposed body (line
 * ends normalised), each after the previous one. Removed blocks get null.
 */
export function hunkSplice(diff: readonly DiffEntry[], proposedBody: string): (Range | null)[] {
  const body = normalizeLineEnds(proposedBody);
  let cursor = 0;
  return diff.map((e) => {
    if (e.type === 'remove') return null;
    const at = body.indexOf(e.text, cursor);
    if (at < 0) {
      throw new Error(
        'hunkSplice: block not found in the proposed body: ' + JSON.stringify(e.text.slice(0, 60)),
      );
    }
    cursor = at + e.text.length;
    return [at, cursor];
  });
}
