// `==text==` highlight marks. Both delimiters must stand in texts of the same
// parent, so a mark never crosses a paragraph, list item, cell or heading.
import type { PhrasingContent, Root, Text } from 'mdast';
import type { Node } from 'unist';
import type { VFile } from 'vfile';
import { isParent, positionAt, verbatimStart, type Parent } from './tree';

/** The mark node; turned into `<mark class="md-mark">` on conversion. */
export interface HighlightMark extends Node {
  type: 'highlightMark';
  children: PhrasingContent[];
  data: { hName: 'mark'; hProperties: { className: string[] } };
}

const SKIPPED = new Set(['code', 'inlineCode', 'math', 'inlineMath', 'html']);

/** Offsets of `==` runs that have no `=` directly before or after. */
export function markDelimiters(value: string): number[] {
  const found: number[] = [];
  for (let i = value.indexOf('=='); i >= 0; i = value.indexOf('==', i + 1)) {
    if (value[i - 1] === '=' || value[i + 2] === '=') continue;
    found.push(i);
    i++;
  }
  return found;
}

function piece(node: Text, from: number, to: number, source: string): Text {
  const out: Text = { type: 'text', value: node.value.slice(from, to) };
  const start = verbatimStart(node, source);
  if (start !== undefined) out.position = positionAt(source, start + from, start + to);
  return out;
}

function merged(nodes: Node[]): Node[] {
  const out: Node[] = [];
  for (const node of nodes) {
    const last = out[out.length - 1];
    if (node.type === 'text' && (node as Text).value === '') continue;
    if (node.type === 'text' && last?.type === 'text') {
      const a = last as Text;
      const b = node as Text;
      const joined: Text = { type: 'text', value: a.value + b.value };
      if (a.position && b.position && a.position.end.offset === b.position.start.offset) {
        joined.position = { start: a.position.start, end: b.position.end };
      }
      out[out.length - 1] = joined;
    } else {
      out.push(node);
    }
  }
  return out;
}

function markOf(content: Node[]): HighlightMark {
  const mark: HighlightMark = {
    type: 'highlightMark',
    children: merged(content) as PhrasingContent[],
    data: { hName: 'mark', hProperties: { className: ['md-mark'] } },
  };
  const first = content[0]?.position;
  const last = content[content.length - 1]?.position;
  if (first && last) mark.position = { start: first.start, end: last.end };
  return mark;
}

function rewrite(children: Node[], source: string): Node[] | undefined {
  if (!children.some((child) => child.type === 'text' && (child as Text).value.includes('=='))) return undefined;
  const output: Node[] = [];
  let open: Node[] | null = null;
  let opener: Text | null = null;
  for (const child of children) {
    const delimiters = child.type === 'text' ? markDelimiters((child as Text).value) : [];
    if (delimiters.length === 0) {
      (open ?? output).push(child);
      continue;
    }
    const node = child as Text;
    const value = node.value;
    let last = 0;
    for (const at of delimiters) {
      if (open === null) {
        if (/\s/.test(value[at + 2] ?? '')) continue;
        output.push(piece(node, last, at, source));
        opener = piece(node, at, at + 2, source);
        open = [];
        last = at + 2;
      } else {
        const slice = value.slice(last, at);
        if (/\s$/.test(slice) || (slice === '' && open.length === 0)) continue;
        open.push(piece(node, last, at, source));
        output.push(markOf(merged(open)));
        open = null;
        last = at + 2;
      }
    }
    (open ?? output).push(piece(node, last, value.length, source));
  }
  // An unclosed mark is given back as the literal text it was.
  if (open !== null && opener !== null) output.push(opener, ...open);
  return merged(output);
}

function walk(parent: Parent, source: string) {
  for (const child of parent.children) {
    if (isParent(child) && !SKIPPED.has(child.type)) walk(child, source);
  }
  const rewritten = rewrite(parent.children, source);
  if (rewritten) parent.children = rewritten;
}

export default function remarkHighlightMarks() {
  return (tree: Root, file: VFile) => walk(tree as Parent, String(file.value ?? ''));
}
