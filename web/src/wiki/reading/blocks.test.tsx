// @vitest-environment jsdom
// Cutting a long text into runs: drawing the runs one by one, each with its
// own source offset, gives exactly the drawing of the whole text.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import MarkdownView from '../MarkdownView';
import { topLevelRuns } from './blocks';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } }));

const draw = (text: string, base: number) =>
  // Line breaks between top-level nodes are not part of any block.
  renderToStaticMarkup(<MarkdownView text={text} sourceBase={base} />)
    .replace(/\n+(?=<|&lt;)/g, '')
    .replace(/>\n+/g, '>');

const drawnInRuns = (text: string, minLines: number) => {
  const runs = topLevelRuns(text, minLines);
  return { runs, html: runs.map(([from, to]) => draw(text.slice(from, to), from)).join('') };
};

const CASES: [string, string][] = [
  ['paragraphs, headings, rules and quotes', 'One para.\n\n# Head\n\nTwo *para*.\n\n---\n\n> quoted\n> more\n\nSetext\n======\n\nEnd.\n'],
  ['a loose list with a paragraph after it', '- a\n\n- b\n\n  still b\n\n1. one\n\n2. two\n\nAfter the list.\n\n* x\n\nlast\n'],
  ['fenced code holding blank lines and lines at the margin', 'Intro.\n\n```js\nconst a = 1;\n\nnot markdown\n\n# not a heading\n```\n\nAfter.\n\n````\n```\n\ninside\n```\n````\n\n~~~\n\nx\n~~~\n\nEnd.\n'],
  ['display math over blank lines', 'Before.\n\n$$\na + b\n\nc\n$$\n\nAfter $x$ and\n\n$$y$$\n\nEnd.\n'],
  ['HTML comments, pre blocks and raw SVG over blank lines', 'A.\n\n<!-- note\n\nhidden\n-->\n\nB.\n\n<pre>\n\nkept\n</pre>\n\n<svg viewBox="0 0 10 10">\n\n<circle r="4"/>\n</svg>\n\nC.\n'],
  ['indented code and list continuations', 'Text.\n\n    code line\n\n    more code\n\nNext.\n\n- item\n\n      item code\n\nDone.\n'],
  ['tables, callouts and task lists', '| a | b |\n| - | - |\n| 1 | 2 |\n\n> [!NOTE] Title\n> body\n\nPlain.\n\n- [ ] todo\n- [x] done\n\nTail.\n'],
  ['math delimiters the rewrite turns into formulas', 'Euler \\(e^{i\\pi}\\) here.\n\n\\[\nx^2\n\\]\n\nAnd $a$.\n\nMore.\n'],
  ['lists after paragraphs and headings, one loose', 'Intro **b**.\n\n- a\n- b\n\nMid.\n\n1. one\n\n2. two\n\n## Head\n\n* x\n  more\n\nEnd.\n'],
  ['blocks ended by lone carriage returns', 'One *a*.\r\rTwo.\r\r- x\r- y\r\rThree.\r\r> q\r\rEnd.\r'],
  ['blocks ended by carriage returns and line feeds', 'One *a*.\r\n\r\nTwo.\r\n\r\n- x\r\n- y\r\n\r\nEnd.\r\n'],
  ['wiki-dialect marks and links', 'A ==mark== and [link](https://example.org).\n\nB [[Other page]] text.\n\nC.\n'],
];

describe('runs of top-level blocks', () => {
  it.each(CASES)('%s: drawn run by run exactly as drawn whole', (_name, text) => {
    const { runs, html } = drawnInRuns(text, 1);
    expect(runs.length).toBeGreaterThan(1);
    expect(runs[0][0]).toBe(0);
    expect(runs[runs.length - 1][1]).toBe(text.length);
    runs.slice(1).forEach(([from], i) => expect(from).toBe(runs[i][1]));
    expect(html).toBe(draw(text, 0));
  });

  it.each([
    ['a blank line inside a fence', '```\na\n\nb\n```\n', 0],
    ['a blank line inside display math', '$$\na\n\nb\n$$\n', 0],
    ['a list item after a blank line', '- a\n\n- b\n', 0],
    ['an indented line after a blank line', 'a\n\n  b\n', 0],
  ])('never cuts at %s', (_name, text, cuts) => {
    expect(topLevelRuns(text, 1)).toHaveLength(cuts + 1);
  });

  it.each([
    ['a link reference definition', 'See [x][ref].\n\nMore.\n\n[ref]: https://example.org\n'],
    ['a footnote definition', 'Claim[^1].\n\nMore.\n\n[^1]: Source.\n'],
  ])('keeps a text with %s whole, since it reaches across the text', (_name, text) => {
    expect(topLevelRuns(text, 1)).toEqual([[0, text.length]]);
  });

  it('groups blocks into runs of at least the given number of lines', () => {
    const text = Array.from({ length: 300 }, (_, i) => `Paragraph ${i}.`).join('\n\n');
    const runs = topLevelRuns(text, 60);
    expect(runs).toHaveLength(10);
    for (const [from, to] of runs.slice(0, -1)) expect(text.slice(from, to).split('\n').length - 1).toBeGreaterThanOrEqual(60);
    expect(topLevelRuns('Short.\n\nText.\n', 60)).toEqual([[0, 14]]);
  });
});
