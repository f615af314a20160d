import { describe, expect, it } from 'vitest';
import { applyFormat, cycleHeading, insertBlockAt, TABLE_BLOCK, type FormatId } from './format';

/**
 * A case is written with the selection marked in the text: "[" and "]" around a
 * selection, or "|" for a caret. The expected text is marked the same way.
 */
function parse(marked: string): { text: string; from: number; to: number } {
  const caret = marked.indexOf('|');
  if (caret >= 0) return { text: marked.replace('|', ''), from: caret, to: caret };
  const a = marked.indexOf('[[');
  const b = marked.indexOf(']]');
  return { text: marked.replace('[[', '').replace(']]', ''), from: a, to: b - 2 };
}

function run(marked: string, id: FormatId): string {
  const { text, from, to } = parse(marked);
  const e = applyFormat(text, from, to, id);
  const out = text.slice(0, e.from) + e.insert + text.slice(e.to);
  return e.selFrom === e.selTo
    ? out.slice(0, e.selFrom) + '|' + out.slice(e.selFrom)
    : out.slice(0, e.selFrom) + '[[' + out.slice(e.selFrom, e.selTo) + ']]' + out.slice(e.selTo);
}

// Selections use [[ ]] so single brackets stay plain text.
describe('applyFormat', () => {
  it.each<[string, FormatId, string, string]>([
    // inline marks on one line
    ['bold on a caret inside a word', 'bold', 'a wo|rd b', 'a **[[word]]** b'],
    ['bold again removes the marks', 'bold', 'a **wo|rd** b', 'a [[word]] b'],
    ['bold on ***x*** counts as bold', 'bold', '[[***x***]]', '[[*x*]]'],
    ['italic on ***x*** leaves bold', 'italic', '[[***x***]]', '**[[x]]**'],
    ['bold on a selection trims spaces', 'bold', 'say[[ hi ]]now', 'say **[[hi]]** now'],
    ['caret inside a marked phrase removes the pair', 'bold', '**two wo|rds** x', 'two wo|rds x'],
    ['caret in a gap between pairs wraps', 'bold', '**a** |b **c**', '**a** **[[b]]** **c**'],
    ['bold on a caret between spaces', 'bold', 'x | y', 'x **|** y'],
    ['empty bold toggles back', 'bold', 'x **|** y', 'x | y'],
    ['strike wraps', 'strike', 'a [[b c]] d', 'a ~~[[b c]]~~ d'],
    ['strike unwraps a selected mark', 'strike', 'a [[~~b~~]] d', 'a [[b]] d'],
    ['highlight wraps a word', 'highlight', 'key|word', '==[[keyword]]=='],
    ['code unwraps', 'code', 'use `fo|o` now', 'use [[foo]] now'],
    ['math wraps', 'math', 'x [[a+b]] y', 'x $[[a+b]]$ y'],
    ['CJK is not a word', 'bold', '中文|', '中文**|**'],
    ['accented letters are a word', 'italic', 'café| ok', '*[[café]]* ok'],
    // across lines
    ['italic over two list lines', 'italic', '[[- a\n- b]]', '[[- *a*\n- *b*]]'],
    ['italic again removes them', 'italic', '[[- *a*\n- *b*]]', '[[- a\n- b]]'],
    ['bold over lines wraps only the bare ones', 'bold', '[[**a**\nb\n\n> c]]', '[[**a**\n**b**\n\n> **c**]]'],
    ['italic does not count bold as wrapped', 'italic', '[[**a**\n*b*]]', '[[***a***\n*b*]]'],
    ['selection starting mid-line keeps the first piece', 'bold', '- a[[b\n- c]]', '- a[[**b**\n- **c**]]'],
    // link
    ['link on a word', 'link', 'see th|is', 'see [this]([[url]])'],
    ['link on an address', 'link', '[[https://x.org/a]]', '[|](https://x.org/a)'],
    ['link on nothing', 'link', 'a | b', 'a [|](url) b'],
    // headings
    ['h2 on a ## line toggles off', 'h2', '## Ti|tle', 'Title|'],
    ['h2 on a ### line', 'h2', '### Ti|tle', '## Title|'],
    ['h1 on a plain line', 'h1', 'Ti|tle', '# Title|'],
    ['h3 on an empty line', 'h3', '|', '### |'],
    ['paragraph removes marks on every line', 'paragraph', '[[# a\n\n## b]]', '[[a\n\nb]]'],
    ['selection ending after a break leaves the next line', 'h1', '[[a\n]]b', '[[# a]]\nb'],
    // prefixes
    ['numbered list numbers the text lines', 'ol', '[[a\nb\n\nc]]', '[[1. a\n2. b\n\n3. c]]'],
    ['numbered list again removes numbers', 'ol', '[[1. a\n2. b\n3. c]]', '[[a\nb\nc]]'],
    ['bullet replaces a number', 'ul', '[[1. a\n  2) b]]', '[[- a\n  - b]]'],
    ['task on an empty line', 'task', '|', '- [ ] |'],
    ['task replaces a bullet', 'task', '- a|', '- [ ] a|'],
    ['bullet is not a task', 'ul', '- [ ] a|', '- a|'],
    ['task toggles off', 'task', '[[- [x] a\n1. [ ] b]]', '[[a\nb]]'],
    ['quote adds', 'quote', '[[a\n\nb]]', '[[> a\n\n> b]]'],
    ['quote removes', 'quote', '[[> a\n>b]]', '[[a\nb]]'],
    // fences
    ['code block wraps, caret after the fence', 'codeblock', '[[x = 1\ny = 2]]', '```|\nx = 1\ny = 2\n```'],
    ['code block around a whole block removes the fences', 'codeblock', '[[```js\nx\n```]]', '[[x]]'],
    ['formula block selects its content', 'mathblock', 'a^2|', '$$\n[[a^2]]\n$$'],
    ['formula block on an empty line', 'mathblock', '|', '$$\n|\n$$'],
    ['formula block removes its lines', 'mathblock', '[[$$\nx\n$$]]', '[[x]]'],
    // callout
    ['callout on a paragraph', 'callout', 'te|xt', '> [!note]\n> text|'],
    ['callout on an empty line', 'callout', '|', '> [!note]\n> |'],
    ['callout keeps blank lines as bare marks', 'callout', '[[a\n\nb]]', '> [!note]\n> a\n>\n> b|'],
    ['callout on a callout removes it', 'callout', '> [!tip] T\n> bo|dy\n> more', 'body\nmore|'],
    ['callout grows over the whole quote', 'callout', 'x\n\n> a\n> b|\n\ny', 'x\n\n> [!note]\n> > a\n> > b|\n\ny'],
  ])('%s', (_name, id, input, want) => {
    expect(run(input, id)).toBe(want);
  });
});

describe('cycleHeading', () => {
  it.each([
    ['text', '## text'],
    ['## text', '### text'],
    ['### text', 'text'],
    ['# text', 'text'],
  ])('%s → %s', (line, want) => {
    const e = cycleHeading(line, 2);
    expect(line.slice(0, e.from) + e.insert + line.slice(e.to)).toBe(want);
  });
});

describe('insertBlockAt', () => {
  it.each([
    ['after a text line', 'a|\nb', 'a\n\nX\n\nb'],
    ['on an empty line under text', 'a\n|\nb', 'a\n\nX\n\nb'],
    ['on an empty line under a blank', 'a\n\n|\n\nb', 'a\n\nX\n\nb'],
    ['at the end', 'a|', 'a\n\nX'],
    ['into an empty text', '|', 'X'],
    ['on a blank line with spaces', '  |', 'X'],
  ])('%s', (_name, input, want) => {
    const { text, from } = parse(input);
    const e = insertBlockAt(text, from, 'X');
    const out = text.slice(0, e.from) + e.insert + text.slice(e.to);
    expect(out).toBe(want);
    expect(out.slice(e.blockFrom, e.blockFrom + 1)).toBe('X');
    expect(e.selFrom).toBe(e.blockFrom + 1);
  });

  it('puts a table apart from a paragraph so it parses as a table', () => {
    const e = insertBlockAt('para', 4, TABLE_BLOCK);
    expect('para'.slice(0, e.from) + e.insert).toBe('para\n\n' + TABLE_BLOCK);
  });
});
