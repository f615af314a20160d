// `[[target#section|label]]` links between notes. Only hosts that can resolve a
// target (the sources workspace, the editor's table widgets) turn them on.
import type { Root, Text } from 'mdast';
import type { Node } from 'unist';
import type { VFile } from 'vfile';
import { isParent, positionAt, verbatimStart, type Parent } from './tree';

export interface WikiLinkRecord {
  /** Offsets of the whole `[[…]]` in the scanned text. */
  from: number;
  to: number;
  target: string;
  label: string;
}

/** The link node; turned into `<a class="md-wikilink" data-wiki-link>` on conversion. */
export interface WikiLinkNode extends Node {
  type: 'wikiLink';
  target: string;
  children: [Text];
  data: { hName: 'a'; hProperties: { className: string[]; dataWikiLink: string } };
}

const WIKI_LINK = /(?<![!\\])\[\[([^[\]|#\r\n]+)(?:#([^[\]|\r\n]*))?(?:\|([^[\]\r\n]+))?\]\]/g;

export function parseWikiLinks(text: string): WikiLinkRecord[] {
  if (!text.includes('[[')) return [];
  const records: WikiLinkRecord[] = [];
  for (const match of text.matchAll(WIKI_LINK)) {
    const target = match[1].trim().replace(/\.md$/i, '');
    if (target === '') continue;
    const section = (match[2] ?? '').trim();
    const label = (match[3] ?? '').trim() || (section !== '' ? `${target} \u203a ${section}` : target);
    records.push({ from: match.index, to: match.index + match[0].length, target, label });
  }
  return records;
}

export function formatWikiLink(target: string, label: string): string {
  const clean = label
    .replace(/[[\]|\r\n]+/g, ' ')
    .replace(/\s{2,}/g, ' ')
    .trim();
  return clean !== '' && clean !== target ? `[[${target}|${clean}]]` : `[[${target}]]`;
}

export function isUnlinkableTarget(title: string): boolean {
  return /[[\]|#]/.test(title);
}

const SKIPPED = new Set(['code', 'inlineCode', 'math', 'inlineMath', 'html', 'link', 'linkReference']);

const unescapePunctuation = (value: string) => value.replace(/\\([!-/:-@[-`{-~])/g, '$1');

function linkNode(record: WikiLinkRecord): WikiLinkNode {
  return {
    type: 'wikiLink',
    target: record.target,
    children: [{ type: 'text', value: record.label }],
    data: { hName: 'a', hProperties: { className: ['md-wikilink'], dataWikiLink: record.target } },
  };
}

function split(node: Text, source: string): Node[] | undefined {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  const slice = start !== undefined && end !== undefined ? source.slice(start, end) : undefined;
  // The parser has already dropped the backslash of `\[[`; search the source so it still counts.
  const fromSource = slice !== undefined && slice.includes('\\[[') && !slice.includes('&');
  const scanned = fromSource ? slice : node.value;
  const records = parseWikiLinks(scanned);
  if (records.length === 0) return undefined;
  const base = fromSource ? start : verbatimStart(node, source);
  const plain = (from: number, to: number): Text | undefined => {
    if (to <= from) return undefined;
    const value = fromSource ? unescapePunctuation(scanned.slice(from, to)) : scanned.slice(from, to);
    const out: Text = { type: 'text', value };
    if (base !== undefined) out.position = positionAt(source, base + from, base + to);
    return out;
  };
  const out: Node[] = [];
  let cursor = 0;
  for (const record of records) {
    const before = plain(cursor, record.from);
    if (before) out.push(before);
    const link = linkNode(record);
    if (base !== undefined) link.position = positionAt(source, base + record.from, base + record.to);
    out.push(link);
    cursor = record.to;
  }
  const after = plain(cursor, scanned.length);
  if (after) out.push(after);
  return out;
}

function walk(parent: Parent, source: string) {
  for (let i = 0; i < parent.children.length; i++) {
    const child = parent.children[i];
    if (child.type === 'text') {
      const pieces = (child as Text).value.includes('[[') ? split(child as Text, source) : undefined;
      if (pieces) {
        parent.children.splice(i, 1, ...pieces);
        i += pieces.length - 1;
      }
    } else if (isParent(child) && !SKIPPED.has(child.type)) {
      walk(child, source);
    }
  }
}

export default function remarkWikiLinks() {
  return (tree: Root, file: VFile) => walk(tree as Parent, String(file.value ?? ''));
}
