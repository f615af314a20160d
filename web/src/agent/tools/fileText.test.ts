import { describe, expect, it } from 'vitest';
import { pageImageScale, pdfPageText, tableLines, tablePreview, textWindow, TEXT_WINDOW } from './fileText';

describe('text windows', () => {
  const long = Array.from({ length: 100_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

  it.each([
    [undefined, 0, 40_000, 40_000],
    [40_000, 40_000, 80_000, 80_000],
    [80_000, 80_000, 100_000, undefined],
    [-5, 0, 40_000, 40_000],
    [12.7, 12, 40_012, 40_012],
    [250_000, 100_000, 100_000, undefined],
    ['40000', 0, 40_000, 40_000],
  ])('a 100,000-character text at offset %s is read from %i to %i, next %s', (offset, from, to, next) => {
    const window = textWindow(long, offset);
    expect(window.text).toBe(long.slice(from, to));
    expect(window.next).toBe(next);
    expect(window.remaining).toBe(100_000 - to);
  });

  it('never ends a window between the halves of a surrogate pair', () => {
    const text = `${'a'.repeat(TEXT_WINDOW - 1)}😀${'b'.repeat(10)}`;
    const first = textWindow(text, 0);
    expect(first.text).toBe('a'.repeat(TEXT_WINDOW - 1));
    expect(first.next).toBe(TEXT_WINDOW - 1);
    expect(textWindow(text, first.next).text).toBe(`😀${'b'.repeat(10)}`);
    // A pair exactly before the cut stays whole in the first window.
    const fits = `${'a'.repeat(TEXT_WINDOW - 2)}😀b`;
    expect(textWindow(fits, 0).text.endsWith('😀')).toBe(true);
  });
});

describe('tables', () => {
  it('breaks lines only outside quotes, dropping carriage returns and empty lines', () => {
    const csv = 'name,note\r\n"Ada","wrote\r\nthe first ""program"""\r\n\r\nBob,plain\n';
    expect(tableLines(csv)).toEqual(['name,note', '"Ada","wrote\r\nthe first ""program"""', 'Bob,plain']);
  });

  it('shows the header and up to twenty rows while they fit, counting every row', () => {
    const lines = ['a\tb', ...Array.from({ length: 30 }, (_, i) => `${i}\t${i * 2}`)];
    expect(tablePreview(lines)).toEqual({ header: 'a\tb', rowCount: 30, rows: lines.slice(1, 21) });
    const wide = ['h', 'x'.repeat(TEXT_WINDOW - 3), 'y', 'z'];
    // The first row with its line break fills the window but for one character; "y" and its break do not fit.
    expect(tablePreview(wide).rows).toEqual([wide[1]]);
    expect(tablePreview([])).toEqual({ header: '', rowCount: 0, rows: [] });
  });
});

describe('PDF page text', () => {
  it.each([
    [[{ str: 'Attention ', hasEOL: false }, { str: ' is all', hasEOL: true }, { str: 'you\tneed', hasEOL: false }], 'Attention is all\nyou need'],
    [[{ str: '   ' }, { str: '' }], ''],
    [[{ str: 'a', hasEOL: true }, { str: ' ', hasEOL: true }, { str: 'b' }], 'a\n\nb'],
    [[{ type: 'beginMarkedContent' }, { str: 'x' }], 'x'],
  ])('%j reads %j', (items, text) => {
    expect(pdfPageText(items)).toBe(text);
  });

  it.each([
    [612, 792, 2],
    [1000, 600, 1.6],
    [3000, 4000, 0.4],
  ])('a %ix%i page is drawn at scale %f', (width, height, scale) => {
    expect(pageImageScale(width, height)).toBeCloseTo(scale);
    expect(Math.max(width, height) * pageImageScale(width, height)).toBeLessThanOrEqual(1600);
  });
});
