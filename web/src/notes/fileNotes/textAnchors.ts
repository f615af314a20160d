// File notes in plain text: finding a note's quote again by the text around
// it, turning character offsets into DOM ranges over a text element and back,
// and checking a selection before it becomes a note.
import { CONTEXT_LIMIT, QUOTE_LIMIT } from '../../wiki/annotations/anchor';

export interface TextAnchor {
  start: number;
  end: number;
}

/**
 * The occurrence of the quote whose surroundings best match the end of the
 * prefix and the start of the suffix; the first one on ties. Null for an
 * empty quote or none found.
 */
export function locateQuote(text: string, quote: string, prefix: string, suffix: string): TextAnchor | null {
  if (quote === '') return null;
  let best: { at: number; score: number } | null = null;
  for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
    let before = 0;
    while (before < prefix.length && before < at && text[at - 1 - before] === prefix[prefix.length - 1 - before]) before++;
    const end = at + quote.length;
    let after = 0;
    while (after < suffix.length && end + after < text.length && text[end + after] === suffix[after]) after++;
    const score = before + after;
    if (!best || score > best.score) best = { at, score };
    if (before === prefix.length && after === suffix.length) break;
  }
  return best && { start: best.at, end: best.at + quote.length };
}

/** The element whose text the notes of a text view anchor in: the first code block inside a pre, else the article. */
export function textElementOf(article: Element): Element {
  return article.querySelector('pre code') ?? article;
}

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

/** A DOM range over the element's text from `start` to `end`, or null when the text is shorter. */
export function rangeOf(element: Node, anchor: TextAnchor): Range | null {
  let seen = 0;
  let startNode: Text | null = null;
  let startOffset = 0;
  for (const node of textNodes(element)) {
    const length = node.data.length;
    if (!startNode && anchor.start < seen + length) {
      startNode = node;
      startOffset = anchor.start - seen;
    }
    if (startNode && anchor.end <= seen + length) {
      const range = document.createRange();
      range.setStart(startNode, startOffset);
      range.setEnd(node, anchor.end - seen);
      return range;
    }
    seen += length;
  }
  return null;
}

/** The offset into the element's text of a boundary point, or null when it lies outside the element. */
export function offsetOf(element: Node, node: Node, offset: number): number | null {
  if (!element.contains(node)) return null;
  if (node.nodeType !== Node.TEXT_NODE) {
    // A boundary between children: count the text before the child at `offset`.
    const range = document.createRange();
    range.setStart(element, 0);
    range.setEnd(node, offset);
    return range.toString().length;
  }
  let seen = 0;
  for (const text of textNodes(element)) {
    if (text === node) return seen + offset;
    seen += text.data.length;
  }
  return null;
}

export type TextRefusal = 'outside' | 'empty' | 'tooLong' | 'overlap';

export type TextCheck = { ok: true; start: number; end: number; quote: string; prefix: string; suffix: string } | { ok: false; reason: TextRefusal };

/** Whether the range of the element's text can become a note, and the note's anchor if so. */
export function checkTextSelection(element: Node, range: Range, anchored: readonly TextAnchor[]): TextCheck {
  const start = offsetOf(element, range.startContainer, range.startOffset);
  const end = offsetOf(element, range.endContainer, range.endOffset);
  if (start === null || end === null) return { ok: false, reason: 'outside' };
  const text = element.textContent ?? '';
  const quote = text.slice(start, end);
  if (quote.trim() === '') return { ok: false, reason: 'empty' };
  if (quote.length > QUOTE_LIMIT) return { ok: false, reason: 'tooLong' };
  if (anchored.some((a) => a.start < end && start < a.end)) return { ok: false, reason: 'overlap' };
  return { ok: true, start, end, quote, prefix: text.slice(Math.max(0, start - CONTEXT_LIMIT), start), suffix: text.slice(end, end + CONTEXT_LIMIT) };
}

/** The 1-based line of an offset. */
export function lineAt(text: string, offset: number): number {
  let line = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < offset; i = text.indexOf('\n', i + 1)) line++;
  return line;
}
