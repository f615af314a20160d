import { describe, expect, it } from 'vitest';

import { parseCsv, writeCsv } from '../csv';
import { addColumn, addRow, canAddColumn, deleteRow, restoreRow, setCell } from './csvEdits';

// Mixed line ends and a quoted cell, so that a rewritten record shows.
const TEXT = 'name;note\r\nAda;"a;b"\nBob;x\r\nCy;"q ""u"""';

describe('CSV edits', () => {
  it('rewrites only the edited record, keeping its line end', () => {
    const doc = parseCsv(TEXT, false);
    const next = setCell(doc, 2, 1, 'y;z')!;
    expect(writeCsv(next)).toBe('name;note\r\nAda;"a;b"\nBob;"y;z"\r\nCy;"q ""u"""');
    expect(writeCsv(doc)).toBe(TEXT);
  });

  it.each([
    ['an unchanged value', 1, 0, 'Ada'],
    ['an empty value beyond the row', 1, 5, ''],
    ['a row that is not there', 9, 0, 'x'],
  ])('changes nothing for %s', (_name, row, col, value) => {
    expect(setCell(parseCsv(TEXT, false), row, col, value)).toBeNull();
  });

  it('pads a short record up to the edited column', () => {
    const next = setCell(parseCsv('a,b\nc\n', false), 1, 2, 'z')!;
    expect(writeCsv(next)).toBe('a,b\nc,,z\n');
  });

  it('puts a deleted row back byte for byte, at its index or at the end when the file got shorter', () => {
    const doc = parseCsv(TEXT, false);
    const { doc: without, deleted } = deleteRow(doc, 1)!;
    expect(writeCsv(without)).toBe('name;note\r\nBob;x\r\nCy;"q ""u"""');
    expect(writeCsv(restoreRow(without, deleted))).toBe(TEXT);

    const last = deleteRow(doc, 3)!;
    expect(writeCsv(restoreRow(last.doc, last.deleted))).toBe(TEXT);
    const shorter = deleteRow(deleteRow(doc, 3)!.doc, 2)!.doc;
    expect(writeCsv(restoreRow(shorter, deleteRow(doc, 3)!.deleted)).endsWith('Cy;"q ""u"""')).toBe(true);
  });

  it('adds a row as wide as the widest, and a column to the header only', () => {
    const doc = parseCsv('a,b,c\n1\n', false);
    expect(writeCsv(addRow(doc))).toBe('a,b,c\n1\n,,\n');
    const { doc: wider, col } = addColumn(doc);
    expect(col).toBe(3);
    expect(writeCsv(wider)).toBe('a,b,c,\n1\n');
    expect(writeCsv(addRow(parseCsv('', false)))).toBe('""');
  });

  it('offers another column only below 200', () => {
    expect(canAddColumn(parseCsv(`${','.repeat(198)}\n`, false))).toBe(true);
    expect(canAddColumn(parseCsv(`${','.repeat(199)}\n`, false))).toBe(false);
  });
});
