import { describe, expect, it } from 'vitest';

import { cellKey, columnLetters, columnWidths, MERGE_CELL_BUDGET, mergeSpans, rowNumberWidth } from './gridLayout';

describe('columnLetters', () => {
  it.each([
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
  ])('column %i is %s', (index, letters) => expect(columnLetters(index)).toBe(letters));
});

describe('columnWidths', () => {
  it.each([
    ['an empty column takes the least', [['']], 56],
    ['short text is held at the least', [['abc']], 56],
    ['ten characters: 10 × 7.5 + 20', [['abcdefghij']], 95],
    ['wide characters count twice', [['東京大学']], 80],
    ['text is cut to 80 characters, then clamped to 360', [['x'.repeat(500)]], 360],
    ['forty wide characters reach the most', [['東'.repeat(40)]], 360],
  ])('%s', (_name, rows, width) => expect(columnWidths(rows, 1)).toEqual([width]));

  it('measures only the first 300 rows, and fills columns a row leaves out', () => {
    const rows = [...Array.from({ length: 300 }, () => ['a']), ['x'.repeat(40), 'y'.repeat(10)]];
    expect(columnWidths(rows, 2)).toEqual([56, 56]);
  });
});

describe('rowNumberWidth', () => {
  it.each([
    [1, 36],
    [99, 36],
    [999, 42],
    [200_000, 66],
  ])('%i rows take %i px', (rows, width) => expect(rowNumberWidth(rows)).toBe(width));
});

describe('mergeSpans', () => {
  it('cuts a 20,000-row merge to 10,001 rows and leaves its other cells out', () => {
    const { spans, covered } = mergeSpans([{ r0: 0, c0: 0, r1: 19_999, c1: 1 }]);
    expect(spans.get(cellKey(0, 0))).toEqual({ rows: 10_001, cols: 2 });
    expect(covered.has(cellKey(10_000, 1))).toBe(true);
    expect(covered.has(cellKey(10_001, 0))).toBe(false);
  });

  it.each([
    ['a range whose top-left is taken by an earlier one is skipped', [{ r0: 0, c0: 0, r1: 2, c1: 2 }, { r0: 1, c0: 1, r1: 4, c1: 4 }], [[0, 0, 3, 3]]],
    ['a range is cut at the 200th column', [{ r0: 0, c0: 198, r1: 0, c1: 400 }], [[0, 198, 1, 2]]],
    ['a range starting beyond the shown columns is left out', [{ r0: 0, c0: 200, r1: 1, c1: 201 }], []],
    ['a single cell spans nothing', [{ r0: 3, c0: 3, r1: 3, c1: 3 }], []],
    ['a range given bottom-right first is the same range', [{ r0: 2, c0: 1, r1: 0, c1: 0 }], [[0, 0, 3, 2]]],
  ])('%s', (_name, ranges, expected) => {
    const { spans } = mergeSpans(ranges);
    expect([...spans].map(([key, span]) => [Math.floor(key / 200), key % 200, span.rows, span.cols])).toEqual(expected);
  });

  it('skips a range larger than what is left of the cell budget, and takes later ones that fit', () => {
    const wide = { r0: 0, c0: 0, r1: 9_999, c1: 59 }; // 600,000 cells
    const { spans } = mergeSpans([wide, { ...wide, r0: 10_001, r1: 20_000 }, { r0: 30_000, c0: 0, r1: 30_001, c1: 0 }]);
    expect([...spans.keys()]).toEqual([cellKey(0, 0), cellKey(30_000, 0)]);
    expect(MERGE_CELL_BUDGET).toBe(1_000_000);
  });
});
