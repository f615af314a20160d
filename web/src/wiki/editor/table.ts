// GitHub tables as a small model, and the row and column operations of the
// table widget as text rewrites of the table's source.

export type Align = 'left' | 'center' | 'right' | null;

export interface TableModel {
  indent: string;
  align: Align[];
  /** Header row first, then the body rows; trimmed cells padded to the column count. */
  rows: string[][];
  /** Cell count of each row as written, before padding. */
  written: number[];
}

export type TableOp =
  | { kind: 'insertRow'; at: number }
  | { kind: 'deleteRow'; row: number }
  | { kind: 'moveRow'; row: number; by: number }
  | { kind: 'insertCol'; at: number }
  | { kind: 'deleteCol'; col: number }
  | { kind: 'moveCol'; col: number; by: number }
  | { kind: 'align'; col: number; align: Align }
  | { kind: 'padRow'; row: number };

interface RawCell {
  text: string;
  /** Offsets in the line of the cell's text without its pipes and the spaces inside them. */
  from: number;
  to: number;
}

/** Splits a table line at pipes not escaped by a backslash. */
function splitRow(line: string): RawCell[] {
  const cells: RawCell[] = [];
  let start = 0;
  const bounds: number[] = [];
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '\\') {
      i++;
      continue;
    }
    if (line[i] === '|') bounds.push(i);
  }
  const lead = /^[ \t]*/.exec(line)![0].length;
  const trimmedEnd = line.replace(/[ \t]+$/, '').length;
  let pieces: [number, number][] = [];
  start = lead;
  for (const b of bounds) {
    pieces.push([start, b]);
    start = b + 1;
  }
  pieces.push([start, trimmedEnd]);
  // A leading pipe drops the first empty cell; a trailing pipe adds none.
  if (bounds.length && bounds[0] === lead) pieces = pieces.slice(1);
  if (bounds.length && bounds[bounds.length - 1] === trimmedEnd - 1) pieces = pieces.slice(0, -1);
  for (const [a, b] of pieces) {
    let s = a;
    let e = b;
    while (s < e && (line[s] === ' ' || line[s] === '\t')) s++;
    while (e > s && (line[e - 1] === ' ' || line[e - 1] === '\t')) e--;
    // An empty cell is written after the pipe's space, so it reads "| x |".
    if (s === e) s = e = a < b && (line[a] === ' ' || line[a] === '\t') ? a + 1 : a;
    cells.push({ text: line.slice(s, e), from: s, to: e });
  }
  return cells;
}

function alignOf(cell: string): Align {
  const left = cell.startsWith(':');
  const right = cell.endsWith(':') && cell.length > 1;
  if (left && right) return 'center';
  if (right) return 'right';
  if (left) return 'left';
  return null;
}

function splitSource(source: string): { lines: string[]; tail: string } {
  const tail = /\n*$/.exec(source)![0];
  return { lines: source.slice(0, source.length - tail.length).split('\n'), tail };
}

/** The model of a table source, or null when it has no delimiter row. */
export function parseTable(source: string): TableModel | null {
  const { lines } = splitSource(source);
  if (lines.length < 2) return null;
  const delim = splitRow(lines[1]).map((c) => c.text);
  if (delim.length === 0 || !delim.every((c) => /^:?-+:?$/.test(c))) return null;
  const count = delim.length;
  const rows: string[][] = [];
  const written: number[] = [];
  lines.forEach((line, i) => {
    if (i === 1) return;
    const cells = splitRow(line).map((c) => c.text);
    written.push(cells.length);
    while (cells.length < count) cells.push('');
    rows.push(cells);
  });
  return { indent: /^[ \t]*/.exec(lines[0])![0], align: delim.map(alignOf), rows, written };
}

export function columnCount(model: TableModel): number {
  return model.align.length;
}

/** The source line index of a row: 0 for the header, row + 1 for body rows. */
export function sourceLineOf(row: number): number {
  return row === 0 ? 0 : row + 1;
}

function delimCell(a: Align): string {
  return a === 'center' ? ':---:' : a === 'right' ? '---:' : a === 'left' ? ':---' : '---';
}

function rowLine(indent: string, cells: readonly string[]): string {
  return indent + '| ' + cells.join(' | ') + ' |';
}

function delimLine(model: TableModel): string {
  return rowLine(model.indent, model.align.map(delimCell));
}

/** The whole table in its normal form. */
export function formatTable(model: TableModel): string {
  const [header, ...body] = model.rows;
  return [rowLine(model.indent, header), delimLine(model), ...body.map((r) => rowLine(model.indent, r))].join('\n');
}

function swap<T>(list: T[], i: number, j: number): void {
  const t = list[i];
  list[i] = list[j];
  list[j] = t;
}

/** The table source after an operation, or null when the operation does not apply. */
export function tableOp(source: string, op: TableOp): string | null {
  const model = parseTable(source);
  if (!model) return null;
  const { lines, tail } = splitSource(source);
  const rowCount = model.rows.length;
  const cols = columnCount(model);
  const emptyRow = () => rowLine(model.indent, Array.from({ length: cols }, () => ''));
  const withLines = (next: string[]) => next.join('\n') + tail;
  const rewrite = () => formatTable(model) + tail;
  switch (op.kind) {
    case 'insertRow': {
      if (!(op.at >= 1 && op.at <= rowCount)) return null;
      const next = [...lines];
      next.splice(op.at + 1, 0, emptyRow());
      return withLines(next);
    }
    case 'deleteRow': {
      if (!(op.row >= 1 && op.row < rowCount)) return null;
      const next = [...lines];
      next.splice(op.row + 1, 1);
      return withLines(next);
    }
    case 'moveRow': {
      const to = op.row + op.by;
      if (!(op.row >= 1 && op.row < rowCount && to >= 1 && to <= rowCount - 1) || op.by === 0) return null;
      const next = [...lines];
      swap(next, op.row + 1, to + 1);
      return withLines(next);
    }
    case 'insertCol': {
      if (!(op.at >= 0 && op.at <= cols)) return null;
      model.align.splice(op.at, 0, null);
      for (const r of model.rows) r.splice(op.at, 0, '');
      return rewrite();
    }
    case 'deleteCol': {
      if (!(cols >= 2 && op.col >= 0 && op.col < cols)) return null;
      model.align.splice(op.col, 1);
      for (const r of model.rows) r.splice(op.col, 1);
      return rewrite();
    }
    case 'moveCol': {
      const to = op.col + op.by;
      if (!(op.col >= 0 && op.col < cols && to >= 0 && to < cols) || op.by === 0) return null;
      swap(model.align, op.col, to);
      for (const r of model.rows) swap(r, op.col, to);
      return rewrite();
    }
    case 'align': {
      if (!(op.col >= 0 && op.col < cols)) return null;
      model.align[op.col] = op.align;
      const next = [...lines];
      next[1] = delimLine(model);
      return withLines(next);
    }
    case 'padRow': {
      if (!(op.row >= 0 && op.row < rowCount) || model.written[op.row] >= cols) return null;
      const next = [...lines];
      next[sourceLineOf(op.row)] = rowLine(model.indent, model.rows[op.row]);
      return withLines(next);
    }
  }
}

/**
 * Source range [from, to) of a cell's text within the table source, without its
 * pipes and the spaces inside them; null for a cell the row does not write.
 */
export function cellRange(source: string, row: number, col: number): [number, number] | null {
  const { lines } = splitSource(source);
  const line = sourceLineOf(row);
  if (row < 0 || col < 0 || line >= lines.length) return null;
  const cells = splitRow(lines[line]);
  if (col >= cells.length) return null;
  let offset = 0;
  for (let i = 0; i < line; i++) offset += lines[i].length + 1;
  return [offset + cells[col].from, offset + cells[col].to];
}

/** A cell's text as typed into the cell field: line breaks become spaces and bare pipes are escaped. */
export function cleanCellText(text: string): string {
  let out = '';
  const flat = text.replace(/\r?\n/g, ' ');
  for (let i = 0; i < flat.length; i++) {
    if (flat[i] === '|' && flat[i - 1] !== '\\') out += '\\';
    out += flat[i];
  }
  return out;
}
