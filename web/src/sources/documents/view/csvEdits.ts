// Changes of an editable CSV document. Each answers a new document and leaves
// the one it was given alone; a changed record loses its raw text (so it is
// written anew) and keeps its line end, untouched records keep theirs.
import type { CsvDocument, CsvRecord } from '../csv';
import { MAX_COLUMNS } from './gridLayout';

const widest = (doc: CsvDocument): number => doc.records.reduce((n, record) => Math.max(n, record.cells.length), 0);

/** Sets one cell; none when the value is unchanged. */
export function setCell(doc: CsvDocument, row: number, col: number, value: string): CsvDocument | null {
  const record = doc.records[row];
  if (!record || (record.cells[col] ?? '') === value) return null;
  const cells = [...record.cells];
  while (cells.length <= col) cells.push('');
  cells[col] = value;
  const records = [...doc.records];
  records[row] = { cells, eol: record.eol };
  return { ...doc, records };
}

/** Appends a record of empty cells as wide as the widest row (at least 1). */
export function addRow(doc: CsvDocument): CsvDocument {
  const cells = new Array<string>(Math.max(1, widest(doc))).fill('');
  return { ...doc, records: [...doc.records, { cells, eol: '' }] };
}

/** Whether another column may be added. */
export const canAddColumn = (doc: CsvDocument): boolean => widest(doc) < MAX_COLUMNS;

/** Pads the first record to one beyond the widest row; answers the new column's index. */
export function addColumn(doc: CsvDocument): { doc: CsvDocument; col: number } {
  const col = widest(doc);
  const first: CsvRecord = doc.records[0] ?? { cells: [], eol: '' };
  const cells = [...first.cells];
  while (cells.length <= col) cells.push('');
  const records = [...doc.records];
  records[0] = { cells, eol: first.eol };
  return { doc: { ...doc, records }, col };
}

/** What a deleted row needs for its undo. */
export interface DeletedRow {
  index: number;
  record: CsvRecord;
}

export function deleteRow(doc: CsvDocument, index: number): { doc: CsvDocument; deleted: DeletedRow } | null {
  const record = doc.records[index];
  if (!record) return null;
  const records = doc.records.filter((_r, i) => i !== index);
  return { doc: { ...doc, records }, deleted: { index, record } };
}

/** Puts a deleted row back at its index, or at the end when the document got shorter. */
export function restoreRow(doc: CsvDocument, deleted: DeletedRow): CsvDocument {
  const records = [...doc.records];
  records.splice(Math.min(deleted.index, records.length), 0, deleted.record);
  return { ...doc, records };
}
