// Concept links: a page's text links the first occurrence of every other page
// title of its volume. Titles are matched with one Aho-Corasick automaton over
// case-folded code points, so a page of any length is scanned once.
import type { Element, ElementContent, Root } from 'hast';
import { matchKey } from '../../model/ingestMatch';
import { element, hasClass, isKatexOutput, isNoSource, text } from './tree';
import { readStored } from '../../model/localStore';

export interface ConceptTarget {
  id: string;
  title: string;
}

export interface ConceptTrieNode {
  next: Map<string, number>;
  fail: number;
  out: { len: number; target: ConceptTarget }[];
}

export interface ConceptTable {
  /** Number of distinct folded titles. */
  size: number;
  /** Node 0 is the root. */
  nodes: ConceptTrieNode[];
}

export interface ConceptPage {
  id: string;
  title: string;
  aliases?: readonly string[];
}

export interface ConceptMatch {
  /** UTF-16 offsets, end exclusive. */
  start: number;
  end: number;
  target: ConceptTarget;
}

/** Page id → the piece of the page that linked it (undefined when no owner was given). */
export type LinkedMap = Map<string, number | undefined>;

export const CONCEPT_TARGET_LIMIT = 15;

const foldCache = new Map<string, string>();

export function foldConceptChar(ch: string): string {
  const code = ch.codePointAt(0) ?? 0;
  if (code === 9 || code === 10 || code === 11 || code === 12 || code === 13 || code === 32) return ' ';
  if (code >= 65 && code <= 90) return String.fromCharCode(code + 32);
  if (code < 128) return ch;
  const cached = foldCache.get(ch);
  if (cached !== undefined) return cached;
  let folded: string;
  if (/\s/u.test(ch)) folded = ' ';
  else {
    const lower = ch.toLowerCase();
    folded = [...lower].length === 1 ? lower : ch;
  }
  foldCache.set(ch, folded);
  return folded;
}

const WORD = /[\p{L}\p{Nd}_]/u;
const UNSPACED_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

/** Letters, digits and "_" of any script except those written without spaces between words. */
export function isConceptWordChar(ch: string | undefined): boolean {
  return ch !== undefined && WORD.test(ch) && !UNSPACED_SCRIPT.test(ch);
}

export function buildConceptTable(pages: readonly ConceptPage[]): ConceptTable {
  const nodes: ConceptTrieNode[] = [{ next: new Map(), fail: 0, out: [] }];
  const seen = new Set<string>();
  for (const page of pages) {
    const title = page.title;
    if (typeof title !== 'string' || matchKey(title) === '') continue;
    const points = [...title];
    if (points.length < 2) continue;
    const folded = points.map(foldConceptChar);
    const key = folded.join('');
    if (seen.has(key)) continue;
    seen.add(key);
    let at = 0;
    for (const ch of folded) {
      let next = nodes[at].next.get(ch);
      if (next === undefined) {
        next = nodes.length;
        nodes.push({ next: new Map(), fail: 0, out: [] });
        nodes[at].next.set(ch, next);
      }
      at = next;
    }
    nodes[at].out.push({ len: points.length, target: { id: page.id, title } });
  }
  const queue: number[] = [];
  for (const child of nodes[0].next.values()) queue.push(child);
  for (let head = 0; head < queue.length; head++) {
    const at = queue[head];
    for (const [ch, child] of nodes[at].next) {
      let fail = nodes[at].fail;
      while (fail !== 0 && !nodes[fail].next.has(ch)) fail = nodes[fail].fail;
      const candidate = nodes[fail].next.get(ch);
      nodes[child].fail = candidate !== undefined && candidate !== child ? candidate : 0;
      nodes[child].out = [...nodes[child].out, ...nodes[nodes[child].fail].out];
      queue.push(child);
    }
  }
  return { size: seen.size, nodes };
}

let cached: { key: string; table: ConceptTable } | undefined;

export function conceptTableFor(volumeId: string, pages: readonly ConceptPage[]): ConceptTable {
  const lines = pages.map((page) => JSON.stringify([page.id, page.title, ...(page.aliases ?? [])])).sort();
  const key = `${volumeId} ${lines.join('\n')}`;
  if (cached?.key !== key) cached = { key, table: buildConceptTable(pages) };
  return cached.table;
}

export function conceptLinksEnabled(): boolean {
  return readStored('zemro.conceptLinks') !== 'off';
}

function wordBounded(points: readonly string[], a: number, b: number): boolean {
  if (isConceptWordChar(points[a]) && isConceptWordChar(points[a - 1])) return false;
  if (isConceptWordChar(points[b - 1]) && isConceptWordChar(points[b])) return false;
  return true;
}

/** Word-bounded title occurrences, sorted and picked greedily without overlaps, at most 15 targets. */
export function selectConceptMatches(
  reports: { start: number; end: number; target: ConceptTarget }[],
  offsets: readonly number[],
): ConceptMatch[] {
  reports.sort((x, y) => x.start - y.start || y.end - x.end);
  const chosen: ConceptMatch[] = [];
  const targets = new Set<string>();
  let lastEnd = -1;
  for (const report of reports) {
    if (report.start < lastEnd) continue;
    if (!targets.has(report.target.id) && targets.size >= CONCEPT_TARGET_LIMIT) continue;
    targets.add(report.target.id);
    chosen.push({ start: offsets[report.start], end: offsets[report.end], target: report.target });
    lastEnd = report.end;
  }
  return chosen;
}

/** UTF-16 offset of every code point index, plus one past the end. */
export function codePointOffsets(points: readonly string[]): number[] {
  const offsets = new Array<number>(points.length + 1);
  let offset = 0;
  for (let i = 0; i < points.length; i++) {
    offsets[i] = offset;
    offset += points[i].length;
  }
  offsets[points.length] = offset;
  return offsets;
}

export function matchConcepts(table: ConceptTable, value: string, selfId?: string): ConceptMatch[] {
  if (table.size === 0 || value === '') return [];
  const points = [...value];
  const reports: { start: number; end: number; target: ConceptTarget }[] = [];
  const nodes = table.nodes;
  let at = 0;
  for (let i = 0; i < points.length; i++) {
    const ch = foldConceptChar(points[i]);
    while (at !== 0 && !nodes[at].next.has(ch)) at = nodes[at].fail;
    at = nodes[at].next.get(ch) ?? 0;
    for (const out of nodes[at].out) {
      if (out.target.id === selfId) continue;
      const start = i + 1 - out.len;
      if (wordBounded(points, start, i + 1)) reports.push({ start, end: i + 1, target: out.target });
    }
  }
  return selectConceptMatches(reports, codePointOffsets(points));
}

export interface ConceptLinkOptions {
  table: ConceptTable;
  linked: LinkedMap;
  label?: (title: string) => string;
  selfId?: string;
  owner?: number;
}

const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);

function excluded(el: Element): boolean {
  return (
    isNoSource(el) ||
    isKatexOutput(el) ||
    hasClass(el, 'zemro-concept') ||
    hasClass(el, 'zemro-annot') ||
    el.tagName === 'a' ||
    el.tagName === 'code' ||
    HEADINGS.has(el.tagName)
  );
}

function conceptLink(match: ConceptMatch, matched: string, label?: (title: string) => string): Element {
  const properties: Record<string, string | string[]> = {
    className: ['zemro-concept'],
    href: `/node/${match.target.id}`,
    dataConceptId: match.target.id,
    dataConceptTitle: match.target.title,
  };
  if (label) properties.ariaLabel = label(match.target.title);
  return element('a', properties, [text(matched)]);
}

export default function rehypeConceptLinks(options: ConceptLinkOptions) {
  return (tree: Root) => {
    const { table, linked, owner } = options;
    if (table.size === 0) return;
    const linkedHere = new Set<string>();
    let earlier = 0;
    for (const holder of linked.values()) if (owner === undefined || holder !== owner) earlier++;
    const budgetUsed = () => earlier + linkedHere.size >= CONCEPT_TARGET_LIMIT;
    const available = (id: string) =>
      !linkedHere.has(id) && (!linked.has(id) || (owner !== undefined && linked.get(id) === owner));

    const visit = (parent: Element | Root): boolean => {
      for (let i = 0; i < parent.children.length; i++) {
        if (budgetUsed()) return false;
        const child = parent.children[i];
        if (child.type === 'element') {
          if (!excluded(child) && !visit(child)) return false;
          continue;
        }
        if (child.type !== 'text') continue;
        const matches = matchConcepts(table, child.value, options.selfId).filter((match) => available(match.target.id));
        if (matches.length === 0) continue;
        const pieces: ElementContent[] = [];
        let cursor = 0;
        for (const match of matches) {
          if (match.start < cursor || linkedHere.has(match.target.id)) continue;
          if (budgetUsed()) break;
          if (match.start > cursor) pieces.push(text(child.value.slice(cursor, match.start)));
          pieces.push(conceptLink(match, child.value.slice(match.start, match.end), options.label));
          linkedHere.add(match.target.id);
          linked.set(match.target.id, owner);
          cursor = match.end;
        }
        if (pieces.length === 0) continue;
        if (cursor < child.value.length) pieces.push(text(child.value.slice(cursor)));
        parent.children.splice(i, 1, ...(pieces as typeof parent.children));
        i += pieces.length - 1;
      }
      return true;
    };
    visit(tree);
  };
}
