// Removal of the citation marks that chat interfaces leave in copied answers.
//
// This runs on every keystroke over pastes of up to 256 KiB, so it is written
// as hand-rolled scanners instead of regular expressions: a pattern such as
// /[ \t]*\[oaicite:[^\]]*\]/g goes quadratic on a long run of spaces or on many
// "[oaicite:" openings with no closing bracket. Every pass below is linear.

export interface StripOptions {
  /** Keep runs of spaces and spaces before punctuation (page bodies). */
  preserveWhitespace?: boolean;
}

/** The words a bracketed reference mark may start with, in the order tried (a word before its prefixes). */
const REFERENCE_WORDS = [
  'references', 'reference', 'refs', 'ref',
  'citations', 'citation', 'cites', 'cite',
  'sources', 'source',
  'quellen', 'quelle',
  'referenzen', 'referenz',
  '参考文献', '参考', '引用', '来源', '出处',
];

/**
 * Finds the next occurrence of a text at or after a position. Scanners ask
 * with positions that only move forward, so the cached answer is reused until
 * the scan passes it and each character is looked at a bounded number of times.
 */
class NextText {
  private queried = -1;
  private found = -1;
  constructor(private readonly text: string, private readonly needle: string) {}

  at(pos: number): number {
    if (this.queried >= 0 && pos >= this.queried && (this.found < 0 || this.found >= pos)) {
      return this.found;
    }
    this.queried = pos;
    this.found = this.text.indexOf(this.needle, pos);
    return this.found;
  }
}

/** The nearest of several finders' answers, or -1. */
function nearest(finders: readonly NextText[], pos: number): number {
  let best = -1;
  for (const f of finders) {
    const at = f.at(pos);
    if (at >= 0 && (best < 0 || at < best)) best = at;
  }
  return best;
}

/**
 * Removes every non-overlapping match, scanning left to right, together with
 * the spaces and tabs directly before it. A match can only begin where one of
 * the `starts` occurs; `matchEnd` answers the end of a match beginning at `i`, or -1.
 */
function removeMarks(text: string, starts: readonly string[], matchEnd: (i: number) => number): string {
  const finders = starts.map((s) => new NextText(text, s));
  let out = '';
  let copied = 0;
  for (let i = nearest(finders, 0); i >= 0; i = nearest(finders, i + 1)) {
    const end = matchEnd(i);
    if (end < 0) continue;
    let cut = i;
    while (cut > copied && (text[cut - 1] === ' ' || text[cut - 1] === '\t')) cut--;
    out += text.slice(copied, cut);
    copied = end;
    i = end - 1;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

const CONTENT_REFERENCE = ':contentReference[';

function stripContentReferences(text: string): string {
  if (!text.includes(CONTENT_REFERENCE)) return text;
  const closeBracket = new NextText(text, ']');
  const closeBrace = new NextText(text, '}');
  return removeMarks(text, [CONTENT_REFERENCE], (i) => {
    const close = closeBracket.at(i + CONTENT_REFERENCE.length);
    if (close < 0 || text[close + 1] !== '{') return -1;
    const end = closeBrace.at(close + 2);
    return end < 0 ? -1 : end + 1;
  });
}

const OAICITE = '[oaicite:';

function stripOaicite(text: string): string {
  if (!text.includes(OAICITE)) return text;
  const closeBracket = new NextText(text, ']');
  return removeMarks(text, [OAICITE], (i) => {
    const close = closeBracket.at(i + OAICITE.length);
    return close < 0 ? -1 : close + 1;
  });
}

function stripDaggerMarks(text: string): string {
  if (!text.includes('【')) return text;
  const close = new NextText(text, '】');
  const dagger = new NextText(text, '†');
  return removeMarks(text, ['【'], (i) => {
    const end = close.at(i + 1);
    if (end < 0) return -1;
    const d = dagger.at(i + 1);
    return d >= 0 && d < end ? end + 1 : -1;
  });
}

function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= '0' && c <= '9';
}

const WHITESPACE = /\s/;
function isSpace(c: string | undefined): boolean {
  if (c === undefined) return false;
  if (c === ' ' || c === '\n' || c === '\t' || c === '\r') return true;
  return c.charCodeAt(0) > 127 && WHITESPACE.test(c);
}

function isListSeparator(c: string | undefined): boolean {
  return c === ',' || c === '-' || c === '–';
}

function lowerAscii(code: number): number {
  return code >= 65 && code <= 90 ? code + 32 : code;
}

/** Case-insensitive for ASCII letters only; other characters compare exactly. */
function wordAt(text: string, pos: number, word: string): boolean {
  if (pos + word.length > text.length) return false;
  for (let k = 0; k < word.length; k++) {
    if (lowerAscii(text.charCodeAt(pos + k)) !== word.charCodeAt(k)) return false;
  }
  return true;
}

/** The reference words by their first character, in the order they are tried. */
const WORDS_BY_FIRST = new Map<number, string[]>();
for (const word of REFERENCE_WORDS) {
  const first = word.charCodeAt(0);
  WORDS_BY_FIRST.set(first, [...(WORDS_BY_FIRST.get(first) ?? []), word]);
}

/** After the word: separators, then "needed" or a number list, then the closing bracket. */
function referenceTailEnd(text: string, pos: number): number {
  let p = pos;
  while (p < text.length && (isSpace(text[p]) || text[p] === '.' || text[p] === ':' || text[p] === '：')) p++;
  if (wordAt(text, p, 'needed')) {
    p += 6;
  } else {
    if (!isDigit(text[p])) return -1;
    while (isDigit(text[p])) p++;
    for (;;) {
      let q = p;
      while (isSpace(text[q])) q++;
      if (!isListSeparator(text[q])) break;
      q++;
      while (isSpace(text[q])) q++;
      if (!isDigit(text[q])) break;
      while (isDigit(text[q])) q++;
      p = q;
    }
  }
  return text[p] === ']' || text[p] === '】' ? p + 1 : -1;
}

function stripReferenceMarks(text: string): string {
  return removeMarks(text, ['[', '【'], (i) => {
    for (const word of WORDS_BY_FIRST.get(lowerAscii(text.charCodeAt(i + 1))) ?? []) {
      if (!wordAt(text, i + 1, word)) continue;
      const end = referenceTailEnd(text, i + 1 + word.length);
      if (end >= 0) return end;
    }
    return -1;
  });
}

// "[ \t]+(?=[.,;:)])" would rescan a long run of spaces from each of its
// positions. After the runs are folded no two spaces or tabs are adjacent, so
// the second pattern needs to look at one character only; both stay linear.
const SPACE_RUN = /[ \t]{2,}/g;
const SPACE_BEFORE_PUNCTUATION = /[ \t](?=[.,;:)])/g;

/** Runs of spaces and tabs become one space; none stay before . , ; : ) */
function tidySpaces(text: string): string {
  return text.replace(SPACE_RUN, ' ').replace(SPACE_BEFORE_PUNCTUATION, '');
}

/**
 * Removes chat-interface citation marks (content references, "[oaicite:…]",
 * 【…†…】 and bracketed "[ref 1]"-style marks) with the spaces before them,
 * tidies spaces unless asked to keep them, and trims the result.
 */
export function stripCitationArtifacts(text: string, options: StripOptions = {}): string {
  let s = stripContentReferences(text);
  s = stripOaicite(s);
  s = stripDaggerMarks(s);
  s = stripReferenceMarks(s);
  if (!options.preserveWhitespace) s = tidySpaces(s);
  return s.trim();
}
