// Reading annotations, anchored by their quote and the text around it so they
// survive edits elsewhere in the page.
import type { Element, ElementContent, Root, Text } from 'hast';
import { element, hasClass, isKatexOutput, isNoSource, text } from './tree';

export type AnnotationColor = 'powder' | 'sage' | 'sand' | 'blush';

export interface AnnotationInput {
  id: string;
  quote: string;
  prefix: string;
  suffix: string;
  hasNote: boolean;
  color?: AnnotationColor | '';
  /** Accessible name of the mark. */
  label?: string;
}

export interface AnchorResult {
  start: number;
  end: number;
  score: number;
}

/** Annotation id → the piece of the page that anchored it (undefined when no owner was given). */
export type AnchoredMap = Map<string, number | undefined>;

const collapse = (value: string) => value.replace(/\s+/g, ' ').trim();

/** The text with white space runs folded, and the raw offsets of each kept character. */
function normalizeWithMap(raw: string): { value: string; starts: number[]; ends: number[] } {
  let value = '';
  const starts: number[] = [];
  const ends: number[] = [];
  let i = 0;
  while (i < raw.length && /\s/.test(raw[i])) i++;
  while (i < raw.length) {
    if (/\s/.test(raw[i])) {
      let j = i;
      while (j < raw.length && /\s/.test(raw[j])) j++;
      if (j >= raw.length) break;
      value += ' ';
      starts.push(i);
      ends.push(j);
      i = j;
    } else {
      value += raw[i];
      starts.push(i);
      ends.push(i + 1);
      i++;
    }
  }
  return { value, starts, ends };
}

function commonSuffix(a: string, aEnd: number, b: string): number {
  let n = 0;
  while (n < b.length && n < aEnd && a[aEnd - 1 - n] === b[b.length - 1 - n]) n++;
  return n;
}

function commonPrefix(a: string, aStart: number, b: string): number {
  let n = 0;
  while (n < b.length && aStart + n < a.length && a[aStart + n] === b[n]) n++;
  return n;
}

export function anchorQuote(raw: string, quote: string, prefix: string, suffix: string): AnchorResult | undefined {
  const q = collapse(quote);
  if (q === '') return undefined;
  const p = collapse(prefix);
  const s = collapse(suffix);
  const norm = normalizeWithMap(raw);
  const value = norm.value;
  if (value === '') return undefined;
  let best: { at: number; score: number } | undefined;
  for (let at = value.indexOf(q); at >= 0; at = value.indexOf(q, at + 1)) {
    let beforeEnd = at;
    while (beforeEnd > 0 && /\s/.test(value[beforeEnd - 1])) beforeEnd--;
    let afterStart = at + q.length;
    while (afterStart < value.length && /\s/.test(value[afterStart])) afterStart++;
    const score = commonSuffix(value, beforeEnd, p) + commonPrefix(value, afterStart, s);
    if (!best || score > best.score) best = { at, score };
  }
  if (!best) return undefined;
  return { start: norm.starts[best.at], end: norm.ends[best.at + q.length - 1], score: best.score };
}

export interface AnnotationOptions {
  annotations: readonly AnnotationInput[];
  anchored: AnchoredMap;
  owner?: number;
}

interface Candidate {
  parent: Element | Root;
  node: Text;
  hit: AnchorResult;
}

function excluded(el: Element, parent: Element | Root): boolean {
  return (
    isNoSource(el) ||
    isKatexOutput(el) ||
    hasClass(el, 'zemro-annot') ||
    (el.tagName === 'code' && parent.type === 'element' && parent.tagName === 'pre')
  );
}

function bestCandidate(tree: Root, annotation: AnnotationInput): Candidate | undefined {
  let best: Candidate | undefined;
  const visit = (parent: Element | Root) => {
    for (const child of parent.children) {
      if (child.type === 'text') {
        const hit = anchorQuote(child.value, annotation.quote, annotation.prefix, annotation.suffix);
        if (hit && (!best || hit.score > best.hit.score)) best = { parent, node: child, hit };
      } else if (child.type === 'element' && !excluded(child, parent)) {
        visit(child);
      }
    }
  };
  visit(tree);
  return best;
}

function markElements(annotation: AnnotationInput, matched: string): ElementContent[] {
  const color = annotation.color || 'powder';
  const properties: Record<string, string | number | string[]> = {
    className: ['zemro-annot'],
    dataAnnotId: annotation.id,
    dataAnnotColor: color,
    role: 'button',
    tabIndex: 0,
  };
  if (annotation.label) properties.ariaLabel = annotation.label;
  const out: ElementContent[] = [element('mark', properties, [text(matched)])];
  if (annotation.hasNote) {
    out.push(
      element('span', {
        className: ['zemro-annot-pin'],
        dataAnnotId: annotation.id,
        dataAnnotColor: color,
        ariaHidden: 'true',
      }),
    );
  }
  return out;
}

export default function rehypeAnnotations(options: AnnotationOptions) {
  return (tree: Root) => {
    for (const annotation of options.annotations) {
      if (typeof annotation.id !== 'string' || typeof annotation.quote !== 'string' || annotation.quote.trim() === '') continue;
      if (options.anchored.has(annotation.id)) {
        const rerender = options.owner !== undefined && options.anchored.get(annotation.id) === options.owner;
        if (!rerender) continue;
      }
      const found = bestCandidate(tree, annotation);
      if (!found) continue;
      const { parent, node, hit } = found;
      const pieces: ElementContent[] = [];
      if (hit.start > 0) pieces.push(text(node.value.slice(0, hit.start)));
      pieces.push(...markElements(annotation, node.value.slice(hit.start, hit.end)));
      if (hit.end < node.value.length) pieces.push(text(node.value.slice(hit.end)));
      const index = parent.children.indexOf(node);
      parent.children.splice(index, 1, ...(pieces as typeof parent.children));
      options.anchored.set(annotation.id, options.owner);
    }
  };
}
