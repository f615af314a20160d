// Markdown to throw at the program's views: texts whose shapes once held the
// page (a formula of macros, footnotes and definitions carried across runs,
// long runs of spaces, closers after escapes, long list items, lists, display
// math and HTML blocks a cut could split, verses of line breaks), seeded random
// mixtures of shapes, token runs and ordinary blocks of up to 256 KiB, a
// deterministic sample of the real Markdown files under node_modules, and
// ordinary text of a given length to measure them against.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

import { ROOT } from './harness.mjs';
import { allMarkdownShapes, ordinaryBlocks, ordinaryParagraph } from './longText.mjs';

const KIB = 1024;

/** A small seeded generator (mulberry32): the same seed makes the same texts. */
export function seeded(seed) {
  let a = seed >>> 0;
  const random = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (from, to) => from + Math.floor(random() * (to - from + 1));
  const pick = (list) => list[Math.floor(random() * list.length)];
  /** Log-uniform between `from` and `to`: as many short as long. */
  const size = (from, to) => Math.round(from * (to / from) ** random());
  return { random, int, pick, size };
}

/** `count` numbered paragraphs, each citing with `cite(i)`. */
const citing = (count, cite) => Array.from({ length: count }, (_, i) => `Paragraph ${i} of the text ${cite(i)}.`).join('\n\n');
/** `count` list items numbered "1." each, as a writer may. */
const onesList = (count, from) => Array.from({ length: count }, (_, i) => `1. Item ${from + i} of the **numbered** list, with words enough to take some room.`).join('\n');
const plainPad = (chars) => ordinaryBlocks(chars, 7);

/**
 * The texts that held the page or were drawn wrong, by name, each with what
 * its drawing must show beside a gap within bounds (`wanted`, see
 * `wrongDrawing`): a formula of macros, dense ordinary math, footnotes past the
 * bounds cited from another run, a definition padded with spaces, a line of
 * spaces, closers after escapes and entities, a list item past a reply's
 * piece, a list numbered "1." throughout around display math and an HTML
 * block, link definitions indented by two spaces cited across runs, and a
 * document's verses of line breaks.
 */
export function foundCases() {
  const macros = `$\\def\\a{${'x'.repeat(40)}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}${'\\b'.repeat(100)}$`;
  const footnoteOf = (definition) => `The first paragraph cites the note.[^1]\n\n${plainPad(24 * KIB)}\n\n[^1]: ${definition}\n`;
  const items = (n) => Array.from({ length: n }, (_, i) => `    - item ${i}`).join('\n');
  const ones = `Steps:\n\n${onesList(300, 1)}\n\n$$\n1. x_1 = \\frac{a}{b}\n2. x_2\n$$\n\n<div>\n- inside the block\n- and more\n</div>\n\n${onesList(300, 303)}\n\nThe end.`;
  const indented = `See [one][1] and [two][2].\n\n${plainPad(40 * KIB)}\n\n  [1]: https://example.com/one\n  [2]: https://example.com/two\n`;
  const verse = Array.from({ length: 4 }, (_, p) => Array.from({ length: 1200 }, (_, i) => `Verse ${p}.${i} of the poem`).join('\\\n')).join('\n\n');
  return [
    { name: 'a formula of macros expanding to 40,000 atoms', text: `A formula:\n\n${macros}\n\nAfter it.` },
    { name: 'dense ordinary math, 16 KiB', text: Array.from({ length: 16 * KIB / 130 }, () => '$a$ '.repeat(32)).join('\n\n'), wanted: { formulasAtLeast: 32 } },
    { name: 'a footnote of an 8 KiB asterisk run cited from another run', text: footnoteOf('*'.repeat(8 * KIB)) },
    { name: 'a footnote of a 64 KiB tight list cited from another run', text: footnoteOf(`a list\n\n${items(Math.floor((64 * KIB) / 12))}`) },
    { name: 'a footnote of 16 KiB of nested quotes cited from another run', text: footnoteOf('> '.repeat(8 * KIB)) },
    { name: 'a definition padded with 60,000 spaces cited across runs', text: `[pad]:${' '.repeat(60000)}<x\n\n${citing(1200, () => 'cites [it][pad]')}` },
    { name: 'a line of 128 KiB of spaces', text: `a${' '.repeat(128 * KIB)}b` },
    { name: 'a table row of 128 KiB of spaces', text: `a | b\n${' '.repeat(128 * KIB)}x` },
    { name: 'closers after 28,397 escapes', text: `${'\\.'.repeat(28397)}${' a]'.repeat(2914)}` },
    { name: 'closers after 11,359 entities', text: `${'&amp;'.repeat(11359)}${' a]'.repeat(2914)}` },
    { name: 'a list item longer than 16 KiB', text: `${onesList(100, 1)}\n1. ${'a long item '.repeat(1500)}\n${onesList(100, 102)}` },
    { name: 'a list item longer than 16 KiB of closers after escapes', text: `- first\n- ${'\\.'.repeat(8000)}${' a]'.repeat(1000)}\n- last` },
    { name: 'a list numbered 1. throughout around display math and an HTML block', text: ones, wanted: { numbered: 600, displayFormulas: 1, itemsInHtml: 0 } },
    { name: 'link definitions indented by two spaces cited across runs', text: indented, wanted: { links: ['https://example.com/one', 'https://example.com/two'] } },
    { name: 'verses of 4 paragraphs of 1,200 line breaks', text: verse },
  ];
}

// Tokens a hostile mixture repeats: openers and closers of every inline kind,
// container markers, escapes, entities, spaces, line breaks and formulas. No
// HTML comment, processing instruction or <script>-like block, which would
// swallow the rest of the text (the end a test waits for) by the dialect's
// own rule.
const TOKENS = [
  '*', '**', '_', '__', '`', '``', '~', '~~', '==', '$', '$$', '\\(', '\\)', '\\[', '\\]', '[', ']', '](', ')', '![', '[^1]', '[^1]: ',
  '<', '>', '<a>', '<div>', '</div>', '<b>', '&amp;', '&#35;', '\\', '\\.', '|', '-|', ' | ', '#', '- ', '1. ', '> ', '    ', '  ', '\t',
  '\n', '\n\n', '  \n', '\\\n', 'a', 'word ', 'a@b.c ', 'https://example.com/x ', '[[a]]', '\\def\\a{aa}', '\\a', '{', '}', '^', '_{', '```', '~~~',
];

/** A run of one token or a few mixed, about `chars` characters. */
function tokenRun(r, chars) {
  const kinds = Array.from({ length: r.int(1, 4) }, () => r.pick(TOKENS));
  const out = [];
  for (let size = 0; size < chars; ) {
    const token = kinds.length === 1 || r.random() < 0.7 ? kinds[0] : r.pick(kinds);
    out.push(token);
    size += token.length;
  }
  return out.join('');
}

/** A piece of a mixture: a shape of longText, a found case, a token run, or ordinary blocks. */
function mixturePiece(r, chars) {
  const roll = r.random();
  if (roll < 0.35) return r.pick(allMarkdownShapes(chars))[1];
  if (roll < 0.5) {
    const found = r.pick(foundCases()).text;
    return found.length > chars ? found.slice(0, chars) : found;
  }
  if (roll < 0.8) return tokenRun(r, chars);
  return r.random() < 0.5 ? ordinaryBlocks(chars, r.int(0, 99)) : ordinaryParagraph(chars);
}

/**
 * `count` seeded mixtures of 1 KiB to `maxChars` characters, each pieces of
 * `mixturePiece` joined by a blank line, a line break or nothing: one in 50
 * of 64 KiB up, one in five of 8 to 64 KiB, the others up to 8 KiB (the long
 * ones cost minutes to draw whole where their parts miss the parse's deadline
 * one after another).
 */
export function hostileTexts(seed, count, maxChars = 256 * KIB) {
  const r = seeded(seed);
  const tier = (n) => (n % 50 === 0 ? [64 * KIB, maxChars] : n % 5 === 1 ? [8 * KIB, 64 * KIB] : [KIB, 8 * KIB]);
  return Array.from({ length: count }, (_, n) => {
    const target = r.size(...tier(n));
    const pieces = [];
    let length = 0;
    while (length < target) {
      const piece = mixturePiece(r, Math.min(target - length, r.size(64, Math.max(128, target))));
      pieces.push(piece, r.pick(['\n\n', '\n\n', '\n', '']));
      length += piece.length + 1;
    }
    return { name: `mixture ${n} (seed ${seed})`, text: pieces.join('') };
  });
}

/**
 * `count` of the Markdown files under the repository's node_modules folders,
 * of at most `maxBytes`, chosen by the hash of their path and `seed`: the
 * same packages and seed give the same files. Answers {name (the path), text}.
 */
export function realMarkdownFiles(count, maxBytes = 256 * KIB, seed = 0) {
  const found = [];
  const walk = (dir, depth) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory() && depth < 8) walk(path, depth + 1);
      else if (entry.isFile() && /\.(md|markdown)$/i.test(entry.name)) found.push(path);
    }
  };
  for (const folder of ['node_modules', 'web/node_modules', 'cloud/node_modules', 'e2e/peers/node_modules']) walk(join(ROOT, folder), 0);
  const hash = (path) => createHash('sha1').update(`${seed}:${path}`).digest('hex');
  const sized = found
    .map((path) => ({ path, name: relative(ROOT, path) }))
    .filter(({ path }) => {
      const { size } = statSync(path);
      return size > 0 && size <= maxBytes;
    })
    .sort((a, b) => (hash(a.name) < hash(b.name) ? -1 : 1));
  const texts = [];
  const seen = new Set();
  for (const { path, name } of sized) {
    if (texts.length === count) break;
    const text = readFileSync(path, 'utf8');
    // Packages ship the same README in several places.
    if (seen.has(text)) continue;
    seen.add(text);
    texts.push({ name, text });
  }
  return texts;
}

/**
 * Ordinary text of `chars` characters: a long paragraph (a quarter of it, at
 * most 16 KiB), then headings, paragraphs, lists and formulas.
 */
export function ordinaryOfLength(chars) {
  const paragraph = Math.min(Math.floor(chars / 4), 16 * KIB);
  return `${ordinaryParagraph(paragraph)}\n\n${ordinaryBlocks(chars - paragraph, 3)}`;
}
