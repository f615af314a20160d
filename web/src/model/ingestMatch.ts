// Deciding, per page candidate of an ingest, whether it is a new page, an
// addition to an existing page or a duplicate; assembling the page and source
// records; the keys titles and chapters are compared by; related-page edges;
// the volume cap; and the small rules used when two pages merge.

import { chapterKey } from './chapterPath';
import { DEFAULT_VOLUME_ID, newPageId, newSourceId } from './ids';
import { NEW_PAGE_MEMORY } from './memory';
import { effectiveOrder, ORDER_STEP } from './order';
import { nextQuizIndex } from './quiz';
import { normalizeMathDelimiters } from './sections';
import type { IngestCandidate, PageFlag, Quiz, ReviewLogEntry, Source, SourceTrace, WikiNode } from './types';

export { chapterKey };

// ---------------------------------------------------------------------------
// Keys

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** Lower case without any white space, punctuation or symbol character. */
export function matchKey(value: unknown): string {
  return asText(value).toLowerCase().replace(/[\s\p{P}\p{S}]/gu, '');
}

/** The match key, or the trimmed lower-case text when nothing else is left. */
export function titleKey(value: unknown): string {
  return matchKey(value) || asText(value).trim().toLowerCase();
}

/** The chapter key of a target, where "uncategorized" means no chapter. */
export function targetChapterKey(path: unknown): string {
  const key = chapterKey(path);
  return key === 'uncategorized' || key === '(uncategorized)' ? '' : key;
}

export const categoryKey = chapterKey;

type ProtectionFields = Pick<WikiNode, 'locked' | 'provenance'>;

export function isProtectedPage(page: ProtectionFields): boolean {
  return page.locked || page.provenance === 'user_edited' || page.provenance === 'user_locked';
}

export function isWritableByProposal(page: ProtectionFields): boolean {
  return !page.locked && page.provenance !== 'user_edited';
}

// ---------------------------------------------------------------------------
// Decisions

export type IngestAction = 'new' | 'update' | 'skip' | 'flag-new';

export interface IngestDecision {
  action: IngestAction;
  candidate: IngestCandidate;
  targetId?: string;
  targetProtected?: boolean;
  flag?: 'unclassified';
}

/** Shared words over all words; a run of letters and digits is one word (a CJK run too). */
export function wordJaccard(a: string, b: string): number {
  const words = (t: string) => new Set(asText(t).toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []);
  const wa = words(a);
  const wb = words(b);
  if (wa.size === 0 && wb.size === 0) return 1;
  let shared = 0;
  for (const w of wa) if (wb.has(w)) shared++;
  return shared / (wa.size + wb.size - shared);
}

export const DUPLICATE_SIMILARITY = 0.95;

function updateOrSkip(candidate: IngestCandidate, page: WikiNode): IngestDecision {
  const body = asText(candidate.body_md);
  const skip = body.trim() !== '' && wordJaccard(body, asText(page.bodyMd)) >= DUPLICATE_SIMILARITY;
  return { action: skip ? 'skip' : 'update', candidate, targetId: page.id, targetProtected: isProtectedPage(page) };
}

export function decideCandidate(candidate: IngestCandidate, pool: readonly WikiNode[]): IngestDecision {
  if (candidate.force_new) return { action: 'new', candidate };
  if (candidate.disposition === 'update' && candidate.target_id) {
    const target = pool.find((p) => p.id === candidate.target_id);
    if (target) return updateOrSkip(candidate, target);
  }
  const chapter = chapterKey(candidate.category_path);
  if (chapter === '') return { action: 'flag-new', candidate, flag: 'unclassified' };
  const key = titleKey(candidate.title);
  const match = pool.find(
    (p) =>
      chapterKey(p.categoryPath) === chapter &&
      (titleKey(p.title) === key || (p.aliases ?? []).some((a) => titleKey(a) === key)),
  );
  return match ? updateOrSkip(candidate, match) : { action: 'new', candidate };
}

/** A placeholder page so that a later candidate of the same batch matches an earlier new one. */
export function stubPage(candidate: IngestCandidate, decision: IngestDecision): WikiNode {
  return {
    id: 'stub_' + matchKey(candidate.title),
    title: asText(candidate.title),
    categoryPath: asText(candidate.category_path),
    summary: asText(candidate.summary),
    bodyMd: asText(candidate.body_md),
    tags: candidate.tags ?? [],
    links: candidate.links ?? [],
    aliases: [],
    sourceIds: [],
    treeId: DEFAULT_VOLUME_ID,
    provenance: 'llm_unverified',
    locked: false,
    flag: decision.flag ?? 'none',
    R: 0,
    S: 1,
    D: 5,
    viewCount: 0,
    lastReviewedAt: null,
    lastViewedAt: null,
    createdAt: '',
    updatedAt: '',
  };
}

export function decideIngest(candidates: readonly IngestCandidate[], pages: readonly WikiNode[]): IngestDecision[] {
  const pool = [...pages];
  return candidates.map((c) => {
    const d = decideCandidate(c, pool);
    if (d.action === 'new' || d.action === 'flag-new') pool.push(stubPage(c, d));
    return d;
  });
}

/** Turns every "update" candidate into a forced new page. */
export function forceAllNew(candidates: readonly IngestCandidate[]): IngestCandidate[] {
  return candidates.map((c) =>
    c.disposition === 'update' ? { ...c, disposition: 'new', target_id: null, force_new: true } : c,
  );
}

// ---------------------------------------------------------------------------
// Page assembly

const containmentKey = (text: string): string =>
  text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, '')
    .replace(/\s+/g, ' ')
    .trim();

/** Appends a candidate body as an "## Added (month)" section, unless the page already holds it. */
export function appendAddedSection(
  pageBody: string,
  candidateBody: string,
  month: string,
  sourceNote?: string | null,
): { body: string; skipped: boolean } {
  const addition = asText(candidateBody).trim();
  if (!addition || containmentKey(asText(pageBody)).includes(containmentKey(addition))) {
    return { body: pageBody, skipped: true };
  }
  const note = sourceNote ? `, ${sourceNote}` : '';
  return { body: `${asText(pageBody).trimEnd()}\n\n## Added (${month}${note})\n\n${addition}`, skipped: false };
}

export const SUMMARY_MAX = 160;
const SUMMARY_MIN_CUT = 40;

/** A summary of at most 160 characters from the body's first sentence. */
export function summaryFromBody(body: string): string {
  const text = asText(body).replace(/\r\n/g, '\n').replace(/^\s+/, '');
  const para = text
    .split(/\n[ \t]*\n/)[0]
    .replace(/^#+[ \t]?/gm, '')
    .replace(/[*_`>#]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!para) return '';
  const first = /^.*?[.!?\u3002\uff01\uff1f](?=\s|$)/su.exec(para);
  const sentence = first ? first[0] : para;
  const chars = Array.from(sentence);
  if (chars.length <= SUMMARY_MAX) return sentence;
  for (let i = SUMMARY_MIN_CUT; i < chars.length; i++) {
    const rest = chars.slice(i, i + 3).join('');
    if (/^[,;:\uff0c\uff1b\uff1a\u3001\u2014\u2013]/.test(rest) || /^ [-\u2013\u2014] /.test(rest)) {
      const cut = chars.slice(0, i).join('').trim();
      if (Array.from(cut).length <= SUMMARY_MAX) return cut;
      break;
    }
  }
  let head = chars.slice(0, SUMMARY_MAX);
  const space = head.lastIndexOf(' ');
  if (space >= SUMMARY_MIN_CUT) head = head.slice(0, space);
  return head.join('').trimEnd() + '\u2026';
}

export function newPageFromCandidate(
  candidate: IngestCandidate,
  id: string,
  now: string,
  flag: PageFlag,
  sourceIds: readonly string[],
  volumeId: string,
): WikiNode {
  const body = asText(candidate.body_md).trim();
  const node: WikiNode = {
    id,
    title: candidate.title,
    categoryPath: asText(candidate.category_path),
    summary: asText(candidate.summary).trim() || summaryFromBody(body),
    tags: candidate.tags ?? [],
    links: candidate.links ?? [],
    aliases: [],
    sourceIds: [...sourceIds],
    treeId: volumeId,
    provenance: 'llm_unverified',
    locked: false,
    flag,
    ...NEW_PAGE_MEMORY,
    createdAt: now,
    updatedAt: now,
    bodyMd: body,
  };
  if (typeof candidate.source_ref === 'string') node.sourceRef = candidate.source_ref;
  return node;
}

export interface IngestConversationInput {
  title?: string;
  date?: string;
  summary?: string;
  trace?: SourceTrace;
}

export interface PersistedPage {
  node: WikiNode;
  isNew: boolean;
  quizzes: IngestCandidate['quizzes'];
  overwrite?: boolean;
}

export interface IngestPlan {
  persisted: PersistedPage[];
  lockedPages: string[];
  pool: WikiNode[];
  source: Source | null;
  sources: Source[];
}

export interface PlanIngestOptions {
  /** Inbox messages replace the body; a manual paste appends a section. */
  overwriteUpdates?: boolean;
}

export function planIngest(
  candidates: readonly IngestCandidate[],
  activePages: readonly WikiNode[],
  now: string,
  conversation: IngestConversationInput | null | undefined,
  sources: readonly Source[],
  volumeId: string = DEFAULT_VOLUME_ID,
  allPages: readonly WikiNode[] = activePages,
  options: PlanIngestOptions = {},
): IngestPlan {
  let source: Source | null = null;
  if (conversation) {
    source = {
      id: newSourceId(sources),
      importedAt: conversation.date || now,
      updatedAt: now,
      summaryMd: conversation.summary ?? '',
    };
    if (conversation.title) source.title = conversation.title;
    if (conversation.trace) source.trace = conversation.trace;
  }
  const cite = (ids: readonly string[] | undefined): string[] => {
    const list = [...(ids ?? [])];
    if (source && !list.includes(source.id)) list.push(source.id);
    return list;
  };
  const pool: WikiNode[] = [...activePages];
  const idsInUse: { id: string }[] = [...allPages];
  const persisted: PersistedPage[] = [];
  const lockedPages: string[] = [];
  const month = now.slice(0, 7);

  for (const raw of candidates) {
    const c: IngestCandidate =
      typeof raw.body_md === 'string' ? { ...raw, body_md: normalizeMathDelimiters(raw.body_md) } : raw;
    const d = decideCandidate(c, pool);
    if (d.action === 'skip') continue;
    if (d.action === 'update') {
      const at = pool.findIndex((p) => p.id === d.targetId);
      const target = pool[at];
      if (target.locked) {
        if (!lockedPages.includes(target.title)) lockedPages.push(target.title);
        continue;
      }
      let node: WikiNode;
      if (options.overwriteUpdates) {
        if (asText(c.body_md).trim() === '') continue;
        node = {
          ...target,
          bodyMd: c.body_md.trim(),
          summary: asText(c.summary).trim() || target.summary,
          tags: c.tags?.length ? c.tags : target.tags,
          links: c.links?.length ? c.links : target.links,
          updatedAt: now,
          sourceIds: cite(target.sourceIds),
        };
        persisted.push({ node, isNew: false, quizzes: c.quizzes, overwrite: true });
      } else {
        const added = appendAddedSection(target.bodyMd, asText(c.body_md), month, c.source_ref);
        if (added.skipped) continue;
        // A second conversation on a page is no sign of a duplicate: the flag stays as it was.
        node = { ...target, bodyMd: added.body, updatedAt: now, sourceIds: cite(target.sourceIds) };
        persisted.push({ node, isNew: false, quizzes: c.quizzes });
      }
      pool[at] = node;
      continue;
    }
    const pinned = c.pinned_id && !idsInUse.some((p) => p.id === c.pinned_id) ? c.pinned_id : undefined;
    const id = pinned ?? newPageId(idsInUse);
    const node = newPageFromCandidate(c, id, now, d.flag ?? 'none', source ? [source.id] : [], volumeId);
    if (c.pinned_id && c.pinned_at) node.updatedAt = c.pinned_at;
    const siblings = pool.filter((p) => p.treeId === volumeId && p.categoryPath === node.categoryPath);
    node.sortOrder = (siblings.length ? Math.max(...siblings.map(effectiveOrder)) : 0) + ORDER_STEP;
    idsInUse.push(node);
    pool.push(node);
    persisted.push({ node, isNew: true, quizzes: c.quizzes });
  }

  const kept = persisted.length > 0 ? source : null;
  return { persisted, lockedPages, pool, source: kept, sources: kept ? [...sources, kept] : [...sources] };
}

// ---------------------------------------------------------------------------
// Volume cap

export const VOLUME_PAGE_CAP = 500;

export function volumeCapExceeded(currentCount: number, addedCount: number): boolean {
  return currentCount + addedCount > VOLUME_PAGE_CAP;
}

/** The refusal of a batch that would take the active volume over the cap, or null. */
export function ingestCapError(
  currentCount: number,
  newPages: number,
): 'ingest_batch_too_large' | 'active_volume_cap_exceeded' | null {
  if (!volumeCapExceeded(currentCount, newPages)) return null;
  return newPages > VOLUME_PAGE_CAP ? 'ingest_batch_too_large' : 'active_volume_cap_exceeded';
}

/** The refusal of a whole volume imported with more pages than the cap, or null. */
export function importCapError(pageCount: number): 'import_too_large' | null {
  return pageCount > VOLUME_PAGE_CAP ? 'import_too_large' : null;
}

// ---------------------------------------------------------------------------
// Related pages

export interface Edge {
  srcId: string;
  dstId: string;
  type: 'related';
}

/** One edge per pair of pages of one volume that link to each other, in either direction. */
export function relatedEdges(pages: readonly WikiNode[]): Edge[] {
  const volumes = new Map<string, WikiNode[]>();
  for (const p of pages) {
    const list = volumes.get(p.treeId) ?? [];
    list.push(p);
    volumes.set(p.treeId, list);
  }
  const edges: Edge[] = [];
  for (const list of volumes.values()) {
    const lookup = new Map<string, string>();
    for (const p of list) for (const alias of p.aliases ?? []) if (matchKey(alias)) lookup.set(matchKey(alias), p.id);
    for (const p of list) if (matchKey(p.title)) lookup.set(matchKey(p.title), p.id);
    const seen = new Set<string>();
    for (const p of list) {
      for (const link of p.links ?? []) {
        const other = lookup.get(matchKey(link));
        if (!other || other === p.id) continue;
        const pair = p.id < other ? `${p.id}\u0000${other}` : `${other}\u0000${p.id}`;
        if (seen.has(pair)) continue;
        seen.add(pair);
        edges.push({ srcId: p.id, dstId: other, type: 'related' });
      }
    }
  }
  return edges;
}

// ---------------------------------------------------------------------------
// Merging two pages

/** The absorbed page's quizzes renumbered after the survivor's, with the old → new id map. */
export function adoptQuizzes(
  survivorId: string,
  survivorQuizzes: readonly Quiz[],
  absorbedQuizzes: readonly Quiz[],
): { quizzes: Quiz[]; idMap: Record<string, string> } {
  const start = nextQuizIndex(survivorQuizzes);
  const idMap: Record<string, string> = {};
  const adopted = absorbedQuizzes.map((q, i) => {
    const id = `${survivorId}_q${start + i}`;
    idMap[q.id] = id;
    return { ...q, id, nodeId: survivorId };
  });
  return { quizzes: [...survivorQuizzes, ...adopted], idMap };
}

/** Moves the absorbed page's answers to the survivor; answers of quizzes not adopted are dropped. */
export function adoptReviewEntries(
  entries: readonly ReviewLogEntry[],
  survivorId: string,
  idMap: Readonly<Record<string, string>>,
): ReviewLogEntry[] {
  const out: ReviewLogEntry[] = [];
  for (const e of entries) {
    if (!e.quizId || e.quizId.startsWith('__node_')) {
      out.push({ ...e, nodeId: survivorId, quizId: `__node_${survivorId}` });
    } else if (Object.prototype.hasOwnProperty.call(idMap, e.quizId)) {
      out.push({ ...e, nodeId: survivorId, quizId: idMap[e.quizId] });
    }
  }
  return out;
}

/** The live page an absorbed page id now lives on, or null. */
export function followMergeRedirect(
  id: string,
  liveIds: ReadonlySet<string>,
  redirects: Readonly<Record<string, string>>,
): string | null {
  if (liveIds.has(id)) return null;
  const visited = new Set([id]);
  let current = id;
  for (;;) {
    const next = Object.prototype.hasOwnProperty.call(redirects, current) ? redirects[current] : undefined;
    if (!next || visited.has(next)) return null;
    if (liveIds.has(next)) return next;
    visited.add(next);
    current = next;
  }
}
