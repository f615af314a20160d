import type { Element, ElementContent } from 'hast';
import { describe, expect, it } from 'vitest';
import { markdownToHast } from '../markdown/pipeline';
import { hastText } from '../markdown/tree';
import { cellRange, cleanCellText, parseTable, tableOp, type TableOp } from './table';

const isElement = (n: ElementContent | undefined, tag?: string): n is Element =>
  n?.type === 'element' && (tag === undefined || n.tagName === tag);

function elements(node: Element, tags: string[]): Element[] {
  const out: Element[] = [];
  for (const child of node.children) {
    if (!isElement(child)) continue;
    if (tags.includes(child.tagName)) out.push(child);
    else out.push(...elements(child, tags));
  }
  return out;
}

/** The cells and alignments of the one table in a text, as the wiki's dialect renders them. */
function parsedCells(markdown: string): { align: (string | null)[]; rows: string[][] } {
  const root = markdownToHast(markdown);
  const tables = root.children.filter((n): n is Element => n.type === 'element' && n.tagName === 'table');
  expect(tables).toHaveLength(1);
  const rows = elements(tables[0], ['tr']);
  const header = elements(rows[0], ['th']);
  return {
    align: header.map((c) => (typeof c.properties.align === 'string' ? c.properties.align : null)),
    rows: rows.map((r) => elements(r, ['th', 'td']).map((c) => hastText(c))),
  };
}

const SOURCE = ['| A | B | C |', '|:---|:---:|---|', '| a1 | b1 | c1 |', '| a2 | b2 | c2 |', '| a3 |'].join('\n') + '\n';

describe('parseTable', () => {
  it('reads alignments, pads short rows and keeps escaped pipes', () => {
    const m = parseTable('  | x \\| y | z |\n  |---:|---|\n  | 1 |\n')!;
    expect(m.indent).toBe('  ');
    expect(m.align).toEqual(['right', null]);
    expect(m.rows).toEqual([
      ['x \\| y', 'z'],
      ['1', ''],
    ]);
    expect(m.written).toEqual([2, 1]);
  });

  it('reads rows without outer pipes', () => {
    expect(parseTable('a | b\n--|--\n1 | 2')!.rows).toEqual([
      ['a', 'b'],
      ['1', '2'],
    ]);
  });

  it('refuses text without a delimiter row', () => {
    expect(parseTable('| a |\n| b |')).toBeNull();
    expect(parseTable('| a |')).toBeNull();
  });
});

describe('tableOp', () => {
  const base = [
    ['A', 'B', 'C'],
    ['a1', 'b1', 'c1'],
    ['a2', 'b2', 'c2'],
    ['a3', '', ''],
  ];
  const baseAlign = ['left', 'center', null];
  // The rendered table pads the short row, so every case reads it as three cells.

  it.each<[string, TableOp, (string | null)[], string[][]]>([
    ['insertRow before the first body row', { kind: 'insertRow', at: 1 }, baseAlign, [base[0], ['', '', ''], base[1], base[2], base[3]]],
    ['insertRow at the end', { kind: 'insertRow', at: 4 }, baseAlign, [...base, ['', '', '']]],
    ['deleteRow', { kind: 'deleteRow', row: 2 }, baseAlign, [base[0], base[1], base[3]]],
    ['moveRow down', { kind: 'moveRow', row: 1, by: 1 }, baseAlign, [base[0], base[2], base[1], base[3]]],
    ['moveRow up from the last', { kind: 'moveRow', row: 3, by: -1 }, baseAlign, [base[0], base[1], base[3], base[2]]],
    ['insertCol first', { kind: 'insertCol', at: 0 }, [null, ...baseAlign], base.map((r) => ['', ...r])],
    ['insertCol last', { kind: 'insertCol', at: 3 }, [...baseAlign, null], base.map((r) => [...r, ''])],
    ['deleteCol', { kind: 'deleteCol', col: 1 }, ['left', null], base.map((r) => [r[0], r[2]])],
    ['moveCol right', { kind: 'moveCol', col: 0, by: 1 }, ['center', 'left', null], base.map((r) => [r[1], r[0], r[2]])],
    ['align right', { kind: 'align', col: 2, align: 'right' }, ['left', 'center', 'right'], base],
    ['align none', { kind: 'align', col: 0, align: null }, [null, 'center', null], base],
    ['padRow of a short row', { kind: 'padRow', row: 3 }, baseAlign, base],
  ])('%s parses back into the expected cells', (_name, op, align, rows) => {
    const out = tableOp(SOURCE, op);
    expect(out).not.toBeNull();
    expect(out!.endsWith('|\n')).toBe(true);
    expect(parsedCells(out!)).toEqual({ align, rows });
  });

  it('pads the short row in its source line only', () => {
    expect(tableOp(SOURCE, { kind: 'padRow', row: 3 })).toBe(SOURCE.replace('| a3 |', '| a3 |  |  |'));
    expect(tableOp(SOURCE, { kind: 'padRow', row: 1 })).toBeNull();
  });

  it('rewrites column changes in the normal form, keeping the indentation and escapes', () => {
    const src = '  |x\\|y|z|\n  |--|:-:|\n  |1|2|\n\n';
    expect(tableOp(src, { kind: 'moveCol', col: 1, by: -1 })).toBe('  | z | x\\|y |\n  | :---: | --- |\n  | 2 | 1 |\n\n');
  });

  it.each<[string, TableOp]>([
    ['deleteRow on the header', { kind: 'deleteRow', row: 0 }],
    ['deleteRow past the end', { kind: 'deleteRow', row: 4 }],
    ['insertRow above the header', { kind: 'insertRow', at: 0 }],
    ['moveRow into the header', { kind: 'moveRow', row: 1, by: -1 }],
    ['moveRow past the end', { kind: 'moveRow', row: 3, by: 1 }],
    ['insertCol past the end', { kind: 'insertCol', at: 4 }],
    ['moveCol of the last column to the right', { kind: 'moveCol', col: 2, by: 1 }],
    ['align outside the table', { kind: 'align', col: 3, align: 'left' }],
  ])('%s gives null', (_name, op) => {
    expect(tableOp(SOURCE, op)).toBeNull();
  });

  it('deleteCol on a one-column table gives null', () => {
    expect(tableOp('| a |\n|---|\n| 1 |', { kind: 'deleteCol', col: 0 })).toBeNull();
  });
});

describe('cellRange', () => {
  it('points at the cell text without pipes and spaces', () => {
    const src = '| A | B |\n|---|---|\n|  x y  | \\|z|\n';
    const slice = (r: [number, number] | null) => (r ? src.slice(r[0], r[1]) : null);
    expect(slice(cellRange(src, 0, 1))).toBe('B');
    expect(slice(cellRange(src, 1, 0))).toBe('x y');
    expect(slice(cellRange(src, 1, 1))).toBe('\\|z');
    expect(cellRange(src, 1, 2)).toBeNull();
    const empty = cellRange('| a |  |\n|---|---|', 0, 1)!;
    expect(empty[0]).toBe(empty[1]);
  });
});

describe('cleanCellText', () => {
  it.each([
    ['a|b', 'a\\|b'],
    ['a\\|b', 'a\\|b'],
    ['a||b', 'a\\|\\|b'],
    ['line\nbreak\r\nhere', 'line break here'],
  ])('%s', (input, want) => expect(cleanCellText(input)).toBe(want));
});
