// `data-src` on block elements: where each block starts in the page body, for
// scroll and caret sync.
import type { Root } from 'hast';
import { isParent, type Parent } from './tree';

const BLOCK_TAGS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'pre', 'blockquote', 'table', 'tr', 'hr', 'img', 'div', 'section']);

export interface SourceOffsetOptions {
  base: number;
  /** Maps an offset of the rendered text back to the source; identity when absent. */
  toSource?: (offset: number) => number;
}

export default function rehypeSourceOffsets(options: SourceOffsetOptions) {
  const toSource = options.toSource ?? ((offset: number) => offset);
  const walk = (parent: Parent) => {
    for (const child of parent.children) {
      if (child.type !== 'element') continue;
      const el = child as unknown as import('hast').Element;
      const start = el.position?.start.offset;
      if (start !== undefined && BLOCK_TAGS.has(el.tagName)) {
        el.properties = { ...el.properties, dataSrc: String(options.base + toSource(start)) };
      }
      if (isParent(child)) walk(child);
    }
  };
  return (tree: Root) => walk(tree as unknown as Parent);
}
