// Test helpers: a compact HTML form of a hast tree, without KaTeX's inner markup.
import type { Element, Root, RootContent } from 'hast';

const attr = (name: string) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

function props(el: Element): string {
  return Object.entries(el.properties ?? {})
    .filter(([, value]) => value !== undefined && value !== null && value !== false)
    .map(([name, value]) => {
      const key = name === 'className' ? 'class' : attr(name);
      const text = Array.isArray(value) ? value.join(' ') : String(value);
      return value === true ? ` ${key}` : ` ${key}="${text}"`;
    })
    .join('');
}

export function html(node: Root | RootContent): string {
  if (node.type === 'root') return node.children.map(html).join('');
  if (node.type === 'text') return node.value;
  if (node.type === 'raw') return `{raw:${node.value}}`;
  if (node.type !== 'element') return '';
  const classes = node.properties?.className;
  if (Array.isArray(classes) && classes.includes('katex')) return '{katex}';
  if (Array.isArray(classes) && classes.includes('katex-display')) return '{katex-display}';
  return `<${node.tagName}${props(node)}>${node.children.map(html).join('')}</${node.tagName}>`;
}

/** The tree without source positions, for comparing trees built by different pipelines. */
export function withoutPositions<T>(node: T): T {
  return JSON.parse(JSON.stringify(node, (key, value) => (key === 'position' ? undefined : value))) as T;
}
