// Long texts for agents to write: about as many characters as asked of
// 300-character paragraphs, some words in bold, the last paragraph a link to
// an address of its own, so a test can tell the whole text was drawn; and
// Markdown of shapes that cost a parser far more than their length, beside
// ordinary Markdown that must stay Markdown.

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

/** `depth` list items, each nested in the one before (two columns per level). */
const nestedList = (depth, word = 'level') => Array.from({ length: depth }, (_, i) => `${'  '.repeat(i)}- ${word} ${i}`).join('\n');

/** Lines made by `line(i)` for i = 0, 1, … until they hold about `chars` characters, joined by `joint`. */
function linesOf(chars, line, joint = '\n') {
  const out = [];
  for (let i = 0, size = 0; size < chars; i++) {
    const made = line(i);
    out.push(made);
    size += made.length + joint.length;
  }
  return out.join(joint);
}

/**
 * Texts of about `chars` characters whose shapes cost a Markdown parser far
 * more than their length (nested containers, delimiter runs of each kind,
 * wide table rows, unclosed link openers), by name.
 */
export function markdownShapes(chars) {
  const cells = Math.floor(chars / 6);
  return [
    ['nested quotes', repeated('> ', chars, 'x')],
    ['nested lists', linesOf(chars, (i) => `${'  '.repeat(i)}- level ${i}`)],
    ['quotes in lists', repeated('- > ', chars, 'x')],
    ['strikethrough openers', repeated('~a', chars)],
    ['emphasis inside words', repeated('a**b', chars)],
    ['emphasis openers', repeated('*a', chars)],
    ['emphasis pairs', repeated('*a* ', chars)],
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

/**
 * More such texts, by name: long delimiter runs, a definition every part of a
 * long text cites, blocks of many items, lazy lines or hard breaks, lists as
 * deep as allowed over and over, tables as wide as allowed, e-mail autolinks.
 */
export function blockShapes(chars) {
  const half = Math.max(1, Math.floor((chars - 1) / 2));
  // A definition half the text long, cited by every short paragraph of the other half.
  const cited = (definition) => `${definition}\n${linesOf(chars / 2, (i) => `  continued ${i} of the definition`)}\n\n${linesOf(chars / 2, (i) => `Paragraph ${i} cites it.`, '\n\n')}`;
  return [
    ['long asterisk run', `${'*'.repeat(half)}a${'*'.repeat(half)}`],
    ['long underscore run', `${'_'.repeat(half)}a${'_'.repeat(half)}`],
    ['footnote cited everywhere', cited('[^1]: The note.').replace(/cites it\./g, 'cites it.[^1]')],
    ['link definition cited everywhere', cited('[ref]: https://example.com/ref "The reference"').replace(/cites it\./g, 'cites [it][ref].')],
    ['tight list', repeated('- a\n', chars)],
    ['quote with lazy lines', `> a\n${repeated('b\n', chars)}`],
    ['hard breaks', repeated('a  \n', chars)],
    ['24-deep lists repeated', linesOf(chars, (i) => `${'  '.repeat(i % 24)}- level ${i % 24}`)],
    ['127-column table', `|${' h |'.repeat(127)}\n|${'-|'.repeat(127)}\n${linesOf(chars, () => `|${'a|'.repeat(127)}`)}`],
    ['e-mail autolinks', repeated('a@b.c ', chars)],
  ];
}

/**
 * Texts whose cost no count of the bounds sees, by name: formulas of macros
 * that call macros, a footnote whose definition is past the bounds cited from
 * the block before it, a link definition padded with spaces before no
 * destination and cited across a long text, one line of spaces, and closing
 * brackets after escapes.
 */
export function uncountedShapes(chars) {
  const half = Math.max(1, Math.floor(chars / 2));
  const formula = `$\\def\\a{${'x'.repeat(40)}}\\def\\b{${'\\a'.repeat(10)}}${'\\b'.repeat(90)}$`;
  return [
    ['formulas of macros', linesOf(chars, () => formula, '\n\n')],
    ['footnote past the bounds cited', `A paragraph cites the note.[^big]\n\n[^big]: ${'*'.repeat(half)}a${'*'.repeat(half)}`],
    ['padded link definition cited', `[ref]:${' '.repeat(half)}<x\n\n${linesOf(half, (i) => `Paragraph ${i} cites [it][ref].`, '\n\n')}`],
    ['line of spaces', `a${' '.repeat(chars)}b`],
    ['closers after escapes', `${'\\.'.repeat(Math.floor((chars * 0.87) / 2))}${' a]'.repeat(Math.floor((chars * 0.13) / 3))}`],
  ];
}

/** Every shape of `markdownShapes` and `blockShapes`. */
export const allMarkdownShapes = (chars) => [...markdownShapes(chars), ...blockShapes(chars)];

/** `- **[Title of paper i](url)** — *short note*`, `items` of them. */
export const readingList = (items = 310) => Array.from({ length: items }, (_, i) => `- **[Title of paper ${i}](https://example.com/papers/${i})** — *short note*`).join('\n');

/**
 * Ordinary Markdown that a parser handles in proportion to its length, which
 * must be drawn as Markdown, by name: long lists of ordinary items, and a
 * paragraph just before a list nested past the parser's bounds (the list
 * alone may be drawn as plain text).
 */
export function ordinaryMarkdown() {
  return [
    ['reading list', readingList(310)],
    ['checklist', Array.from({ length: 125 }, (_, i) => `- [${i % 3 ? ' ' : 'x'}] **Task ${i}**: run \`make check-${i}\` and read the **log**`).join('\n')],
    ['numbered steps', Array.from({ length: 200 }, (_, i) => `${i + 1}. Step ${i + 1}: open *the file* and set \`value_${i}\` to **${i}**.`).join('\n')],
    ['paragraph before a deep list', `A paragraph with **bold** words just before the list.\n\n${nestedList(40)}`],
  ];
}

/** Ordinary blocks of about `chars` characters: a heading, paragraphs, a list and a formula. */
export function ordinaryBlocks(chars, seed = 0) {
  const blocks = [];
  for (let i = 0, size = 0; size < chars; i++) {
    const block = [
      `## Section ${seed}.${i}`,
      ordinaryParagraph(200 + ((seed + i) % 5) * 40),
      `- first *point* ${i}\n- second **point**\n- third \`point\``,
      `$$\nx_${i} = \\frac{a}{b}\n$$`,
    ][i % 4];
    blocks.push(block);
    size += block.length + 2;
  }
  return blocks.join('\n\n');
}

/** `shape` between ordinary blocks of about `chars` characters on each side. */
export const betweenOrdinary = (shape, chars = 2048) => `${ordinaryBlocks(chars, 1)}\n\n${shape}\n\n${ordinaryBlocks(chars, 2)}\n`;
