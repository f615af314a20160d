// Words and sentences of a block: the word diff, line similarity, and the
// inline change ranges shown inside a changed paragraph.

import { type Fence, fenceOpen, HEADING_LINE, INDENTED_CODE, isBlankLine, isFenceClose } from './blocks';
import { LCS_CELL_LIMIT, lcsAlign, type Range, tableWalk } from './lcs';

// Words

export const CLOSING_PUNCT = /[.,;:!?)\]}"'\u201d\u2019\u00bb]/;
export const CLAUSE_MARKS = /[.!?\u3002\uff01\uff1f\uff1b;:\uff1a]/;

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

export function wordDiffOf(ot: WordToken[], nt: WordToken[]): WordDiffEntry[] {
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

export interface Tokenized {
  words: string[];
  chars: number;
}

export function tokenized(text: string): Tokenized {
  const words = wordTokens(text).map((t) => t.text);
  return { words, chars: words.reduce((s, w) => s + w.length, 0) };
}

/** Same walk as lcsAlign, counting kept characters without building the ops. */
export function similarityOf(o: Tokenized, n: Tokenized): number {
  const denom = Math.max(o.chars, n.chars, 1);
  const a = o.words;
  const b = n.words;
  let kept = 0;
  if ((a.length + 1) * (b.length + 1) <= LCS_CELL_LIMIT) {
    tableWalk(a, b, (kind, i) => {
      if (kind === 'same' && HAS_WORD_CHAR.test(a[i])) kept += a[i].length;
    });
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
