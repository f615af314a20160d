// `> [!type] Title` block quotes become coloured callouts.
import type { Blockquote, Paragraph, PhrasingContent, Root, Text } from 'mdast';
import type { VFile } from 'vfile';
import { isParent, positionAt, startOffset, type Parent } from './tree';

export type CalloutColor = 'blue' | 'green' | 'sand' | 'red' | 'violet' | 'gray';

const COLORS: Record<string, CalloutColor> = {};
for (const [color, types] of [
  ['blue', 'note info todo abstract summary tldr'],
  ['green', 'tip hint important success check done'],
  ['sand', 'question help faq warning caution attention'],
  ['red', 'failure fail missing danger error bug'],
  ['violet', 'example'],
  ['gray', 'quote cite'],
] as const) {
  for (const type of types.split(' ')) COLORS[type] = color;
}

export function calloutColor(type: string): CalloutColor {
  return COLORS[type.toLowerCase()] ?? 'blue';
}

const MARKER = /^\[!([A-Za-z0-9_-]+)\][+-]?(?:[ \t]+|\r?\n|$)/;

function defaultTitle(type: string): string {
  return type.charAt(0).toUpperCase() + type.slice(1).toLowerCase();
}

/** Splits the first paragraph into the title (its first line) and the rest. */
function splitFirstLine(children: PhrasingContent[], source: string): { title: PhrasingContent[]; rest: PhrasingContent[] } {
  const title: PhrasingContent[] = [];
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type === 'break') return { title, rest: children.slice(i + 1) };
    if (child.type === 'text' && child.value.includes('\n')) {
      const cut = child.value.indexOf('\n');
      const head = child.value.slice(0, cut).replace(/\r$/, '');
      if (head !== '') title.push({ type: 'text', value: head });
      const tail: Text = { type: 'text', value: child.value.slice(cut + 1) };
      const start = startOffset(child);
      const end = child.position?.end.offset;
      if (start !== undefined && end !== undefined) {
        const lineBreak = source.indexOf('\n', start);
        if (lineBreak >= 0 && lineBreak < end) tail.position = positionAt(source, lineBreak + 1, end);
      }
      const rest = [...(tail.value === '' ? [] : [tail]), ...children.slice(i + 1)];
      return { title, rest };
    }
    title.push(child);
  }
  return { title, rest: [] };
}

function toCallout(quote: Blockquote, source: string) {
  const first = quote.children[0];
  if (first?.type !== 'paragraph') return;
  const lead = first.children[0];
  if (lead?.type !== 'text') return;
  const marker = MARKER.exec(lead.value);
  if (!marker) return;
  const type = marker[1];
  const afterMarker = lead.value.slice(marker[0].length);
  const leadRest: Text = { type: 'text', value: afterMarker };
  const leadStart = startOffset(lead);
  if (leadStart !== undefined && lead.position && source.slice(leadStart, lead.position.end.offset) === lead.value) {
    leadRest.position = positionAt(source, leadStart + marker[0].length, lead.position.end.offset ?? leadStart);
  }
  // A marker ending in a line break leaves the title empty and the rest as body.
  const markerEndsLine = /\n$/.test(marker[0]);
  const remaining: PhrasingContent[] = [...(afterMarker === '' ? [] : [leadRest]), ...first.children.slice(1)];
  const { title, rest } = markerEndsLine ? { title: [], rest: remaining } : splitFirstLine(remaining, source);

  const meaningful = title.some((node) => node.type !== 'text' || node.value.trim() !== '');
  const titleChildren: PhrasingContent[] = meaningful ? title : [{ type: 'text', value: defaultTitle(type) }];
  const titleNode: Paragraph = {
    type: 'paragraph',
    children: titleChildren,
    data: { hName: 'div', hProperties: { className: ['callout-title'] } },
  };
  if (first.position) titleNode.position = first.position;

  const children: Blockquote['children'] = [titleNode];
  const body = rest.filter((node, i) => i > 0 || node.type !== 'text' || node.value.trim() !== '');
  if (body.length > 0) {
    const paragraph: Paragraph = { type: 'paragraph', children: body };
    const start = body[0].position?.start;
    if (start && first.position) paragraph.position = { start, end: first.position.end };
    children.push(paragraph);
  }
  children.push(...quote.children.slice(1));
  quote.children = children;
  const kind = type.toLowerCase();
  quote.data = {
    ...quote.data,
    hProperties: { className: ['callout', `callout-${calloutColor(kind)}`], dataCallout: kind },
  };
}

function walk(parent: Parent, source: string) {
  for (const child of parent.children) {
    if (isParent(child)) walk(child, source);
    if (child.type === 'blockquote') toCallout(child as Blockquote, source);
  }
}

export default function remarkCallouts() {
  return (tree: Root, file: VFile) => walk(tree as Parent, String(file.value ?? ''));
}
