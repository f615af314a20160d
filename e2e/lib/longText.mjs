// Long texts for agents to write: about as many characters as asked of
// 300-character paragraphs, some words in bold, the last paragraph a link to
// an address of its own, so a test can tell the whole text was drawn.

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');

/** The address the last paragraph of `paragraphs(…, end)` links to. */
export const endAddress = (end) => `https://example.com/${end}`;

/** About `chars` characters of paragraphs, the last one linking to `endAddress(end)`. */
export function paragraphs(chars, end) {
  const out = [];
  let size = 0;
  for (let i = 0; size < chars; i++) {
    const words = [];
    for (let k = 0, length = 0; length < 280; k++) {
      const word = WORDS[(i * 31 + k * 7 + ((i * k) % 5)) % WORDS.length];
      words.push(k % 17 === 3 ? `**${word}**` : word);
      length += word.length + 1;
    }
    const paragraph = `Part ${i}: ${words.join(' ')}.`;
    out.push(paragraph);
    size += paragraph.length + 2;
  }
  out.push(`That is all, see [the end](${endAddress(end)}).`);
  return out.join('\n\n');
}

/** About `chars` characters of `unit` repeated, then `end`. */
const repeated = (unit, chars, end = '') => unit.repeat(Math.max(1, Math.floor((chars - end.length) / unit.length))) + end;

/** One ordinary paragraph of about `chars` characters: words, some in bold or italics, a link now and then. */
export function ordinaryParagraph(chars) {
  const words = [];
  for (let k = 0, length = 0; length < chars; k++) {
    const word = WORDS[(k * 7 + ((k * 3) % 5)) % WORDS.length];
    const drawn = k % 13 === 5 ? `**${word}**` : k % 29 === 11 ? `*${word}*` : k % 97 === 50 ? `[${word}](https://example.com/${k})` : word;
    words.push(drawn);
    length += drawn.length + 1;
  }
  return `${words.join(' ')}.`;
}

/**
 * Texts of about `chars` characters whose shapes cost a Markdown parser far
 * more than their length (nested containers, delimiter runs of each kind,
 * wide table rows, unclosed link openers), by name.
 */
export function markdownShapes(chars) {
  const lines = [];
  for (let i = 0, size = 0; size < chars; i++) {
    const line = `${'  '.repeat(i)}- level ${i}`;
    lines.push(line);
    size += line.length + 1;
  }
  const cells = Math.floor(chars / 6);
  return [
    ['nested quotes', repeated('> ', chars, 'x')],
    ['nested lists', lines.join('\n')],
    ['quotes in lists', repeated('- > ', chars, 'x')],
    ['strikethrough openers', repeated('~a', chars)],
    ['emphasis inside words', repeated('a**b', chars)],
    ['emphasis openers', repeated('*a', chars)],
    ['underscore openers', repeated('_a', chars)],
    ['code openers', repeated('`a', chars)],
    ['math openers', repeated('$a', chars)],
    ['highlight openers', repeated('==a', chars)],
    ['link openers', repeated('[a](', chars)],
    ['bracket openers', repeated('[a', chars)],
    ['image openers', repeated('![a](', chars)],
    ['angle openers', repeated('<a', chars)],
    ['wide table rows', `|${'a|'.repeat(cells)}\n|${'-|'.repeat(cells)}\n|${'a|'.repeat(cells)}`],
  ];
}
