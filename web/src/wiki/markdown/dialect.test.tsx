// @vitest-environment jsdom
import { renderToStaticMarkup } from 'react-dom/server';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { describe, expect, it } from 'vitest';
import MarkdownView, { type MarkdownViewProps } from '../MarkdownView';
import { html, withoutPositions } from '../testing/hast';
import { isNoSourceLabel, parseCitationDefinition, parseReferences } from './citations';
import { buildConceptTable } from './concepts';
import { markdownToHast } from './pipeline';
import { formatWikiLink, isUnlinkableTarget, parseWikiLinks } from './wikiLinks';

const tree = (text: string, options = {}) => html(markdownToHast(text, options)).replace(/\n/g, '');
const view = (text: string, props: Partial<MarkdownViewProps> = {}) =>
  renderToStaticMarkup(<MarkdownView text={text} {...props} />).replace(/\n/g, '');

describe('wiki links on a wiki page', () => {
  const table = buildConceptTable([
    { id: 'n_0002_yeast', title: 'Yeast' },
    { id: 'n_0003_bread', title: 'Bread' },
  ]);
  const links = (text: string) => {
    const out = view(text, { conceptTable: table });
    return { brackets: /\[\[|\]\]/.test(out), links: [...out.matchAll(/<a [^>]*href="([^"]*)"[^>]*>(.*?)<\/a>/g)].map((m) => `${m[2]}→${m[1]}`) };
  };
  it.each([
    { name: 'a list item', text: '- Feed it like [[Yeast]] daily', want: ['Yeast→/node/n_0002_yeast'] },
    { name: 'a labelled link in a list item', text: '- See [[yeast|the yeast page]]', want: ['the yeast page→/node/n_0002_yeast'] },
    { name: 'a nested list', text: '- Outer\n  - Inner [[Bread]]\n    - Deeper [[bread|loaves]]', want: ['Bread→/node/n_0003_bread', 'loaves→/node/n_0003_bread'] },
    { name: 'task items', text: '- [ ] Bake [[Bread]]\n- [x] Feed [[Yeast|yeast]]', want: ['Bread→/node/n_0003_bread', 'yeast→/node/n_0002_yeast'] },
    { name: 'a numbered list and a paragraph', text: '1. [[Yeast]]\n\nThen [[Bread]].', want: ['Yeast→/node/n_0002_yeast', 'Bread→/node/n_0003_bread'] },
    { name: 'a page that does not exist', text: '- [[Rye]] and [[Rye|rye flour]]', want: [] },
  ])('draws them as page links without brackets: $name', ({ text, want }) => {
    expect(links(text)).toEqual({ brackets: false, links: want });
  });

  it('leaves them literal where no page table is given, and in code', () => {
    expect(view('- [[Yeast]]')).toContain('[[Yeast]]');
    expect(view('`[[Yeast]]`', { conceptTable: table })).toContain('<code>[[Yeast]]</code>');
  });
});

describe('footnote list heading', () => {
  const headings = (text: string) => [...view(text).matchAll(/<h[1-6][^>]*>(.*?)<\/h[1-6]>/g)].map((m) => m[1]);
  it.each([
    { name: 'a References section', text: 'Text[^1].\n\n## References\n\n[^1]: A paper, 2020.\n', want: ['References'] },
    { name: 'a German Quellen section', text: 'Text[^1].\n\n### Quellen\n\n[^1]: Ein Buch.\n', want: ['Quellen'] },
    { name: 'a section before the references', text: '## Idea\n\nText[^1].\n\n## References\n\n[^1]: A paper.\n', want: ['Idea', 'References'] },
    { name: 'no References heading: the list keeps its own', text: 'Text[^1].\n\n[^1]: A paper.\n', want: ['Footnotes'] },
  ])('shows one heading for the list: $name', ({ text, want }) => {
    expect(headings(text)).toEqual(want);
    expect(view(text)).toContain('<ol>');
  });
});

describe('callouts', () => {
  it.each([
    [
      '> [!warning] Mind the gap\n> body line\n> more',
      '<blockquote class="callout callout-sand" data-callout="warning"><div class="callout-title">Mind the gap</div><p>body linemore</p></blockquote>',
    ],
    ['> [!warning]', '<blockquote class="callout callout-sand" data-callout="warning"><div class="callout-title">Warning</div></blockquote>'],
    ['> [!Other]', '<blockquote class="callout callout-blue" data-callout="other"><div class="callout-title">Other</div></blockquote>'],
    ['> [!my-type]', '<blockquote class="callout callout-blue" data-callout="my-type"><div class="callout-title">My-type</div></blockquote>'],
    ['> [!note]text', '<blockquote><p>[!note]text</p></blockquote>'],
    [
      '> [!tip]- **Bold** title',
      '<blockquote class="callout callout-green" data-callout="tip"><div class="callout-title"><strong>Bold</strong> title</div></blockquote>',
    ],
    [
      '> [!NOTE]\n> first\n>\n> second',
      '<blockquote class="callout callout-blue" data-callout="note"><div class="callout-title">Note</div><p>first</p><p>second</p></blockquote>',
    ],
    [
      '> [!bug] Title  \n> after a hard break',
      '<blockquote class="callout callout-red" data-callout="bug"><div class="callout-title">Title</div><p>after a hard break</p></blockquote>',
    ],
    ['> [!example] x', '<blockquote class="callout callout-violet" data-callout="example"><div class="callout-title">x</div></blockquote>'],
    ['> [!CITE] x', '<blockquote class="callout callout-gray" data-callout="cite"><div class="callout-title">x</div></blockquote>'],
    [
      '> outer\n>\n> > [!faq] inner',
      '<blockquote><p>outer</p><blockquote class="callout callout-sand" data-callout="faq"><div class="callout-title">inner</div></blockquote></blockquote>',
    ],
  ])('%j', (text, expected) => {
    expect(tree(text)).toBe(expected);
  });
});

describe('highlight marks', () => {
  it.each([
    ['==key idea==', '<p><mark class="md-mark">key idea</mark></p>'],
    ['== key idea==', '<p>== key idea==</p>'],
    ['==key idea ==', '<p>==key idea ==</p>'],
    ['==a==b==c==', '<p><mark class="md-mark">a</mark>b<mark class="md-mark">c</mark></p>'],
    ['a===b===c', '<p>a===b===c</p>'],
    ['para ==x', '<p>para ==x</p>'],
    ['====', '<p>====</p>'],
    ['==**bold**==', '<p><mark class="md-mark"><strong>bold</strong></mark></p>'],
    ['==a *b* `c`== d', '<p><mark class="md-mark">a <em>b</em> <code>c</code></mark> d</p>'],
    ['`==x==` and $a==b$', '<p><code>==x==</code> and {katex}</p>'],
    ['- ==one\n- two==', '<ul><li>==one</li><li>two==</li></ul>'],
    ['==open\n\nclose==', '<p>==open</p><p>close==</p>'],
  ])('%j', (text, expected) => {
    expect(tree(text)).toBe(expected);
  });

  it('keeps the text of an unclosed mark in one piece with its source position', () => {
    const root = markdownToHast('say ==x');
    const paragraph = root.children[0];
    expect(paragraph.type === 'element' && paragraph.children).toEqual([
      expect.objectContaining({ type: 'text', value: 'say ==x', position: expect.objectContaining({ start: expect.objectContaining({ offset: 0 }) }) }),
    ]);
  });
});

describe('wiki links', () => {
  it.each([
    ['[[Page]]', [{ target: 'Page', label: 'Page' }]],
    ['[[Page.md]]', [{ target: 'Page', label: 'Page' }]],
    ['[[Page.MD|x]]', [{ target: 'Page', label: 'x' }]],
    ['[[Page#Part]]', [{ target: 'Page', label: 'Page \u203a Part' }]],
    ['[[Page#]]', [{ target: 'Page', label: 'Page' }]],
    ['[[Page|See here]]', [{ target: 'Page', label: 'See here' }]],
    ['[[ Page | spaced ]]', [{ target: 'Page', label: 'spaced' }]],
    ['[[a|b|c]]', [{ target: 'a', label: 'b|c' }]],
    ['[[  ]]', []],
    ['![[Page]]', []],
    ['\\[[Page]]', []],
    ['[[a\nb]]', []],
    ['no links', []],
    ['[[One]] and [[Two|2]]', [{ target: 'One', label: 'One' }, { target: 'Two', label: '2' }]],
  ])('parseWikiLinks %j', (text, expected) => {
    expect(parseWikiLinks(text).map(({ target, label }) => ({ target, label }))).toEqual(expected);
  });

  it('records the offsets of the whole link', () => {
    expect(parseWikiLinks('see [[A|b]].')).toEqual([{ from: 4, to: 11, target: 'A', label: 'b' }]);
  });

  it.each([
    ['Page', 'Page', '[[Page]]'],
    ['Page', 'a [b] | c', '[[Page|a b c]]'],
    ['Page', '  ', '[[Page]]'],
    ['Page', 'two\n\nlines', '[[Page|two lines]]'],
  ])('formatWikiLink(%j, %j)', (target, label, expected) => {
    expect(formatWikiLink(target, label)).toBe(expected);
  });

  it.each([
    ['Plain title', false],
    ['C# notes', true],
    ['a|b', true],
    ['[draft]', true],
  ])('isUnlinkableTarget(%j)', (title, expected) => {
    expect(isUnlinkableTarget(title)).toBe(expected);
  });

  const renderWikiLink = (target: string, children: React.ReactNode) => (
    <button data-target={target}>{children}</button>
  );

  it.each([
    ['see [[Page#Part]] now', '<p>see <button data-target="Page">Page › Part</button> now</p>'],
    ['\\[[Page]] stays', '<p>[[Page]] stays</p>'],
    ['\\[[Page]] and [[Real]] \\*x\\*', '<p>[[Page]] and <button data-target="Real">Real</button> *x*</p>'],
    ['`[[Code]]`', '<p><code>[[Code]]</code></p>'],
    ['[x [[In]] y](http://a.b)', '<p><a href="http://a.b" target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">x [[In]] y</a></p>'],
    ['**[[Bold]]**', '<p><strong><button data-target="Bold">Bold</button></strong></p>'],
  ])('renders %j through the host', (text, expected) => {
    expect(view(text, { renderWikiLink })).toBe(expected);
  });

  it('stays literal text when the host draws no wiki links', () => {
    expect(view('see [[Page]]')).toBe('<p>see [[Page]]</p>');
  });
});

describe('citations and references', () => {
  it.each([
    ['[Paper](https://example.org/p.) \t', { href: 'https://example.org/p', label: 'Paper', kind: 'url' }],
    ['[Paper](https://example.org/p).', { href: 'https://example.org/p', label: 'Paper].', kind: 'url' }],
    ['[](HTTPS://example.org)', { href: 'HTTPS://example.org', label: 'HTTPS://example.org', kind: 'url' }],
    ['[Local](notes/a.md)', { href: 'https://duckduckgo.com/?q=Local', label: 'Local', kind: 'search' }],
    [
      'Smith 2020 \u2014 https://example.org/a,',
      { href: 'https://example.org/a', label: 'Smith 2020', kind: 'url' },
    ],
    ['"Title" (https://x.org/y)', { href: 'https://x.org/y', label: 'Title', kind: 'url' }],
    ['<https://x.org>', { href: 'https://x.org', label: 'https://x.org', kind: 'url' }],
    ['Some book', { href: 'https://duckduckgo.com/?q=Some%20book', label: 'Some book', kind: 'search' }],
  ])('parseCitationDefinition(%j)', (text, expected) => {
    expect(parseCitationDefinition(text)).toEqual(expected);
  });

  it.each([
    ['none', true],
    ['(None.)', true],
    ['N/A', true],
    ['na', true],
    ['', true],
    ['*No source given*', true],
    ['no external source', true],
    ['No references.', true],
    ['Nonetheless a book', false],
    ['Smith 2020', false],
  ])('isNoSourceLabel(%j)', (label, expected) => {
    expect(isNoSourceLabel(label)).toBe(expected);
  });

  it('builds the registry from the definitions, later ones winning and no-source ones left out', () => {
    const body = [
      'Text[^1][^2].',
      '## References',
      '[^1]: old',
      '  [^1]: [Paper](https://example.org/p)',
      '[^2]: none',
      '[^3]:   ',
      '[^4]: Some book',
      '[^5]: n/a https://example.org/x',
    ].join('\n');
    const registry = parseReferences(body);
    expect([...registry.values()].sort((a, b) => a.n - b.n)).toEqual([
      { n: 1, label: 'Paper', url: 'https://example.org/p', raw: '[Paper](https://example.org/p)' },
      { n: 4, label: 'Some book', raw: 'Some book' },
      { n: 5, label: 'n/a', url: 'https://example.org/x', raw: 'n/a https://example.org/x' },
    ]);
  });

  it('turns known markers into citation buttons, drops unknown ones, and leaves them alone without a registry', () => {
    const registry = parseReferences('[^1]: [Paper](https://example.org/p)\n[^2]: none');
    expect(view('A[^1] B[^2] C[^3].', { citations: registry })).toBe(
      '<p>A<button type="button" class="zemro-citation" data-citation-n="1" data-zemro-nosource="">[1]</button> B C.</p>',
    );
    expect(view('A[^1].')).toBe('<p>A[^1].</p>');
  });

  it('keeps GitHub footnotes with a definition in the same piece', () => {
    const out = view('Note[^a].\n\n[^a]: The footnote.', { citations: parseReferences('[^1]: x') });
    expect(out).toContain('data-footnote-ref');
    expect(out).toContain('The footnote.');
  });
});

describe('formulas, SVG, raw HTML and addresses', () => {
  it.each([
    ['a\n$$x^2$$\nb', '<p>a</p>{katex-display}<p>b</p>'],
    ['$$x^2$$', '{katex-display}'],
    ['text $$x$$ text', '<p>text {katex} text</p>'],
    ['a $$x$$\nb', '<p>a {katex}b</p>'],
    ['a\n  $$x$$  \nb', '<p>a</p>{katex-display}<p>b</p>'],
    ['$$a$$\n$$b$$', '{katex-display}{katex-display}'],
    ['$$\nx\n$$', '{katex-display}'],
    ['```math\nx\n```', '{katex-display}'],
    ['inline $x$ and \\(y\\)', '<p>inline {katex} and {katex}</p>'],
    ['<svg viewBox="0 0 10 10"><circle r="4"/></svg>', '<pre><code class="language-svg"><svg viewBox="0 0 10 10"><circle r="4"/></svg></code></pre>'],
    ['<SVG>\n<rect/>\n</SVG>', '<pre><code class="language-svg"><SVG><rect/></SVG></code></pre>'],
    ['<div>hi</div>', '{raw:<div>hi</div>}'],
  ])('%j', (text, expected) => {
    const normalized = text.replace(/\\\((.*?)\\\)/g, '$$$1$$');
    expect(tree(normalized)).toBe(expected);
  });

  it('shows a display formula that cannot be parsed as its source without stopping the page', () => {
    const out = view('Before\n\n$$\\frac{$$\n\nAfter');
    expect(out).toContain('katex-error');
    expect(out).toContain('\\frac{');
    expect(out).toContain('<p>After</p>');
  });

  it('shows raw HTML as literal text and an SVG block as a figure', () => {
    expect(view('<div onclick="x()">hi</div>')).toBe('&lt;div onclick=&quot;x()&quot;&gt;hi&lt;/div&gt;');
    expect(view('<svg viewBox="0 0 10 10"><circle r="4"/></svg>')).toMatch(/<img class="svg-figure" src="data:image\/svg\+xml;base64,/);
  });

  it('filters link and image addresses unless the host draws images', () => {
    expect(view('[a](javascript:alert(1)) [b](/node/n_1) [c](mailto:x@y.z) ![i](data:image/png;base64,AA)')).toBe(
      '<p><a href="">a</a> <a href="/node/n_1">b</a> <a href="mailto:x@y.z">c</a> <img alt="i"/></p>',
    );
    const renderImage = ({ src, alt }: { src: string; alt: string }) => <img data-src-seen={src} alt={alt} />;
    expect(view('![i](workspace://a.png)', { renderImage })).toBe('<div class="md-image-block"><img data-src-seen="workspace://a.png" alt="i"/></div>');
  });

  it('opens web links outside the page', () => {
    expect(view('<https://example.org>')).toBe(
      '<p><a href="https://example.org" target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">https://example.org</a></p>',
    );
  });

  it('renders paragraphs without a wrapper in inline mode', () => {
    expect(view('**Quiz** prompt', { inline: true })).toBe('<strong>Quiz</strong> prompt');
  });

  it('reads GitHub extensions and CJK emphasis', () => {
    expect(tree('~one~ ~~two~~ www.example.org\n\n- [x] done')).toBe(
      '<p><del>one</del> <del>two</del> <a href="http://www.example.org">www.example.org</a></p><ul class="contains-task-list"><li class="task-list-item"><input type="checkbox" checked disabled></input> done</li></ul>',
    );
    expect(tree('中文**“加粗”**中文')).toBe('<p>中文<strong>“加粗”</strong>中文</p>');
  });
});

describe('source offsets', () => {
  it('stamps blocks with base + offset', () => {
    expect(view('# T\n\npara\n\n- a\n- b', { sourceBase: 100 })).toBe(
      '<h1 data-src="100">T</h1><p data-src="105">para</p><ul><li data-src="111">a</li><li data-src="115">b</li></ul>',
    );
  });

  it('maps offsets through the math rewrite back to the source', () => {
    // "next" starts at 9 in the source and at 7 in the rewritten "$x$ a\n\nnext".
    expect(view('\\(x\\) a\n\nnext', { sourceBase: 0 })).toMatch(/<p data-src="0">.*<\/p><p data-src="9">next<\/p>$/);
  });
});

describe('plain text renders as plain GFM', () => {
  const plain = (text: string) => {
    const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });
    return withoutPositions(processor.runSync(processor.parse(text), text));
  };
  it.each([
    '# Title\n\nSome *emphasis*, **strong**, `code` and a [link](https://example.org "t").',
    '> quoted\n> > nested\n\n1. one\n2. two\n   - nested\n\n---',
    '| a | b |\n|:--|--:|\n| 1 | 2 |\n\n- [ ] task\n- [x] done',
    '```\nplain fence\n```\n\n    indented code\n\nLine  \nbreak and ~~gone~~ and https://example.org.',
    'A footnote[^note].\n\n[^note]: Its text.',
    '![alt](img.png "title") and <span>raw</span> and &amp; entity \\* escape.',
    '```ruby\nputs 1\n```\n\n= single = and [link] [x]: /u',
  ])('%j', (text) => {
    expect(withoutPositions(markdownToHast(text))).toEqual(plain(text));
  });
});
