// A long text cut into runs of top-level blocks that parse alone exactly as
// they parse together, so each run can be parsed, drawn and kept on its own.
// A cut falls only before a line that starts a new block at the left margin
// after a blank line (a list item only where no list is open above it),
// outside fenced code, display math and multi-line HTML;
// a text with reference or footnote definitions (which reach across the whole
// text) or math the delimiter rewrite could join across a cut stays whole,
// unless the caller takes such runs apart all the same (`loose`).
import { normalizeMathDelimiters } from '../../model/sections';

/** A run of the text: [start, end) offsets; together the runs cover it without gaps. */
export type TextRun = readonly [number, number];

/** Runs are at least this many lines, so each parse does enough work to pay for itself. */
export const RUN_LINES = 60;

// Markdown ends a line at a carriage return alone as at a line feed: a text of
// such lines is as many lines to the parser, so it is as many lines here.
const LINE_END = /\r\n?|\n/g;

/** How many line ends the text holds: the lines a run after it starts further on. */
export function lineEnds(text: string): number {
  let n = 0;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  // A carriage return alone is a line end of its own.
  for (let i = text.indexOf('\r'); i >= 0; i = text.indexOf('\r', i + 1)) if (text.charCodeAt(i + 1) !== 10) n++;
  return n;
}

/** Each line of the text without its line end (\n, \r\n or \r), with the offsets it starts at and the next line starts at. */
export function* textLines(text: string): Generator<readonly [string, number, number]> {
  const ends = new RegExp(LINE_END);
  for (let at = 0; at < text.length; ) {
    ends.lastIndex = at;
    const next = ends.exec(text);
    const end = next ? next.index + next[0].length : text.length;
    yield [text.slice(at, next ? next.index : text.length), at, end];
    at = end;
  }
}

const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/;
const LIST_ITEM = /^(?:[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
// A list item that may begin a list at the top level (up to three columns in).
const TOP_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const FENCE = /^ {0,3}(?:> ?)*[ \t]*(`{3,}|~{3,})(.*)$/;
const HTML_OPEN = /^ {0,3}<(script|pre|style|textarea|svg)(?:[\s>]|$)/i;

interface Fence {
  mark: string;
}

/** Where the text may be cut: offsets of lines that begin a fresh top-level block. */
function cutPoints(text: string, loose: boolean): number[] | null {
  const cuts: number[] = [];
  let fence: Fence | null = null;
  let math = false;
  let html: RegExp | null = null;
  let comment = false;
  let blankBefore = false;
  // Whether a list may still be open: a line after a blank one may go on with it.
  let list = false;
  for (const [line, start] of textLines(text)) {
    if (fence) {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence.mark[0] && close[1].length >= fence.mark.length && close[2].trim() === '') fence = null;
      blankBefore = false;
      continue;
    }
    if (math) {
      if (line.includes('$$')) math = false;
      blankBefore = false;
      continue;
    }
    if (comment) {
      if (line.includes('-->')) comment = false;
      blankBefore = false;
      continue;
    }
    if (html) {
      if (html.test(line)) html = null;
      blankBefore = false;
      continue;
    }
    if (line.trim() === '') {
      blankBefore = true;
      continue;
    }
    if (!loose && DEFINITION.test(line)) return null;
    if (blankBefore && start > 0 && !/^[ \t]/.test(line) && !(list && LIST_ITEM.test(line))) {
      cuts.push(start);
      list = false;
    }
    blankBefore = false;
    if (TOP_ITEM.test(line)) list = true;

    const open = FENCE.exec(line);
    if (open && !(open[1][0] === '`' && open[2].includes('`'))) {
      fence = { mark: open[1] };
      continue;
    }
    const trimmed = line.trim();
    if (trimmed.startsWith('$$') && !(trimmed.length > 4 && trimmed.endsWith('$$'))) {
      math = true;
      continue;
    }
    if (/^ {0,3}<!--/.test(line) && !line.includes('-->')) {
      comment = true;
      continue;
    }
    const tag = HTML_OPEN.exec(line);
    if (tag) {
      const closing = new RegExp(`</${tag[1]}>`, 'i');
      if (!closing.test(line)) html = closing;
    }
  }
  return cuts;
}

/**
 * The text as runs of whole top-level blocks, each at least `minLines` lines
 * (the last may be shorter); one run covering everything when it cannot be
 * cut safely or is short. `loose` also cuts a text whose reference
 * definitions or rewritten math reach across a cut (each run then reads as if
 * alone); its cuts are then the same whether the whole text is cut at once or
 * a growing text is cut again from the start of its last run.
 */
export function topLevelRuns(text: string, minLines = RUN_LINES, { loose = false } = {}): TextRun[] {
  const whole: TextRun[] = [[0, text.length]];
  const cuts = cutPoints(text, loose);
  if (!cuts || cuts.length === 0) return whole;
  const runs: TextRun[] = [];
  let from = 0;
  let lines = 0;
  let lineAt = 0;
  for (const cut of cuts) {
    lines += lineEnds(text.slice(lineAt, cut));
    lineAt = cut;
    if (lines >= minLines) {
      runs.push([from, cut]);
      from = cut;
      lines = 0;
    }
  }
  if (runs.length === 0) return whole;
  runs.push([from, text.length]);
  // The math delimiter rewrite must read each run as it reads the whole.
  if (!loose && normalizeMathDelimiters(text) !== runs.map(([a, b]) => normalizeMathDelimiters(text.slice(a, b))).join('')) return whole;
  return runs;
}

/** The reference and footnote definitions of a run and the labels its text names, for runs drawn apart. */
export interface RunLinks {
  /** Each definition's text (its line and the lines that continue it) by its label ("^" leads a footnote's). */
  definitions: ReadonlyMap<string, string>;
  /** Every bracketed label the run names outside the start of a definition. */
  names: ReadonlySet<string>;
  /** Whether the run ends inside a fence or display math, where nothing may follow it. */
  open: boolean;
}

// Labels match without regard to case or runs of white space.
const labelKey = (label: string) => label.trim().replace(/\s+/g, ' ').toLowerCase();
const DEFINED = /^ {0,3}\[(\^?[^\]\n]{1,999})\]:/;
// A line holding a link definition's title alone, or its destination and maybe a title.
const TITLE_LINE = /^[ \t]*(?:"[^"\n]*"|'[^'\n]*'|\([^)\n]*\))[ \t]*$/;
const DESTINATION_LINE = /^[ \t]*(?:<[^>\n]*>|[^\s<]\S*)(?:[ \t]+(?:"[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?[ \t]*$/;
const NAMED = /\[(\^?[^\[\]\n]{1,999})\]/g;

/** The definitions a run holds and the labels it names (blocks cut apart each read only their own). */
export function runLinks(text: string): RunLinks {
  const definitions = new Map<string, string>();
  const names = new Set<string>();
  let fence: string | null = null;
  let math = false;
  let open: { label: string; lines: string[] } | null = null;
  const done = () => {
    if (open && !definitions.has(open.label)) definitions.set(open.label, open.lines.join('\n'));
    open = null;
  };
  for (const [line] of textLines(text)) {
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && close[2].trim() === '') fence = null;
      continue;
    }
    if (math) {
      if (line.includes('$$')) math = false;
      continue;
    }
    // A definition goes on over the indented lines after it (a footnote's further text, a title),
    // and a link definition over a line at the margin that holds its destination or its title alone.
    // An indented line that starts a definition of its own (up to three columns in) follows a link definition as the next one.
    const linkOpen = open !== null && !open.label.startsWith('^');
    if (open && ((/^[ \t]+\S/.test(line) && !(linkOpen && DEFINED.test(line))) || (linkOpen && open.lines.length === 1 && (/\]:[ \t]*$/.test(open.lines[0]) ? DESTINATION_LINE.test(line) : TITLE_LINE.test(line))))) {
      open.lines.push(line);
      continue;
    }
    done();
    const fenceOpen = FENCE.exec(line);
    if (fenceOpen && !(fenceOpen[1][0] === '`' && fenceOpen[2].includes('`'))) {
      fence = fenceOpen[1];
      continue;
    }
    const trimmed = line.trim();
    if (trimmed.startsWith('$$') && !(trimmed.length > 4 && trimmed.endsWith('$$'))) {
      math = true;
      continue;
    }
    const defined = DEFINED.exec(line);
    if (defined) open = { label: labelKey(defined[1]), lines: [line.trimStart()] };
    // A definition does not name its own label.
    for (const m of (defined ? line.slice(defined[0].length) : line).matchAll(NAMED)) names.add(labelKey(m[1]));
  }
  done();
  return { definitions, names, open: fence !== null || math };
}

/** What a run may carry of other runs' link definitions, beyond its own length. */
export const CARRIED_SLACK = 1024;

/** What a run drawn apart needs of the others' definitions. */
export interface Carried {
  /** Definitions to put after the run: the footnotes it is the first to cite whole, other definitions as their own line. */
  text: string;
  /** Labels (without the "^") of the footnotes it cites or holds that an earlier run draws, so it draws none of them. */
  hidden: string[];
}

// A link definition's label and destination (on its line or the next), and a title that closes on the line it opens, that or the next.
// No two runs of white space touch: a definition padded with spaces before something else is refused in one pass.
const LINK_LINE = /^([ \t]*\[[^\]\n]+\]:[ \t]*(?:\n[ \t]*)?(?:<[^>\n]*>|[^\s<]\S*))((?:[ \t]+(?:\n[ \t]*)?|\n[ \t]*)(?:"[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?[ \t]*(?:\n|$)/;

/** What a definition is on its own line: a footnote's first line, a link definition without a title that goes on over more lines; null for a link definition whose destination is on a later line. */
function ownLine(definition: string): string | null {
  if (definition.startsWith('[^')) {
    const end = definition.indexOf('\n');
    return end < 0 ? definition : definition.slice(0, end);
  }
  const link = LINK_LINE.exec(definition);
  return link ? link[1] + (link[2] ?? '') : null;
}

/**
 * What a run needs of `all` the text's definitions, the runs taken in order
 * with one `drawn` set between them (and one `ownLines`, which keeps each
 * definition's line once read); null when it needs nothing or ends open.
 * A footnote is drawn once, by the first run that cites it (whole, where it
 * stands in another run); every later run that cites it gets its own line to
 * resolve the citation and hides it. A link definition is carried as its own
 * line, and only while these add up to no more than the run's own length and
 * CARRIED_SLACK, so no definition is parsed again for every run.
 */
export function carriedDefinitions(run: RunLinks, all: ReadonlyMap<string, string>, length: number, drawn: Set<string>, ownLines = new Map<string, string | null>()): Carried | null {
  if (run.open) return null;
  const carried: string[] = [];
  const hidden: string[] = [];
  let left = length + CARRIED_SLACK;
  for (const name of run.names) {
    const definition = all.get(name);
    if (definition === undefined) continue;
    const held = run.definitions.has(name);
    if (name.startsWith('^')) {
      if (drawn.has(name)) hidden.push(name.slice(1));
      else {
        drawn.add(name);
        if (!held) carried.push(definition);
        continue;
      }
    }
    if (held) continue;
    let own = ownLines.get(name);
    if (own === undefined) ownLines.set(name, (own = ownLine(definition)));
    if (!own || own.length + 2 > left) continue;
    left -= own.length + 2;
    carried.push(own);
  }
  // A footnote a run holds but does not cite is drawn by whichever run cites it first.
  for (const name of run.definitions.keys()) if (name.startsWith('^') && !run.names.has(name) && drawn.has(name)) hidden.push(name.slice(1));
  return carried.length > 0 || hidden.length > 0 ? { text: carried.join('\n\n'), hidden } : null;
}
