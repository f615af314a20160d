// Raw `<svg>…</svg>` blocks become `svg` fences, which are drawn as images
// rather than interpreted as HTML.
import type { Code, Html, Paragraph, Root } from 'mdast';
import type { VFile } from 'vfile';
import { isParent, type Parent } from './tree';

export function isRawSvg(value: string): boolean {
  const trimmed = value.trim();
  return /^<svg[\s>]/i.test(trimmed) && /<\/svg>$/i.test(trimmed);
}

function svgFence(value: string, from: Html | Paragraph): Code {
  const code: Code = { type: 'code', lang: 'svg', meta: null, value: value.trim() };
  if (from.position) code.position = from.position;
  return code;
}

/**
 * An SVG written on one line (`<svg …><circle/></svg>`) is not an HTML block
 * for the parser but a paragraph of inline tags; it is meant as a block all the same.
 */
function oneLineSvg(paragraph: Paragraph, source: string): string | undefined {
  const first = paragraph.children[0];
  const last = paragraph.children[paragraph.children.length - 1];
  if (first?.type !== 'html' || last?.type !== 'html') return undefined;
  const start = paragraph.position?.start.offset;
  const end = paragraph.position?.end.offset;
  if (start === undefined || end === undefined) return undefined;
  const slice = source.slice(start, end);
  return !slice.includes('\n') && isRawSvg(slice) ? slice : undefined;
}

function walk(parent: Parent, source: string) {
  parent.children.forEach((child, i) => {
    if (child.type === 'html') {
      const html = child as Html;
      if (isRawSvg(html.value)) parent.children[i] = svgFence(html.value, html);
    } else if (child.type === 'paragraph') {
      const svg = oneLineSvg(child as Paragraph, source);
      if (svg !== undefined) parent.children[i] = svgFence(svg, child as Paragraph);
    } else if (isParent(child)) {
      walk(child, source);
    }
  });
}

export default function remarkSvgBlocks() {
  return (tree: Root, file: VFile) => walk(tree as Parent, String(file.value ?? ''));
}
