// Numbered citations `[^n]` whose definitions stand in the page's References
// section, and the registry built from those definitions.
import type { ElementContent, Root } from 'hast';
import { element, isParent, text, type Parent } from './tree';

export interface Reference {
  n: number;
  label: string;
  /** Only for a definition that holds a web address. */
  url?: string;
  /** The definition text as written. */
  raw: string;
}

export type ReferenceRegistry = Map<number, Reference>;

export interface CitationTarget {
  href: string;
  label: string;
  kind: 'url' | 'search';
}

const SEARCH_ADDRESS = 'https://duckduckgo.com/?q=';

function searchLink(query: string): CitationTarget {
  return { href: SEARCH_ADDRESS + encodeURIComponent(query), label: query, kind: 'search' };
}

const cutTrailingPunctuation = (address: string) => address.replace(/[.,;]+$/, '');

const WHOLE_LINK = /^\[([^\]]*)\]\(([^)]*)\)[ \t]*$/;
const WEB_ADDRESS = /https?:\/\/[^\s)\]>]+/i;
const LABEL_EDGES = /^[\s:,\-\u2013\u2014()[\]<>"'\u201c\u201d\u2018\u2019]+|[\s:,\-\u2013\u2014()[\]<>"'\u201c\u201d\u2018\u2019]+$/g;

export function parseCitationDefinition(input: string): CitationTarget {
  const textValue = input.trim();
  const link = WHOLE_LINK.exec(textValue);
  if (link) {
    const label = link[1].trim();
    const address = cutTrailingPunctuation(link[2].trim());
    if (/^https?:\/\//i.test(address)) return { href: address, label: label || address, kind: 'url' };
    return searchLink(label || textValue);
  }
  const web = WEB_ADDRESS.exec(textValue);
  if (web) {
    const href = cutTrailingPunctuation(web[0]);
    const label = (textValue.slice(0, web.index) + textValue.slice(web.index + web[0].length))
      .replace(/\(\s*\)|\[\s*\]|<\s*>/g, '')
      .replace(LABEL_EDGES, '');
    return { href, label: label || href, kind: 'url' };
  }
  return searchLink(textValue);
}

const NO_SOURCE_EDGES = /^[\s.,;:!?()[\]{}<>"'*_-]+|[\s.,;:!?()[\]{}<>"'*_-]+$/g;

/** A label that says there is no source ("none", "n/a", "no source given", …). */
export function isNoSourceLabel(label: string): boolean {
  const core = label.toLowerCase().replace(NO_SOURCE_EDGES, '');
  return (
    core === '' ||
    core === 'none' ||
    core === 'n/a' ||
    core === 'na' ||
    core.includes('no source') ||
    core.includes('no external source') ||
    core.includes('no reference')
  );
}

const DEFINITION = /^\s*\[\^(\d+)\]:[ \t]*(.*)$/;

export function parseReferences(body: string): ReferenceRegistry {
  const definitions = new Map<number, string>();
  for (const line of body.split('\n')) {
    const match = DEFINITION.exec(line.replace(/\r$/, ''));
    if (!match) continue;
    const raw = match[2].trim();
    if (raw === '') continue;
    const n = Number.parseInt(match[1], 10);
    definitions.delete(n);
    definitions.set(n, raw);
  }
  const registry: ReferenceRegistry = new Map();
  for (const [n, raw] of definitions) {
    const target = parseCitationDefinition(raw);
    if (target.kind === 'search' && isNoSourceLabel(target.label)) continue;
    const reference: Reference = { n, label: target.label, raw };
    if (target.kind === 'url') reference.url = target.href;
    registry.set(n, reference);
  }
  return registry;
}

const MARKER = /\[\^(\d+)\]/g;

export function citationElement(n: number) {
  return element('span', { className: ['zemro-citation'], dataCitationN: String(n) });
}

function replaceMarkers(value: string, registry: ReferenceRegistry): ElementContent[] | undefined {
  const out: ElementContent[] = [];
  let cursor = 0;
  let found = false;
  for (const match of value.matchAll(MARKER)) {
    found = true;
    if (match.index > cursor) out.push(text(value.slice(cursor, match.index)));
    const n = Number.parseInt(match[1], 10);
    if (registry.has(n)) out.push(citationElement(n));
    cursor = match.index + match[0].length;
  }
  if (!found) return undefined;
  if (cursor < value.length) out.push(text(value.slice(cursor)));
  return out;
}

function walk(parent: Parent, registry: ReferenceRegistry) {
  for (let i = 0; i < parent.children.length; i++) {
    const child = parent.children[i];
    if (child.type === 'text') {
      const value = (child as unknown as { value: string }).value;
      if (!value.includes('[^')) continue;
      const pieces = replaceMarkers(value, registry);
      if (!pieces) continue;
      parent.children.splice(i, 1, ...pieces);
      i += pieces.length - 1;
    } else if (isParent(child)) {
      walk(child, registry);
    }
  }
}

export default function rehypeCitations(options: { registry: ReferenceRegistry }) {
  return (tree: Root) => {
    if (options.registry.size > 0) walk(tree as unknown as Parent, options.registry);
  };
}
