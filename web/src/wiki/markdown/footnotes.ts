// The footnote list that remark-gfm draws at the end of a text comes with a
// "Footnotes" heading of its own. A text that already has a References heading
// for that list shows that one only.
import type { Element, Root, RootContent } from 'hast';
import type { Root as MdastRoot } from 'mdast';

import { isReferencesHeading } from '../../model/sections';

const HEADING = /^h[1-6]$/;

function textOf(node: Element | RootContent): string {
  if (node.type === 'text') return node.value;
  if (node.type !== 'element') return '';
  return node.children.map(textOf).join('');
}

function isFootnoteList(node: RootContent): node is Element {
  return node.type === 'element' && node.tagName === 'section' && node.properties?.dataFootnotes !== undefined;
}

export default function rehypeFootnoteHeading() {
  return (tree: Root) => {
    const hasReferences = tree.children.some((node) => node.type === 'element' && HEADING.test(node.tagName) && isReferencesHeading(`# ${textOf(node)}`));
    if (!hasReferences) return;
    for (const node of tree.children) {
      if (!isFootnoteList(node)) continue;
      node.children = node.children.filter((child) => !(child.type === 'element' && HEADING.test(child.tagName)));
    }
  };
}

/**
 * A part of a longer text, drawn apart with what it needs of the definitions
 * in other parts put after it from `from` on: those have no place in the
 * part's source, so they keep no offsets (nothing drawn of them is edited in
 * place), and the footnotes another part draws (`hidden`, by label) are left out.
 */
export function remarkCarriedFootnotes({ from, hidden }: { from: number; hidden: readonly string[] }) {
  const hide = new Set(hidden);
  const unplace = (node: { position?: unknown; children?: unknown[] }) => {
    delete node.position;
    for (const child of node.children ?? []) unplace(child as typeof node);
  };
  return (tree: MdastRoot) => {
    tree.children = tree.children.filter((node) => !(node.type === 'footnoteDefinition' && hide.has(node.identifier)));
    for (const node of tree.children) if ((node.position?.start.offset ?? 0) >= from) unplace(node);
  };
}

/** A citation of a footnote drawn by another part keeps no id of its own: every part numbers its citations alike, and only the part holding the footnote links back to them. */
export function rehypeCarriedFootnotes() {
  return (tree: Root) => {
    const drawn = new Set<string>();
    const citations: Element[] = [];
    const walk = (node: Root | Element) => {
      for (const child of node.children) {
        if (child.type !== 'element') continue;
        if (child.tagName === 'li' && typeof child.properties?.id === 'string') drawn.add(`#${child.properties.id}`);
        if (child.tagName === 'a' && child.properties?.dataFootnoteRef !== undefined) citations.push(child);
        walk(child);
      }
    };
    walk(tree);
    for (const a of citations) if (!drawn.has(String(a.properties.href))) delete a.properties.id;
  };
}
