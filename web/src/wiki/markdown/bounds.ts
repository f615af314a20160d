// The parser's work is bounded by the text's shape, not by its length: deeply
// nested containers cost it far more than their characters (and deeper still
// overflow the stack of the tree walks after it), every delimiter run or
// bracket of a paragraph is resolved by scanning back or ahead over the rest of
// that paragraph, a lazy line of a quote or list item is weighed against the
// whole paragraph before it, and each list item, line, hard break and table
// cell costs about as much as a few dozen characters of prose. One pass over
// the text, before any parsing, finds the blocks past these bounds; the view
// draws those as plain text, the rest as Markdown.
import { normalizeMathDelimiters } from '../../model/sections';
import { carriedDefinitions, lineEnds, RUN_LINES, runLinks, textLines, topLevelRuns, type Carried, type RunLinks } from '../reading/blocks';
import { topBlocks, type TopDefinition } from './topBlocks';

/** Containers (quotes, list items) a line may sit in, counting two columns of indentation as one. */
export const MAX_DEPTH = 24;
/** Cells a table row may have. */
export const MAX_COLUMNS = 128;
/**
 * Delimiter runs and brackets a paragraph, list item or table row may have
 * (a run of `*` or `_` longer than three counting once per character, since
 * the parser nests emphasis half such a run deep): their resolution costs
 * about their number times the paragraph's length, so the bound grows with
 * the square root of the length, and every paragraph costs at most about
 * this many times its length.
 */
export const SCAN_BUDGET = 160;
/** What any paragraph may have whatever its length. */
export const MIN_SCANS = 64;
/**
 * The characters a backslash escape or an entity counts for when its
 * paragraph's delimiter runs and brackets are weighed: each makes several of
 * the parser's events where a run of plain text makes one, and a closing
 * bracket is resolved by scanning back over all of them (measured: a closer
 * after an escape or an entity costs what one after 20 to 32 characters of
 * plain text does).
 */
export const HEAVY_WEIGHT = 32;
/**
 * Lazy lines (going on with a quote or list item's paragraph without its
 * marker) a paragraph may have whatever its length: each is weighed against
 * all before it, so, as with delimiter runs, the bound grows with the square
 * root of the paragraph's length times LAZY_BUDGET.
 */
export const MAX_LAZY = 256;
export const LAZY_BUDGET = 32;
/**
 * Nodes a top-level block (all of one list, one quote, one table) may make
 * beyond its length in characters over CHARS_PER_UNIT, and never more than
 * MAX_UNITS: list items count one each, lines and hard breaks a half, table
 * cells a half, and each level of nesting a quarter per line. The parser's
 * work per node grows with the block past a few thousand nodes, hence the
 * cap whatever the length.
 */
export const MIN_UNITS = 256;
export const CHARS_PER_UNIT = 4;
export const MAX_UNITS = 4096;

/** A top-level run of a text: [start, end) offsets. */
export type Span = readonly [number, number];

const isBlank = (line: string) => /^[ \t]*$/.test(line);
/** A line of quote markers alone, which ends a quote's paragraph. */
const isQuoteBlank = (line: string) => /^[ \t]*>[ \t>]*$/.test(line);
const isDigit = (c: number) => c >= 48 && c <= 57;
const isAlphanumeric = (c: string | undefined) => c !== undefined && /^[A-Za-z0-9]$/.test(c);
const endsMarker = (line: string, i: number) => i === line.length || line[i] === ' ' || line[i] === '\t';

/**
 * Containers a line opens or continues, as far as its start shows (quote and
 * list markers, and two columns of indentation each, but no more than the
 * `open` containers lines before it in its run may have opened: indentation
 * alone opens none, as in an HTML block's or a quoted diagram's indented
 * lines), and whether it opens a list item.
 */
function lineStart(line: string, open: number): { depth: number; item: boolean } {
  let depth = 0;
  let columns = 0;
  let item = false;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 32) columns += 1;
    else if (c === 9) columns += 4 - (columns % 4);
    else if (c === 62 /* > */) depth += 1;
    else if ((c === 45 || c === 42 || c === 43) /* - * + */ && endsMarker(line, i + 1)) {
      depth += 1;
      item = true;
    } else if (isDigit(c)) {
      let j = i;
      while (j < line.length && j - i < 9 && isDigit(line.charCodeAt(j))) j++;
      if ((line[j] !== '.' && line[j] !== ')') || !endsMarker(line, j + 1)) break;
      depth += 1;
      item = true;
      i = j;
    } else break;
  }
  return { depth: depth + Math.min(Math.floor(columns / 2), open), item };
}

const DELIMITER = /[\\|[\]<@*_~`$=]/g;

/**
 * Delimiter runs, brackets and e-mail signs of a line (a run of one character
 * counts once, a long run of `*` or `_` by its length, each bracket alone, a
 * run of `_` between two letters or digits not at all: it can neither open nor
 * close), and its cell bars.
 */
function lineScans(line: string): { scans: number; bars: number; cells: number; heavy: number } {
  let scans = 0;
  let bars = 0;
  let heavy = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '\\') {
      i++;
      heavy++;
    } else if (c === '&') heavy++;
    else if (c === '|') bars++;
    else if (c === '[' || c === ']' || c === '<' || c === '@') scans++;
    else if (c === '*' || c === '_' || c === '~' || c === '`' || c === '$' || c === '=') {
      let j = i + 1;
      while (line[j] === c) j++;
      const run = j - i;
      if (c === '_' && isAlphanumeric(line[i - 1]) && isAlphanumeric(line[j])) {
        // Inside a word (snake_case): no emphasis.
      } else if ((c === '*' || c === '_') && run > 3) scans += run;
      else if ((c === '*' || c === '_') && line[j] !== undefined && line[j] !== ' ' && line[j] !== '\t') {
        // An opener whose closer is the next delimiter of the line, as in *a*, is resolved at once: the pair counts once.
        DELIMITER.lastIndex = j;
        const closer = DELIMITER.exec(line)?.index ?? -1;
        let end = closer;
        while (end >= 0 && line[end] === c) end++;
        if (closer > j && end - closer === run && line[closer - 1] !== ' ' && line[closer - 1] !== '\t') j = end;
        scans++;
      }
      // "=" is a delimiter only as a pair.
      else if (c !== '=' || run === 2) scans++;
      i = j - 1;
    }
  }
  // A bar at either edge of a row opens or closes a cell, between cells it parts two.
  const edges = (/^[ \t]*\|/.test(line) ? 1 : 0) + (/\|[ \t]*$/.test(line) ? 1 : 0);
  return { scans, bars, cells: bars > 0 ? Math.max(1, bars + 1 - edges) : 0, heavy };
}

// Only a fence at the very left margin is known to be at the top level: one
// indented may sit in a list item, and end with it where this pass would not.
const FENCE_OPEN = /^(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
// A line of dollars with no other dollar after them opens display math.
const MATH_OPEN = /^ {0,3}\$\$+[^$]*$/;
const MATH_CLOSE = /^ {0,3}\$\$+[ \t]*$/;
// HTML blocks that go on across blank lines, and what ends each (Markdown's own rules).
const RAW_OPEN: ReadonlyArray<[RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

// An HTML block that a tag of these names opens goes on to the next blank line,
// whatever its lines hold (Markdown's block names, as the parser has them).
// Only one at the left margin is sure to stand at the top level: an indented
// one may sit in a list item that a line after it ends.
const HTML_BLOCK =
  /^<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \t>]|\/>|$)/i;

const scanBound = (length: number) => Math.max(MIN_SCANS, Math.sqrt(SCAN_BUDGET * length));
/** The scans a paragraph of `length` characters may have when `heavy` of them are escapes or entities, for the same work. */
const heavyScanBound = (length: number, heavy: number) => Math.max(MIN_SCANS, (scanBound(length) * length) / (length + HEAVY_WEIGHT * heavy));
const unitBound = (length: number) => Math.min(MAX_UNITS, MIN_UNITS + length / CHARS_PER_UNIT);
const lazyBound = (length: number) => Math.max(MAX_LAZY, Math.sqrt(LAZY_BUDGET * length));
// No two runs of white space touch without a bar between them: a line of spaces ending otherwise is refused in one pass.
const DELIMITER_ROW = /^[ \t]*(?:\|[ \t]*)?:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*(?:\|[ \t]*)?$/;
// A line that starts another block, and so ends a table.
const NOT_A_ROW = /^ {0,3}(?:[#><]|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|`{3}|~{3}|(?:[-*_][ \t]*){3,}$)/;
/** Whether a line ends in a hard break (looked at from its end: a search from every space of a long run of them is quadratic). */
const endsInHardBreak = (line: string) => line.endsWith('  ') || line.endsWith('\\');

/** Whether the bounds and cuts apply; tests turn them off to compare a text with its drawing in one parse. */
let bounded = true;

/** Runs `draw` with no block taken for past the bounds and no text cut into parts: each text is parsed whole. */
export function withoutBounds<T>(draw: () => T): T {
  bounded = false;
  try {
    return draw();
  } finally {
    bounded = true;
  }
}

/** Joins spans that overlap or touch, in order. */
function joined(spans: Span[]): Span[] {
  const out: Array<[number, number]> = [];
  for (const [from, to] of [...spans].sort((a, b) => a[0] - b[0])) {
    const last = out.at(-1);
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else out.push([from, to]);
  }
  return out;
}

/**
 * The blocks past the bounds, as [start, end) offsets in order; none for
 * most texts. Paragraphs, list items, quote paragraphs and table rows are
 * bounded each alone (runs of lines without a blank one hold the depth and
 * width); the nodes a top-level block makes, over all its lines, within the
 * runs the text can be cut into. The content of a fence at the left margin
 * is code, which the inline parser never reads; every other line counts, so
 * a fence this pass cannot be sure of only ever makes it stricter.
 */
export function blocksPastBounds(text: string): Span[] {
  if (!bounded) return [];
  const past: Span[] = [];
  let blockStart = -1;
  let blockEnd = 0;
  let depth = 0;
  let bars = 0;
  let html = false;
  // Each cell of a table is parsed apart: while the block's lines are certainly rows, each is bounded alone.
  let table = false;
  let lines = 0;
  let head = { scans: 0, bars: 0, cells: 0, length: 0 };
  let tooMany = false;
  // The paragraph (or list item, or quote paragraph) the lines go on: where it starts, its scans, whether it sits in a container, its lazy lines.
  let paragraph = { start: -1, scans: 0, heavy: 0, contained: false, lazy: 0 };
  // The runs the text may be cut into (top-level blocks), and the nodes the current one makes.
  const runs = topLevelRuns(text, 1, { loose: true });
  let run = 0;
  let units = 0;
  // The most containers a line of the current run has opened or continued: no later line's indentation sits deeper.
  let runDepth = 0;
  let fence: { mark: string; length: number } | null = null;
  // Where the parser may read no fence: inside display math or an HTML block.
  let noFenceUntil: RegExp | null = null;
  // An HTML block begun at the top level: its text is never read for inline Markdown, up to the line that ends it (a blank line where null).
  let htmlBlock: { until: RegExp | null; opened: boolean } | null = null;
  const endParagraph = (at: number) => {
    const length = at - paragraph.start;
    if (paragraph.start >= 0 && (paragraph.scans > heavyScanBound(length, paragraph.heavy) || paragraph.lazy > lazyBound(length))) tooMany = true;
    paragraph = { start: -1, scans: 0, heavy: 0, contained: false, lazy: 0 };
  };
  const close = () => {
    endParagraph(blockEnd);
    if (blockStart >= 0 && (tooMany || depth > MAX_DEPTH || bars > MAX_COLUMNS)) past.push([blockStart, blockEnd]);
    blockStart = -1;
    depth = 0;
    bars = 0;
    html = false;
    table = false;
    lines = 0;
    tooMany = false;
  };
  for (const [line, start, end] of textLines(text)) {
    while (start >= runs[run][1]) {
      if (units > unitBound(runs[run][1] - runs[run][0])) past.push(runs[run]);
      units = 0;
      runDepth = 0;
      run++;
    }
    if (fence) {
      const closing = FENCE_CLOSE.exec(line);
      if (closing && closing[1][0] === fence.mark && closing[1].length >= fence.length) fence = null;
      continue;
    }
    // Where a block begins, at the top level, with an HTML block.
    let opensHtml: { until: RegExp | null; opened: boolean } | null = null;
    if (!noFenceUntil && !htmlBlock && blockStart < 0 && line.startsWith('<')) {
      const raw = RAW_OPEN.find(([opens]) => opens.test(line));
      if (raw) opensHtml = { until: raw[1], opened: false };
      else if (HTML_BLOCK.test(line)) opensHtml = { until: null, opened: false };
    }
    if (noFenceUntil) {
      if (noFenceUntil.test(line)) noFenceUntil = null;
    } else {
      const open = FENCE_OPEN.exec(line);
      if (open && !html && !(open[1][0] === '`' && open[2].includes('`'))) {
        close();
        fence = { mark: open[1][0], length: open[1].length };
        continue;
      }
      if (MATH_OPEN.test(line)) noFenceUntil = MATH_CLOSE;
      const raw = RAW_OPEN.find(([opens, closes]) => opens.test(line) && !closes.test(line.slice(line.indexOf('<') + 2)));
      if (raw) noFenceUntil = raw[1];
    }
    if (isBlank(line)) {
      if (htmlBlock && !htmlBlock.until) htmlBlock = null;
      close();
      continue;
    }
    if (opensHtml) htmlBlock = opensHtml;
    // A fence inside a block begun as HTML is that HTML's text.
    if (/^ {0,3}</.test(line)) html = true;
    if (blockStart < 0) blockStart = start;
    blockEnd = end;
    const opened = lineStart(line, runDepth);
    depth = Math.max(depth, opened.depth);
    runDepth = Math.max(runDepth, opened.depth);
    if (opened.item || isQuoteBlank(line)) endParagraph(start);
    if (paragraph.start < 0) paragraph = { start, scans: 0, heavy: 0, contained: opened.depth > 0, lazy: 0 };
    else if (paragraph.contained && opened.depth === 0) paragraph.lazy++;
    if (htmlBlock) {
      // Its lines cost the parser what any line does, and nothing inline.
      units += 0.5;
      // The line that opens it ends it only after its opening marks.
      if (htmlBlock.until && htmlBlock.until.test(htmlBlock.opened ? line : line.slice(2))) {
        htmlBlock = null;
        endParagraph(end);
      } else htmlBlock.opened = true;
      continue;
    }
    const counted = lineScans(line);
    bars = Math.max(bars, counted.bars);
    units += 0.5 + (opened.item ? 1 : 0) + opened.depth / 4 + (endsInHardBreak(line) ? 0.5 : 0);
    lines += 1;
    if (lines === 1) head = { scans: counted.scans, bars: counted.bars, cells: counted.cells, length: line.length };
    if (lines === 2 && head.bars > 0 && DELIMITER_ROW.test(line)) {
      table = true;
      paragraph.scans = 0;
      paragraph.heavy = 0;
      units += (head.cells + counted.cells) / 2;
      if (head.scans > scanBound(head.length)) tooMany = true;
    } else if (table && counted.bars > 0 && !NOT_A_ROW.test(line)) {
      units += counted.cells / 2;
      if (counted.scans > scanBound(line.length)) tooMany = true;
    } else {
      table = false;
      paragraph.scans += counted.scans;
      paragraph.heavy += counted.heavy;
    }
  }
  close();
  for (; run < runs.length; run++) {
    if (units > unitBound(runs[run][1] - runs[run][0])) past.push(runs[run]);
    units = 0;
  }
  return joined(past);
}

/** A part of a text: drawn as Markdown, or as plain text when it holds a block past the bounds. */
export interface BoundedPart {
  text: string;
  /** Offset in the text. */
  at: number;
  plain: boolean;
  /** What it needs of the definitions in other parts when it is parsed apart. */
  carried: Carried | null;
}

/**
 * A text longer than this many lines is parsed in top-level runs of about
 * RUN_LINES lines (reading/blocks): the parser's work on the containers of one
 * parse grows with the whole parse, so only runs keep it in proportion.
 */
export const CUT_LINES = 2 * RUN_LINES;

/** The spans past the bounds, of the text as it stands or, for what the math rewrite makes of \( and \[, of its runs whose rewrite alone is past them (the whole text where none is). */
function pastSpans(text: string): Span[] {
  const past = blocksPastBounds(text);
  if (past.length === 0 && /\\[([]/.test(text)) {
    const normalized = normalizeMathDelimiters(text);
    if (normalized !== text && blocksPastBounds(normalized).length > 0) {
      const runs = topLevelRuns(text, 1, { loose: true }).filter(([from, to]) => {
        const run = text.slice(from, to);
        return /\\[([]/.test(run) && blocksPastBounds(normalizeMathDelimiters(run)).length > 0;
      });
      return runs.length > 0 ? runs : [[0, text.length]];
    }
  }
  return past;
}

type Joining = { text: string; at: number; plain: boolean; lines: number };

/** Blocks ([start, end) in order, covering the text) joined into parts: those holding a span past the bounds plain, the rest in runs of RUN_LINES lines where the text is `long`. */
function joinedParts(text: string, blocks: readonly Span[], past: readonly Span[], long: boolean): Joining[] {
  const parts: Joining[] = [];
  let p = 0;
  for (const [from, to] of blocks) {
    while (p < past.length && past[p][1] <= from) p++;
    const plain = p < past.length && past[p][0] < to;
    const last = parts.at(-1);
    const lines = lineEnds(text.slice(from, to));
    // Only the blocks past the bounds are plain; parsed blocks go together, in runs of RUN_LINES lines where the text is long.
    if (last && last.plain === plain && (plain || !long || last.lines < RUN_LINES)) {
      last.text += text.slice(from, to);
      last.lines += lines;
    } else parts.push({ text: text.slice(from, to), at: from, plain, lines });
  }
  return parts;
}

/**
 * The text cut at top-level blocks into parts to parse apart and parts holding
 * a block past the bounds; null when it is one part to parse as a whole. With
 * `cut`, a text longer than CUT_LINES lines is also cut into runs to parse apart.
 * The blocks are found by pattern (reading/blocks `topLevelRuns`), at once, for
 * a text parsed on the page's thread; `parsedParts` cuts where the parser does.
 */
export function boundedParts(text: string, { cut = false } = {}): BoundedPart[] | null {
  if (!bounded) return null;
  const past = pastSpans(text);
  const long = cut && lineEnds(text) >= CUT_LINES;
  if (past.length === 0 && !long) return null;
  const parts = joinedParts(text, topLevelRuns(text, 1, { loose: true }), past, long);
  if (parts.length === 1 && !parts[0].plain) return null;
  const all = new Map<string, string>();
  const links = parts.map((part) => runLinks(part.text));
  parts.forEach((part, i) => {
    // A footnote drawn plain where it stands is carried nowhere: carried whole, its text would be parsed in the run citing it.
    for (const [label, definition] of links[i].definitions) if (!all.has(label) && !(part.plain && label.startsWith('^'))) all.set(label, definition);
  });
  const drawn = new Set<string>();
  const ownLines = new Map<string, string | null>();
  return parts.map(({ text, at, plain }, i) => ({ text, at, plain, carried: plain || all.size === 0 ? null : carriedDefinitions(links[i], all, text.length, drawn, ownLines) }));
}

/**
 * `boundedParts` cut where the parser cuts (markdown/topBlocks): between its
 * top-level blocks, a list whole, so no cut falls inside display math, an HTML
 * block, a list or a quote, and with the definitions the parser found, each
 * carried as its own source. It parses the whole text (blocks only, those
 * past the bounds read as blank lines), so it runs where a parse does: in the
 * worker, under its deadline. Throws where the parser does.
 */
export function parsedParts(text: string, { cut = false } = {}): BoundedPart[] | null {
  if (!bounded) return null;
  const past = pastSpans(text);
  const long = cut && lineEnds(text) >= CUT_LINES;
  if (past.length === 0 && !long) return null;
  // The blocks past the bounds are plain whatever the parser finds in them, and may cost it what they cost a full parse
  // (nesting past the stack): it reads them as blank lines, and they stand apart.
  let blanked = text;
  for (const [from, to] of [...past].reverse()) blanked = blanked.slice(0, from) + text.slice(from, to).replace(/[^\r\n]/g, ' ') + blanked.slice(to);
  const found = topBlocks(blanked);
  const starts = new Set<number>();
  found.units.forEach((unit) => {
    // The items of one list go together.
    if (!(unit.list && unit.list.from < unit.at)) starts.add(unit.at);
  });
  // A block past the bounds ends with the blank lines after it, as a block the parser finds does.
  const BLANKS = /(?:[ \t]*(?:\r\n|\r|\n))*/y;
  for (const [from, to] of past) {
    BLANKS.lastIndex = to;
    starts.add(from).add(to + (BLANKS.exec(text)?.[0].length ?? 0));
  }
  const cuts = [...starts].filter((at) => at < text.length).sort((a, b) => a - b);
  const blocks = cuts.map((at, i): Span => [at, i + 1 < cuts.length ? cuts[i + 1] : text.length]);
  const parts = joinedParts(text, blocks, past, long);
  if (parts.length === 1 && !parts[0].plain) return null;
  const carried = carriedOfParts(text, found.definitions, parts.map(({ text, at, plain }) => ({ at, end: at + text.length, plain })));
  return parts.map(({ text, at, plain }, i) => ({ text, at, plain, carried: carried[i] }));
}

/** A part of a text as `carriedOfParts` reads it: [at, end), whether it is drawn plain, and its links where already read. */
export interface PartOfText {
  at: number;
  end: number;
  plain: boolean;
  links?: RunLinks;
}

/**
 * What each part of a text needs of its definitions as the parser found them
 * (in order): the first of each label counts, as in one parse, a link
 * definition is carried as its own source, and a footnote standing in a plain
 * part is carried nowhere (carried whole, its text would be parsed in the run
 * citing it). Plain parts need nothing.
 */
export function carriedOfParts(text: string, definitions: readonly TopDefinition[], parts: readonly PartOfText[]): Array<Carried | null> {
  const all = new Map<string, string>();
  const ownLines = new Map<string, string | null>();
  let p = 0;
  for (const [key, from, to] of definitions) {
    while (p < parts.length && parts[p].end <= from) p++;
    if (all.has(key) || (key.startsWith('^') && parts[p]?.plain)) continue;
    const definition = text.slice(from, to);
    all.set(key, definition);
    if (!key.startsWith('^')) ownLines.set(key, definition);
  }
  const drawn = new Set<string>();
  let d = 0;
  return parts.map((part) => {
    if (part.plain || all.size === 0) return null;
    const own = new Map<string, string>();
    while (d < definitions.length && definitions[d][1] < part.at) d++;
    for (let i = d; i < definitions.length && definitions[i][1] < part.end; i++) {
      const key = definitions[i][0];
      if (!own.has(key) && all.has(key)) own.set(key, all.get(key)!);
    }
    const links = part.links ?? runLinks(text.slice(part.at, part.end));
    return carriedDefinitions({ ...links, definitions: own }, all, part.end - part.at, drawn, ownLines);
  });
}
