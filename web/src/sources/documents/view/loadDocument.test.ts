// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { ReaderProblem } from '../rowCursor';
import { workbookBytes } from '../testing/workbookBytes';
import { zipBytes } from '../testing/zipBytes';
import { EDITABLE_CSV_BYTES, errorState, loadDocument, type LoadDeps } from './loadDocument';

function deps(files: Record<string, Uint8Array | string>, unsaved: Record<string, string> = {}): LoadDeps & { order: string[] } {
  const order: string[] = [];
  return {
    order,
    waitForPath: async (path) => void order.push(`wait ${path}`),
    readDocument: async (path) => {
      order.push(`read ${path}`);
      const file = files[path];
      if (file === undefined) throw 'notFound';
      return typeof file === 'string' ? new TextEncoder().encode(file) : file;
    },
    unsavedText: (path) => unsaved[path],
    imageText: 'image not shown here',
  };
}

describe('loadDocument', () => {
  it('waits for the path’s writes before it reads, and opens a small CSV editable', async () => {
    const d = deps({ 'a.CSV': 'x;y\n1;2\n' });
    const state = await loadDocument('a.CSV', d);
    expect(d.order).toEqual(['wait a.CSV', 'read a.CSV']);
    expect(state).toMatchObject({ type: 'csv', diskText: 'x;y\n1;2\n', unsaved: false, doc: { delimiter: ';', bom: false } });
  });

  it.each([
    ['at the limit with its mark, editable', `\uFEFF${'a'.repeat(EDITABLE_CSV_BYTES - 3)}`, 'csv'],
    ['one byte over with its mark, read-only', `\uFEFF${'a'.repeat(EDITABLE_CSV_BYTES - 2)}`, 'sheets'],
    ['a legacy file whose mark-to-be tips it over, read-only', new Uint8Array(EDITABLE_CSV_BYTES - 2).fill(0x61).fill(0xe9, 0, 1), 'sheets'],
  ])('a CSV %s', async (_name, file, type) => {
    const state = await loadDocument('big.csv', deps({ 'big.csv': file }));
    expect(state.type).toBe(type);
    if (state.type === 'sheets') expect(state).toMatchObject({ note: 'desktop.sources.office.csvTooLarge', workbook: null, rows: [[expect.any(String)]] });
  });

  it('starts from the unsaved buffer, with its mark, even while the file cannot be read', async () => {
    const fromBuffer = await loadDocument('a.csv', deps({ 'a.csv': 'old\n' }, { 'a.csv': '\uFEFFnew\n' }));
    expect(fromBuffer).toMatchObject({ type: 'csv', unsaved: true, diskText: 'old\n', doc: { bom: true, records: [{ cells: ['new'] }] } });
    const unreadable = await loadDocument('a.csv', deps({}, { 'a.csv': 'new\n' }));
    expect(unreadable).toMatchObject({ type: 'csv', unsaved: true, diskText: null });
  });

  it('opens the first visible sheet of a workbook with its first page', async () => {
    const rows = Array.from({ length: 1_200 }, (_v, i) => `<row r="${i + 1}"><c r="A${i + 1}"><v>${i + 1}</v></c></row>`).join('');
    const bytes = workbookBytes({ sheets: [{ name: 'Hidden', rows: '', state: 'hidden' }, { name: 'Data', rows }] });
    const state = await loadDocument('book.xlsx', deps({ 'book.xlsx': bytes }));
    expect(state).toMatchObject({ type: 'sheets', sheet: 0 });
    if (state.type !== 'sheets') return;
    expect(state.workbook?.sheets).toEqual(['Data']);
    expect(state.rows).toHaveLength(1_000);
    expect(state.rows[999]).toEqual(['1000']);
  });

  it('converts a Word file into its page', async () => {
    const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
    const bytes = zipBytes([{ name: 'word/document.xml', data: `<w:document ${W}><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>` }]);
    expect(await loadDocument('a.docx', deps({ 'a.docx': bytes }))).toEqual({ type: 'document', markdown: 'Hello\n', media: {} });
  });

  it.each([
    ['a compound file (an encrypted Office file)', 'a.docx', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0, 0, 0, 0]), 'desktop.sources.office.encrypted', 'encrypted'],
    ['text named .xlsx', 'a.xlsx', 'not a zip', 'desktop.sources.office.damaged', 'damaged'],
    ['a missing file', 'gone.odt', undefined, 'desktop.sources.readError.notFound', 'notFound'],
  ])('%s shows its error', async (_name, path, file, key, code) => {
    expect(await loadDocument(path, deps(file === undefined ? {} : { [path]: file }))).toEqual({ type: 'error', key, code });
  });

  it.each([
    [new ReaderProblem('tooLarge'), 'desktop.sources.readError.tooLarge', 'tooLarge'],
    ['outside', 'desktop.sources.readError.outside', 'outside'],
    [new Error('boom'), 'desktop.sources.readError.notFound', 'notFound'],
  ])('error %s reads as %s', (error, key, code) => expect(errorState(error)).toEqual({ type: 'error', key, code }));
});
