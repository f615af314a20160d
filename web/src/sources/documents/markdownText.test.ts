// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { docxToMarkdown } from './docx';
import { DOCUMENT_BLOCK_LIMIT, DOCUMENT_PARAGRAPH_LIMIT, DOCUMENT_PART_LIMIT, DOCUMENT_TEXT_LIMIT, type DocumentLimits } from './markdownText';
import { odtToMarkdown } from './odt';
import { markdownToHast } from '../../wiki/markdown/pipeline';
import type { Element } from 'hast';
import { repeatedDeflated, zipBytes, type ZipEntrySpec } from './testing/zipBytes';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const OD =
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"';
const encoded = (text: string) => new TextEncoder().encode(text);

/** Each format's text part with its paragraphs: where the XML goes around them, and how one paragraph is written. */
const FORMATS = {
  docx: {
    part: 'word/document.xml',
    head: `<w:document ${W}><w:body>`,
    tail: '</w:body></w:document>',
    open: '<w:p><w:r><w:t xml:space="preserve">',
    close: '</w:t></w:r></w:p>',
    /** A line break inside a paragraph's text. */
    br: '</w:t><w:br/><w:t xml:space="preserve">',
    /** A table of rows of cells, each cell's paragraphs given; `span` is written on every cell. */
    table: (rows: string[][][], span = 1) =>
      `<w:tbl>${rows.map((row) => `<w:tr>${row.map((cell) => `<w:tc><w:tcPr><w:gridSpan w:val="${span}"/></w:tcPr>${cell.map((t) => `<w:p><w:r><w:t>${t}</w:t></w:r></w:p>`).join('')}</w:tc>`).join('')}</w:tr>`).join('')}</w:tbl>`,
    convert: docxToMarkdown,
  },
  odt: {
    part: 'content.xml',
    head: `<office:document-content ${OD}><office:body><office:text>`,
    tail: '</office:text></office:body></office:document-content>',
    open: '<text:p>',
    close: '</text:p>',
    br: '<text:line-break/>',
    table: (rows: string[][][], span = 1) =>
      `<table:table>${rows.map((row) => `<table:table-row>${row.map((cell) => `<table:table-cell table:number-columns-spanned="${span}">${cell.map((t) => `<text:p>${t}</text:p>`).join('')}</table:table-cell>`).join('')}</table:table-row>`).join('')}</table:table>`,
    convert: odtToMarkdown,
  },
};
type Format = keyof typeof FORMATS;

const document = (format: Format, paragraphs: string[]) => {
  const f = FORMATS[format];
  return zipBytes([{ name: f.part, data: `${f.head}${paragraphs.map((text) => `${f.open}${text}${f.close}`).join('')}${f.tail}` }]);
};

/** A document of paragraphs and then a table, each cell holding the paragraphs given. */
const tableDocument = (format: Format, paragraphs: string[], rows: string[][][], span = 1) => {
  const f = FORMATS[format];
  const body = paragraphs.map((text) => `${f.open}${text}${f.close}`).join('') + f.table(rows, span);
  return zipBytes([{ name: f.part, data: `${f.head}${body}${f.tail}` }]);
};

const grid = (rows: number, cells: number, text = 'ab') => Array.from({ length: rows }, () => Array.from({ length: cells }, () => [text]));

describe('the limits on a document’s text', () => {
  it.each<[string, Format, string[], DocumentLimits, boolean]>([
    ['a paragraph whose Markdown fills the limit', 'docx', ['a'.repeat(99)], { textLimit: 100 }, true],
    ['one letter more', 'docx', ['a'.repeat(100)], { textLimit: 100 }, false],
    ['two paragraphs with the blank line between them', 'docx', ['x'.repeat(48), 'y'.repeat(48)], { textLimit: 99 }, true],
    ['the same past the limit', 'odt', ['x'.repeat(48), 'y'.repeat(48)], { textLimit: 98 }, false],
    ['escapes counted as written', 'odt', ['*'.repeat(50)], { textLimit: 100 }, false],
    ['paragraphs each within the paragraph limit', 'odt', ['a'.repeat(40), 'b'.repeat(40)], { paragraphLimit: 40 }, true],
    ['one paragraph past it, the document far within its text limit', 'docx', ['a'.repeat(40), 'b'.repeat(41)], { paragraphLimit: 40 }, false],
    ['one run of half a MiB, as a generated file writes it', 'docx', ['word '.repeat(104_858)], {}, false],
  ])('%s (%s)', async (_name, format, paragraphs, limits, fits) => {
    const textLimit = limits.textLimit ?? DOCUMENT_TEXT_LIMIT;
    const converted = FORMATS[format].convert(document(format, paragraphs), { image: '', ...limits });
    if (fits) expect((await converted).markdown.length).toBeLessThanOrEqual(textLimit);
    else await expect(converted).rejects.toMatchObject({ problem: 'tooLarge' });
  });

  it('leaves a table longer than the paragraph limit whole', async () => {
    const cell = (text: string) => `<w:tc><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc>`;
    const rows = Array.from({ length: 20 }, (_v, n) => `<w:tr>${cell(`row ${n}`)}${cell('x'.repeat(20))}</w:tr>`).join('');
    const bytes = zipBytes([{ name: 'word/document.xml', data: `<w:document ${W}><w:body><w:tbl>${rows}</w:tbl></w:body></w:document>` }]);
    const { markdown } = await docxToMarkdown(bytes, { image: '', paragraphLimit: 100 });
    expect(markdown.length).toBeGreaterThan(500);
    expect(markdown.startsWith('| row 0 |')).toBe(true);
  });

  describe.each<Format>(['docx', 'odt'])('tables and blocks (%s)', (format) => {
    // The paragraph limit is 40 units; the block limit 30 paragraphs and cells.
    const limits = { paragraphLimit: 40, blockLimit: 30 };
    it.each<[string, string[], string[][][], number, boolean]>([
      ['a cell and its row within the paragraph limit', [], [[['a'.repeat(33)]]], 1, true],
      ['a cell past the paragraph limit', [], [[['a'.repeat(41)]]], 1, false],
      ['a cell whose paragraphs together pass it', [], [[['a'.repeat(20), 'b'.repeat(20)]]], 1, false],
      ['a row whose cells together pass it', [], [[['a'.repeat(15)], ['b'.repeat(15)], ['c'.repeat(15)]]], 1, false],
      ['paragraphs and cells at the block limit', ['one', 'two'], grid(7, 4), 1, true],
      ['one cell past it', ['one', 'two', 'three'], grid(7, 4), 1, false],
      ['short rows counted padded to the widest', [], [...grid(9, 1), [['a'], ['b'], ['c'], ['d']]], 1, false],
      ['a span too wide for a row', [], [[['a']]], 100_000, false],
    ])('%s', async (_name, paragraphs, rows, span, fits) => {
      const converted = FORMATS[format].convert(tableDocument(format, paragraphs, rows, span), { image: '', ...limits });
      if (fits) expect((await converted).markdown).toContain('| --- |');
      else await expect(converted).rejects.toMatchObject({ problem: 'tooLarge' });
    });

    it.each<[string, number[], boolean]>([
      ['one paragraph of 30 lines, at the block limit', [30], true],
      ['one of 31 lines', [31], false],
      ['paragraphs and the lines of one at the block limit', [1, 1, 28], true],
      ['one line more', [1, 1, 29], false],
    ])('counts each line break of a paragraph as a block: %s', async (_name, lines, fits) => {
      const paragraphs = lines.map((n) => Array.from({ length: n }, (_v, i) => `line ${i}`).join(FORMATS[format].br));
      const converted = FORMATS[format].convert(document(format, paragraphs), { image: '', blockLimit: 30 });
      if (fits) expect((await converted).markdown).toBe(`${lines.map((n) => Array.from({ length: n }, (_v, i) => `line ${i}`).join('  \n')).join('\n\n')}\n`);
      else await expect(converted).rejects.toMatchObject({ problem: 'tooLarge' });
    });

    it('refuses a paragraph of more line breaks than the block limit, far inside every other limit, and shows a few in every paragraph', async () => {
      const f = FORMATS[format];
      const breaks = (lines: number) => Array.from({ length: lines }, () => 'a').join(f.br);
      // 13,000 in one paragraph held the page for five seconds, and a file may hold 16 such.
      expect(4 * DOCUMENT_BLOCK_LIMIT).toBeLessThan(DOCUMENT_PARAGRAPH_LIMIT);
      await expect(f.convert(document(format, [breaks(DOCUMENT_BLOCK_LIMIT + 1)]), { image: '' })).rejects.toMatchObject({ problem: 'tooLarge' });
      // Addresses or verses: paragraphs of four lines each, as many as the limit takes.
      const verses = Array.from({ length: DOCUMENT_BLOCK_LIMIT / 4 }, () => breaks(4));
      expect((await f.convert(document(format, verses), { image: '' })).markdown).toBe(`${verses.map(() => 'a  \na  \na  \na').join('\n\n')}\n`);
    });

    it('refuses paragraphs past the block limit', async () => {
      await expect(FORMATS[format].convert(document(format, grid(31, 1).map(([[t]]) => t)), { image: '', ...limits })).rejects.toMatchObject({ problem: 'tooLarge' });
      expect((await FORMATS[format].convert(document(format, grid(30, 1).map(([[t]]) => t)), { image: '', ...limits })).markdown).toBe(`${Array(30).fill('ab').join('\n\n')}\n`);
    });
  });

  it.each<Format>(['docx', 'odt'])('refuses a text past the limit of the page’s text (%s)', async (format) => {
    // Ordinary paragraphs of a thousand letters, their XML far inside the part limit.
    const paragraphs = Array.from({ length: Math.ceil(DOCUMENT_TEXT_LIMIT / 1000) + 1 }, (_v, n) => `${n} ${'word '.repeat(199)}`);
    await expect(FORMATS[format].convert(document(format, paragraphs), { image: '' })).rejects.toMatchObject({ problem: 'tooLarge' });
  });

  it.each<Format>(['docx', 'odt'])('refuses a text part of 200 MiB, its size told truthfully, before inflating it (%s)', async (format) => {
    const f = FORMATS[format];
    const text = 200 * 1_048_576;
    const head = encoded(`${f.head}${f.open}`);
    const tail = encoded(`${f.close}${f.tail}`);
    const part: ZipEntrySpec = { name: f.part, data: '', raw: repeatedDeflated(encoded('river stone '), text, head, tail), size: head.length + text + tail.length };
    expect(part.size).toBeGreaterThan(DOCUMENT_PART_LIMIT);
    // Within the test's time limit: inflating it, parsing it and drawing its Markdown held the page for minutes.
    await expect(f.convert(zipBytes([part]), { image: '' })).rejects.toMatchObject({ problem: 'tooLarge' });
  });

  it('counts what a part holds as it inflates, whatever size it declares, and looks at every part', async () => {
    const f = FORMATS.docx;
    const xml = (letters: number) => `${f.head}${f.open}${'a'.repeat(letters)}${f.close}${f.tail}`;
    const styles = { name: 'word/styles.xml', data: `<w:styles ${W}>${' '.repeat(3000)}</w:styles>` };
    for (const parts of [[{ name: f.part, data: xml(3000), method: 0, size: 10 }], [{ name: f.part, data: xml(2000) }, styles]]) {
      await expect(docxToMarkdown(zipBytes(parts), { image: '', partLimit: 2500 })).rejects.toMatchObject({ problem: 'tooLarge' });
    }
    expect((await docxToMarkdown(zipBytes([{ name: f.part, data: xml(2000), method: 0, size: 10 }]), { image: '', partLimit: 2500 })).markdown).toBe(`${'a'.repeat(2000)}\n`);
  });
});

describe('line breaks inside a paragraph', () => {
  it.each<Format>(['docx', 'odt'])('keeps each line a line break starts as text of its paragraph, whatever it begins with (%s)', async (format) => {
    // Two breaks in a row leave an empty line, which would end the paragraph.
    const lines = ['lead', '- b', '+ c', '# h', '> q', '1. x', '2) y', '---', '===', '', '  - w', 'end'];
    const { markdown } = await FORMATS[format].convert(document(format, [lines.join(FORMATS[format].br)]), { image: '' });
    const blocks = markdownToHast(markdown).children.filter((node): node is Element => node.type === 'element');
    expect(blocks.map((block) => block.tagName)).toEqual(['p']);
    const shown = blocks[0].children.map((node) => (node.type === 'text' ? node.value : node.type === 'element' && node.tagName === 'br' ? '|' : '?')).join('');
    expect(shown.split(/\n?\|\n?/).map((line) => line.trim())).toEqual(lines.map((line) => line.trim()));
  });
});
