// Formatting commands as pure text computations: each gives one replacement and
// the selection afterwards, so the editor applies it as a single undoable change.

export type InlineMarkId = 'bold' | 'italic' | 'strike' | 'highlight' | 'code' | 'math';
export type HeadingId = 'paragraph' | 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6';
export type PrefixId = 'quote' | 'ul' | 'ol' | 'task';
export type FenceId = 'codeblock' | 'mathblock';
export type FormatId = InlineMarkId | 'link' | HeadingId | PrefixId | FenceId | 'callout';

export const FORMAT_IDS: readonly FormatId[] = [
  'bold', 'italic', 'strike', 'highlight', 'code', 'math', 'link',
  'paragraph', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'quote', 'ul', 'ol', 'task', 'codeblock', 'mathblock', 'callout',
];

export interface FormatEdit {
  from: number;
  to: number;
  insert: string;
  selFrom: number;
  selTo: number;
}

export const INLINE_MARKS: Record<InlineMarkId, string> = {
  bold: '**',
  italic: '*',
  strike: '~~',
  highlight: '==',
  code: '`',
  math: '$',
};

export function isFormatId(id: string): id is FormatId {
  return (FORMAT_IDS as readonly string[]).includes(id);
}

// ---------------------------------------------------------------------------
// Text helpers

export function lineStartAt(text: string, pos: number): number {
  return text.lastIndexOf('\n', pos - 1) + 1;
}

export function lineEndAt(text: string, pos: number): number {
  const nl = text.indexOf('\n', pos);
  return nl < 0 ? text.length : nl;
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;
const NO_WORD_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

function isWordChar(ch: string): boolean {
  return WORD_CHAR.test(ch) && !NO_WORD_SCRIPT.test(ch);
}

/** The code point ending at pos (exclusive), with its length. */
function charBefore(text: string, pos: number): string {
  if (pos <= 0) return '';
  const lo = text.charCodeAt(pos - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && pos >= 2) {
    const hi = text.charCodeAt(pos - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return text.slice(pos - 2, pos);
  }
  return text[pos - 1];
}

function charAt(text: string, pos: number): string {
  if (pos >= text.length) return '';
  const cp = text.codePointAt(pos)!;
  return String.fromCodePoint(cp);
}

/** The word around a caret: letters, digits and underscores, CJK scripts excluded. */
export function wordAround(text: string, pos: number): [number, number] {
  let a = pos;
  for (;;) {
    const ch = charBefore(text, a);
    if (!ch || ch === '\n' || !isWordChar(ch)) break;
    a -= ch.length;
  }
  let b = pos;
  for (;;) {
    const ch = charAt(text, b);
    if (!ch || ch === '\n' || !isWordChar(ch)) break;
    b += ch.length;
  }
  return [a, b];
}

function isSpace(ch: string | undefined): boolean {
  return ch !== undefined && /\s/.test(ch);
}

function trimRange(text: string, a: number, b: number): [number, number] {
  while (a < b && isSpace(text[a])) a++;
  while (b > a && isSpace(text[b - 1])) b--;
  return [a, b];
}

function countRun(text: string, pos: number, dir: -1 | 1, ch: string, max: number): number {
  let n = 0;
  while (n < max) {
    const at = dir < 0 ? pos - 1 - n : pos + n;
    if (at < 0 || at >= text.length || text[at] !== ch) break;
    n++;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Inline marks

function inlineOnLine(text: string, from: number, to: number, id: InlineMarkId): FormatEdit {
  const mark = INLINE_MARKS[id];
  const L = mark.length;
  const star = mark[0] === '*';
  const empty = from === to;
  let [a, b] = empty ? wordAround(text, from) : [from, to];
  [a, b] = trimRange(text, a, b);
  while (b - a >= 2 * L && text.startsWith(mark, a) && text.slice(b - L, b) === mark) {
    a += L;
    b -= L;
    if (!star) break;
  }
  let marked: boolean;
  if (star) {
    const c = Math.min(countRun(text, a, -1, '*', 3), countRun(text, b, 1, '*', 3));
    marked = id === 'bold' ? c >= 2 : c % 2 === 1;
  } else {
    marked = a >= L && text.slice(a - L, a) === mark && text.slice(b, b + L) === mark;
  }
  if (marked) {
    return { from: a - L, to: b + L, insert: text.slice(a, b), selFrom: a - L, selTo: b - L };
  }
  if (empty) {
    const pair = markPairAround(text, from, id);
    if (pair) return pair;
  }
  const inner = text.slice(a, b);
  return { from: a, to: b, insert: mark + inner + mark, selFrom: a + L, selTo: a + L + inner.length };
}

/** A pair of marks on the caret's line around the caret, removed; null when there is none. */
function markPairAround(text: string, caret: number, id: InlineMarkId): FormatEdit | null {
  const mark = INLINE_MARKS[id];
  const L = mark.length;
  const ch = mark[0];
  const ls = lineStartAt(text, caret);
  const le = lineEndAt(text, caret);
  const runs: [number, number][] = [];
  for (let i = ls; i < le; ) {
    if (text[i] !== ch) {
      i++;
      continue;
    }
    let j = i;
    while (j < le && text[j] === ch) j++;
    const len = j - i;
    const fits = id === 'bold' ? len >= 2 : id === 'italic' ? len % 2 === 1 : len === L;
    if (fits) runs.push([i, j]);
    i = j;
  }
  for (let k = 0; k + 1 < runs.length; k += 2) {
    const open = runs[k][1];
    const close = runs[k + 1][0];
    if (caret >= open && caret <= close) {
      return {
        from: open - L,
        to: close + L,
        insert: text.slice(open, close),
        selFrom: caret - L,
        selTo: caret - L,
      };
    }
  }
  return null;
}

/** Quote marks, heading marks, list markers and task boxes at a line start, with the indentation. */
const LINE_PREFIX =
  /^(?:[ \t]*>[ \t]?)*[ \t]*(?:#{1,6}[ \t]+)?(?:(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?)?/;

function inlineAcrossLines(text: string, from: number, to: number, id: InlineMarkId): FormatEdit {
  const mark = INLINE_MARKS[id];
  const L = mark.length;
  const firstStart = lineStartAt(text, from);
  const pieces = text.slice(from, to).split('\n');
  const parts = pieces.map((seg, i) => {
    const prefix = i > 0 || from === firstStart ? LINE_PREFIX.exec(seg)![0] : /^[ \t]*/.exec(seg)![0];
    const rest = seg.slice(prefix.length);
    const core = rest.replace(/\s+$/, '');
    return { prefix, core, trail: rest.slice(core.length) };
  });
  const wrapped = (core: string) =>
    core.length >= 2 * L &&
    core.startsWith(mark) &&
    core.endsWith(mark) &&
    (id !== 'italic' || !core.startsWith('**') || core.startsWith('***'));
  const filled = parts.filter((p) => p.core !== '');
  const unwrap = filled.length > 0 && filled.every((p) => wrapped(p.core));
  const insert = parts
    .map((p) => {
      if (p.core === '') return p.prefix + p.trail;
      const core = unwrap ? p.core.slice(L, -L) : wrapped(p.core) ? p.core : mark + p.core + mark;
      return p.prefix + core + p.trail;
    })
    .join('\n');
  return { from, to, insert, selFrom: from, selTo: from + insert.length };
}

function linkEdit(text: string, from: number, to: number): FormatEdit {
  let [a, b] = from === to ? wordAround(text, from) : [from, to];
  [a, b] = trimRange(text, a, b);
  const t = text.slice(a, b);
  if (/^(?:https?:\/\/|www\.)\S+$/.test(t)) {
    return { from: a, to: b, insert: `[](${t})`, selFrom: a + 1, selTo: a + 1 };
  }
  if (t === '') return { from: a, to: b, insert: '[](url)', selFrom: a + 1, selTo: a + 1 };
  const insert = `[${t}](url)`;
  const u = a + t.length + 3;
  return { from: a, to: b, insert, selFrom: u, selTo: u + 3 };
}

// ---------------------------------------------------------------------------
// Line commands

const HEADING_MARK = /^([ \t]{0,3})#{1,6}(?:[ \t]+|$)/;
const QUOTE_PREFIX = /^([ \t]*)>[ \t]?/;
const TASK_BOX_AT = /^\[[ xX]\](?:[ \t]|$)/;
const BULLET = /^([ \t]*)[-*+](?:[ \t]+|$)/;
const NUMBER = /^([ \t]*)\d{1,9}[.)](?:[ \t]+|$)/;
const TASK = /^[ \t]*(?:[-*+]|\d{1,9}[.)])[ \t]+\[[ xX]\](?:[ \t]+|$)/;
const ANY_LIST_MARKER = /^([ \t]*)(?:[-*+]|\d{1,9}[.)])(?:[ \t]+|$)(?:\[[ xX]\](?:[ \t]+|$))?/;
const CALLOUT_MARKER = /^[ \t]*>[ \t]*\[![A-Za-z0-9_-]+\][+-]?/;
const QUOTE_LINE = /^[ \t]*>/;

function isBlank(line: string): boolean {
  return line.trim() === '';
}

function hasListMarker(re: RegExp, line: string): boolean {
  const m = re.exec(line);
  return m !== null && !TASK_BOX_AT.test(line.slice(m[0].length));
}

function hasPrefix(id: PrefixId, line: string): boolean {
  switch (id) {
    case 'quote':
      return QUOTE_PREFIX.test(line);
    case 'ul':
      return hasListMarker(BULLET, line);
    case 'ol':
      return hasListMarker(NUMBER, line);
    case 'task':
      return TASK.test(line);
  }
}

function headingLevelOf(line: string): number {
  const m = /^[ \t]{0,3}(#{1,6})(?:[ \t]|$)/.exec(line);
  return m ? m[1].length : 0;
}

/** The lines a line command covers: [start, end) of the text. */
function coveredRange(text: string, from: number, to: number): [number, number] {
  const last = to > from && text[to - 1] === '\n' ? to - 1 : to;
  return [lineStartAt(text, from), lineEndAt(text, last)];
}

function blockEdit(start: number, end: number, insert: string, selectBlock: boolean): FormatEdit {
  return selectBlock
    ? { from: start, to: end, insert, selFrom: start, selTo: start + insert.length }
    : { from: start, to: end, insert, selFrom: start + insert.length, selTo: start + insert.length };
}

/** Applies fn to the lines that carry text; a block of one blank line counts as that line. */
function mapTextLines(lines: string[], fn: (line: string, index: number) => string): string[] {
  if (lines.length === 1) return [fn(lines[0], 0)];
  let k = 0;
  return lines.map((l) => (isBlank(l) ? l : fn(l, k++)));
}

function headingEdit(text: string, from: number, to: number, id: HeadingId): FormatEdit {
  const [start, end] = coveredRange(text, from, to);
  const lines = text.slice(start, end).split('\n');
  const level = id === 'paragraph' ? 0 : Number(id.slice(1));
  const filled = lines.filter((l) => !isBlank(l));
  const toggleOff = level > 0 && filled.length > 0 && filled.every((l) => headingLevelOf(l) === level);
  const out = mapTextLines(lines, (line) => {
    const plain = line.replace(HEADING_MARK, '$1');
    if (level === 0 || toggleOff) return plain;
    const indent = /^[ \t]*/.exec(plain)![0];
    return indent + '#'.repeat(level) + ' ' + plain.slice(indent.length);
  });
  return blockEdit(start, end, out.join('\n'), from !== to);
}

function prefixEdit(text: string, from: number, to: number, id: PrefixId): FormatEdit {
  const [start, end] = coveredRange(text, from, to);
  const lines = text.slice(start, end).split('\n');
  const filled = lines.filter((l) => !isBlank(l));
  const remove = filled.length > 0 && filled.every((l) => hasPrefix(id, l));
  let out: string[];
  if (remove) {
    out = lines.map((l) => {
      if (isBlank(l)) return l;
      return id === 'quote' ? l.replace(QUOTE_PREFIX, '$1') : l.replace(ANY_LIST_MARKER, '$1');
    });
  } else {
    out = mapTextLines(lines, (line, k) => {
      const indent = /^[ \t]*/.exec(line)![0];
      if (id === 'quote') return indent + '> ' + line.slice(indent.length);
      const rest = line.replace(ANY_LIST_MARKER, '').replace(/^[ \t]+/, '');
      const marker = id === 'ul' ? '- ' : id === 'ol' ? `${k + 1}. ` : '- [ ] ';
      return indent + marker + rest;
    });
  }
  return blockEdit(start, end, out.join('\n'), from !== to);
}

function fenceEdit(text: string, from: number, to: number, id: FenceId): FormatEdit {
  const [start, end] = coveredRange(text, from, to);
  const block = text.slice(start, end);
  const lines = block.split('\n');
  const last = lines[lines.length - 1];
  const fenced =
    lines.length >= 2 &&
    (id === 'codeblock'
      ? /^[ \t]*```/.test(lines[0]) && last.trim() === '```'
      : lines[0].trim() === '$$' && last.trim() === '$$');
  if (fenced) return blockEdit(start, end, lines.slice(1, -1).join('\n'), from !== to);
  const fence = id === 'codeblock' ? '```' : '$$';
  const insert = `${fence}\n${block}\n${fence}`;
  const inner = start + fence.length + 1;
  if (id === 'codeblock') return { from: start, to: end, insert, selFrom: start + 3, selTo: start + 3 };
  return isBlank(block)
    ? { from: start, to: end, insert, selFrom: inner, selTo: inner }
    : { from: start, to: end, insert, selFrom: inner, selTo: inner + block.length };
}

function calloutEdit(text: string, from: number, to: number): FormatEdit {
  let [start, end] = coveredRange(text, from, to);
  const caretLine = text.slice(lineStartAt(text, from), lineEndAt(text, from));
  if (QUOTE_LINE.test(caretLine)) {
    while (start > 0) {
      const prev = lineStartAt(text, start - 1);
      if (!QUOTE_LINE.test(text.slice(prev, start - 1))) break;
      start = prev;
    }
    while (end < text.length) {
      const next = lineEndAt(text, end + 1);
      if (!QUOTE_LINE.test(text.slice(end + 1, next))) break;
      end = next;
    }
  }
  const lines = text.slice(start, end).split('\n');
  if (CALLOUT_MARKER.test(lines[0]) && lines.every((l) => QUOTE_LINE.test(l))) {
    const rest = lines.slice(1).map((l) => l.replace(/^([ \t]*)> ?/, '$1'));
    return blockEdit(start, end, rest.join('\n'), from !== to);
  }
  const body =
    lines.length === 1 && isBlank(lines[0]) ? ['> '] : lines.map((l) => (isBlank(l) ? '>' : '> ' + l));
  const insert = ['> [!note]', ...body].join('\n');
  return { from: start, to: end, insert, selFrom: start + insert.length, selTo: start + insert.length };
}

// ---------------------------------------------------------------------------

/** The format edit of a command on the selection [from, to). */
export function applyFormat(text: string, from: number, to: number, id: FormatId): FormatEdit {
  if (from > to) [from, to] = [to, from];
  switch (id) {
    case 'bold':
    case 'italic':
    case 'strike':
    case 'highlight':
    case 'code':
    case 'math':
      return text.slice(from, to).includes('\n')
        ? inlineAcrossLines(text, from, to, id)
        : inlineOnLine(text, from, to, id);
    case 'link':
      return linkEdit(text, from, to);
    case 'paragraph':
    case 'h1':
    case 'h2':
    case 'h3':
    case 'h4':
    case 'h5':
    case 'h6':
      return headingEdit(text, from, to, id);
    case 'quote':
    case 'ul':
    case 'ol':
    case 'task':
      return prefixEdit(text, from, to, id);
    case 'codeblock':
    case 'mathblock':
      return fenceEdit(text, from, to, id);
    case 'callout':
      return calloutEdit(text, from, to);
  }
}

/** The heading button of the touch format bar: none → ##, ## → ###, any other → body text. */
export function cycleHeading(text: string, pos: number): FormatEdit {
  const start = lineStartAt(text, pos);
  const level = headingLevelOf(text.slice(start, lineEndAt(text, pos)));
  const id: HeadingId = level === 0 ? 'h2' : level === 2 ? 'h3' : 'paragraph';
  return headingEdit(text, pos, pos, id);
}

export interface BlockInsertion extends FormatEdit {
  /** Where the inserted block starts in the new text. */
  blockFrom: number;
}

/** Puts a block at the caret's line, keeping it apart from neighbouring text. */
export function insertBlockAt(text: string, pos: number, block: string): BlockInsertion {
  const ls = lineStartAt(text, pos);
  const le = lineEndAt(text, pos);
  const hasText = !isBlank(text.slice(ls, le));
  let at: number;
  let before = '';
  if (hasText) {
    at = le;
    before = '\n\n';
  } else {
    at = ls;
    if (ls > 0 && !isBlank(text.slice(lineStartAt(text, ls - 1), ls - 1))) before = '\n';
  }
  let after = '';
  if (le < text.length) {
    const next = text.slice(le + 1, lineEndAt(text, le + 1));
    if (!isBlank(next) && !block.endsWith('\n')) after = '\n';
    if (isBlank(next) && block.endsWith('\n')) block = block.slice(0, -1);
  }
  const to = le;
  const insert = before + block + after;
  const blockFrom = at + before.length;
  const end = blockFrom + block.length;
  return { from: at, to, insert, selFrom: end, selTo: end, blockFrom };
}

export const TABLE_BLOCK = '| Column | Column |\n|---|---|\n|  |  |';
export const DIVIDER_BLOCK = '---';
