// A formula's drawing is at most a fixed multiple of its source: what macros
// expand to within KaTeX's limit can still be far longer than the formula, and
// the page lays out every node of it. A formula past the cap shows its source,
// as a formula in error does.
import type { Element, ElementContent, Root } from 'hast';
import { classList, element, hastText, text } from './tree';

/** Nodes and characters a formula's drawing may hold for each character of its source, and beyond that (dense ordinary math holds about 4). */
export const FORMULA_PER_CHAR = 32;
export const FORMULA_SLACK = 4096;
/** How a formula in error is coloured. */
export const FORMULA_ERROR_COLOR = 'var(--color-danger, #cc0000)';

function size(node: ElementContent, limit: number): number {
  let n = 0;
  const stack = [node];
  while (stack.length > 0 && n <= limit) {
    const next = stack.pop()!;
    n += 1;
    if (next.type === 'text') n += next.value.length;
    else if (next.type === 'element') stack.push(...next.children);
  }
  return n;
}

function source(formula: Element): string {
  const stack: ElementContent[] = [formula];
  while (stack.length > 0) {
    const next = stack.pop()!;
    if (next.type !== 'element') continue;
    if (next.tagName === 'annotation') return hastText(next);
    stack.push(...next.children);
  }
  return '';
}

function capped(formula: Element): Element | null {
  const tex = source(formula);
  const limit = FORMULA_PER_CHAR * tex.length + FORMULA_SLACK;
  if (size(formula, limit) <= limit) return null;
  return element('span', { className: ['katex-error'], title: 'The formula draws too large', style: `color:${FORMULA_ERROR_COLOR}` }, [text(tex)]);
}

export default function rehypeFormulaCap() {
  const walk = (parent: Root | Element) => {
    parent.children.forEach((child, i) => {
      if (child.type !== 'element') return;
      const names = classList(child);
      if (names.includes('katex') || names.includes('katex-display')) {
        const replaced = capped(child);
        if (replaced) parent.children[i] = replaced;
        return;
      }
      walk(child);
    });
  };
  return (tree: Root) => walk(tree);
}
