// @vitest-environment jsdom
// A text taken as plain is drawn exactly as the dialect's inline rendering
// draws it; anything the dialect reads as syntax is left to the parse.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import MarkdownView from '../MarkdownView';
import { isPlainMarkdownText } from './plainText';

const inline = (text: string) => renderToStaticMarkup(<MarkdownView text={text} inline />);
const asText = (text: string) => renderToStaticMarkup(<>{text}</>);

describe('plain inline text', () => {
  it.each([
    ['Section 12', true],
    ['Überblick und Ausblick', true],
    ['概述与展望', true],
    ['Why it works (and when it does not)?', true],
    ['3.1 Overview', true],
    ["Alice's notes, part 2; “quoted” – 50%", true],
    ['', false],
    [' Section', false],
    ['Section ', false],
    ['Two\nlines', false],
    ['1. Intro', false],
    ['2) Next', false],
    ['7.', false],
    ['- item', false],
    ['# Title', false],
    ['> quote', false],
    ['*emphasis*', false],
    ['snake_case', false],
    ['`code`', false],
    ['[link](x)', false],
    ['[[Page]]', false],
    ['==marked==', false],
    ['~~gone~~', false],
    ['$x$', false],
    ['a < b', false],
    ['AT&amp;T', false],
    ['see www.example.com', false],
    ['mail me@example.com', false],
    ['https://example.com', false],
    ['a | b', false],
    ['back\\slash', false],
  ])('%j is plain: %s', (text, plain) => {
    expect(isPlainMarkdownText(text)).toBe(plain);
    if (plain) expect(inline(text)).toBe(asText(text));
  });

  it('draws every text it takes as plain as the inline rendering does', () => {
    // Random texts over words, digits, spaces and every punctuation mark the check lets through.
    const pieces = ['Section', 'ü', '概述', '12', '3', ' ', ' ', '.', ',', ';', "'", '"', '?', '!', '(', ')', '/', '%', '’', '“', '–', '…', '。', '（'];
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    let taken = 0;
    for (let i = 0; i < 2000; i++) {
      const length = 1 + Math.floor(random() * 8);
      const text = Array.from({ length }, () => pieces[Math.floor(random() * pieces.length)]).join('');
      if (!isPlainMarkdownText(text)) continue;
      taken++;
      expect(inline(text), JSON.stringify(text)).toBe(asText(text));
    }
    expect(taken).toBeGreaterThan(300);
  });
});
