// List editing as pure text computations: indenting and outdenting list items
// with their children, ending a list on an empty item, and renumbering.

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

const ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+|$)/;
const NUMBERED = /^([ \t]*)(\d{1,9})([.)])(?:[ \t]+|$)/;
const EMPTY_ITEM = /^[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]+\[[ xX]\])?[ \t]*$/;

interface Line {
  from: number;
  text: string;
}

function linesOf(text: string): Line[] {
  const out: Line[] = [];
  let from = 0;
  for (const t of text.split('\n')) {
    out.push({ from, text: t });
    from += t.length + 1;
  }
  return out;
}

function lineIndexAt(lines: readonly Line[], pos: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines[mid].from <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Columns of leading white space; a tab counts 4. */
export function indentColumns(ws: string): number {
  let n = 0;
  for (const ch of ws) n += ch === '\t' ? 4 : 1;
  return n;
}

function leading(line: string): string {
  return /^[ \t]*/.exec(line)![0];
}

function isBlank(line: string): boolean {
  return line.trim() === '';
}

/** Whether a line holds only a list marker (and maybe a task box). */
export function isEmptyListItem(line: string): boolean {
  return EMPTY_ITEM.test(line);
}

/** The edit that ends a list on an empty item line: the line is emptied and a new line opened below. */
export function endListChange(text: string, pos: number): { change: TextChange; caret: number } | null {
  const lines = linesOf(text);
  const i = lineIndexAt(lines, pos);
  if (i === 0 || !isEmptyListItem(lines[i].text)) return null;
  const from = lines[i].from;
  return { change: { from, to: from + lines[i].text.length, insert: '\n' }, caret: from + 1 };
}

/**
 * Tab or Shift+Tab on list items. Null when the selection's first line is not a
 * list item (the normal indent commands then run); an empty list when nothing
 * changes.
 */
export function listTabChanges(text: string, from: number, to: number, outdent: boolean): TextChange[] | null {
  const lines = linesOf(text);
  const first = lineIndexAt(lines, from);
  let last = lineIndexAt(lines, to > from && text[to - 1] === '\n' ? to - 1 : to);
  const item = ITEM.exec(lines[first].text);
  if (!item) return null;
  const firstIndent = indentColumns(item[1]);

  // Children: following lines indented deeper than the first line.
  for (let k = last + 1; k < lines.length; k++) {
    if (isBlank(lines[k].text)) continue;
    if (indentColumns(leading(lines[k].text)) <= firstIndent) break;
    last = k;
  }

  let target: number | null = null;
  for (let k = first - 1; k >= 0; k--) {
    const t = lines[k].text;
    if (isBlank(t)) continue;
    const m = ITEM.exec(t);
    const ind = indentColumns(leading(t));
    if (!m) {
      if (ind === 0) break;
      continue;
    }
    if (outdent) {
      if (ind < firstIndent) {
        target = ind;
        break;
      }
      continue;
    }
    if (ind === firstIndent) {
      target = ind + m[2].length + indentColumns(m[3]);
      break;
    }
    if (ind < firstIndent) return [];
  }
  if (outdent && target === null && firstIndent > 0) target = 0;
  if (target === null || target === firstIndent) return [];
  const diff = target - firstIndent;

  const changes: TextChange[] = [];
  for (let k = first; k <= last; k++) {
    const t = lines[k].text;
    if (isBlank(t)) continue;
    const ws = leading(t);
    const cols = Math.max(0, indentColumns(ws) + diff);
    let insert = ' '.repeat(cols);
    let to = lines[k].from + ws.length;
    if (k === first && !outdent) {
      let above = first - 1;
      while (above >= 0 && isBlank(lines[above].text)) above--;
      const firstChild = above < 0 || indentColumns(leading(lines[above].text)) < target;
      const num = NUMBERED.exec(t);
      if (firstChild && num && Number(num[2]) !== 1) {
        insert += '1';
        to += num[2].length;
      }
    }
    if (insert !== t.slice(0, to - lines[k].from)) changes.push({ from: lines[k].from, to, insert });
  }
  return changes;
}

/**
 * Renumbers every numbered list touching the lines between from and to: the
 * first item keeps its number and the following items count up from it.
 * skipLine tells lines that must not count (code).
 */
export function renumberChanges(
  text: string,
  from: number,
  to: number,
  skipLine: (lineFrom: number) => boolean = () => false,
): TextChange[] {
  const lines = linesOf(text);
  const a = Math.max(0, lineIndexAt(lines, from) - 1);
  const b = Math.min(lines.length - 1, lineIndexAt(lines, to) + 1);
  const numbered = (k: number) => (skipLine(lines[k].from) ? null : NUMBERED.exec(lines[k].text));
  const seen = new Set<number>();
  const changes: TextChange[] = [];
  for (let i = a; i <= b; i++) {
    const m = numbered(i);
    if (!m) continue;
    const indent = indentColumns(m[1]);
    const delim = m[3];
    const sibling = (k: number): 'item' | 'skip' | 'stop' => {
      const t = lines[k].text;
      if (isBlank(t)) return 'skip';
      const n = numbered(k);
      const ind = indentColumns(leading(t));
      if (ind > indent) return 'skip';
      if (n && ind === indent && n[3] === delim) return 'item';
      return 'stop';
    };
    let start = i;
    for (let k = i - 1; k >= 0; k--) {
      const s = sibling(k);
      if (s === 'stop') break;
      if (s === 'item') start = k;
    }
    if (seen.has(start)) continue;
    seen.add(start);
    let expect = Number(numbered(start)![2]);
    for (let k = start + 1; k < lines.length; k++) {
      const s = sibling(k);
      if (s === 'stop') break;
      if (s !== 'item') continue;
      expect++;
      const n = numbered(k)!;
      if (Number(n[2]) !== expect || n[2] !== String(expect)) {
        const at = lines[k].from + n[1].length;
        changes.push({ from: at, to: at + n[2].length, insert: String(expect) });
      }
    }
  }
  return changes.sort((x, y) => x.from - y.from);
}
