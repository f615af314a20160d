// @vitest-environment jsdom
// Texts whose shape costs the parser far more than their length are drawn in
// about the time of an ordinary text of the same size (a block past the
// bounds as plain text), and never throw; ordinary texts, code included, stay
// Markdown; no fence this check cannot be sure of hides a block from it.
import { performance } from 'node:perf_hooks';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { markdownShapes, ordinaryParagraph, paragraphs } from '../../../../e2e/lib/longText.mjs';
import MarkdownView from '../MarkdownView';
import { blocksPastBounds, boundedParts } from './bounds';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } }));

const draw = (text: string) => renderToStaticMarkup(<MarkdownView text={text} sourceBase={0} />);

/** The shortest of a few drawings, in ms. */
function drawTime(text: string): number {
  let best = Infinity;
  for (let k = 0; k < 3; k++) {
    const t0 = performance.now();
    draw(text);
    best = Math.min(best, performance.now() - t0);
  }
  return best;
}

describe('texts past the parser’s bounds', () => {
  for (const kib of [16, 64]) {
    it(`draws each shape of ${kib} KiB within a few times an ordinary paragraph of that size, none throwing`, { timeout: 120000 }, () => {
      const chars = kib * 1024;
      // Warm: the first drawing also loads and compiles the pipeline.
      draw(ordinaryParagraph(2000));
      const reference = Math.max(drawTime(ordinaryParagraph(chars)), drawTime(paragraphs(chars, 'end')));
      for (const [name, text] of markdownShapes(chars) as Array<[string, string]>) {
        const html = draw(text);
        // Drawn whole, as Markdown or as plain text: nothing of it is lost.
        expect(html.length, name).toBeGreaterThan(text.length / 4);
        const ms = drawTime(text);
        expect(ms, `${name}: ${Math.round(ms)} ms against ${Math.round(reference)} ms`).toBeLessThan(4 * reference + 50);
      }
    });
  }

  it('draws the block past the bounds as plain text and the blocks around it as Markdown, offsets kept', () => {
    const deep = '> '.repeat(3000) + 'x';
    const text = `Some **bold** words.\n\n${deep}\n\n## After\n\nMore *words*.\n`;
    const html = draw(text);
    expect(html).toContain('<strong>bold</strong>');
    expect(html).toContain('<em>words</em>');
    expect(html).toMatch(/<h2 data-src="\d+">After<\/h2>/);
    expect(html).toContain(`<div class="md-plain" data-src="${text.indexOf('>')}">${'&gt; '.repeat(3000)}x`);
    expect(html).not.toContain('<blockquote');
  });

  it('keeps ordinary texts Markdown: code with many delimiters, tables, nested lists, long paragraphs', () => {
    const code = Array.from({ length: 400 }, (_, i) => `    arr[i_${i}] = a_b * c_d | (x<y) ? \`t\` : $v == w; // ~${i}~`).join('\n');
    const cases = [
      ['a long fence of code', `Intro.\n\n\`\`\`js\n${code}\n\`\`\`\n\nAfter.`],
      ['a tilde fence', `~~~\n${code}\n~~~`],
      ['a table of twenty columns', `|${' h |'.repeat(20)}\n|${' - |'.repeat(20)}\n${`|${' **c** |'.repeat(20)}\n`.repeat(50)}`],
      ['lists nested eight deep', Array.from({ length: 8 }, (_, i) => `${'    '.repeat(i)}- level ${i}`).join('\n')],
      ['quotes nested six deep', `${'> '.repeat(6)}deep`],
      ['an ordinary paragraph of 16 KiB', ordinaryParagraph(16 * 1024)],
      ['display math with a fence-like line', '$$\n```\nx\n$$\n\nText *here*.'],
    ];
    for (const [name, text] of cases) expect(blocksPastBounds(text), name).toEqual([]);
    expect(boundedParts(cases[0][1])).toBeNull();
    expect(draw(cases[0][1])).toContain('<code class="language-js">');
  });

  it('hides no block behind a fence the parser does not read as one', () => {
    const heavy = '[a]('.repeat(2000);
    const cases = [
      ['a fence inside a list item, which ends with it', `- item\n\n  \`\`\`\nx\n${heavy}\n`],
      ['a fence inside display math', `$$\n\`\`\`\n$$\n${heavy}\n`],
      ['a fence inside a pre block', `<pre>\n\n\`\`\`\n</pre>\n${heavy}\n`],
      ['a fence inside a comment', `<!--\n\n\`\`\`\n-->\n${heavy}\n`],
      ['a fence inside an HTML block', `<div>\n\`\`\`\n${heavy}\n`],
      ['an indented fence', `Text.\n    \`\`\`\n${heavy}\n`],
      ['a backtick fence whose info holds a backtick', `\`\`\` a\`b\n${heavy}\n`],
      ['lines after a table that a heading ended', `|a|b|\n|-|-|\n|c|d|\n# h\n${'[a]('.repeat(10).concat('|\n').repeat(200)}`],
    ];
    for (const [name, text] of cases) {
      const past = blocksPastBounds(text);
      expect(past.some(([from, to]) => to - from > heavy.length), name).toBe(true);
    }
  });
});
