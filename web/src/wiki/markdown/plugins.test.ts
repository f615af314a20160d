// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import type { Root } from 'hast';
import { html } from '../testing/hast';
import rehypeCodeHighlight from './codeHighlight';
import { element } from './tree';
import { anchorQuote, type AnchoredMap, type AnnotationInput } from './annotations';
import {
  buildConceptTable,
  codePointOffsets,
  conceptLinksEnabled,
  conceptTableFor,
  foldConceptChar,
  isConceptWordChar,
  matchConcepts,
  selectConceptMatches,
  type ConceptPage,
  type ConceptTable,
  type ConceptTarget,
  type LinkedMap,
} from './concepts';
import { markedRanges, normalizeRanges, type DiffInput } from './diffMarks';
import { markdownToHast, type PipelineOptions } from './pipeline';

const tree = (text: string, options: PipelineOptions = {}) => html(markdownToHast(text, options)).replace(/\n/g, '');

describe('anchorQuote', () => {
  const text = 'In this chapter the model learns. Later the model forgets.';
  it.each([
    ['prefix picks the first', 'the model', 'In this chapter', '', { start: 16, end: 25 }],
    ['prefix picks the second', 'the model', 'Later', '', { start: 40, end: 49 }],
    ['suffix decides', 'the model', '', 'forgets', { start: 40, end: 49 }],
    ['no context: first wins', 'the model', '', '', { start: 16, end: 25 }],
  ])('%s', (_name, quote, prefix, suffix, expected) => {
    expect(anchorQuote(text, quote, prefix, suffix)).toMatchObject(expected);
  });

  it('matches across folded white space and maps back to raw offsets', () => {
    const raw = '  first line\nsecond   line ';
    const hit = anchorQuote(raw, 'line   second', '', '');
    expect(hit).toMatchObject({ start: 8, end: 19 });
    expect(raw.slice(hit!.start, hit!.end)).toBe('line\nsecond');
  });

  it('scores the context it shares and counts overlapping occurrences', () => {
    expect(anchorQuote('aaa', 'aa', 'a', '')).toEqual({ start: 1, end: 3, score: 1 });
    expect(anchorQuote('x abc y', 'abc', 'zz x', 'y q')).toEqual({ start: 2, end: 5, score: 2 });
  });

  it.each([
    ['empty quote', 'text', '  ', '', ''],
    ['blank text', '   ', 'a', '', ''],
    ['absent quote', 'text', 'other', '', ''],
  ])('never anchors: %s', (_name, raw, quote, prefix, suffix) => {
    expect(anchorQuote(raw, quote, prefix, suffix)).toBeUndefined();
  });
});

describe('annotations in the tree', () => {
  const note = (id: string, quote: string, extra: Partial<AnnotationInput> = {}): AnnotationInput => ({
    id,
    quote,
    prefix: '',
    suffix: '',
    hasNote: false,
    ...extra,
  });
  const run = (text: string, annotations: AnnotationInput[], anchored: AnchoredMap = new Map(), owner?: number) =>
    tree(text, { annotations: { annotations, anchored, owner } });

  it('marks the quote with its colour, label and note pin', () => {
    expect(run('The model learns.', [note('a1', 'model', { hasNote: true, color: 'sage', label: 'Note' })])).toBe(
      '<p>The <mark class="zemro-annot" data-annot-id="a1" data-annot-color="sage" role="button" tab-index="0" aria-label="Note">model</mark>' +
        '<span class="zemro-annot-pin" data-annot-id="a1" data-annot-color="sage" aria-hidden="true"></span> learns.</p>',
    );
    expect(run('plain text', [note('a2', 'text')])).toContain('data-annot-color="powder"');
  });

  it('never anchors across formatting, in code blocks, formulas or content that is not body text', () => {
    expect(run('**bold** plain', [note('x', 'bold plain')])).not.toContain('zemro-annot');
    expect(run('```\nin code\n```', [note('x', 'in code')])).not.toContain('zemro-annot');
    expect(run('$abc$', [note('x', 'abc')])).not.toContain('zemro-annot');
    expect(run('`inline code` here', [note('x', 'inline')])).toContain('<code><mark class="zemro-annot"');
  });

  it('takes the best-scoring text node, the first on a tie', () => {
    const out = run('- the model\n- In this chapter the model', [note('x', 'the model', { prefix: 'chapter' })]);
    expect(out).toBe(
      '<ul><li>the model</li><li>In this chapter <mark class="zemro-annot" data-annot-id="x" data-annot-color="powder" role="button" tab-index="0">the model</mark></li></ul>',
    );
  });

  it('anchors each annotation once per page, again only in a re-render of the same piece', () => {
    const anchored: AnchoredMap = new Map();
    const a = note('a', 'model');
    expect(run('lead model', [a], anchored, 0)).toContain('zemro-annot');
    expect(anchored.get('a')).toBe(0);
    expect(run('section model', [a], anchored, 1)).not.toContain('zemro-annot');
    expect(run('lead model again', [a], anchored, 0)).toContain('zemro-annot');
    expect(run('no owner model', [a], anchored)).not.toContain('zemro-annot');
  });

  it('matches later annotations against the tree as already marked, and ignores malformed ones', () => {
    const out = run('alpha beta', [
      note('a', 'alpha beta'),
      note('b', 'beta'),
      { ...note('c', 'alpha'), id: 5 as unknown as string },
      note('d', '   '),
    ]);
    expect(out.match(/zemro-annot/g)).toHaveLength(1);
  });
});

describe('diff marks', () => {
  it('normalises ranges: drops empty and infinite ones, sorts and merges', () => {
    expect(normalizeRanges([[3, 9], [0, 5], [12, 12], [20, Infinity], [10, 11], [11, 13]])).toEqual([
      [0, 9],
      [10, 13],
    ]);
  });

  it('labels each range with its group, exact first, then the first enclosing', () => {
    expect(
      markedRanges({
        del: [[0, 2], [5, 9], [7, 12]],
        ins: [[20, 24]],
        groups: [
          { id: 'g1', del: [[8, 9]], ins: [] },
          { id: 'g2', del: [[5, 12]], ins: [[20, 24]] },
          { id: 'g3', del: [[0, 2]], ins: [] },
        ],
      }),
    ).toEqual([
      { start: 0, end: 2, mark: 'del', group: 'g3' },
      { start: 5, end: 12, mark: 'del', group: 'g2' },
      { start: 20, end: 24, mark: 'ins', group: 'g2' },
    ]);
  });

  it.each([
    ['splits text at range edges', 'hello world', { ranges: [[0, 3], [6, 8]] }, '<p><span data-diff-run="">hel</span>lo <span data-diff-run="">wo</span>rld</p>'],
    ['marks a paragraph wholly inside a range as a whole', 'one\n\ntwo **b**', { ranges: [[4, 14]] }, '<p>one</p><p data-diff-run="">two <strong>b</strong></p>'],
    [
      'marks del and ins with groups',
      'abc def',
      { del: [[0, 3]], ins: [[4, 7]], groups: [{ id: 'g', del: [[0, 3]], ins: [] }] },
      '<p><span data-diff-run="del" data-diff-group="g">abc</span> <span data-diff-run="ins">def</span></p>',
    ],
    ['wraps a text whose source differs only when wholly inside', 'a &amp; b', { ranges: [[0, 9]] }, '<p data-diff-run="">a &#x26; b</p>'.replace('&#x26;', '&')],
    ['marks a text with escapes by the characters its source names', 'x \\* y \\* z', { ranges: [[5, 6], [8, 11]] }, '<p>x * <span data-diff-run="">y</span> <span data-diff-run="">* z</span></p>'],
    ['leaves a text with an entity alone when only partly covered', 'a &amp; b', { ranges: [[0, 1]] }, '<p>a & b</p>'],
    [
      'marks words on the lines of a paragraph whose lines end in spaces or are indented',
      'one two \nthree four \n  five six',
      { del: [[4, 7]], ins: [[23, 27]], groups: [{ id: 'g1', del: [[4, 7]], ins: [] }, { id: 'g2', del: [], ins: [[23, 27]] }] },
      '<p>one <span data-diff-run="del" data-diff-group="g1">two</span>three four<span data-diff-run="ins" data-diff-group="g2">five</span> six</p>',
    ],
    ['marks list items whole', '- a\n- b', { ranges: [[4, 7]] }, '<ul><li>a</li><li data-diff-run="">b</li></ul>'],
    ['does nothing without valid ranges', 'text', { ranges: [[3, 1]] }, '<p>text</p>'],
  ] as [string, string, DiffInput, string][])('%s', (_name, text, diff, expected) => {
    expect(tree(text, { diff })).toBe(expected);
  });
});

// A direct search: every title at every code point, the same bounds, sort and picking.
function bruteForce(pages: readonly ConceptPage[], value: string, selfId?: string) {
  const points = [...value];
  const folded = points.map(foldConceptChar);
  const titles: { folded: string[]; target: ConceptTarget }[] = [];
  const seen = new Set<string>();
  for (const page of pages) {
    const tp = [...page.title];
    if (tp.length < 2 || page.title.toLowerCase().replace(/[\s\p{P}\p{S}]/gu, '') === '') continue;
    const f = tp.map(foldConceptChar);
    if (seen.has(f.join(''))) continue;
    seen.add(f.join(''));
    titles.push({ folded: f, target: { id: page.id, title: page.title } });
  }
  const reports: { start: number; end: number; target: ConceptTarget }[] = [];
  for (let a = 0; a < points.length; a++) {
    for (const t of titles) {
      if (t.target.id === selfId) continue;
      const b = a + t.folded.length;
      if (b > points.length || !t.folded.every((ch, k) => folded[a + k] === ch)) continue;
      const cut = (isConceptWordChar(points[a]) && isConceptWordChar(points[a - 1])) || (isConceptWordChar(points[b - 1]) && isConceptWordChar(points[b]));
      if (!cut) reports.push({ start: a, end: b, target: t.target });
    }
  }
  return selectConceptMatches(reports, codePointOffsets(points));
}

function seeded(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('concept matching', () => {
  const pages: ConceptPage[] = [
    { id: 'n1', title: 'AI' },
    { id: 'n2', title: 'Graph' },
    { id: 'n3', title: 'Graph theory' },
    { id: 'n4', title: '知识' },
    { id: 'n5', title: '...' },
    { id: 'n6', title: 'X' },
    { id: 'n7', title: 'ai' },
    { id: 'n8', title: 'Straße' },
  ];
  const table = buildConceptTable(pages);
  const linked = (value: string, selfId?: string) => matchConcepts(table, value, selfId).map((m) => value.slice(m.start, m.end));

  it.each([
    ['AI models', ['AI']],
    ['FAIR', []],
    ['知识库很大', ['知识']],
    ['graph theory basics', ['graph theory']],
    ['a paragraph about graphs', []],
    ['the graph.', ['graph']],
    ['... X ...', []],
    ['straße und STRASSE', ['straße']],
    ['😀AI😀', ['AI']],
  ])('%j', (value, expected) => {
    expect(linked(value)).toEqual(expected);
  });

  it('keeps the first page of a folded title and never links a page to itself', () => {
    expect(table.size).toBe(5);
    expect(matchConcepts(table, 'ai')[0].target.id).toBe('n1');
    expect(linked('AI and Graph', 'n1')).toEqual(['Graph']);
  });

  it('reports UTF-16 offsets after characters outside the basic plane', () => {
    expect(matchConcepts(table, '𝔸 AI')).toEqual([{ start: 3, end: 5, target: { id: 'n1', title: 'AI' } }]);
  });

  it('selects at most 15 different targets in a text', () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, title: `term${String.fromCharCode(97 + i)}` }));
    const text = many.map((p) => p.title).join(' ') + ' terma';
    const found = matchConcepts(buildConceptTable(many), text);
    expect(new Set(found.map((m) => m.target.id)).size).toBe(15);
    expect(found[found.length - 1]).toMatchObject({ target: { id: 'p0' } });
  });

  it('agrees with a brute-force search on 1,000 generated texts', () => {
    const random = seeded(20240611);
    const alphabet = ['a', 'b', 'A', 'B', 'ab', ' ', ' ', '_', '-', '知', '识', 'é', 'É', '1', '.', '\t', '\u00a0', 'ſ', 'ß', '𝔸'];
    const word = (min: number, max: number) => {
      let out = '';
      const n = min + Math.floor(random() * (max - min + 1));
      for (let i = 0; i < n; i++) out += alphabet[Math.floor(random() * alphabet.length)];
      return out;
    };
    let found = 0;
    for (let round = 0; round < 1000; round++) {
      const titles = Array.from({ length: 1 + Math.floor(random() * 25) }, (_, i) => ({ id: `n${i}`, title: word(1, 5) }));
      // Texts made partly of the titles themselves (in other letter cases) so that
      // matches, overlaps and word bounds all come up.
      let value = '';
      while (value.length < 60 && random() < 0.97) {
        const title = titles[Math.floor(random() * titles.length)].title;
        const r = random();
        value += r < 0.3 ? title : r < 0.45 ? title.toUpperCase() : word(0, 3);
      }
      const selfId = random() < 0.3 ? 'n0' : undefined;
      const fast = matchConcepts(buildConceptTable(titles), value, selfId);
      expect(fast, `${JSON.stringify(titles)} / ${JSON.stringify(value)}`).toEqual(bruteForce(titles, value, selfId));
      found += fast.length;
    }
    // The generator must actually produce matches for the comparison to mean anything.
    expect(found).toBeGreaterThan(1500);
  });

  it('caches one table per volume and page set', () => {
    const first = conceptTableFor('t_1', pages);
    expect(conceptTableFor('t_1', [...pages].reverse())).toBe(first);
    expect(conceptTableFor('t_2', pages)).not.toBe(first);
    expect(conceptTableFor('t_1', [...pages, { id: 'n9', title: 'New' }])).not.toBe(first);
  });
});

describe('concept links in the tree', () => {
  const pages: ConceptPage[] = [
    { id: 'n1', title: 'AI' },
    { id: 'n2', title: 'Graph theory' },
    { id: 'self', title: 'Memory' },
  ];
  const table: ConceptTable = buildConceptTable(pages);
  const run = (text: string, linked: LinkedMap = new Map(), owner?: number, label?: (title: string) => string) =>
    tree(text, { concepts: { table, linked, owner, selfId: 'self', label } });

  it('links the first occurrence of each page, with its label', () => {
    expect(run('AI and AI. Memory.', new Map(), undefined, (title) => `Open ${title}`)).toBe(
      '<p><a class="zemro-concept" href="/node/n1" data-concept-id="n1" data-concept-title="AI" aria-label="Open AI">AI</a> and AI. Memory.</p>',
    );
  });

  it.each([
    ['[AI](https://x.y)'],
    ['## AI heading'],
    ['`AI`'],
    ['$AI$'],
    ['```\nAI\n```'],
  ])('never links inside %j', (text) => {
    expect(run(text)).not.toContain('zemro-concept');
  });

  it('shares the once-per-page rule and the budget through the linked map', () => {
    const linked: LinkedMap = new Map();
    expect(run('AI', linked, 0)).toContain('zemro-concept');
    expect(run('AI again', linked, 1)).not.toContain('zemro-concept');
    expect(run('AI rerendered', linked, 0)).toContain('zemro-concept');

    const full: LinkedMap = new Map(Array.from({ length: 15 }, (_, i) => [`other${i}`, 3] as [string, number]));
    expect(run('AI', full, 1)).not.toContain('zemro-concept');
    expect(run('AI', full, 3)).toContain('zemro-concept');
  });

  it('stops at 15 targets per page', () => {
    const many = Array.from({ length: 16 }, (_, i) => ({ id: `p${i}`, title: `term${String.fromCharCode(97 + i)}` }));
    const text = many.map((p) => `- ${p.title}`).join('\n');
    const out = tree(text, { concepts: { table: buildConceptTable(many), linked: new Map() } });
    expect(out.match(/zemro-concept/g)).toHaveLength(15);
    expect(out).toContain('<li>termp</li>');
  });

  afterEach(() => localStorage.clear());
  it('is on unless switched off in local storage', () => {
    expect(conceptLinksEnabled()).toBe(true);
    localStorage.setItem('zemro.conceptLinks', 'on');
    expect(conceptLinksEnabled()).toBe(true);
    localStorage.setItem('zemro.conceptLinks', 'off');
    expect(conceptLinksEnabled()).toBe(false);
  });
});

describe('code colouring', () => {
  it.each([
    ['```py\nprint(1)\n```', true],
    ['```python\nx = 1\n```', true],
    ['```c++\nint x;\n```', true],
    ['```ts\nconst x = 1;\n```', true],
    ['```ruby\nputs 1\n```', false],
    ['```xml\n<a/>\n```', false],
    ['```\nplain\n```', false],
    ['`print(1)`', false],
  ])('%j coloured: %s', (text, coloured) => {
    expect(tree(text).includes('hljs-')).toBe(coloured);
  });

  it.each([
    [['no-highlight', 'language-js'], false],
    [['language-js', 'nohighlight'], true],
    [['lang-js'], true],
    [['language-ruby', 'language-js'], false],
  ])('classes %j coloured: %s', (classes, coloured) => {
    const root: Root = {
      type: 'root',
      children: [element('pre', {}, [element('code', { className: classes }, [{ type: 'text', value: 'let x = 1' }])])],
    };
    rehypeCodeHighlight()(root);
    expect(html(root).includes('hljs-')).toBe(coloured);
  });
});
