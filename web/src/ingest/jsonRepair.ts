// Finding and mending the JSON in a pasted chatbot reply. Chatbots wrap it in
// prose and fences, leave trailing commas and stop mid-answer; everything here
// walks the text once with a string state so braces and commas inside JSON
// strings never count.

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

/**
 * The texts that may hold the reply's JSON, in reply order: the object after
 * every ```json fence (any case), else the object at the first "{".
 */
export function jsonCandidateTexts(text: string): string[] {
  const found: string[] = [];
  let from = 0;
  for (;;) {
    const at = text.indexOf('```', from);
    if (at < 0) break;
    from = at + 3;
    if (text.slice(at, at + FENCE.length).toLowerCase() !== FENCE) continue;
    from = at + FENCE.length;
    const brace = text.indexOf('{', from);
    if (brace >= 0) found.push(balancedObject(text, brace));
  }
  if (found.length > 0) return found;
  const first = text.indexOf('{');
  return first >= 0 ? [balancedObject(text, first)] : [];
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

/**
 * Parses a candidate text as it is, then without trailing commas, then
 * auto-closed; the first that parses wins. Undefined when none does.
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
  return closed.ok ? closed.value : undefined;
}

/** Where the elements of the first `"nodes": [` begin, or -1. */
function nodesArrayStart(text: string): number {
  let from = 0;
  for (;;) {
    const at = text.indexOf('"nodes"', from);
    if (at < 0) return -1;
    let p = at + 7;
    while (isSpace(text[p])) p++;
    if (text[p] === ':') {
      p++;
      while (isSpace(text[p])) p++;
      if (text[p] === '[') return p + 1;
    }
    from = at + 1;
  }
}

/**
 * The whole page objects of the first "nodes" array, for a reply cut off in
 * the middle of a page: the pages before the cut survive, an element that
 * does not parse even without trailing commas is skipped.
 */
export function salvageNodes(text: string): unknown[] {
  const start = nodesArrayStart(text);
  if (start < 0) return [];
  const nodes: unknown[] = [];
  let depth = 0;
  let elementStart = -1;
  walkOutsideStrings(text, start, (c, i) => {
    if (c === '{') {
      if (depth === 0) elementStart = i;
      depth++;
    } else if (c === '}') {
      if (depth === 0) return;
      depth--;
      if (depth === 0) {
        const element = text.slice(elementStart, i + 1);
        let parsed = tryParse(element);
        if (!parsed.ok) parsed = tryParse(removeTrailingCommas(element));
        if (parsed.ok) nodes.push(parsed.value);
      }
    } else if (c === ']' && depth === 0) {
      return true;
    }
  });
  return nodes;
}
