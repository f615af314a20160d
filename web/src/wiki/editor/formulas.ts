// Where the live editor typesets formulas: inline `$…$` and `$$…$$` on one line,
// and the display blocks (`$$…$$` alone on a line, or `$$` lines around a formula).

export interface InlineFormula {
  /** Offsets in the line, delimiters included. */
  from: number;
  to: number;
  tex: string;
  /** Written with `$$`. */
  double: boolean;
}

function isSpace(ch: string | undefined): boolean {
  return ch !== undefined && /\s/.test(ch);
}

/** The inline formulas of one line. */
export function findInlineFormulas(line: string): InlineFormula[] {
  const out: InlineFormula[] = [];
  let i = 0;
  while (i < line.length) {
    if (line[i] !== '$' || line[i - 1] === '\\' || line[i - 1] === '$') {
      i++;
      continue;
    }
    const double = line[i + 1] === '$';
    const delim = double ? '$$' : '$';
    const start = i + delim.length;
    const first = line[start];
    if (first === undefined || isSpace(first) || first === '$') {
      i = start;
      continue;
    }
    let close = -1;
    for (let j = start + 1; j <= line.length - delim.length; j++) {
      if (line[j] === '$' && line[j - 1] === '\\') continue;
      // The closing run is exactly as long as the opening one, as the renderer reads it.
      if (line.startsWith(delim, j) && line[j + delim.length] !== '$' && line[j - 1] !== '$' && !isSpace(line[j - 1])) {
        close = j;
        break;
      }
    }
    if (close < 0) {
      i = start;
      continue;
    }
    const to = close + delim.length;
    const whole = double && line.slice(i, to) === line.trim();
    if (!whole) out.push({ from: i, to, tex: line.slice(start, close), double });
    i = to;
  }
  return out;
}

/** A line that is a whole display formula `$$…$$`; its TeX, else null. */
export function displayFormulaLine(line: string): string | null {
  const t = line.trim();
  const m = /^\$\$([^]*\S[^]*)\$\$$/.exec(t);
  return m && !m[1].includes('$$') ? m[1] : null;
}

export function isDisplayFence(line: string): boolean {
  return line.trim() === '$$';
}
