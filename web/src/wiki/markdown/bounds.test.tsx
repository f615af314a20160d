// @vitest-environment jsdom
// Texts whose shape costs the parser far more than their length are drawn in
// about the time of an ordinary text of the same size (a block past the
// bounds as plain text, its neighbours as Markdown), and never throw;
// ordinary texts, code and long lists included, stay Markdown and draw as
// they do unbounded; no fence this check cannot be sure of hides a block from
// it; a footnote cited all over a long text is drawn once.
import { performance } from 'node:perf_hooks';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { allMarkdownShapes, betweenOrdinary, ordinaryBlocks, ordinaryMarkdown, ordinaryParagraph, paragraphs, readingList } from '../../../../e2e/lib/longText.mjs';
import MarkdownView from '../MarkdownView';
import type { SeamlessEditConfig } from '../reading/seamless';
import { comparable } from '../testing/comparable';
import { blocksPastBounds, boundedParts, withoutBounds } from './bounds';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } }));

const draw = (text: string) => renderToStaticMarkup(<MarkdownView text={text} sourceBase={0} />);

/** The shortest of a few drawings, in ms. */
function drawTime(text: string, times = 3): number {
  let best = Infinity;
  for (let k = 0; k < times; k++) {
    const t0 = performance.now();
    draw(text);
    best = Math.min(best, performance.now() - t0);
  }
  return best;
}

/** The drawing as a tree, to look into. */
function drawn(text: string, props: Partial<React.ComponentProps<typeof MarkdownView>> = {}): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = renderToStaticMarkup(<MarkdownView text={text} sourceBase={0} {...props} />);
  return box;
}

/** Ordinary text of `chars` characters in its costliest ordinary form, drawn in the same run as what it is compared with. */
const referenceTime = (chars: number) => Math.max(drawTime(ordinaryParagraph(chars), 2), drawTime(paragraphs(chars, 'end'), 2), drawTime(ordinaryBlocks(chars), 2));

/** A drawing's time against ordinary text of the same size: a few times it, with room for a busy machine. */
const withinBound = (ms: number, reference: number) => ms < 5 * reference + 250;

/** Every block of `text` outside `shape` is drawn as Markdown: its headings, formulas and list items are there and no plain part holds anything but the shape. */
function expectNeighboursMarkdown(box: HTMLElement, text: string, shape: string, what: string) {
  for (const plain of box.querySelectorAll('.md-plain')) expect(shape.includes(plain.textContent!.trim()), `${what}: plain outside the shape`).toBe(true);
  const headings = text.split('\n').filter((line) => line.startsWith('## Section')).length;
  expect(box.querySelectorAll('h2:not(#footnote-label)').length, `${what}: headings`).toBe(headings);
  expect(box.querySelectorAll('.katex-display').length, `${what}: formulas`).toBe(text.split('\n').filter((line) => line.startsWith('x_')).length);
  expect([...box.querySelectorAll('li')].filter((li) => li.innerHTML.startsWith('first <em>point</em>')).length, `${what}: lists`).toBe(
    text.split('\n').filter((line) => line.startsWith('- first *point*')).length,
  );
}

describe('texts past the parser’s bounds', () => {
  for (const kib of [16, 64]) {
    it(`draws each shape of ${kib} KiB, alone and between ordinary blocks, within a few times ordinary text of that size, its neighbours as Markdown`, { timeout: 180000 }, () => {
      const chars = kib * 1024;
      // Warm: the first drawing also loads and compiles the pipeline.
      draw(ordinaryBlocks(4000));
      const reference = referenceTime(chars);
      for (const [name, shape] of allMarkdownShapes(chars) as Array<[string, string]>) {
        for (const [where, text] of [
          ['alone', shape],
          ['between ordinary blocks', betweenOrdinary(shape)],
        ]) {
          const what = `${name} ${where}`;
          const box = drawn(text);
          // Drawn whole, as Markdown or as plain text: nothing of it is lost.
          expect(box.textContent!.length, what).toBeGreaterThan(text.length / 4);
          if (where !== 'alone') expectNeighboursMarkdown(box, text, shape, what);
          const ms = drawTime(text, 2);
          expect(withinBound(ms, reference), `${what}: ${Math.round(ms)} ms against ${Math.round(reference)} ms`).toBe(true);
        }
      }
    });
  }

  it('ends a line at a carriage return alone or before a line feed as the parser does, so each shape with such line ends is bounded as with line feeds', { timeout: 120000 }, () => {
    const chars = 16 * 1024;
    draw(ordinaryBlocks(4000));
    const reference = referenceTime(chars);
    for (const [name, shape] of allMarkdownShapes(chars) as Array<[string, string]>) {
      const returns = shape.replace(/\n/g, '\r');
      // The same length: the same blocks at the same offsets.
      expect(blocksPastBounds(returns), `${name} with \\r`).toEqual(blocksPastBounds(shape));
      for (const [ends, text] of [
        ['\\r', returns],
        ['\\r\\n', shape.replace(/\n/g, '\r\n')],
      ]) {
        const what = `${name} with ${ends}`;
        const ms = drawTime(text, 1);
        expect(withinBound(ms, reference) || withinBound(drawTime(text, 2), reference), `${what}: ${Math.round(ms)} ms against ${Math.round(reference)} ms`).toBe(true);
      }
    }
  });

  it('weighs long runs of spaces, padded definitions and closers after escapes or entities in time linear in their length', { timeout: 120000 }, () => {
    /** The shortest of two runs of `work`, in ms. */
    const timed = (work: () => unknown) => {
      let best = Infinity;
      for (let k = 0; k < 2; k++) {
        const t0 = performance.now();
        work();
        best = Math.min(best, performance.now() - t0);
      }
      return best;
    };
    const cited = (definition: string) => `${definition}\n\n${Array.from({ length: 1200 }, (_, i) => `Paragraph ${i} cites [it][pad].`).join('\n\n')}`;
    const cases: Array<[string, string, boolean]> = [
      ['a definition padded with 60,000 spaces, cited across runs', cited(`[pad]:${' '.repeat(60_000)}<x`), false],
      ['a line holding 128 KiB of spaces', `a${' '.repeat(128 * 1024)}b`, false],
      // Indentation alone opens no container: the row is a paragraph's line, as cheap as any.
      ['a row under a table head of 128 KiB of spaces', `a | b\n${' '.repeat(128 * 1024)}x`, false],
      ['closers after escapes', `${'\\.'.repeat(28_397)}${' a]'.repeat(2_914)}`, true],
      ['closers after entities', `${'&amp;'.repeat(11_359)}${' a]'.repeat(2_914)}`, true],
    ];
    draw(ordinaryBlocks(4000));
    for (const [name, text, plain] of cases) {
      const ordinary = ordinaryBlocks(text.length);
      const reference = timed(() => boundedParts(ordinary, { cut: true }));
      const ms = timed(() => boundedParts(text, { cut: true }));
      expect(ms < 5 * reference + 100, `${name}: ${Math.round(ms)} ms against ${Math.round(reference)} ms`).toBe(true);
      expect(blocksPastBounds(text).length > 0, name).toBe(plain);
      if (plain) {
        const drawing = drawTime(text, 2);
        const whole = drawTime(ordinaryParagraph(text.length), 2);
        expect(withinBound(drawing, whole), `${name} drawn: ${Math.round(drawing)} ms against ${Math.round(whole)} ms`).toBe(true);
      }
    }
  });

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

  it('draws a block past the bounds only once the math rewrite has run as plain text, and its neighbours as Markdown', () => {
    const formulas = '\\(a\\)'.repeat(3000);
    expect(blocksPastBounds(formulas)).toEqual([]);
    const box = drawn(`Some **bold** words.\n\n${formulas}\n\n## After\n`);
    expect(box.querySelector('strong')?.textContent).toBe('bold');
    expect(box.querySelector('h2')?.textContent).toBe('After');
    expect([...box.querySelectorAll('.md-plain')].map((e) => e.textContent!.trim())).toEqual([formulas]);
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
      // The parser reads no Markdown in an HTML block.
      ['an HTML table of many cells with Markdown signs', `<table>\n${'<tr><td>*a* [b](c) `d` $e$ _f_</td><td>1</td></tr>\n'.repeat(500)}</table>`],
      ['a comment holding Markdown signs over blank lines', `<!--\n${'[a]( *b* `c`\n\n'.repeat(500)}-->`],
      // Blocks of many short items, rows, cells or lines, which cost the parser about what their length in prose does.
      ['a two-column table of 2,000 rows', `| Name | Value |\n| --- | --- |\n${Array.from({ length: 2000 }, (_, i) => `| item ${i} | ${i * 7} |`).join('\n')}`],
      ['a ten-column table of 300 rows', `|${'h|'.repeat(10)}\n|${'-|'.repeat(10)}\n${Array.from({ length: 300 }, (_, i) => `|${`${i % 10}|`.repeat(10)}`).join('\n')}`],
      ['a twenty-column table of short cells', `|${'h|'.repeat(20)}\n|${'-|'.repeat(20)}\n${`|${'a|'.repeat(20)}\n`.repeat(100)}`],
      ['a list of 500 short items', Array.from({ length: 500 }, (_, i) => `- item ${i}`).join('\n')],
      ['1,000 short numbered steps', Array.from({ length: 1000 }, (_, i) => `${i + 1}. Step ${i}`).join('\n')],
      ['a list five deep indented by four spaces', Array.from({ length: 1000 }, (_, i) => `${'    '.repeat(i % 5)}- item ${i}`).join('\n')],
      ['a poem quoted by its first line alone', `> ${Array.from({ length: 401 }, (_, i) => `line ${i} of the poem`).join('\n')}`],
      ['a paragraph of 3,000 snake_case words', Array.from({ length: 3000 }, (_, i) => `some_name_${i}`).join(' ')],
      ['a paragraph of words in snake_case and emphasis', Array.from({ length: 2000 }, (_, i) => `word_${i} *a*`).join(' ')],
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
      ['a fence inside an HTML block', `<div>\n\`\`\`\n\n${heavy}\n`],
      ['a paragraph on the line after a comment ends', `<!--\nx\n-->\n${heavy}\n`],
      ['a paragraph after an indented HTML block, which a line at the margin takes out of its list item', `- a\n\n  <div>\n${heavy}\n`],
      ['a paragraph an HTML block cannot interrupt', `${heavy}\n<div>\n`],
      ['an indented fence', `Text.\n    \`\`\`\n${heavy}\n`],
      ['a backtick fence whose info holds a backtick', `\`\`\` a\`b\n${heavy}\n`],
      ['lines after a table that a heading ended', `|a|b|\n|-|-|\n|c|d|\n# h\n${'[a]('.repeat(10).concat('|\n').repeat(200)}`],
    ];
    for (const [name, text] of cases) {
      const past = blocksPastBounds(text);
      expect(past.some(([from, to]) => to - from > heavy.length), name).toBe(true);
    }
  });

  it('keeps ordinary lists Markdown, alone, between other blocks and in long texts, and draws a paragraph before a deep list as Markdown, editable in place', () => {
    const lists = ordinaryMarkdown() as Array<[string, string]>;
    const [reading, checklist, steps, deep] = lists.map(([, text]) => text);
    for (const [name, text] of [...lists, ['900 reading entries', readingList(900)]]) {
      for (const [where, whole] of [
        ['alone', text],
        ['between ordinary blocks', betweenOrdinary(text)],
        ['in a long text', `${ordinaryBlocks(8000)}\n\n${text}\n\n${ordinaryBlocks(8000, 3)}`],
      ]) {
        const box = drawn(whole);
        const what = `${name} ${where}`;
        if (name === 'paragraph before a deep list') {
          expect([...box.querySelectorAll('p strong')].some((strong) => strong.textContent === 'bold'), what).toBe(true);
          // The list past the depth bound alone is plain.
          expect([...box.querySelectorAll('.md-plain')].map((p) => p.textContent!.trim()), what).toEqual([deep.slice(deep.indexOf('- level 0'))]);
        } else {
          expect(box.querySelector('.md-plain'), what).toBeNull();
          expect(box.querySelectorAll('li').length, what).toBeGreaterThan(100);
        }
      }
    }
    expect(drawn(reading).querySelectorAll('li > strong > a[href^="https://example.com/papers/"]')).toHaveLength(310);
    expect(drawn(checklist).querySelectorAll('li input[type="checkbox"]')).toHaveLength(125);
    expect(drawn(steps).querySelectorAll('ol > li code')).toHaveLength(200);

    const opened: Array<[number, number]> = [];
    const editable: SeamlessEditConfig = {
      baseOffset: 1000,
      active: null,
      insertAfter: null,
      draft: '',
      caret: null,
      onOpen: (start, end) => opened.push([start, end]),
      onDraftChange: () => {},
      onSave: () => {},
      onCancel: () => {},
      onReplace: () => {},
    };
    const paragraph = drawn(deep, { editable }).querySelector('p')!;
    expect(paragraph.getAttribute('data-edit-range')).toBe(`1000:${1000 + deep.indexOf('\n')}`);
  });

  it('draws a footnote cited all over a long text once, every citation resolved, and carries each link definition to a run as its line alone', () => {
    const [, footnote] = (allMarkdownShapes(16 * 1024) as Array<[string, string]>).find(([name]) => name === 'footnote cited everywhere')!;
    const [, reference] = (allMarkdownShapes(16 * 1024) as Array<[string, string]>).find(([name]) => name === 'link definition cited everywhere')!;
    const cited = (text: string) => text.split('cites it.[^1]').length - 1;
    for (const text of [footnote, `${ordinaryBlocks(2000)}\n\n${footnote}`, `${footnote.slice(footnote.indexOf('\n\nParagraph') + 2)}\n\n${footnote.slice(0, footnote.indexOf('\n\nParagraph'))}\n`]) {
      const box = drawn(text);
      expect(box.querySelectorAll('section[data-footnotes]')).toHaveLength(1);
      expect(box.querySelectorAll('section[data-footnotes] li')).toHaveLength(1);
      expect(box.textContent!.split('continued 7 of the definition').length - 1).toBe(1);
      expect(box.querySelectorAll('sup a[data-footnote-ref]')).toHaveLength(cited(text));
      const ids = [...box.querySelectorAll('[id]')].map((e) => e.id);
      expect(new Set(ids).size).toBe(ids.length);
      // The footnote links back to a citation that is there.
      expect(box.querySelector(box.querySelector('a[data-footnote-backref]')!.getAttribute('href')!)).not.toBeNull();
    }
    const box = drawn(reference);
    expect(box.querySelectorAll('a[href="https://example.com/ref"]')).toHaveLength(reference.split('[it][ref]').length - 1);
    const parts = boundedParts(reference, { cut: true })!;
    expect(parts.length).toBeGreaterThan(5);
    for (const part of parts.slice(1)) expect(part.carried?.text).toBe('[ref]: https://example.com/ref "The reference"');
  });

  it('carries no footnote whose definition is past the bounds into the run citing it: the definition is plain where it stands, the citation its text', () => {
    for (const definition of [`${'*'.repeat(4096)}a${'*'.repeat(4096)}`, `note\n    ${'> '.repeat(40)}deep`]) {
      const text = `A paragraph cites the note.[^big]\n\n[^big]: ${definition}\n\nAfter it.\n`;
      const parts = boundedParts(text)!;
      expect(parts.map((p) => p.plain)).toEqual([false, true, false]);
      expect(parts.every((p) => p.carried === null)).toBe(true);
      const box = drawn(text);
      expect(box.querySelector('p')!.textContent).toBe('A paragraph cites the note.[^big]');
      expect(box.querySelector('.md-plain')!.textContent).toBe(`[^big]: ${definition}\n\n`);
    }
  });

  it('carries to every run citing it a link definition whose title or destination is on the next line', () => {
    const filler = Array.from({ length: 150 }, (_, i) => `Paragraph ${i} of the note.`).join('\n\n');
    const definitions = [
      '[indented]: https://example.com/i\n    "Indented title"',
      '[margin]: https://example.com/m\n(Title at the margin)',
      '[later]:\nhttps://example.com/l \'Later title\'',
      '[plain]: https://example.com/p',
    ];
    const text = `See [one][indented], [two][margin], [three][later] and [four][plain].\n\n${filler}\n\n${definitions.join('\n\n')}\n`;
    expect(boundedParts(text, { cut: true })!.length).toBeGreaterThan(2);
    const links = [...drawn(text).querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttribute('title')]);
    expect(links).toEqual([
      ['https://example.com/i', 'Indented title'],
      ['https://example.com/m', 'Title at the margin'],
      ['https://example.com/l', 'Later title'],
      ['https://example.com/p', null],
    ]);
  });

  it('over two hundred texts composed of shapes and ordinary Markdown: each draws within a few times ordinary text of its size, and one with no block past a bound as the whole text parsed at once', { timeout: 240000 }, () => {
    // A small seeded generator, so a failure names a text that can be made again.
    let seed = 119;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const shapeNames = (allMarkdownShapes(64) as Array<[string, string]>).map(([name]) => name);
    const ordinary = ordinaryMarkdown() as Array<[string, string]>;
    draw(ordinaryBlocks(4000));
    const sizes = [1, 4, 16, 64].map((kib) => kib * 1024);
    const references = new Map(sizes.map((chars) => [chars, referenceTime(chars)]));
    let unbounded = 0;
    for (let n = 0; n < 200; n++) {
      const limit = pick(sizes);
      const pieces: string[] = [];
      let size = 0;
      while (size < limit * 0.8) {
        const room = limit - size;
        const kind = random();
        let piece: string;
        if (kind < 0.35) piece = ordinaryBlocks(Math.min(room, 200 + random() * 3000), n);
        else if (kind < 0.5) piece = pick(ordinary)[1];
        else {
          const name = pick(shapeNames);
          piece = new Map(allMarkdownShapes(Math.max(16, Math.min(room, 32 + random() ** 2 * 16000))) as Array<[string, string]>).get(name)!;
        }
        if (piece.length > room && pieces.length > 0) break;
        pieces.push(piece);
        size += piece.length + 2;
      }
      const text = pieces.join('\n\n');
      const t0 = performance.now();
      const html = draw(text);
      const ms = performance.now() - t0;
      const reference = references.get(sizes.find((chars) => chars >= text.length) ?? sizes.at(-1)!)!;
      // A slow drawing is drawn again before it counts: the machine is shared.
      expect(withinBound(ms, reference) || withinBound(drawTime(text, 2), reference), `text ${n} (${text.length} chars): ${Math.round(ms)} ms against ${Math.round(reference)} ms`).toBe(true);
      if (!html.includes('class="md-plain"')) {
        unbounded++;
        expect(comparable(html), `text ${n}`).toBe(comparable(withoutBounds(() => draw(text))));
      }
    }
    // Both kinds are well represented.
    expect(unbounded).toBeGreaterThan(20);
    expect(unbounded).toBeLessThan(180);
  });
});
