// Driving the document tabs: cells of a sheet or CSV grid and the CSV editor.
import { writeFileSync } from 'node:fs';
import { crc32, deflateRawSync } from 'node:zlib';

import { doubleClick, fill, press, shown } from './ui.mjs';

const ENTER = '\uE007';

/** The selector of a grid cell, 0-based. */
export const gridCell = (row, col) => `.zs-doc-table tr[data-row="${row}"] td[data-col="${col}"]`;

/** The grid's cell texts, row by row, as drawn. */
export const gridTexts = (app) =>
  app.exec('return [...document.querySelectorAll(".zs-doc-table tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent))');

/** Opens a cell's editor with a real double-click, types the text and presses Enter. */
export async function editCell(app, row, col, text) {
  await shown(app, gridCell(row, col));
  const point = await app.exec(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };',
    [gridCell(row, col)],
  );
  await doubleClick(app, point);
  await shown(app, 'textarea.zs-doc-field');
  await fill(app, 'textarea.zs-doc-field', text);
  await press(app, ENTER);
  await app.waitFor(async () => !(await app.exec('return !!document.querySelector("textarea.zs-doc-field")')), { what: 'the cell editor closed' });
}

/**
 * Writes an Excel workbook of one sheet with `rows` rows (row n holds "n" and
 * "row n") and the merged ranges given (refs like "A1:A3"), deflated so that
 * its sheet part spans many inflated chunks.
 */
export function writeWorkbook(out, rows, merges = []) {
  const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
  let data = '';
  for (let r = 1; r <= rows; r++) data += `<row r="${r}"><c r="A${r}"><v>${r}</v></c><c r="B${r}" t="inlineStr"><is><t>row ${r}</t></is></c></row>`;
  const mergeCells = merges.length ? `<mergeCells count="${merges.length}">${merges.map((ref) => `<mergeCell ref="${ref}"/>`).join('')}</mergeCells>` : '';
  writeZip(out, [
    ['[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
    ['xl/workbook.xml', `<workbook ${NS}><sheets><sheet name="Rows" sheetId="1" r:id="rId1"/></sheets></workbook>`],
    ['xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>'],
    ['xl/worksheets/sheet1.xml', `<worksheet ${NS}><dimension ref="A1:B${rows}"/><sheetData>${data}</sheetData>${mergeCells}</worksheet>`],
  ]);
}

/**
 * Writes a Word document of `text` (a string, or its length in bytes of
 * repeated plain words), deflated: one paragraph of one run, or with
 * `paragraph` (bytes) paragraphs of that much text each.
 */
export function writeWordDocument(out, text, { paragraph } = {}) {
  const body = typeof text === 'string' ? text : wordText(text);
  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  const run = (part) => `<w:p><w:r><w:t xml:space="preserve">${part}</w:t></w:r></w:p>`;
  let paragraphs = '';
  if (!paragraph) paragraphs = run(body);
  else for (let at = 0; at < body.length; at += paragraph) paragraphs += run(body.slice(at, at + paragraph));
  writeZip(out, [
    ['[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
    ['word/document.xml', `<w:document ${W}><w:body>${paragraphs}</w:body></w:document>`],
  ]);
}

const xmlText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * Writes a Word document (".docx") or an OpenDocument text (".odt", by the
 * name's extension) of `blocks`: a string is a paragraph, each of its line
 * ends a line break (`w:br`, `text:line-break`), an array a table (rows of
 * cell texts).
 */
export function writeTextDocument(out, blocks) {
  const odt = out.toLowerCase().endsWith('.odt');
  const lines = (t, br) => t.split('\n').map(xmlText).join(br);
  const paragraph = odt
    ? (t) => `<text:p>${lines(t, '<text:line-break/>')}</text:p>`
    : (t) => `<w:p><w:r><w:t xml:space="preserve">${lines(t, '</w:t><w:br/><w:t xml:space="preserve">')}</w:t></w:r></w:p>`;
  const cell = odt ? (t) => `<table:table-cell>${paragraph(t)}</table:table-cell>` : (t) => `<w:tc>${paragraph(t)}</w:tc>`;
  const row = odt ? (cells) => `<table:table-row>${cells.map(cell).join('')}</table:table-row>` : (cells) => `<w:tr>${cells.map(cell).join('')}</w:tr>`;
  const table = odt ? (rows) => `<table:table>${rows.map(row).join('')}</table:table>` : (rows) => `<w:tbl>${rows.map(row).join('')}</w:tbl>`;
  const body = blocks.map((block) => (typeof block === 'string' ? paragraph(block) : table(block))).join('');
  if (odt) {
    const NS = ['office', 'text', 'table'].map((ns) => `xmlns:${ns}="urn:oasis:names:tc:opendocument:xmlns:${ns}:1.0"`).join(' ');
    writeZip(out, [
      ['mimetype', 'application/vnd.oasis.opendocument.text'],
      ['content.xml', `<office:document-content ${NS}><office:body><office:text>${body}</office:text></office:body></office:document-content>`],
    ]);
    return;
  }
  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  writeZip(out, [
    ['[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
    ['word/document.xml', `<w:document ${W}><w:body>${body}</w:body></w:document>`],
  ]);
}

/**
 * Documents inside every limit on their text that once held the page for
 * seconds to minutes, as blocks for `writeTextDocument`, and beside them
 * `ordinary`: 64 KB of plain paragraphs, the yardstick for the others.
 */
export function heavyDocuments() {
  const ordinary = Array.from({ length: 128 }, (_v, n) => `${n} ${wordText(508)}`);
  return {
    ordinary,
    bigCell: [[[wordText(1_048_576 - 1000)]]],
    linkCell: [[['www.a.b '.repeat(110_000)]]],
    longTable: [Array.from({ length: 20_000 }, (_v, n) => [`r${n}`, 'ab', 'cd'])],
    shortParagraphs: Array.from({ length: 100_000 }, (_v, n) => String(n % 1000).padStart(2 + (n % 3), 'x')),
    lineBreaks: Array.from({ length: 16 }, () => brokenLines(13_000)),
  };
}

/** One paragraph of `lines` lines (by default a digit each), a line break between every two. */
export const brokenLines = (lines, line = (n) => String(n % 10)) => Array.from({ length: lines }, (_v, n) => line(n)).join('\n');

/** `bytes` bytes of plain words and spaces. */
function wordText(bytes) {
  const words = 'river stone cloud memory paper light field value ';
  return words.repeat(Math.ceil(bytes / words.length)).slice(0, bytes);
}

/** A ZIP archive of deflated entries. */
function writeZip(out, entries) {
  const parts = [];
  const directory = [];
  let offset = 0;
  const u16 = (n) => Buffer.from([n & 0xff, (n >> 8) & 0xff]);
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
  for (const [name, text] of entries) {
    const raw = Buffer.from(text, 'utf8');
    const packed = deflateRawSync(raw);
    const nameBytes = Buffer.from(name, 'utf8');
    const common = Buffer.concat([u16(20), u16(0), u16(8), u16(0), u16(0), u32(crc32(raw)), u32(packed.length), u32(raw.length), u16(nameBytes.length), u16(0)]);
    parts.push(Buffer.concat([u32(0x04034b50), common, nameBytes]), packed);
    directory.push(Buffer.concat([u32(0x02014b50), u16(20), common, u16(0), u16(0), u16(0), u32(0), u32(offset), nameBytes]));
    offset += 30 + nameBytes.length + packed.length;
  }
  const dir = Buffer.concat(directory);
  const end = Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length), u32(dir.length), u32(offset), u16(0)]);
  writeFileSync(out, Buffer.concat([...parts, dir, end]));
}
