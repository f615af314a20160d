// Formulas laid out by KaTeX where the text is parsed (the parse worker, or the
// page for a short text), kept as the HTML KaTeX writes: the page sets each
// formula's inner HTML in one step, where building an element of its own for
// each of a formula's atoms held the page for seconds over a text of dense
// math (4,096 `$a$`), and the worker no longer parses that HTML back into a
// tree. A formula's drawing is at most a fixed multiple of its source: what
// macros expand to within KaTeX's limit can still be far longer than the
// formula, and the page lays out every node of it. A formula past the cap, or
// in error, shows its source, as KaTeX shows a formula in error.
import type { Element, Root } from 'hast';
import katex, { type KatexOptions } from 'katex';
import { classList, element, hastText, text } from './tree';

declare module 'hast' {
  interface ElementData {
    /** A formula's drawing: KaTeX's HTML inside its outer element, and its nodes and characters. */
    formula?: { html: string; size: number };
  }
}

/** The element a formula drawn by KaTeX becomes: a `span` whose inner HTML is `data.formula.html`. */
export const FORMULA_TAG = 'zemro-formula';

/** Nodes and characters a formula's drawing may hold for each character of its source, and beyond that (dense ordinary math holds about 4). */
export const FORMULA_PER_CHAR = 32;
export const FORMULA_SLACK = 4096;
/** How a formula in error is coloured. */
export const FORMULA_ERROR_COLOR = 'var(--color-danger, #cc0000)';

/** KaTeX's outer elements, as it writes them for a formula it drew. */
const DRAWN = /^<span class="(katex|katex-display)">([^]*)<\/span>$/;

/**
 * The nodes (elements and pieces of text) and characters of text in `html`,
 * as a tree of it would count them, counting no further than `limit`.
 */
export function markupSize(html: string, limit = Infinity): number {
  let size = 0;
  let at = 0;
  while (at < html.length && size <= limit) {
    const open = html.indexOf('<', at);
    const end = open < 0 ? html.length : open;
    if (end > at) size += 1 + (end - at);
    if (open < 0) break;
    if (html[open + 1] !== '/') size++;
    const close = html.indexOf('>', open);
    at = close < 0 ? html.length : close + 1;
  }
  return size;
}

/** A formula in error: its source in the error colour, titled with the error, as KaTeX draws one. */
function errorElement(tex: string, title: string): Element {
  return element('span', { className: ['katex-error'], title, style: `color:${FORMULA_ERROR_COLOR}` }, [text(tex)]);
}

/** What a formula is drawn as: its own element holding KaTeX's HTML, or the source of a formula in error or past the cap. */
function drawn(tex: string, displayMode: boolean, options: KatexOptions): Element {
  let out: string;
  try {
    out = katex.renderToString(tex, { ...options, displayMode, throwOnError: true });
  } catch (error) {
    // As rehype-katex: drawn again without throwing (an unknown command in the error colour within the formula).
    try {
      out = katex.renderToString(tex, { ...options, displayMode, strict: 'ignore', throwOnError: false });
    } catch {
      return errorElement(tex, String(error));
    }
    // Or, as KaTeX draws a parse error, the source titled with the error.
    if (out.startsWith('<span class="katex-error"')) return errorElement(tex, String(error));
  }
  const limit = FORMULA_PER_CHAR * tex.length + FORMULA_SLACK;
  const size = markupSize(out, limit);
  if (size > limit) return errorElement(tex, 'The formula draws too large');
  // KaTeX writes its drawing inside one or two outer spans (a display formula's around an inline one's).
  const own = DRAWN.exec(out);
  const formula = element(FORMULA_TAG, { className: own ? [own[1]] : [] });
  // hast-util-from-parse5 declares its own data required: only its verbose parse sets it.
  formula.data = { formula: { html: own ? own[2] : out, size } } as Element['data'];
  return formula;
}

/**
 * Draws the math elements remark-math makes (`code.math-inline`,
 * `code.math-display`, and a `pre` around ```` ```math ````) as rehype-katex
 * does, each formula an element holding KaTeX's HTML.
 */
export default function rehypeFormulas(options: KatexOptions) {
  const walk = (parent: Root | Element) => {
    for (let i = 0; i < parent.children.length; i++) {
      const child = parent.children[i];
      if (child.type !== 'element') continue;
      const names = classList(child);
      const inline = names.includes('math-inline');
      const display = names.includes('math-display');
      if (child.tagName === 'pre') {
        const code = child.children.find((c): c is Element => c.type === 'element' && c.tagName === 'code');
        if (code && classList(code).includes('language-math')) {
          parent.children[i] = drawn(hastText(child), true, options);
          continue;
        }
      }
      if (inline || display || names.includes('language-math')) {
        parent.children[i] = drawn(hastText(child), display, options);
        continue;
      }
      walk(child);
    }
  };
  return (tree: Root) => walk(tree);
}
