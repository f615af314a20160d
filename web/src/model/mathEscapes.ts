// Formulas that a JSON escape took apart. A chatbot that writes "\frac",
// "\theta", "\beta", "\rho" or "\nu" in a JSON string without doubling the
// backslash gets a valid escape: the text parses, with a form feed, tab,
// backspace, carriage return or newline where the command began. Inside
// formulas such a character before a letter is never meant, so it goes back
// to the backslash and its letter. Code spans and fenced code are left alone:
// their "$" are no formula delimiters and their tabs are real.

const CONTROL_LETTERS: Readonly<Record<string, string>> = { '\b': 'b', '\t': 't', '\f': 'f', '\r': 'r' };
const CONTROL_BEFORE_LETTER = /[\b\t\f\r](?=[A-Za-z])/g;
const HAS_CONTROL = /[\b\t\f\r\n]/;
const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})/;

function isLetter(c: string | undefined): boolean {
  return c !== undefined && /[A-Za-z]/.test(c);
}

/** The inside of one formula with its commands put back. */
function restoreFormula(inside: string, display: boolean): string {
  const out = inside.replace(CONTROL_BEFORE_LETTER, (c) => '\\' + CONTROL_LETTERS[c]);
  if (display) return out;
  // "\n" as a command only when it is the pair's single line break; a formula
  // that truly runs over lines keeps them.
  const first = out.indexOf('\n');
  if (first < 0 || out.indexOf('\n', first + 1) >= 0 || out.includes('\r') || !isLetter(out[first + 1])) return out;
  return out.slice(0, first) + '\\n' + out.slice(first + 1);
}

/** The index of the next `delimiter` from `from` that no backslash escapes, or -1. */
function closing(text: string, delimiter: string, from: number): number {
  for (let at = text.indexOf(delimiter, from); at >= 0; at = text.indexOf(delimiter, at + 1)) {
    if (text[at - 1] !== '\\') return at;
  }
  return -1;
}

/** Where the code fence opened at `lineStart` ends: after its closing line, or at the end of the text. */
function fenceEnd(text: string, lineStart: number, marker: string): number {
  let at = text.indexOf('\n', lineStart);
  while (at >= 0) {
    const next = text.indexOf('\n', at + 1);
    const line = text.slice(at + 1, next < 0 ? text.length : next);
    const close = FENCE_LINE.exec(line);
    if (close && close[1][0] === marker[0] && close[1].length >= marker.length && line.trim() === close[1]) return next < 0 ? text.length : next + 1;
    at = next;
  }
  return text.length;
}

/**
 * Puts back the backslash commands that a JSON escape turned into control
 * characters inside the `$…$` and `$$…$$` formulas of a text: U+0008, U+0009,
 * U+000C or U+000D directly before a letter becomes "\b", "\t", "\f" or "\r";
 * a newline before a letter becomes "\n" only in a `$…$` formula that holds no
 * other line break, so display formulas keep their lines. Text outside
 * formulas, and inside code, is returned as it was.
 */
export function restoreMathEscapes(text: string): string {
  if (!text.includes('$') || !HAS_CONTROL.test(text)) return text;
  let out = '';
  let copied = 0;
  let i = 0;
  while (i < text.length) {
    if (i === 0 || text[i - 1] === '\n') {
      const eol = text.indexOf('\n', i);
      const fence = FENCE_LINE.exec(text.slice(i, eol < 0 ? text.length : eol));
      if (fence) {
        i = fenceEnd(text, i, fence[1]);
        continue;
      }
    }
    const c = text[i];
    if (c === '\\') {
      i += 2;
    } else if (c === '`') {
      let run = 1;
      while (text[i + run] === '`') run++;
      const ticks = '`'.repeat(run);
      let close = text.indexOf(ticks, i + run);
      while (close >= 0 && text[close + run] === '`') close = text.indexOf(ticks, close + run + 1);
      i = close < 0 ? i + run : close + run;
    } else if (c === '$') {
      const display = text[i + 1] === '$';
      const delimiter = display ? '$$' : '$';
      const start = i + delimiter.length;
      const end = closing(text, delimiter, start);
      if (end < 0) break;
      out += text.slice(copied, start) + restoreFormula(text.slice(start, end), display);
      copied = end;
      i = end + delimiter.length;
    } else {
      i++;
    }
  }
  return copied === 0 ? text : out + text.slice(copied);
}

/** `restoreMathEscapes` applied to every text inside a parsed JSON value. */
export function restoreMathEscapesIn<T>(value: T): T {
  if (typeof value === 'string') return restoreMathEscapes(value) as T;
  if (Array.isArray(value)) return value.map((item) => restoreMathEscapesIn(item)) as T;
  if (value !== null && typeof value === 'object') {
    // fromEntries defines own keys, so a "__proto__" key stays a plain key.
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, restoreMathEscapesIn(item)])) as T;
  }
  return value;
}
