import { describe, expect, it } from 'vitest';
import { csvCursor, decodeCsvBytes, guessDelimiter, legacyCodePage, looksLikeGbk, parseCsv, writeCsv } from './csv';

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)));

// "café;prix" with é as Windows-1252 0xE9 (invalid UTF-8 on its own).
const cp1252 = bytes('caf', [0xe9], ';prix\r\n');
// "你好,世界" in GBK: every high byte is in a lead/trail pair.
const gbk = bytes([0xc4, 0xe3, 0xba, 0xc3], ',', [0xca, 0xc0, 0xbd, 0xe7], '\n');

describe('decodeCsvBytes', () => {
  it.each([
    ['UTF-8 with its mark', bytes([0xef, 0xbb, 0xbf], 'a,b'), 'en', 'a,b', true],
    ['UTF-8 without a mark stays without', bytes('na\u00efve,x'), 'en', 'naïve,x', false],
    ['UTF-16 little-endian', new Uint8Array([0xff, 0xfe, 0x61, 0, 0x2c, 0, 0x62, 0]), 'en', 'a,b', true],
    ['UTF-16 big-endian', new Uint8Array([0xfe, 0xff, 0, 0x61, 0, 0x2c, 0, 0x62]), 'en', 'a,b', true],
    ['Windows-1252 on an English system', cp1252, 'en-US', 'café;prix\r\n', true],
    ['GBK on a Chinese system', gbk, 'zh-CN', '你好,世界\n', true],
    ['GBK-looking bytes on an English system', gbk, 'en', '你好,世界\n', true],
  ])('%s', (_name, input, language, text, bom) => {
    expect(decodeCsvBytes(input, language)).toEqual({ text, bom });
  });

  it('reads Windows-1252 as GBK on a Chinese system, as the system page says', () => {
    expect(decodeCsvBytes(cp1252, 'zh').bom).toBe(true);
    expect(decodeCsvBytes(cp1252, 'zh').text).not.toContain('é');
  });
});

describe('legacyCodePage', () => {
  it.each([
    ['zh-TW', 'big5'],
    ['zh-Hant-HK', 'big5'],
    ['zh-CN', 'gbk'],
    ['zh', 'gbk'],
    ['ja-JP', 'shift_jis'],
    ['ko', 'euc-kr'],
    ['ru-RU', 'windows-1251'],
    ['uk', 'windows-1251'],
    ['pl', 'windows-1250'],
    ['de-DE', 'windows-1252'],
    ['', 'windows-1252'],
  ])('%s → %s', (tag, page) => expect(legacyCodePage(tag)).toBe(page));
});

describe('looksLikeGbk', () => {
  it.each([
    ['pairs only', gbk, true],
    ['too few pairs', bytes([0xc4, 0xe3], 'abc'), false],
    ['Latin accents alone', bytes('caf', [0xe9], ' ', [0xe8, 0x20, 0xe0, 0x20, 0xfc, 0x20, 0xf6]), false],
  ])('%s', (_name, input, expected) => expect(looksLikeGbk(input)).toBe(expected));
});

describe('guessDelimiter', () => {
  it.each([
    ['commas', 'a,b,c\n1,2,3\n', ','],
    ['semicolons with commas in the cells', 'name;price\nx;1,50\ny;2,75\nz;3,00\n', ';'],
    ['tabs', 'a\tb\n1\t2\n', '\t'],
    ['pipes', 'a|b|c\n1|2|3\n', '|'],
    ['one column', 'a\nb\nc\n', ','],
    ['blank lines are ignored', 'a;b\n\n\n1;2\n', ';'],
    ['a quoted delimiter is not counted', '"a;b",c\n"1;2",3\n', ','],
  ])('%s', (_name, text, delimiter) => expect(guessDelimiter(text)).toBe(delimiter));
});

describe('parseCsv', () => {
  it.each([
    ['doubled quotes', '"a""b",c', [['a"b', 'c']]],
    ['a quoted line break', '"line 1\r\nline 2",x\ny,z', [['line 1\r\nline 2', 'x'], ['y', 'z']]],
    ['text after the closing quote', '"ab"cd,e', [['abcd', 'e']]],
    ['a quote inside an unquoted cell', 'a"b,c', [['a"b', 'c']]],
    ['an empty cell at the end', 'a,\n', [['a', '']]],
    ['a lone CR ends a record', 'a\rb', [['a'], ['b']]],
    ['no empty last record after a final line end', 'a\n', [['a']]],
  ])('%s', (_name, text, cells) => {
    expect(parseCsv(text, false, ',').records.map((r) => r.cells)).toEqual(cells);
  });

  it('keeps each line end and the first one as the document’s', () => {
    const doc = parseCsv('a\n\nb\r\nc', false, ',');
    expect(doc.records.map((r) => r.eol)).toEqual(['\n', '\n', '\r\n', '']);
    expect(doc).toMatchObject({ eol: '\n', trailingEol: false });
  });

  it('answers no records for an empty text', () => {
    expect(parseCsv('', false)).toMatchObject({ records: [], trailingEol: false, eol: '\r\n' });
  });
});

describe('writeCsv', () => {
  const mixed = 'id;note\r\n1;"say ""hi""" \n2;plain\r3;"two\nlines"\n\n4;last';

  it.each([
    ['mixed line ends', mixed],
    ['a trailing line end', 'a,b\r\n1,2\r\n'],
    ['blank lines', 'a\n\n\nb\n'],
  ])('writes %s back byte for byte', (_name, text) => {
    expect(writeCsv(parseCsv(text, false))).toBe(text);
  });

  it('rewrites only the edited record', () => {
    const doc = parseCsv(mixed, false);
    doc.records[2] = { ...doc.records[2], cells: ['2', 'with;semi "q"'], raw: undefined };
    expect(writeCsv(doc)).toBe('id;note\r\n1;"say ""hi""" \n2;"with;semi ""q"""\r3;"two\nlines"\n\n4;last');
  });

  it.each([
    ['an emptied record becomes two quotes', [''], '""'],
    ['line breaks are quoted', ['a\nb', 'c'], '"a\nb",c'],
    ['plain cells are not', ['a', 'b c'], 'a,b c'],
  ])('%s', (_name, cells, line) => {
    const doc = parseCsv('x,y\nz', false, ',');
    doc.records[1] = { cells, eol: '' };
    expect(writeCsv(doc)).toBe(`x,y\n${line}`);
  });

  it('puts the mark in front and ends new records with the document’s line end', () => {
    const doc = parseCsv('a\r\nb\r\n', true, ',');
    doc.records.push({ cells: ['c'], eol: '' });
    expect(writeCsv(doc)).toBe('\uFEFFa\r\nb\r\nc\r\n');
  });
});

describe('csvCursor', () => {
  it('pages through records, quoted line breaks included', async () => {
    const cursor = csvCursor('h1,h2\n"x\ny",1\n2,3\n');
    expect(await cursor.next(2)).toEqual([['h1', 'h2'], ['x\ny', '1']]);
    expect(cursor.done).toBe(false);
    expect(await cursor.next(5)).toEqual([['2', '3']]);
    expect(cursor.done).toBe(true);
    expect(await cursor.next(5)).toEqual([]);
    expect(await cursor.allMerges()).toEqual([]);
  });

  it('is done at once for an empty text', () => {
    expect(csvCursor('').done).toBe(true);
  });
});
