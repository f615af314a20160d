// Small helpers shared by the Markdown stages: positions, text pieces and the
// hast elements the stages create.
import type { Element, ElementContent, Properties, Text as HastText } from 'hast';
import type { Node, Position } from 'unist';

export interface Parent extends Node {
  children: Node[];
}

export const isParent = (node: Node): node is Parent => Array.isArray((node as Parent).children);

export function startOffset(node: Node): number | undefined {
  return node.position?.start.offset;
}

export function endOffset(node: Node): number | undefined {
  return node.position?.end.offset;
}

/** A position covering [from, to) of `source`, with line and column counted from the text. */
export function positionAt(source: string, from: number, to: number): Position {
  const point = (offset: number) => {
    let line = 1;
    let lineStart = 0;
    for (let i = source.indexOf('\n'); i >= 0 && i < offset; i = source.indexOf('\n', i + 1)) {
      line++;
      lineStart = i + 1;
    }
    return { line, column: offset - lineStart + 1, offset };
  };
  return { start: point(from), end: point(to) };
}

/**
 * The source offset of each character of a text node, when the node's source
 * slice is exactly its value (no escapes or entities); undefined otherwise.
 */
export function verbatimStart(node: Node & { value: string }, source: string): number | undefined {
  const start = startOffset(node);
  const end = endOffset(node);
  if (start === undefined || end === undefined) return undefined;
  return end - start === node.value.length && source.slice(start, end) === node.value ? start : undefined;
}

/** The whole text of a hast subtree. */
export function hastText(node: ElementContent | Element): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element') return node.children.map((child) => hastText(child)).join('');
  return '';
}

export function classList(element: Element): string[] {
  const value = element.properties?.className;
  if (Array.isArray(value)) return value.map(String);
  if (typeof value === 'string') return (value as string).split(/\s+/).filter(Boolean);
  return [];
}

export function hasClass(element: Element, name: string): boolean {
  return classList(element).includes(name);
}

export function isKatexOutput(element: Element): boolean {
  return classList(element).some((name) => name === 'katex' || name.startsWith('katex-'));
}

export function isNoSource(element: Element): boolean {
  const value = element.properties?.dataZemroNosource;
  return value !== undefined && value !== null && value !== false;
}

export function element(tagName: string, properties: Properties, children: ElementContent[] = []): Element {
  return { type: 'element', tagName, properties, children };
}

export function text(value: string): HastText {
  return { type: 'text', value };
}
