// The page's side of the Markdown shapes benchmark (markdownShapes.mjs): one
// text drawn by MarkdownView to static markup with every parse on the page's
// thread (as where no worker parses), and the same text's parts parsed as the
// worker parses them, timing the parse (off the page's thread, under its
// deadline) apart from what the page does with the trees.
import { performance } from 'node:perf_hooks';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown, { type Components, type ExtraProps } from 'react-markdown';

import MarkdownView, { CUT_HERE_CHARS } from '../src/wiki/MarkdownView';
import { boundedParts } from '../src/wiki/markdown/bounds';
import { FORMULA_TAG } from '../src/wiki/markdown/formulas';
import { deadline, parseHere } from '../src/wiki/markdown/parsing';
import { classList } from '../src/wiki/markdown/tree';

// Static markup runs no effects: a formula is drawn with its HTML at once, as the page sets it in shares.
const formulaAsHtml = {
  [FORMULA_TAG]: ({ node }: ExtraProps) => <span className={node ? classList(node).join(' ') : undefined} dangerouslySetInnerHTML={{ __html: node?.data?.formula?.html ?? '' }} />,
} as Components;

const drawnAs = (plain: boolean, markdown: boolean) => (plain && markdown ? 'both' : plain ? 'plain text' : 'Markdown');

export function draw(text: string): string {
  const html = renderToStaticMarkup(<MarkdownView text={text} />);
  const plain = html.includes('class="md-plain"');
  const markdown = html.replace(/<div class="md-plain">[^<]*<\/div>/g, '').length > 0;
  return drawnAs(plain, markdown);
}

/** The text's parts cut and parsed as the worker would: ms in the worker, ms of the page's share (bounds of a short text, copying the trees, drawing), and how it was drawn. */
export function drawOffThread(text: string): { parse: number; page: number; out: string } {
  let parse = 0;
  let page = 0;
  let plain = false;
  let markdown = false;
  const t0 = performance.now();
  const parts = boundedParts(text, { cut: true }) ?? [{ text, at: 0, plain: false, carried: null }];
  // A text past CUT_HERE_CHARS is cut into its parts in the worker, a shorter one on the page.
  if (text.length > CUT_HERE_CHARS) parse += performance.now() - t0;
  else page += performance.now() - t0;
  for (const part of parts) {
    if (part.plain) {
      plain = true;
      continue;
    }
    const t1 = performance.now();
    // As in the worker, a text the parser throws on (its nesting past the stack) is drawn plain.
    const parsed = parseHere({ text: part.text, carried: part.carried });
    const took = performance.now() - t1;
    parse += took;
    // Past its deadline the worker is ended and the part drawn plain.
    if (!parsed || took > deadline(part.text.length)) {
      plain = true;
      continue;
    }
    markdown = true;
    const t2 = performance.now();
    const tree = structuredClone(parsed.tree);
    renderToStaticMarkup(<Markdown rehypePlugins={[() => () => tree]} components={formulaAsHtml}>{''}</Markdown>);
    page += performance.now() - t2;
  }
  return { parse, page, out: drawnAs(plain, markdown) };
}
