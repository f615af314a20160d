// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ReaderProblem } from './rowCursor';
import { columnIndex, openWorkbook } from './workbook';
import { workbookBytes } from './testing/workbookBytes';
import { zipBytes } from './testing/zipBytes';
import { deflateRawSync } from 'node:zlib';
import { openZip } from './zip';

const entryOf = async (bytes: Uint8Array, name: string) => (await openZip(bytes).text(name))!;

const values = (cells: string) => `<row r="1">${cells}</row>`;

async function firstRow(cells: string, spec: { xfs?: number[]; numFmts?: Record<number, string>; shared?: string[]; date1904?: boolean } = {}) {
  const book = await openWorkbook(workbookBytes({ ...spec, sheets: [{ name: 'S', rows: values(cells) }] }));
  return (await (await book.sheet(0)).next(1))[0];
}

describe('openWorkbook', () => {
  it('lists only visible sheets, so a hidden second sheet leaves one', async () => {
    const book = await openWorkbook(
      workbookBytes({ sheets: [{ name: 'Data', rows: '' }, { name: 'Secret', rows: '', state: 'hidden' }, { name: 'Old', rows: '', state: 'veryHidden' }] }),
    );
    expect(book.sheets).toEqual(['Data']);
  });

  it.each([
    ['shared strings without phonetic runs', '<c r="A1" t="s"><v>1</v></c>', ['x'], '東京'],
    ['a shared index without an item, left out as empty', '<c r="A1" t="s"><v>9</v></c><c r="B1" t="str"><v>end</v></c>', [], ['', 'end']],
    ['an inline string', '<c r="A1" t="inlineStr"><is><t>a &amp; b</t></is></c>', [], 'a & b'],
    ['a true boolean', '<c r="A1" t="b"><v>1</v></c>', [], 'TRUE'],
    ['a false boolean', '<c r="A1" t="b"><v>0</v></c>', [], 'FALSE'],
    ['a formula string with an Office escape', '<c r="A1" t="str"><v>tab_x0009_end</v></c>', [], 'tab\tend'],
    ['an error', '<c r="A1" t="e"><v>#DIV/0!</v></c>', [], '#DIV/0!'],
  ])('%s', async (_name, cell, shared, text: string | string[]) => {
    const spec = { shared: ['x', '<r><t>東</t></r><r><t>京</t></r><rPh sb="0" eb="1"><t>とう</t></rPh>', ...shared] };
    expect(await firstRow(cell, spec)).toEqual(Array.isArray(text) ? text : [text]);
  });

  it.each([
    ['a built-in date', 14, {}, '45356', '2024-03-05'],
    ['a custom d-mmm-yy code', 164, { 164: 'd-mmm-yy' }, '45356', '2024-03-05'],
    ['a 12-hour time', 18, {}, '0.25', '6:00 AM'],
    ['grouped decimals', 4, {}, '1234.5', '1,234.50'],
    ['serial 59', 14, {}, '59', '1900-02-28'],
    ['serial 60', 14, {}, '60', '1900-02-28'],
  ])('formats %s through the cell style', async (_name, fmt, numFmts, v, text) => {
    expect(await firstRow(`<c r="A1" s="1"><v>${v}</v></c>`, { xfs: [0, fmt], numFmts })).toEqual([text]);
  });

  it('reads the 1904 date system', async () => {
    expect(await firstRow('<c r="A1" s="1"><v>0</v></c>', { xfs: [0, 14], date1904: true })).toEqual(['1904-01-01']);
  });

  it('pages rows in sheet positions, with gaps as empty rows and merges and total from the sheet', async () => {
    const rows = [
      '<row r="1"><c r="A1" t="inlineStr"><is><t>head</t></is></c><c r="C1"><v>3</v></c></row>',
      '<row r="2"><c r="A2"/></row>', // no values: skipped, but still a position
      '<row r="4"><c><v>1</v></c><c><v>2</v></c></row>', // columns follow on without refs
      '<row><c r="B5"><v>5</v></c></row>', // index runs on from the row before
    ].join('');
    const book = await openWorkbook(
      workbookBytes({
        sheets: [{ name: 'S', rows, after: '<mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="C4"/></mergeCells>' }],
      }),
    );
    const cursor = await book.sheet(0);
    expect(await cursor.next(2)).toEqual([['head', '', '3'], []]);
    expect(await cursor.allMerges()).toEqual([
      { r0: 0, c0: 0, r1: 1, c1: 1 },
      { r0: 3, c0: 2, r1: 3, c1: 2 },
    ]);
    expect(cursor.merges).toHaveLength(2);
    // Reading to the end for the merges leaves the rows where they were.
    expect(await cursor.next(10)).toEqual([[], ['1', '2'], ['', '5']]);
    expect(cursor.done).toBe(true);
  });

  it('streams a long sheet: rows split across inflated chunks come out whole, and a first page stops early', async () => {
    const count = 20_000;
    let rows = '';
    for (let r = 1; r <= count; r++) rows += `<row r="${r}"><c r="A${r}" t="inlineStr"><is><t>row ${r} ${'x'.repeat(r % 37)}</t></is></c></row>`;
    // The tail after the rows is broken: only a read to the end meets it.
    const bytes = workbookBytes({ sheets: [{ name: 'S', rows, before: `<dimension ref="A1:A${count}"/>` }] });
    const read = await (await openWorkbook(bytes)).sheet(0);
    const all: string[][] = [];
    while (!read.done) all.push(...(await read.next(777)));
    expect(all).toHaveLength(count);
    expect(all.every((row, i) => row[0] === `row ${i + 1} ${'x'.repeat((i + 1) % 37)}`)).toBe(true);
    expect(await read.next(5)).toEqual([]);
  });

  it('shows a first page of a sheet whose end is broken, and answers damaged for its merges', async () => {
    let rows = '';
    for (let r = 1; r <= 5_000; r++) rows += `<row r="${r}"><c r="A${r}"><v>${r}</v></c></row>`;
    const good = workbookBytes({ sheets: [{ name: 'S', rows }] });
    const whole = new TextEncoder().encode(`<worksheet><sheetData>${rows}</sheetData><mergeCells>`);
    const raw = deflateRawSync(whole).subarray(0, 20_000);
    const bytes = zipBytes([
      { name: 'xl/workbook.xml', data: await entryOf(good, 'xl/workbook.xml') },
      { name: 'xl/_rels/workbook.xml.rels', data: await entryOf(good, 'xl/_rels/workbook.xml.rels') },
      { name: 'xl/worksheets/sheet1.xml', data: '', raw, size: whole.length },
    ]);
    const cursor = await (await openWorkbook(bytes)).sheet(0);
    expect((await cursor.next(3)).map((row) => row[0])).toEqual(['1', '2', '3']);
    await expect(cursor.allMerges()).rejects.toMatchObject({ problem: 'damaged' });
  });

  it('takes the total from the dimension', async () => {
    const book = await openWorkbook(workbookBytes({ sheets: [{ name: 'S', rows: '', before: '<dimension ref="A1:C200000"/>' }] }));
    expect((await book.sheet(0)).total).toBe(200_000);
  });

  it.each([
    ['no workbook part', () => openWorkbook(zipBytes([{ name: 'x', data: 'y' }]))],
    ['a workbook without sheets', () => openWorkbook(zipBytes([{ name: 'xl/workbook.xml', data: '<workbook><sheets/></workbook>' }]))],
    ['a broken workbook part', () => openWorkbook(zipBytes([{ name: 'xl/workbook.xml', data: '<workbook><sheets>' }]))],
  ])('%s is damaged', async (_name, run) => {
    await expect(run()).rejects.toEqual(new ReaderProblem('damaged'));
  });

  it('answers damaged for a sheet whose part is missing', async () => {
    const bytes = zipBytes([
      { name: 'xl/workbook.xml', data: '<workbook xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>' },
      { name: 'xl/_rels/workbook.xml.rels', data: '<Relationships><Relationship Id="rId1" Target="/xl/worksheets/gone.xml"/></Relationships>' },
    ]);
    const book = await openWorkbook(bytes);
    expect(book.sheets).toEqual(['A']);
    await expect(book.sheet(0)).rejects.toMatchObject({ problem: 'damaged' });
  });

  it.each([
    ['A', 0],
    ['Z', 25],
    ['AA', 26],
    ['XFD', 16_383],
  ])('column %s is %i', (letters, index) => expect(columnIndex(letters)).toBe(index));
});
