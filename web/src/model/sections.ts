// A page body cut into its lead and its level-2/3 sections with stable anchor
// ids, plus the small text repairs applied to Markdown that comes out of chat
// interfaces (escaped code fences, \( \) and \[ \] mathematics).

/** Character offsets into a text, end exclusive. */
export type TextRange = [number, number];

export interface PageSection {
  level: 2 | 3;
  text: string;
  id: string;
  content: string;
  /** A section that ingest appended ("Added (…)"). */
  appended: boolean;
  headingRange: TextRange;
  contentRange?: TextRange;
}

export interface PageSections {
  lead: string;
  leadRange?: TextRange;
  topSectionCount: number;
  sections: PageSection[];
}

interface Line {
  start: number;
  /** End of the line, line feed excluded. */
  end: number;
  /** The line without its trailing carriage return. */
  text: string;
}

function splitLines(text: string): Line[] {
  const lines: Line[] = [];
  let start = 0;
  for (const raw of text.split('\n')) {
    lines.push({ start, end: start + raw.length, text: raw.endsWith('\r') ? raw.slice(0, -1) : raw });
    start += raw.length + 1;
  }
  return lines;
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;

/** Index pairs [first line, last line] of fenced blocks; an unclosed block runs to the last line. */
function fencedLineSpans(lines: readonly Line[]): [number, number][] {
  const spans: [number, number][] = [];
  for (let i = 0; i < lines.length; i++) {
    const open = FENCE_OPEN.exec(lines[i].text);
    if (!open) continue;
    const fence = open[1];
    if (fence[0] === '`' && open[2].includes('`')) continue;
    let close = lines.length - 1;
    for (let j = i + 1; j < lines.length; j++) {
      const candidate = FENCE_CLOSE.exec(lines[j].text);
      if (candidate && candidate[1][0] === fence[0] && candidate[1].length >= fence.length) {
        close = j;
        break;
      }
    }
    spans.push([i, close]);
    i = close;
  }
  return spans;
}

function fencedLineMask(lines: readonly Line[]): boolean[] {
  const mask = new Array<boolean>(lines.length).fill(false);
  for (const [first, last] of fencedLineSpans(lines)) mask.fill(true, first, last + 1);
  return mask;
}

/** Ranges of fenced code blocks, from the opening line's start to the closing line's end. */
export function fencedRanges(text: string): TextRange[] {
  const lines = splitLines(text);
  return fencedLineSpans(lines).map(([first, last]) => [lines[first].start, lines[last].end]);
}

/** Anchor id of a heading: ASCII letters, digits, "_", "-" and CJK ideographs, spaces as "-". */
export function headingSlug(text: string): string {
  const slug = text
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9_\- \u4e00-\u9fa5]/g, '')
    .replace(/ +/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug === '' ? 'section' : slug;
}

function trimmedRange(text: string, from: number, to: number): { text: string; range?: TextRange } {
  let start = from;
  let end = Math.max(from, to);
  while (start < end && /\s/.test(text[start])) start++;
  while (end > start && /\s/.test(text[end - 1])) end--;
  return start < end ? { text: text.slice(start, end), range: [start, end] } : { text: '' };
}

const SECTION_HEADING = /^(#{2,3})\s+(.+)$/;

export function parsePageSections(body: string): PageSections {
  const lines = splitLines(body);
  const fenced = fencedLineMask(lines);
  const headings: { line: Line; level: 2 | 3; text: string }[] = [];
  lines.forEach((line, i) => {
    if (fenced[i]) return;
    const match = SECTION_HEADING.exec(line.text);
    const text = match?.[2].trim();
    if (match && text) headings.push({ line, level: match[1].length as 2 | 3, text });
  });

  const lead = trimmedRange(body, 0, headings.length > 0 ? headings[0].line.start : body.length);
  const used = new Set<string>();
  const suffixes = new Map<string, number>();
  const sections = headings.map((heading, i): PageSection => {
    const base = headingSlug(heading.text);
    let id = base;
    if (used.has(id)) {
      let k = suffixes.get(base) ?? 1;
      do id = `${base}-${++k}`;
      while (used.has(id));
      suffixes.set(base, k);
    }
    used.add(id);
    const contentStart = Math.min(body.length, heading.line.end + 1);
    const contentEnd = i + 1 < headings.length ? headings[i + 1].line.start : body.length;
    const content = trimmedRange(body, contentStart, contentEnd);
    const section: PageSection = {
      level: heading.level,
      text: heading.text,
      id,
      content: content.text,
      appended: /^added\s*\(/i.test(heading.text),
      headingRange: [heading.line.start, heading.line.start + heading.line.text.length],
    };
    if (content.range) section.contentRange = content.range;
    return section;
  });

  const result: PageSections = {
    lead: lead.text,
    topSectionCount: sections.filter((section) => section.level === 2).length,
    sections,
  };
  if (lead.range) result.leadRange = lead.range;
  return result;
}

export function spliceText(text: string, from: number, to: number, replacement: string): string {
  return text.slice(0, from) + replacement + text.slice(to);
}

/** Puts a paragraph after the offset, separated by blank lines from what is around it. */
export function insertParagraphAfter(text: string, offset: number, paragraph: string): string {
  const inserted = paragraph.trim();
  if (inserted === '') return text;
  const before = text.slice(0, offset);
  const following = text.slice(offset);
  const rest = following.replace(/^(?:[ \t]*\r?\n)+/, '');
  let tail = '';
  if (rest.trim() !== '') tail = `\n\n${rest}`;
  else if (following.endsWith('\n')) tail = '\n';
  return `${before}\n\n${inserted}${tail}`;
}

const REFERENCE_TITLES = new Set(['references', 'referenzen', 'quellen', '参考', '参考资料', '参考文献']);

export function isReferencesHeading(line: string): boolean {
  const match = /^#{1,6}\s+(.+)$/.exec(line.replace(/\r$/, ''));
  return match !== null && REFERENCE_TITLES.has(match[1].trim().toLowerCase());
}

const ESCAPED_FENCE = /^( {0,3})((?:\\`){3,})/;

/**
 * Chat interfaces sometimes copy code fences with every backtick escaped.
 * Two or more such lines outside real code are taken to be fences.
 */
export function unescapeFences(text: string): string {
  if (!text.includes('\\`')) return text;
  const lines = splitLines(text);
  const fenced = fencedLineMask(lines);
  const candidates = new Set<number>();
  lines.forEach((line, i) => {
    if (!fenced[i] && ESCAPED_FENCE.test(line.text)) candidates.add(i);
  });
  if (candidates.size < 2) return text;
  return text
    .split('\n')
    .map((raw, i) => (candidates.has(i) ? raw.replace(ESCAPED_FENCE, (_m, indent: string, run: string) => indent + run.replace(/\\`/g, '`')) : raw))
    .join('\n');
}

// ---- Mathematics delimiters ----

// A code span never crosses a blank line (the end of a paragraph).
const BLANK_LINE = /\n[ \t]*\r?\n/y;

/** Inline code spans outside fenced blocks: a run of n backticks up to the next run of exactly n. */
function inlineCodeRanges(text: string, from: number, to: number): TextRange[] {
  const ranges: TextRange[] = [];
  let i = from;
  while (i < to) {
    if (text[i] !== '`') {
      i++;
      continue;
    }
    let runEnd = i;
    while (runEnd < to && text[runEnd] === '`') runEnd++;
    const length = runEnd - i;
    if (i > from && text[i - 1] === '\\') {
      i = runEnd;
      continue;
    }
    let close = -1;
    let k = runEnd;
    while (k < to) {
      if (text[k] === '\n') {
        BLANK_LINE.lastIndex = k;
        if (BLANK_LINE.test(text)) break;
      }
      if (text[k] !== '`') {
        k++;
        continue;
      }
      let kEnd = k;
      while (kEnd < to && text[kEnd] === '`') kEnd++;
      if (kEnd - k === length) {
        close = kEnd;
        break;
      }
      k = kEnd;
    }
    if (close < 0) {
      i = runEnd;
      continue;
    }
    ranges.push([i, close]);
    i = close;
  }
  return ranges;
}

/** Fenced blocks and inline code spans, in order, not overlapping. */
export function codeRanges(text: string): TextRange[] {
  const ranges: TextRange[] = [];
  let cursor = 0;
  for (const fence of fencedRanges(text)) {
    ranges.push(...inlineCodeRanges(text, cursor, fence[0]), fence);
    cursor = fence[1];
  }
  ranges.push(...inlineCodeRanges(text, cursor, text.length));
  return ranges;
}

interface Stretch {
  outStart: number;
  outEnd: number;
  srcStart: number;
  srcEnd: number;
  formula: boolean;
}

interface Pass {
  text: string;
  stretches: Stretch[];
  /** The protected ranges at their places in the output. */
  protectedOut: TextRange[];
}

const DISPLAY_MATH = /\\\[([\s\S]*?)\\\]/g;
const INLINE_MATH = /\\\(([\s\S]*?)\\\)/g;
const renderDisplay = (formula: string) => `\n\n$$\n${formula.trim()}\n$$\n\n`;
const renderInline = (formula: string) => `$${formula.trim()}$`;

/** One rewrite over the text outside the protected ranges, recording where each output stretch came from. */
function runPass(text: string, protectedRanges: readonly TextRange[], pattern: RegExp, render: (formula: string) => string): Pass {
  let out = '';
  const stretches: Stretch[] = [];
  const protectedOut: TextRange[] = [];
  const copy = (from: number, to: number) => {
    if (to <= from) return;
    stretches.push({ outStart: out.length, outEnd: out.length + to - from, srcStart: from, srcEnd: to, formula: false });
    out += text.slice(from, to);
  };
  const rewrite = (from: number, to: number) => {
    const segment = text.slice(from, to);
    const re = new RegExp(pattern.source, 'g');
    let last = 0;
    for (let match = re.exec(segment); match; match = re.exec(segment)) {
      copy(from + last, from + match.index);
      const replacement = render(match[1]);
      const srcStart = from + match.index;
      stretches.push({ outStart: out.length, outEnd: out.length + replacement.length, srcStart, srcEnd: srcStart + match[0].length, formula: true });
      out += replacement;
      last = match.index + match[0].length;
    }
    copy(from + last, to);
  };
  let cursor = 0;
  for (const [start, end] of protectedRanges) {
    rewrite(cursor, start);
    protectedOut.push([out.length, out.length + end - start]);
    copy(start, end);
    cursor = end;
  }
  rewrite(cursor, text.length);
  return { text: out, stretches, protectedOut };
}

function bothPasses(text: string): [Pass, Pass] {
  const display = runPass(text, codeRanges(text), DISPLAY_MATH, renderDisplay);
  const inline = runPass(display.text, display.protectedOut, INLINE_MATH, renderInline);
  return [display, inline];
}

function hasMathDelimiters(text: string): boolean {
  return text.includes('\\[') || text.includes('\\(');
}

/**
 * Rewrites chatbot mathematics, \[ … \] into a $$ block and \( … \) into $ … $,
 * leaving fenced and inline code alone: a regular expression such as \(\d+\)
 * inside code must not turn into a formula.
 */
export function normalizeMathDelimiters(text: string): string {
  if (!hasMathDelimiters(text)) return text;
  return bothPasses(text)[1].text;
}

function mapOffset(stretches: readonly Stretch[], offset: number): number {
  if (stretches.length === 0) return offset;
  let lo = 0;
  let hi = stretches.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (stretches[mid].outEnd <= offset) lo = mid + 1;
    else hi = mid;
  }
  const stretch = stretches[lo];
  if (stretch.formula) return stretch.srcStart;
  const distance = Math.max(0, offset - stretch.outStart);
  return stretch.srcStart + Math.min(distance, stretch.srcEnd - stretch.srcStart);
}

export interface MathSourceMap {
  text: string;
  /** An offset in the rewritten text → the offset it came from. */
  toSource: (offset: number) => number;
}

/** The rewrite of normalizeMathDelimiters with a way back to source offsets; undefined for overlapping delimiters. */
export function mathSourceMap(text: string): MathSourceMap | undefined {
  if (!hasMathDelimiters(text)) return { text, toSource: (offset) => Math.max(0, Math.min(offset, text.length)) };
  const [display, inline] = bothPasses(text);
  const displayFormulas = display.stretches.filter((stretch) => stretch.formula);
  const overlapping = inline.stretches.some(
    (stretch) =>
      stretch.formula &&
      displayFormulas.some((formula) => stretch.srcStart < formula.outEnd && formula.outStart < stretch.srcEnd),
  );
  if (overlapping || inline.text !== normalizeMathDelimiters(text)) return undefined;
  return {
    text: inline.text,
    toSource: (offset) => mapOffset(display.stretches, mapOffset(inline.stretches, offset)),
  };
}
