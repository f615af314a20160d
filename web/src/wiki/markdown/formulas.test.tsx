// @vitest-environment jsdom
// Formulas kept as KaTeX's HTML draw exactly as a tree of the same HTML drawn
// element by element (as rehype-katex gave it) did, the worker's tree of dense
// math holds a node for each formula rather than one for each of its atoms, and
// the page sets dense math a share a frame.
import { cleanup, render } from '@testing-library/react';
import type { Element as HastElement, ElementContent, Root } from 'hast';
import { fromHtmlIsomorphic } from 'hast-util-from-html-isomorphic';
import katex from 'katex';
import Markdown from 'react-markdown';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MarkdownView from '../MarkdownView';
import { FIRST_SHARE } from '../reading/drawnFormulas';
import { FORMULA_TAG, markupSize } from './formulas';
import { parseMarkdown, treeSize } from './parsed';
import { KATEX_OPTIONS } from './pipeline';

afterEach(cleanup);

/** An element as drawn: its name and namespace, attributes (inline styles as the browser reads them), and children. */
function drawing(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const el = node as Element;
  const attributes = [...el.attributes]
    .map(({ name, value }) => {
      if (name !== 'style') return `${name}=${value}`;
      const probe = document.createElement('span');
      probe.setAttribute('style', value);
      return `style=${probe.style.cssText}`;
    })
    .sort();
  return [el.localName, el.namespaceURI, attributes, [...el.childNodes].map(drawing)];
}

describe('formulas kept as HTML', () => {
  it.each([
    ['inline', 'An $a$ and $x^2_i + \\frac{1}{2}$ in a line, and $a<b \\text{ é & <b>}$.'],
    ['display', 'Before\n\n$$\n\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}\n$$\n\nAfter'],
    ['display alone in a paragraph', 'a\n$$x^2$$\nb'],
    ['a fenced math block', '```math\n\\int_0^\\infty e^{-x^2}\\,dx\n```'],
    ['other delimiters', 'inline \\(y\\) and\n\n\\[\n\\binom{n}{k}\n\\]'],
    ['drawn with SVG', '$\\sqrt{x} \\xrightarrow{f} \\overbrace{abc} \\widehat{xyz}$'],
    ['a matrix and colours', '$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} \\color{red}{x} \\mathbb{R}^n$'],
    ['in a heading, a list and a table', '# Title $t$\n\n- item $i$\n\n| a | b |\n|---|---|\n| $c$ | d |'],
    ['in error', 'Before $\\frac{$ and $$\\unknowncommand$$ after'],
    ['macros past the limit', `$\\def\\a{${'x'.repeat(40)}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}${'\\b'.repeat(90)}$`],
  ])('draws %s as its HTML parsed into elements drew', async (_, text) => {
    const ours = render(<MarkdownView text={text} />).container;
    await vi.waitFor(() => expect(ours.querySelector('[data-formula-pending]')).toBeNull());
    // The same tree with each formula's HTML parsed into elements, as rehype-katex put them in.
    const tree = structuredClone(parseMarkdown({ text })!.tree);
    const expand = (parent: Root | HastElement) => {
      parent.children = parent.children.flatMap((child): ElementContent[] => {
        if (child.type !== 'element') return [child as ElementContent];
        if (child.tagName !== FORMULA_TAG) return [(expand(child), child)];
        const outer = (child.properties.className as string[]).join(' ');
        return fromHtmlIsomorphic(`<span class="${outer}">${child.data!.formula!.html}</span>`, { fragment: true }).children as ElementContent[];
      });
    };
    expand(tree);
    const theirs = render(<Markdown rehypePlugins={[() => () => tree]}>{''}</Markdown>).container;
    expect(ours.querySelectorAll('.katex, .katex-error').length).toBeGreaterThan(0);
    expect(theirs.querySelector(FORMULA_TAG)).toBeNull();
    expect(drawing(ours)).toEqual(drawing(theirs));
  });

  it.each([['\\frac{', false], ['\\unknowncommand', true], [`\\def\\a{${'x'.repeat(40)}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}${'\\b'.repeat(90)}`, false]])(
    'draws the formula in error %j as KaTeX does',
    async (tex, display) => {
      const text = display ? `$$${tex}$$` : `a $${tex}$ b`;
      const { container } = render(<MarkdownView text={text} />);
      await vi.waitFor(() => expect(container.querySelector('[data-formula-pending]')).toBeNull());
      const ours = container.querySelector('.katex-display, .katex, .katex-error')!;
      const template = document.createElement('template');
      template.innerHTML = katex.renderToString(tex, { ...KATEX_OPTIONS, displayMode: display });
      expect(drawing(ours)).toEqual(drawing(template.content.firstChild!));
    },
  );

  it('counts the markup as a tree of it does', () => {
    const template = document.createElement('template');
    const count = (node: Node): number =>
      node.nodeType === Node.TEXT_NODE ? 1 + node.textContent!.length : 1 + [...node.childNodes].reduce((sum, child) => sum + count(child), 0);
    for (const html of ['<span class="a">x<b>yz</b></span>w', '<math xmlns="m"><mi>a</mi></math><span style="h"></span>', 'plain']) {
      template.innerHTML = html;
      expect(markupSize(html)).toBe([...template.content.childNodes].reduce((sum, child) => sum + count(child), 0));
    }
  });

  it('gives the page one node for each formula of dense math, its size counted against the tree limit', () => {
    const text = Array.from({ length: 8 }, () => '$a$ '.repeat(32)).join('\n\n');
    const parsed = parseMarkdown({ text })!;
    const formulas: unknown[] = [];
    const walk = (node: { type: string; tagName?: string; children?: unknown[] }) => {
      if (node.tagName === FORMULA_TAG) formulas.push(node);
      for (const child of node.children ?? []) walk(child as typeof node);
    };
    walk(parsed.tree as never);
    expect(formulas).toHaveLength(8 * 32);
    expect(formulas.every((f) => (f as { children: unknown[] }).children.length === 0)).toBe(true);
    // The tree limit still sees what the page lays out: each formula's nodes, not its one element.
    expect(treeSize(parsed.tree)).toBeGreaterThan(8 * 32 * 10);
  });
});

describe('formulas set a share a frame', () => {
  it('sets the first formulas of dense math at once and the rest in later frames, each as drawn at once', async () => {
    // Frames of their own: what the tests before set is laid out by now.
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const text = Array.from({ length: 64 }, () => '$a$ '.repeat(32)).join('\n\n');
    const { container } = render(<MarkdownView text={text} />);
    const formulas = () => [...container.querySelectorAll<HTMLElement>('.katex')];
    const pending = () => container.querySelectorAll('[data-formula-pending]').length;
    expect(formulas()).toHaveLength(64 * 32);
    const atOnce = 64 * 32 - pending();
    expect(atOnce).toBeGreaterThan(0);
    expect(atOnce).toBeLessThanOrEqual(FIRST_SHARE / 17 + 1);
    let frames = 0;
    while (pending() > 0 && frames < 1000) {
      await new Promise((done) => requestAnimationFrame(done));
      frames++;
    }
    expect(pending()).toBe(0);
    expect(frames).toBeGreaterThan(1);
    const [first] = formulas();
    const html = first.innerHTML;
    expect(html).toContain('<annotation encoding="application/x-tex">a</annotation>');
    expect(formulas().every((f) => f.innerHTML === html)).toBe(true);
  });
});
