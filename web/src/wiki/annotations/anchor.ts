// Whether a selection in rendered Markdown can become an annotation, and the
// anchor (quote with some text around it) that finds it again later.

export interface Anchor {
  quote: string;
  prefix: string;
  suffix: string;
}

export type RefusalReason = 'outside' | 'empty' | 'tooLong' | 'overlap' | 'opaque' | 'crossFormat' | 'crossBlock';

export type AnchorCheck = { ok: true; anchor: Anchor } | { ok: false; reason: RefusalReason };

export const QUOTE_LIMIT = 400;
export const CONTEXT_LIMIT = 30;

export const foldSpace = (text: string) => text.replace(/\s+/g, ' ').trim();

const BLOCKS = 'p, li, blockquote, h1, h2, h3, h4, h5, h6, td, th, pre, figcaption, dd, dt, section, article';

function elementOf(node: Node): Element | null {
  return node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
}

/** Inside formula output, content that is not body text, or a code block. */
function isOpaque(node: Node, container: Element): boolean {
  for (let el = elementOf(node); el; el = el.parentElement) {
    if (el.hasAttribute('data-zemro-nosource') || el.tagName === 'PRE') return true;
    for (const name of Array.from(el.classList)) if (name === 'katex' || name.startsWith('katex-')) return true;
    if (el === container) break;
  }
  return false;
}

function overlapsMark(range: Range, container: Element): boolean {
  for (const mark of Array.from(container.querySelectorAll('mark.zemro-annot'))) {
    const around = document.createRange();
    around.selectNode(mark);
    // The selection ends after the mark starts and starts before the mark ends.
    if (range.compareBoundaryPoints(Range.START_TO_END, around) > 0 && range.compareBoundaryPoints(Range.END_TO_START, around) < 0) return true;
  }
  return false;
}

export function checkAnchor(range: Range, container: Element): AnchorCheck {
  if (!container.contains(range.startContainer) || !container.contains(range.endContainer)) return { ok: false, reason: 'outside' };
  const text = foldSpace(range.toString());
  if (text === '') return { ok: false, reason: 'empty' };
  if (text.length > QUOTE_LIMIT) return { ok: false, reason: 'tooLong' };
  if (overlapsMark(range, container)) return { ok: false, reason: 'overlap' };
  if (isOpaque(range.startContainer, container) || isOpaque(range.endContainer, container)) return { ok: false, reason: 'opaque' };
  const start = range.startContainer;
  if (start !== range.endContainer || start.nodeType !== Node.TEXT_NODE) {
    const a = elementOf(start)?.closest(BLOCKS);
    const b = elementOf(range.endContainer)?.closest(BLOCKS);
    return { ok: false, reason: a && a === b ? 'crossFormat' : 'crossBlock' };
  }
  const value = start.nodeValue ?? '';
  const quote = foldSpace(value.slice(range.startOffset, range.endOffset));
  if (quote === '') return { ok: false, reason: 'empty' };
  if (quote.length > QUOTE_LIMIT) return { ok: false, reason: 'tooLong' };
  const prefix = foldSpace(foldSpace(value.slice(0, range.startOffset)).slice(-CONTEXT_LIMIT));
  const suffix = foldSpace(foldSpace(value.slice(range.endOffset)).slice(0, CONTEXT_LIMIT));
  return { ok: true, anchor: { quote, prefix, suffix } };
}

/** The window's selection when it lies wholly inside the container and holds text or an image. */
export function activeSelection(container: Element): Range | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (range.collapsed || !container.contains(range.startContainer) || !container.contains(range.endContainer)) return null;
  if (range.toString().trim() !== '') return range;
  return range.cloneContents().querySelector('img') ? range : null;
}
