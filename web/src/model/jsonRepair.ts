// Finding and mending the JSON in a pasted chatbot reply. Chatbots wrap it in
// prose and fences, leave trailing commas and stop mid-answer; everything here
// walks the text once with a string state so braces and commas inside JSON
// strings never count. What these repairs cannot read goes, as a last resort,
// through jsonrepair: typographic quotes, comments copied from the prompt's
// schema, missing commas and LaTeX backslashes that are no JSON escapes.

import { jsonrepair } from 'jsonrepair';

const WHITESPACE = /\s/;
function isSpace(c: string | undefined): boolean {
  return c !== undefined && WHITESPACE.test(c);
}

/**
 * Calls `visit` with each character outside JSON strings, from `start` on; a
 * `true` from it ends the walk. Answers whether the text ended inside a string.
 */
function walkOutsideStrings(text: string, start: number, visit: (c: string, i: number) => boolean | void): boolean {
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (visit(c, i) === true) return false;
  }
  return inString;
}

/**
 * The object that starts at the "{" at `start`: up to the brace that brings
 * the depth back to zero. A text that ends first is cut after the last "}"
 * met, or runs to the end when none was met.
 */
export function balancedObject(text: string, start: number): string {
  let depth = 0;
  let lastClose = -1;
  let end = -1;
  walkOutsideStrings(text, start, (c, i) => {
    if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      lastClose = i;
      if (depth === 0) {
        end = i + 1;
        return true;
      }
    }
  });
  if (end >= 0) return text.slice(start, end);
  return lastClose >= 0 ? text.slice(start, lastClose + 1) : text.slice(start);
}

const FENCE = '```json';

/** A text that may hold the reply's JSON, and where it starts in the reply. */
export interface JsonCandidate {
  start: number;
  text: string;
}

/**
 * The texts that may hold the reply's JSON, in reply order: the object after
 * every ```json fence (any case), else the object at the first "{".
 */
export function jsonCandidates(text: string): JsonCandidate[] {
  const found: JsonCandidate[] = [];
  let from = 0;
  for (;;) {
    const at = text.indexOf('```', from);
    if (at < 0) break;
    from = at + 3;
    if (text.slice(at, at + FENCE.length).toLowerCase() !== FENCE) continue;
    from = at + FENCE.length;
    const brace = text.indexOf('{', from);
    if (brace >= 0) found.push({ start: brace, text: balancedObject(text, brace) });
  }
  if (found.length > 0) return found;
  const first = text.indexOf('{');
  return first >= 0 ? [{ start: first, text: balancedObject(text, first) }] : [];
}

/**
 * Drops every "," that only white space separates from a "}" or "]". Commas
 * inside strings stay: a code sample in a page body may well hold ",}".
 */
export function removeTrailingCommas(text: string): string {
  let out = '';
  let copied = 0;
  walkOutsideStrings(text, 0, (c, i) => {
    if (c !== ',') return;
    let j = i + 1;
    while (isSpace(text[j])) j++;
    if (text[j] === '}' || text[j] === ']') {
      out += text.slice(copied, i);
      copied = i + 1;
    }
  });
  return copied === 0 ? text : out + text.slice(copied);
}

/**
 * Closes what a cut-off reply left open: the open string, then every open
 * object and array, innermost first; a dangling "," or ":" goes first.
 */
export function autoClose(text: string): string {
  const open: string[] = [];
  const endsInString = walkOutsideStrings(text, 0, (c) => {
    if (c === '{') open.push('}');
    else if (c === '[') open.push(']');
    else if (c === '}' || c === ']') open.pop();
  });
  let s = endsInString ? text + '"' : text;
  let end = s.length;
  while (end > 0 && isSpace(s[end - 1])) end--;
  if (end > 0 && (s[end - 1] === ',' || s[end - 1] === ':')) s = s.slice(0, end - 1);
  for (let k = open.length - 1; k >= 0; k--) s += open[k];
  return s;
}

function tryParse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

const VALID_ESCAPE = /["\\/bfnrt]|u[0-9A-Fa-f]{4}/y;

/**
 * Doubles every backslash that starts no JSON escape ("\Delta", "\sum",
 * "\underline"), so a formula written without escaping keeps its commands;
 * jsonrepair alone would drop the backslash. Valid escapes stay as they are.
 */
export function escapeStrayBackslashes(text: string): string {
  if (!text.includes('\\')) return text;
  let out = '';
  let copied = 0;
  for (let i = text.indexOf('\\'); i >= 0; i = text.indexOf('\\', i)) {
    VALID_ESCAPE.lastIndex = i + 1;
    const escape = VALID_ESCAPE.exec(text);
    if (escape) {
      i += 1 + escape[0].length;
      continue;
    }
    out += text.slice(copied, i) + '\\';
    copied = i;
    i++;
  }
  return out === '' ? text : out + text.slice(copied);
}

const OPEN_QUOTES = new Set(['"', '\u201c', '\u201d', '\u201e']);
const LITERALS = new Set(['true', 'false', 'null', 'True', 'False', 'None']);

/**
 * Whether a key's value is a bare word (`"summary": oops`) outside strings and
 * comments. jsonrepair would turn it into text, but nothing says what was
 * meant there, so such a page is reported as unreadable instead of guessed.
 * Typographic quotes count as string delimiters, as jsonrepair reads them.
 */
export function hasBareValue(text: string): boolean {
  let last = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (OPEN_QUOTES.has(c)) {
      const ascii = c === '"';
      for (i++; i < text.length; i++) {
        if (text[i] === '\\') i++;
        else if (ascii ? text[i] === '"' : OPEN_QUOTES.has(text[i])) break;
      }
      last = '"';
    } else if (c === '/' && text[i + 1] === '/') {
      const eol = text.indexOf('\n', i);
      i = eol < 0 ? text.length : eol;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 1;
    } else if (/[A-Za-z_]/.test(c)) {
      let end = i;
      while (end < text.length && /\w/.test(text[end])) end++;
      if (last === ':' && !LITERALS.has(text.slice(i, end))) return true;
      last = 'w';
      i = end - 1;
    } else if (!isSpace(c)) {
      last = c;
    }
  }
  return false;
}

/**
 * The last resort for a text the strict repairs could not read: stray
 * backslashes doubled, then jsonrepair. Declines a text with a bare value.
 */
function parseLoose(text: string): { ok: true; value: unknown } | { ok: false } {
  if (hasBareValue(text)) return { ok: false };
  try {
    return tryParse(jsonrepair(escapeStrayBackslashes(text)));
  } catch {
    return { ok: false };
  }
}

/**
 * Parses a candidate text as it is, then without trailing commas, then
 * auto-closed, then loosely (jsonrepair); the first that parses wins.
 * Undefined when none does.
 */
export function parseRepaired(text: string): unknown {
  const plain = tryParse(text);
  if (plain.ok) return plain.value;
  const noCommas = removeTrailingCommas(text);
  if (noCommas !== text) {
    const mended = tryParse(noCommas);
    if (mended.ok) return mended.value;
  }
  const closed = tryParse(autoClose(noCommas));
  if (closed.ok) return closed.value;
  const loose = parseLoose(text);
  return loose.ok ? loose.value : undefined;
}

/** Where the value of the first `"key": <opener>` begins (at the opener), or -1. */
function keyValueStart(text: string, key: string, opener: string): number {
  const quoted = `"${key}"`;
  let from = 0;
  for (;;) {
    const at = text.indexOf(quoted, from);
    if (at < 0) return -1;
    let p = at + quoted.length;
    while (isSpace(text[p])) p++;
    if (text[p] === ':') {
      p++;
      while (isSpace(text[p])) p++;
      if (text[p] === opener) return p;
    }
    from = at + 1;
  }
}

/**
 * The "conversation" object of a text read on its own, for a document that
 * does not parse as a whole; undefined when there is none or it is unreadable.
 */
export function conversationBlock(text: string): unknown {
  const at = keyValueStart(text, 'conversation', '{');
  return at < 0 ? undefined : parseRepaired(balancedObject(text, at));
}

/** What the salvage of a "nodes" array found. */
export interface NodesSalvage {
  /** The elements that parsed, in order. */
  nodes: unknown[];
  /** How many elements closed, parsed or not. */
  closed: number;
  /** The closed elements that did not parse even loosely, in order. */
  unreadable: string[];
  /** The element the text ended in, when the reply was cut inside one. */
  cut: string | null;
}

/**
 * The whole page objects of the first "nodes" array that begins in `text`
 * between `start` and `end`. The walk goes on past `end` to the next fence
 * line, so that for a reply cut off in the middle of a page the pages before
 * the cut survive and the cut one is known. An element is parsed as it is,
 * then without trailing commas, then loosely unless `loose` is false; one
 * that still fails is skipped and listed as unreadable.
 */
export function salvageNodes(text: string, start = 0, end = text.length, loose = true): NodesSalvage {
  const found: NodesSalvage = { nodes: [], closed: 0, unreadable: [], cut: null };
  const bracket = keyValueStart(text.slice(start, end), 'nodes', '[');
  if (bracket < 0) return found;
  const fence = text.indexOf('\n```', end);
  const region = fence < 0 ? text : text.slice(0, fence);
  let depth = 0;
  let elementStart = -1;
  walkOutsideStrings(region, start + bracket + 1, (c, i) => {
    if (c === '{') {
      if (depth === 0) elementStart = i;
      depth++;
    } else if (c === '}') {
      if (depth === 0) return;
      depth--;
      if (depth === 0) {
        found.closed++;
        const element = region.slice(elementStart, i + 1);
        let parsed = tryParse(element);
        if (!parsed.ok) parsed = tryParse(removeTrailingCommas(element));
        if (!parsed.ok && loose) parsed = parseLoose(element);
        if (parsed.ok) found.nodes.push(parsed.value);
        else found.unreadable.push(element);
      }
    } else if (c === ']' && depth === 0) {
      depth = -1;
      return true;
    }
  });
  if (depth > 0) found.cut = region.slice(elementStart);
  return found;
}

const TITLE = /["\u201c\u201d]title["\u201c\u201d]\s*:\s*["\u201c\u201d]((?:[^"\u201c\u201d\\]|\\.)*)["\u201c\u201d]/;

/** The "title" that can be read from a page object's text, or null. */
export function readableTitle(element: string): string | null {
  const m = TITLE.exec(element);
  if (!m) return null;
  let title = m[1];
  try {
    title = JSON.parse(`"${m[1]}"`) as string;
  } catch {
    // An escape JSON does not know: the text as written is still the best name.
  }
  return title.trim() || null;
}
