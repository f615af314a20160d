// The footnote list that remark-gfm draws at the end of a text comes with a
// "Footnotes" heading of its own. A text that already has a References heading
// for that list shows that one only.
import type { Element, Root, RootContent } from 'hast';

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
