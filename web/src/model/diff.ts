// Block, line and word diff of two page bodies, and the merge that rebuilds a
// body from the reviewer's accept / reject decisions. Pure functions only.

import { codeLists, shortestEdit } from './editScript';

export type DiffType = 'equal' | 'remove' | 'add';
export interface DiffEntry {
  type: DiffType;
  text: string;
}

/** Character range [start, end), end exclusive. */
export type Range = [number, number];

/** Upper bound of one longest-common-subsequence table, at every level. */
export const LCS_CELL_LIMIT = 1_500_000;

// ---------------------------------------------------------------------------
// Longest common subsequence

interface AlignOp {
  type: DiffType;
  i: number; // old index (-1 for add)
  j: number; // new index (-1 for remove)
}

// One scratch table, reused: similarity scoring runs this many thousand times per review.
let scratch = new Int32Array(1024);

/** Suffix LCS lengths; cell (i, j) at i * (m + 1) + j. Valid until the next call. */
function suffixTable(a: readonly string[], b: readonly string[]): Int32Array {
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  const size = (n + 1) * w;
  if (scratch.length < size) scratch = new Int32Array(Math.max(size, scratch.length * 2));
  const t = scratch;
  for (let j = 0; j <= m; j++) t[n * w + j] = 0;
  for (let i = n - 1; i >= 0; i--) {
    t[i * w + m] = 0;
    for (let j = m - 1; j >= 0; j--) {
      t[i * w + j] =
        a[i] === b[j] ? t[(i + 1) * w + j + 1] + 1 : Math.max(t[(i + 1) * w + j], t[i * w + j + 1]);
    }
  }
  return t;
}

function lcsAlign(a: readonly string[], b: readonly string[]): AlignOp[] {
  const n = a.length;
  const m = b.length;
  const out: AlignOp[] = [];
  if ((n + 1) * (m + 1) > LCS_CELL_LIMIT) {
    // Too big to compare: degrade to "everything removed, everything added".
    for (let i = 0; i < n; i++) out.push({ type: 'remove', i, j: -1 });
    for (let j = 0; j < m; j++) out.push({ type: 'add', i: -1, j });
    return out;
  }
  const w = m + 1;
  const t = suffixTable(a, b);
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ type: 'equal', i, j });
      i++;
      j++;
    } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) {
      out.push({ type: 'remove', i, j: -1 });
      i++;
    } else {
      out.push({ type: 'add', i: -1, j });
      j++;
    }
  }
  for (; i < n; i++) out.push({ type: 'remove', i, j: -1 });
  for (; j < m; j++) out.push({ type: 'add', i: -1, j });
  return out;
}

export function lcsDiff(a: readonly string[], b: readonly string[]): DiffEntry[] {
  return lcsAlign(a, b).map((op) => ({
    type: op.type,
    text: op.type === 'add' ? b[op.j] : a[op.i],
  }));
}

// ---------------------------------------------------------------------------
// Line helpers

const normalizeLineEnds = (s: string): string => s.replace(/\r\n/g, '\n');
const isBlankLine = (line: string): boolean => /^\s*$/.test(line);
const MATH_FENCE_LINE = /^\s*\$\$\s*$/;
const INDENTED_CODE = /^( {4}|\t)/;
const LIST_ITEM = /^( {0,3})([-+*]|\d{1,9}[.)])(?=[ \t]|$)([ \t]*)(.*)$/;
const HEADING_LINE = /^ {0,3}#{1,6}(?:[ \t]|$)/;

interface Fence {
  ch: string;
  len: number;
}

function fenceOpen(line: string, anyIndent = false): Fence | null {
  const m = (anyIndent ? /^[ \t]*(`{3,}|~{3,})(.*)$/ : /^ {0,3}(`{3,}|~{3,})(.*)$/).exec(line);
  if (!m) return null;
  if (m[1][0] === '`' && m[2].includes('`')) return null;
  return { ch: m[1][0], len: m[1].length };
}

function isFenceClose(line: string, f: Fence, anyIndent = false): boolean {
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

function blockEntries(oldBody: string, proposedBody: string): BlockEntry[] {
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

// ---------------------------------------------------------------------------
// Words

const CLOSING_PUNCT = /[.,;:!?)\]}"'\u201d\u2019\u00bb]/;
const CLAUSE_MARKS = /[.!?\u3002\uff01\uff1f\uff1b;:\uff1a]/;

function isCjkCode(c: number): boolean {
  return (
    (c >= 0x3000 && c <= 0x303f) ||
    (c >= 0x3040 && c <= 0x30ff) ||
    (c >= 0x3400 && c <= 0x4dbf) ||
    (c >= 0x4e00 && c <= 0x9fff) ||
    (c >= 0xf900 && c <= 0xfaff) ||
    (c >= 0xff66 && c <= 0xff9f)
  );
}

export const isCjkChar = (ch: string): boolean => ch.length > 0 && isCjkCode(ch.charCodeAt(0));

export interface WordToken {
  text: string;
  start: number;
  end: number;
}

export function wordTokens(text: string): WordToken[] {
  const out: WordToken[] = [];
  const tok = (s: number, e: number) => out.push({ text: text.slice(s, e), start: s, end: e });
  let runStart = -1;
  const endRun = (end: number) => {
    if (runStart < 0) return;
    let p = end;
    while (p > runStart && CLOSING_PUNCT.test(text[p - 1])) p--;
    if (p > runStart && p < end) {
      tok(runStart, p);
      tok(p, end);
    } else {
      tok(runStart, end);
    }
    runStart = -1;
  };
  for (let i = 0; i < text.length; i++) {
    if (/\s/.test(text[i])) {
      endRun(i);
    } else if (isCjkCode(text.charCodeAt(i))) {
      endRun(i);
      tok(i, i + 1);
    } else if (runStart < 0) {
      runStart = i;
    }
  }
  endRun(text.length);
  return out;
}

export interface WordDiffEntry {
  type: 'keep' | 'del' | 'ins';
  text: string;
  /** Range in the old text (keep, del). */
  old?: Range;
  /** Range in the new text (keep, ins). */
  new?: Range;
}

function wordDiffOf(ot: WordToken[], nt: WordToken[]): WordDiffEntry[] {
  return lcsAlign(
    ot.map((t) => t.text),
    nt.map((t) => t.text),
  ).map((op) => {
    if (op.type === 'equal') {
      const o = ot[op.i];
      const n = nt[op.j];
      return { type: 'keep', text: n.text, old: [o.start, o.end], new: [n.start, n.end] };
    }
    if (op.type === 'remove') {
      const o = ot[op.i];
      return { type: 'del', text: o.text, old: [o.start, o.end] };
    }
    const n = nt[op.j];
    return { type: 'ins', text: n.text, new: [n.start, n.end] };
  });
}

export function wordDiff(oldText: string, newText: string): WordDiffEntry[] {
  return wordDiffOf(wordTokens(oldText), wordTokens(newText));
}

const HAS_WORD_CHAR = /[\p{L}\p{N}]/u;

interface Tokenized {
  words: string[];
  chars: number;
}

function tokenized(text: string): Tokenized {
  const words = wordTokens(text).map((t) => t.text);
  return { words, chars: words.reduce((s, w) => s + w.length, 0) };
}

/** Same walk as lcsAlign, counting kept characters without building the ops. */
function similarityOf(o: Tokenized, n: Tokenized): number {
  const denom = Math.max(o.chars, n.chars, 1);
  const a = o.words;
  const b = n.words;
  let kept = 0;
  if ((a.length + 1) * (b.length + 1) <= LCS_CELL_LIMIT) {
    const w = b.length + 1;
    const t = suffixTable(a, b);
    let i = 0;
    let j = 0;
    while (i < a.length && j < b.length) {
      if (a[i] === b[j]) {
        if (HAS_WORD_CHAR.test(a[i])) kept += a[i].length;
        i++;
        j++;
      } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) i++;
      else j++;
    }
  }
  return kept / denom;
}

export function lineSimilarity(a: string, b: string): number {
  return similarityOf(tokenized(a), tokenized(b));
}

// ---------------------------------------------------------------------------
// Prose tests and sentences

const INLINE_MATH = /(?<![\\$])\$(?![\s$])(?:[^$\n\\]|\\.)*?(?<![\s\\])\$/;

export function isProseBlock(block: string): boolean {
  if (isBlankLine(block)) return false;
  const lines = block.split('\n');
  if (INDENTED_CODE.test(lines[0])) return false;
  if (lines.some((l) => /^\s*(`{3,}|~{3,})/.test(l))) return false;
  if (block.includes('$$') || block.includes('\\[') || block.includes('\\(')) return false;
  return !INLINE_MATH.test(block);
}

const FOOTNOTE_DEF = /^ {0,3}\[\^[^\]]+\]:/;
const LINK_DEF = /^ {0,3}\[[^\]^][^\]]*\]:\s*\S/;

export interface SplitDefinitions {
  content: string;
  footnoteDefs: string[];
  linkDefs: string[];
  openFence: boolean;
}

/** Separates footnote and link reference definitions from the rest of a block. */
export function splitDefinitions(block: string): SplitDefinitions {
  const content: string[] = [];
  const footnoteDefs: string[] = [];
  const linkDefs: string[] = [];
  let fence: Fence | null = null;
  let underParagraph = false;
  for (const line of block.split('\n')) {
    if (fence) {
      content.push(line);
      if (isFenceClose(line, fence)) fence = null;
      continue;
    }
    const f = fenceOpen(line);
    if (f) {
      fence = f;
      content.push(line);
      underParagraph = false;
      continue;
    }
    if (!underParagraph && FOOTNOTE_DEF.test(line)) {
      footnoteDefs.push(line);
      continue;
    }
    if (!underParagraph && LINK_DEF.test(line)) {
      linkDefs.push(line);
      continue;
    }
    content.push(line);
    underParagraph = !isBlankLine(line) && !INDENTED_CODE.test(line) && !HEADING_LINE.test(line);
  }
  return { content: content.join('\n'), footnoteDefs, linkDefs, openFence: fence !== null };
}

export function isPlainProse(block: string): boolean {
  const lines = block.split('\n');
  if (isBlankLine(lines[0]) || isBlankLine(lines[lines.length - 1])) return false;
  const d = splitDefinitions(block);
  return d.footnoteDefs.length === 0 && d.linkDefs.length === 0 && !d.openFence;
}

export function canInline(oldBlock: string, newBlock: string): boolean {
  const ok = (b: string) => {
    if (!isProseBlock(b)) return false;
    const lines = b.split('\n');
    if (fenceOpen(lines[0]) || /^\s*(`{3,}|~{3,})/.test(lines[0])) return false;
    if (lines.some((l) => l.startsWith('$$'))) return false;
    return !INLINE_MATH.test(b);
  };
  return ok(oldBlock) && ok(newBlock);
}

/** Drops blank lines at the start and the end of a text. */
export function trimOuterBlankLines(text: string): string {
  return text.replace(/^(?:[ \t]*\r?\n)+/, '').replace(/(?:\r?\n[ \t]*)+$/, '');
}

export interface Sentence {
  text: string;
  start: number;
  end: number;
  /** Comparison form: white-space runs made single spaces. */
  key: string;
}

const SENTENCE_END = /[.!?\u3002\uff01\uff1f]/;
const SENTENCE_CLOSERS = /[)"'\u201d\u2019\]\u00bb\u300d]/;

export function splitSentences(block: string): Sentence[] {
  const out: Sentence[] = [];
  const add = (s: number, e: number) => {
    while (s < e && /\s/.test(block[s])) s++;
    while (e > s && /\s/.test(block[e - 1])) e--;
    if (e > s) {
      const text = block.slice(s, e);
      out.push({ text, start: s, end: e, key: text.replace(/\s+/g, ' ') });
    }
  };
  let lineStart = 0;
  while (lineStart <= block.length) {
    let lineEnd = block.indexOf('\n', lineStart);
    if (lineEnd < 0) lineEnd = block.length;
    let s = lineStart;
    for (let i = lineStart; i < lineEnd; i++) {
      if (!SENTENCE_END.test(block[i])) continue;
      let k = i + 1;
      while (k < lineEnd && SENTENCE_CLOSERS.test(block[k])) k++;
      if (k === lineEnd || /\s/.test(block[k])) {
        add(s, k);
        s = k;
        i = k - 1;
      }
    }
    add(s, lineEnd);
    lineStart = lineEnd + 1;
  }
  return out;
}

const nonSpaceLength = (s: string): number => s.replace(/\s+/g, '').length;

function mergeRanges(ranges: Range[], text: string): Range[] {
  const sorted = [...ranges].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const out: Range[] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && (r[0] <= last[1] || /^\s*$/.test(text.slice(last[1], r[0])))) {
      last[1] = Math.max(last[1], r[1]);
    } else {
      out.push([r[0], r[1]]);
    }
  }
  return out;
}

export interface InlineChanges {
  removed: Range[];
  added: Range[];
}

/** Word ranges that changed between two prose paragraphs, or null when too little is kept. */
export function inlineChangeRanges(
  oldBlock: string,
  newBlock: string,
  extraTest?: (block: string) => boolean,
): InlineChanges | null {
  if (!isProseBlock(oldBlock) || !isProseBlock(newBlock)) return null;
  if (extraTest && (!extraTest(oldBlock) || !extraTest(newBlock))) return null;
  const os = splitSentences(oldBlock);
  const ns = splitSentences(newBlock);
  if (os.length === 0 || ns.length === 0) return null;
  let kept = 0;
  const removed: Range[] = [];
  const added: Range[] = [];
  let gapOld: Sentence[] = [];
  let gapNew: Sentence[] = [];
  const flush = () => {
    const pairs = Math.min(gapOld.length, gapNew.length);
    for (let k = 0; k < Math.max(gapOld.length, gapNew.length); k++) {
      const o = gapOld[k];
      const n = gapNew[k];
      if (k < pairs) {
        const wd = wordDiff(o.text, n.text);
        const keptChars = wd.filter((e) => e.type === 'keep').reduce((s, e) => s + e.text.length, 0);
        if (keptChars >= 0.4 * Math.min(nonSpaceLength(o.text), nonSpaceLength(n.text))) {
          for (const e of wd) {
            if (e.type === 'del' && e.old) removed.push([o.start + e.old[0], o.start + e.old[1]]);
            if (e.type === 'ins' && e.new) added.push([n.start + e.new[0], n.start + e.new[1]]);
          }
          kept += keptChars;
          continue;
        }
      }
      if (o) removed.push([o.start, o.end]);
      if (n) added.push([n.start, n.end]);
    }
    gapOld = [];
    gapNew = [];
  };
  for (const op of lcsAlign(
    os.map((s) => s.key),
    ns.map((s) => s.key),
  )) {
    if (op.type === 'equal') {
      flush();
      kept += nonSpaceLength(os[op.i].text);
    } else if (op.type === 'remove') {
      gapOld.push(os[op.i]);
    } else {
      gapNew.push(ns[op.j]);
    }
  }
  flush();
  const smaller = Math.max(1, Math.min(nonSpaceLength(oldBlock), nonSpaceLength(newBlock)));
  if (kept < 0.35 * smaller) return null;
  return { removed: mergeRanges(removed, oldBlock), added: mergeRanges(added, newBlock) };
}

// ---------------------------------------------------------------------------
// Line edits

export interface LineEdit {
  /** Range in the new block. */
  start: number;
  end: number;
  /** Text that replaces the range to undo the edit. */
  oldText: string;
  /** Ranges in the merged text. */
  del: Range[];
  ins: Range[];
}

export interface LineEditsResult {
  merged: string;
  del: Range[];
  ins: Range[];
  edits: LineEdit[];
}

interface MergedWords {
  text: string;
  del: Range[];
  ins: Range[];
  edits: { start: number; end: number; oldText: string; del: Range[]; ins: Range[] }[];
}

/** Word-by-word merge of two lines (prefixes already removed). */
export function mergedWordDiff(oldLine: string, newLine: string): MergedWords {
  const ot = wordTokens(oldLine);
  const nt = wordTokens(newLine);
  const ops = wordDiffOf(ot, nt);
  let text = '';
  const del: Range[] = [];
  const ins: Range[] = [];
  const shown: Range[] = [];
  for (const op of ops) {
    const tok = op.text;
    const last = text[text.length - 1];
    const needSpace =
      text.length > 0 &&
      !/\s/.test(last) &&
      !/^\s/.test(tok) &&
      !isCjkChar(last) &&
      !isCjkChar(tok[0]) &&
      !CLOSING_PUNCT.test(tok[0]);
    if (needSpace) text += ' ';
    const r: Range = [text.length, text.length + tok.length];
    text += tok;
    shown.push(r);
    if (op.type === 'del') del.push(r);
    if (op.type === 'ins') ins.push(r);
  }
  interface Raw {
    ns: number;
    ne: number;
    os: number;
    oe: number;
    del: Range[];
    ins: Range[];
  }
  const raw: Raw[] = [];
  let a = 0;
  while (a < ops.length) {
    if (ops[a].type === 'keep') {
      a++;
      continue;
    }
    let b = a;
    while (b < ops.length && ops[b].type !== 'keep') b++;
    const run = ops.slice(a, b);
    const ins_ = run.filter((o) => o.type === 'ins');
    const del_ = run.filter((o) => o.type === 'del');
    const prev = a > 0 ? ops[a - 1] : null;
    const next = b < ops.length ? ops[b] : null;
    let ns: number, ne: number, os: number, oe: number;
    if (prev) {
      ns = prev.new![1];
      ne = ins_.length ? ins_[ins_.length - 1].new![1] : ns;
      os = prev.old![1];
      oe = del_.length ? del_[del_.length - 1].old![1] : os;
    } else {
      ne = next ? next.new![0] : newLine.length;
      ns = ins_.length ? ins_[0].new![0] : ne;
      oe = next ? next.old![0] : oldLine.length;
      os = del_.length ? del_[0].old![0] : oe;
    }
    const runShown: Range[] = [];
    const runDel: Range[] = [];
    const runIns: Range[] = [];
    for (let k = a; k < b; k++) {
      runShown.push(shown[k]);
      if (ops[k].type === 'del') runDel.push(shown[k]);
      else runIns.push(shown[k]);
    }
    const cur: Raw = { ns, ne, os, oe, del: runDel, ins: runIns };
    const before = raw[raw.length - 1];
    // Changes inside one clause are decided together.
    if (before && !CLAUSE_MARKS.test(newLine.slice(before.ne, cur.ns))) {
      before.ne = cur.ne;
      before.oe = cur.oe;
      before.del.push(...cur.del);
      before.ins.push(...cur.ins);
    } else {
      raw.push(cur);
    }
    a = b;
  }
  return {
    text,
    del,
    ins,
    edits: raw.map((r) => ({ start: r.ns, end: r.ne, oldText: oldLine.slice(r.os, r.oe), del: r.del, ins: r.ins })),
  };
}

const LINE_PREFIX = /^(?:[ \t]*>)*[ \t]*(?:(?:[-+*]|\d{1,9}[.)])(?:[ \t]+|$))?/;

function linePrefix(line: string): string {
  return LINE_PREFIX.exec(line)![0];
}

function isTableDelimiterRow(line: string): boolean {
  const t = line.trim();
  if (!t.includes('|') || !t.includes('-')) return false;
  let cells = t.split('|');
  if (cells[0].trim() === '') cells = cells.slice(1);
  if (cells.length && cells[cells.length - 1].trim() === '') cells = cells.slice(0, -1);
  return cells.length > 0 && cells.every((c) => /^\s*:?-+:?\s*$/.test(c));
}

function bestMatch(
  text: string,
  candidates: readonly number[],
  textOf: (k: number) => string,
  taken: Set<number>,
  cache?: Map<number, Tokenized>,
): number {
  let best = -1;
  let bestSim = 0;
  const o = tokenized(text);
  for (const k of candidates) {
    if (taken.has(k)) continue;
    let n = cache?.get(k);
    if (!n) {
      n = tokenized(textOf(k));
      cache?.set(k, n);
    }
    // Kept characters never exceed the shorter side: skip what cannot win.
    if (Math.min(o.chars, n.chars) / Math.max(o.chars, n.chars, 1) <= bestSim) continue;
    const s = similarityOf(o, n);
    if (s > bestSim) {
      best = k;
      bestSim = s;
      if (s >= 1) break;
    }
  }
  return best;
}

/** Line-by-line, then word-by-word edits that turn one block into another. */
export function lineEdits(oldBlock: string, newBlock: string): LineEditsResult | null {
  const ol = oldBlock.split('\n');
  const nl = newBlock.split('\n');
  if (ol.some(isTableDelimiterRow) || nl.some(isTableDelimiterRow)) return null;
  if ((HEADING_LINE.test(ol[0]) || HEADING_LINE.test(nl[0])) && ol[0].trimEnd() !== nl[0].trimEnd()) return null;
  const nOff: number[] = [];
  let off = 0;
  for (const l of nl) {
    nOff.push(off);
    off += l.length + 1;
  }
  let merged = '';
  const del: Range[] = [];
  const ins: Range[] = [];
  const edits: LineEdit[] = [];
  let badPrefix = false;
  let changed = false;
  let mergedLines = 0;
  const appendLine = (text: string, d: Range[], i: Range[]): number => {
    if (mergedLines++ > 0) merged += '\n';
    const at = merged.length;
    merged += text;
    const sd = d.map((r): Range => [r[0] + at, r[1] + at]);
    const si = i.map((r): Range => [r[0] + at, r[1] + at]);
    del.push(...sd);
    ins.push(...si);
    return at;
  };
  const flushRun = (R: number[], A: number[], nextNew: number) => {
    if (R.length === 0 && A.length === 0) return;
    changed = true;
    const taken = new Set<number>();
    const pairOf = new Map<number, number>();
    for (const r of R) {
      const a = bestMatch(ol[r], A, (k) => nl[k], taken);
      if (a >= 0) {
        taken.add(a);
        pairOf.set(r, a);
      }
    }
    const pairedAll = R.length === A.length && pairOf.size === R.length;
    let ordered = true;
    let lastA = -1;
    for (const r of R) {
      const a = pairOf.get(r);
      if (a === undefined) continue;
      if (a < lastA) ordered = false;
      lastA = a;
    }
    const mergePair = (r: number, a: number) => {
      const po = linePrefix(ol[r]);
      const pn = linePrefix(nl[a]);
      if (po !== pn) badPrefix = true;
      const mw = mergedWordDiff(ol[r].slice(po.length), nl[a].slice(pn.length));
      const shift = (rs: Range[]): Range[] => rs.map((x): Range => [x[0] + pn.length, x[1] + pn.length]);
      const at = appendLine(pn + mw.text, shift(mw.del), shift(mw.ins));
      return { mw, at: at + pn.length, base: nOff[a] + pn.length };
    };
    if (pairedAll && ordered) {
      for (const r of R) {
        const { mw, at, base } = mergePair(r, pairOf.get(r)!);
        for (const e of mw.edits) {
          edits.push({
            start: base + e.start,
            end: base + e.end,
            oldText: e.oldText,
            del: e.del.map((x): Range => [x[0] + at, x[1] + at]),
            ins: e.ins.map((x): Range => [x[0] + at, x[1] + at]),
          });
        }
      }
      return;
    }
    const delBefore = del.length;
    const insBefore = ins.length;
    for (const r of R) {
      if (!pairOf.has(r)) appendLine(ol[r], [[0, ol[r].length]], []);
    }
    const pairedByNew = new Map<number, number>();
    for (const [r, a] of pairOf) pairedByNew.set(a, r);
    for (const a of A) {
      const r = pairedByNew.get(a);
      if (r !== undefined) mergePair(r, a);
      else appendLine(nl[a], [], [[0, nl[a].length]]);
    }
    const removedText = R.map((r) => ol[r]).join('\n');
    let start: number;
    let end: number;
    let oldText: string;
    if (A.length) {
      const last = A[A.length - 1];
      start = nOff[A[0]];
      end = nOff[last] + nl[last].length;
      oldText = removedText;
      if (R.length === 0) {
        if (last < nl.length - 1) end += 1;
        else start -= 1;
      }
    } else if (nextNew < nl.length) {
      start = end = nOff[nextNew];
      oldText = removedText + '\n';
    } else {
      start = end = newBlock.length;
      oldText = '\n' + removedText;
    }
    edits.push({ start, end, oldText, del: del.slice(delBefore), ins: ins.slice(insBefore) });
  };
  let R: number[] = [];
  let A: number[] = [];
  for (const op of lcsAlign(
    ol.map((l) => l.trimEnd()),
    nl.map((l) => l.trimEnd()),
  )) {
    if (op.type === 'equal') {
      flushRun(R, A, op.j);
      R = [];
      A = [];
      appendLine(nl[op.j], [], []);
    } else if (op.type === 'remove') {
      R.push(op.i);
    } else {
      A.push(op.j);
    }
  }
  flushRun(R, A, nl.length);
  if (!changed || badPrefix) return null;
  edits.sort((x, y) => x.start - y.start || x.end - y.end);
  return { merged, del, ins, edits };
}

/** The merged view of two blocks with deleted and inserted ranges, or null. */
export function mergedWordView(oldBlock: string, newBlock: string): { merged: string; del: Range[]; ins: Range[] } | null {
  const le = lineEdits(oldBlock, newBlock);
  return le ? { merged: le.merged, del: le.del, ins: le.ins } : null;
}

// ---------------------------------------------------------------------------
// Hunks and decision units

export interface WordEdit {
  id: string;
  /** Range in the proposed body. */
  start: number;
  end: number;
  oldText: string;
  del: Range[];
  ins: Range[];
}

export interface EqualUnit {
  kind: 'equal';
  text: string;
  newSpan: Range;
}
export interface PairUnit {
  kind: 'pair';
  id: string;
  hunk: number;
  ord: number;
  old: string;
  new: string;
  inline: boolean;
  newSpan: Range;
  edits?: WordEdit[];
}
export interface RemoveUnit {
  kind: 'remove';
  id: string;
  hunk: number;
  ord: number;
  text: string;
  anchor: number;
  moved: boolean;
}
export interface AddUnit {
  kind: 'add';
  id: string;
  hunk: number;
  text: string;
  newSpan: Range;
  moved: boolean;
}
export type ChangeUnit = PairUnit | RemoveUnit | AddUnit;
export type DiffUnit = EqualUnit | ChangeUnit;

export interface Hunk {
  index: number;
  span: Range | null;
  anchor: number;
  oldBlocks: string[];
}

interface InnerHunk {
  index: number;
  removes: { text: string; opIndex: number }[];
  adds: { text: string; span: Range; opIndex: number }[];
  anchor: number;
}

export function groupHunks(diff: readonly DiffEntry[], spans: readonly (Range | null)[]): InnerHunk[] {
  const hunks: InnerHunk[] = [];
  let k = 0;
  while (k < diff.length) {
    if (diff[k].type === 'equal') {
      k++;
      continue;
    }
    const start = k;
    const h: InnerHunk = { index: hunks.length, removes: [], adds: [], anchor: 0 };
    while (k < diff.length && diff[k].type !== 'equal') {
      if (diff[k].type === 'remove') h.removes.push({ text: diff[k].text, opIndex: k });
      else h.adds.push({ text: diff[k].text, span: spans[k]!, opIndex: k });
      k++;
    }
    if (h.adds.length) h.anchor = h.adds[0].span[0];
    else if (start > 0) h.anchor = spans[start - 1]![1];
    else if (k < diff.length) h.anchor = spans[k]![0];
    hunks.push(h);
  }
  return hunks;
}

interface Analysis {
  body: string;
  units: DiffUnit[];
  hunks: InnerHunk[];
}

function wordEditsFor(pair: PairUnit): WordEdit[] | undefined {
  if (!pair.inline || !isProseBlock(pair.old) || !isProseBlock(pair.new)) return undefined;
  if (!inlineChangeRanges(pair.old, pair.new, isPlainProse)) return undefined;
  const le = lineEdits(pair.old, pair.new);
  if (!le || le.edits.length < 2) return undefined;
  const base = pair.newSpan[0];
  return le.edits.map((e, m) => ({
    id: `${pair.id}e${m}`,
    start: base + e.start,
    end: base + e.end,
    oldText: e.oldText,
    del: e.del,
    ins: e.ins,
  }));
}

function markRuns(units: ChangeUnit[], hunk: number): void {
  let i = 0;
  while (i < units.length) {
    const u = units[i];
    const plain = (x: ChangeUnit) => (x.kind === 'add' || x.kind === 'remove') && !x.moved;
    if (!plain(u)) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < units.length && plain(units[j]) && units[j].kind === u.kind) j++;
    if (j - i >= 2) for (let k = i; k < j; k++) units[k].id = `h${hunk}w${i}`;
    i = j;
  }
}

function analyse(oldBody: string, proposedBody: string): Analysis {
  const body = normalizeLineEnds(proposedBody);
  const entries = blockEntries(oldBody, body);
  const spans = hunkSplice(entries, body);
  const hunks = groupHunks(entries, spans);

  // Moves: a removed block whose text reappears, added, in another hunk.
  const moveOfRemove = new Map<number, string>();
  const moveOfAdd = new Map<number, string>();
  for (const h of hunks) {
    for (const r of h.removes) {
      const key = r.text.trim();
      search: for (const g of hunks) {
        if (g === h) continue;
        for (const a of g.adds) {
          if (!moveOfAdd.has(a.opIndex) && a.text.trim() === key) {
            const id = `m${r.opIndex}`;
            moveOfRemove.set(r.opIndex, id);
            moveOfAdd.set(a.opIndex, id);
            break search;
          }
        }
      }
    }
  }

  const hunkUnits = (h: InnerHunk): ChangeUnit[] => {
    const units: ChangeUnit[] = [];
    const paired = new Set<number>();
    const free = h.adds.map((_, k) => k).filter((k) => !moveOfAdd.has(h.adds[k].opIndex));
    const addTokens = new Map<number, Tokenized>();
    h.removes.forEach((r, ord) => {
      const moved = moveOfRemove.get(r.opIndex);
      if (moved) {
        units.push({ kind: 'remove', id: moved, hunk: h.index, ord, text: r.text, anchor: h.anchor, moved: true });
        return;
      }
      const best = bestMatch(r.text, free, (k) => h.adds[k].text, paired, addTokens);
      const id = `h${h.index}u${units.length}`;
      if (best >= 0) {
        paired.add(best);
        const a = h.adds[best];
        const pair: PairUnit = {
          kind: 'pair',
          id,
          hunk: h.index,
          ord,
          old: r.text,
          new: a.text,
          inline: canInline(r.text, a.text),
          newSpan: a.span,
        };
        units.push(pair);
      } else {
        units.push({ kind: 'remove', id, hunk: h.index, ord, text: r.text, anchor: h.anchor, moved: false });
      }
    });
    h.adds.forEach((a, k) => {
      const moved = moveOfAdd.get(a.opIndex);
      if (moved) units.push({ kind: 'add', id: moved, hunk: h.index, text: a.text, newSpan: a.span, moved: true });
      else if (!paired.has(k))
        units.push({ kind: 'add', id: `h${h.index}u${units.length}`, hunk: h.index, text: a.text, newSpan: a.span, moved: false });
    });
    markRuns(units, h.index);
    for (const u of units) {
      if (u.kind !== 'pair') continue;
      const edits = wordEditsFor(u);
      if (edits) u.edits = edits;
    }
    return units;
  };

  const units: DiffUnit[] = [];
  let hi = 0;
  for (let k = 0; k < entries.length; k++) {
    const e = entries[k];
    if (e.type === 'equal') {
      units.push({ kind: 'equal', text: e.text, newSpan: spans[k]! });
    } else if (k === 0 || entries[k - 1].type === 'equal') {
      units.push(...hunkUnits(hunks[hi++]));
    }
  }
  return { body, units, hunks };
}

export interface DiffBlocksResult {
  units: DiffUnit[];
  hunks: Hunk[];
}

export function diffBlocks(oldBody: string, proposedBody: string): DiffBlocksResult {
  const { units, hunks } = analyse(oldBody, proposedBody);
  return {
    units,
    hunks: hunks.map((h) => ({
      index: h.index,
      span: h.adds.length ? [h.adds[0].span[0], h.adds[h.adds.length - 1].span[1]] : null,
      anchor: h.anchor,
      oldBlocks: h.removes.map((r) => r.text),
    })),
  };
}

function unitDecisionIds(u: ChangeUnit): string[] {
  return u.kind === 'pair' && u.edits ? u.edits.map((e) => e.id) : [u.id];
}

/** The ids the reviewer decides on, each once, in order. */
export function decisionIds(units: readonly DiffUnit[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const u of units) {
    if (u.kind === 'equal') continue;
    for (const id of unitDecisionIds(u)) {
      if (!seen.has(id)) {
        seen.add(id);
        out.push(id);
      }
    }
  }
  return out;
}

export const changeUnitIds = decisionIds;

// ---------------------------------------------------------------------------
// Merge

export type Decisions = Readonly<Record<string, string | undefined>>;

interface Splice {
  start: number;
  end: number;
  text: string;
}

/** Cuts a block out together with its blank lines. */
function removalSplice(body: string, start: number, end: number): Splice {
  const rest = body.slice(end);
  const endsBody = /^\s*$/.test(rest);
  const after = /^\n(?:[ \t]*\n)+/.exec(rest);
  if (after && !endsBody) return { start, end: end + after[0].length, text: '' };
  const before = /\n(?:[ \t]*\n)*$/.exec(body.slice(0, start));
  if (before) return { start: start - before[0].length, end, text: '' };
  // First block of the body: take the white space after it instead.
  return { start, end: end + /^\s*/.exec(rest)![0].length, text: '' };
}

/** Applies all splices at once; overlapping ones are combined, insertions join a touching range. */
export function applySplices(body: string, splices: readonly Splice[]): string {
  const indexed = splices.map((s, order) => ({ ...s, order }));
  const ranges = indexed.filter((s) => s.end > s.start).sort((a, b) => a.start - b.start || a.order - b.order);
  const merged: { start: number; end: number; head: string; text: string; tail: string }[] = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r.start < last.end) {
      last.end = Math.max(last.end, r.end);
      last.text += r.text;
    } else {
      merged.push({ start: r.start, end: r.end, head: '', text: r.text, tail: '' });
    }
  }
  const loose = new Map<number, string>();
  for (const ins of indexed.filter((s) => s.end === s.start).sort((a, b) => a.order - b.order)) {
    const host = merged.find((m) => m.start <= ins.start && ins.start <= m.end);
    if (host && ins.start === host.start) host.head += ins.text;
    else if (host) host.tail += ins.text;
    else loose.set(ins.start, (loose.get(ins.start) ?? '') + ins.text);
  }
  const all = [
    ...merged.map((m) => ({ start: m.start, end: m.end, text: m.head + m.text + m.tail })),
    ...[...loose].map(([at, text]) => ({ start: at, end: at, text })),
  ].sort((a, b) => b.start - a.start);
  let out = body;
  for (const s of all) out = out.slice(0, s.start) + s.text + out.slice(s.end);
  return out;
}

function revertEdits(text: string, base: number, edits: readonly WordEdit[]): string {
  let out = text;
  for (const e of [...edits].sort((a, b) => b.start - a.start)) {
    out = out.slice(0, e.start - base) + e.oldText + out.slice(e.end - base);
  }
  return out;
}

/**
 * Rebuilds the body from the decisions: starts from the proposal and reverts
 * every unit that was not accepted. Only the value "accept" counts as accepted.
 */
export function mergeHunks(oldBody: string, proposedBody: string, decisions: Decisions): string {
  const { body, units, hunks } = analyse(oldBody, proposedBody);
  const accepted = (id: string) => decisions[id] === 'accept';
  const partlyRejected = (u: ChangeUnit) => unitDecisionIds(u).some((id) => !accepted(id));
  const splices: Splice[] = [];
  const byHunk = new Map<number, ChangeUnit[]>();
  for (const u of units) {
    if (u.kind === 'equal') continue;
    if (!byHunk.has(u.hunk)) byHunk.set(u.hunk, []);
    byHunk.get(u.hunk)!.push(u);
  }
  for (const h of hunks) {
    const hu = byHunk.get(h.index) ?? [];
    if (!hu.some(partlyRejected)) continue;
    const pairs = hu.filter((u): u is PairUnit => u.kind === 'pair');
    const inOrder = pairs.every((p, k) => k === 0 || pairs[k - 1].newSpan[0] < p.newSpan[0]);
    if (!hu.some((u) => u.kind === 'remove' && partlyRejected(u)) && inOrder) {
      // Mend in place.
      const cuts: Range[] = [];
      for (const u of hu) {
        if (u.kind === 'pair') {
          if (u.edits) {
            for (const e of u.edits) if (!accepted(e.id)) splices.push({ start: e.start, end: e.end, text: e.oldText });
          } else if (!accepted(u.id)) {
            splices.push({ start: u.newSpan[0], end: u.newSpan[1], text: u.old });
          }
        } else if (u.kind === 'add' && !accepted(u.id)) {
          cuts.push([u.newSpan[0], u.newSpan[1]]);
        }
      }
      // Neighbouring rejected blocks go as one cut, so their blank lines are not cut twice.
      cuts.sort((a, b) => a[0] - b[0]);
      const joined: Range[] = [];
      for (const c of cuts) {
        const last = joined[joined.length - 1];
        if (last && /^\s*$/.test(body.slice(last[1], c[0]))) last[1] = c[1];
        else joined.push([c[0], c[1]]);
      }
      for (const c of joined) splices.push(removalSplice(body, c[0], c[1]));
      continue;
    }
    // Rebuild the hunk from its units.
    const pieces: string[] = [];
    for (const u of hu) {
      if (u.kind === 'pair') {
        if (u.edits) pieces.push(revertEdits(u.new, u.newSpan[0], u.edits.filter((e) => !accepted(e.id))));
        else pieces.push(accepted(u.id) ? u.new : u.old);
      } else if (u.kind === 'add') {
        if (accepted(u.id)) pieces.push(u.text);
      } else if (!accepted(u.id)) {
        pieces.push(u.text);
      }
    }
    const text = pieces.join('\n\n');
    if (h.adds.length) {
      const start = h.adds[0].span[0];
      const end = h.adds[h.adds.length - 1].span[1];
      splices.push(text ? { start, end, text } : removalSplice(body, start, end));
    } else if (text) {
      const at = h.anchor;
      if (body.length === 0) {
        splices.push({ start: 0, end: 0, text });
      } else {
        const rest = body.slice(at);
        const before = at === 0 || body[at - 1] === '\n' ? '' : '\n\n';
        const after = /^\s*$/.test(rest) || /^\n[ \t]*\n/.test(rest) ? '' : '\n\n';
        splices.push({ start: at, end: at, text: before + text + after });
      }
    }
  }
  return applySplices(body, splices);
}

// ---------------------------------------------------------------------------
// Guarded entry points for review screens: one page whose diff cannot be
// built must not take the whole review down.

export type ReviewResult<T> = { ok: true; value: T } | { ok: false; message: string };

function guarded<T>(run: () => T): ReviewResult<T> {
  try {
    return { ok: true, value: run() };
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return { ok: false, message: message || 'the change to this page could not be compared' };
  }
}

export function tryDiffBlocks(oldBody: string, proposedBody: string): ReviewResult<DiffBlocksResult> {
  return guarded(() => diffBlocks(oldBody, proposedBody));
}

export function tryMergeHunks(oldBody: string, proposedBody: string, decisions: Decisions): ReviewResult<string> {
  return guarded(() => mergeHunks(oldBody, proposedBody, decisions));
}

export function tryHunkSplice(diff: readonly DiffEntry[], proposedBody: string): ReviewResult<(Range | null)[]> {
  return guarded(() => hunkSplice(diff, proposedBody));
}
