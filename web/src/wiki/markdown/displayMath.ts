// `$$…$$` standing alone on its lines inside a paragraph: the math extension
// reads it as an inline formula, while the writer meant a display formula.
import type { Data, Paragraph, PhrasingContent, Root, RootContent, Text } from 'mdast';
import type { Element } from 'hast';
import type { Node, Position } from 'unist';
import type { VFile } from 'vfile';
import { endOffset, isParent, startOffset, type Parent } from './tree';

// The math extension's node types, as it builds them.
interface InlineMath extends Node {
  type: 'inlineMath';
  value: string;
}

export interface MathNode extends Node {
  type: 'math';
  meta: null;
  value: string;
  data: Data & { hName: 'pre'; hChildren: Element[] };
}

export function displayMathNode(value: string, position?: Position): MathNode {
  const node: MathNode = {
    type: 'math',
    meta: null,
    value,
    data: {
      hName: 'pre',
      hChildren: [
        {
          type: 'element',
          tagName: 'code',
          properties: { className: ['language-math', 'math-display'] },
          children: [{ type: 'text', value }],
        },
      ],
    },
  };
  if (position) node.position = position;
  return node;
}

const isBlankText = (node: PhrasingContent) => node.type === 'text' && /^\s*$/.test(node.value);

function moveStart(node: Text, by: number) {
  node.value = node.value.slice(by);
  if (node.position) {
    const offset = (node.position.start.offset ?? 0) + by;
    node.position = { ...node.position, start: { ...node.position.start, offset } };
  }
}

function moveEnd(node: Text, by: number) {
  node.value = node.value.slice(0, node.value.length - by);
  if (node.position) {
    const offset = (node.position.end.offset ?? 0) - by;
    node.position = { ...node.position, end: { ...node.position.end, offset } };
  }
}

/** Drops breaks, the line break next to the formula and blank texts at both ends. */
function trimChildren(children: PhrasingContent[]): PhrasingContent[] {
  const list = [...children];
  const dropEnds = () => {
    while (list.length > 0 && (list[0].type === 'break' || isBlankText(list[0]))) list.shift();
    while (list.length > 0 && (list[list.length - 1].type === 'break' || isBlankText(list[list.length - 1]))) list.pop();
  };
  dropEnds();
  const first = list[0];
  if (first?.type === 'text') {
    const lead = /^[ \t]*\r?\n/.exec(first.value);
    if (lead) {
      const copy = { ...first };
      moveStart(copy, lead[0].length);
      list[0] = copy;
    }
  }
  const last = list[list.length - 1];
  if (last?.type === 'text') {
    const tail = /\r?\n[ \t]*$/.exec(last.value);
    if (tail) {
      const copy = { ...last };
      moveEnd(copy, tail[0].length);
      list[list.length - 1] = copy;
    }
  }
  dropEnds();
  return list;
}

function paragraphOf(children: PhrasingContent[]): Paragraph | undefined {
  const kept = trimChildren(children);
  if (kept.length === 0) return undefined;
  const paragraph: Paragraph = { type: 'paragraph', children: kept };
  const first = kept[0].position;
  const last = kept[kept.length - 1].position;
  if (first && last) paragraph.position = { start: first.start, end: last.end };
  return paragraph;
}

function promote(paragraph: Paragraph, source: string): RootContent[] | undefined {
  const from = startOffset(paragraph);
  const to = endOffset(paragraph);
  if (from === undefined || to === undefined) return undefined;
  const out: RootContent[] = [];
  let gathered: PhrasingContent[] = [];
  let promoted = false;
  for (const child of paragraph.children) {
    if ((child as Node).type === 'inlineMath' && standsAlone(child as unknown as InlineMath, source, from, to)) {
      const closed = paragraphOf(gathered);
      if (closed) out.push(closed);
      out.push(displayMathNode((child as unknown as InlineMath).value, child.position) as unknown as RootContent);
      gathered = [];
      promoted = true;
    } else {
      gathered.push(child);
    }
  }
  if (!promoted) return undefined;
  const closed = paragraphOf(gathered);
  if (closed) out.push(closed);
  return out;
}

function standsAlone(node: InlineMath, source: string, from: number, to: number): boolean {
  const start = startOffset(node);
  const end = endOffset(node);
  if (start === undefined || end === undefined) return false;
  const own = source.slice(start, end);
  if (own.length < 4 || !own.startsWith('$$') || !own.endsWith('$$')) return false;
  const before = source.slice(from, start);
  const after = source.slice(end, to);
  return (before === '' || /\n[ \t]*$/.test(before)) && /^[ \t]*(\r?\n|$)/.test(after);
}

function walk(parent: Parent, source: string) {
  for (let i = 0; i < parent.children.length; i++) {
    const child = parent.children[i];
    if (child.type === 'paragraph') {
      const replaced = promote(child as Paragraph, source);
      if (replaced) {
        parent.children.splice(i, 1, ...replaced);
        i += replaced.length - 1;
      }
    } else if (isParent(child)) {
      walk(child, source);
    }
  }
}

export default function remarkDisplayMath() {
  return (tree: Root, file: VFile) => walk(tree as Parent, String(file.value ?? ''));
}
