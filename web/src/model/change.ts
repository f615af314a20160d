// Change envelopes: the payloads of inbox items, the validation and sizing of
// what agents send, finding the page an operation targets, where a moved page
// lands, previews of structural operations, the pending edits of one page
// (newest wins), and the sentence that describes a changeset in the undo log.

import { stripCitationArtifacts } from './citations';
import {
  normalizeConversation,
  parseIngestReply,
  toIngestCandidates,
  type IngestCandidate,
  type IngestConversation,
} from './replyParser';
import { targetChapterKey, titleKey } from './ingestMatch';
import { compareByOrder, orderForPlacement, type Placement } from './order';
import { assignQuizIds, nextQuizIndex, normalizeQuizzes } from './quiz';
import { canonicalSourceTrace } from './records';
import { unescapeFences } from './sections';
import type { InverseOp, Quiz, SourceTrace, Volume, WikiNode } from './types';
import { clampChapterPath } from './chapterPath';
import { isPlainObject } from './values';

// ---------------------------------------------------------------------------
// Formats

/** A reference to an existing page. */
export interface ChangeTarget {
  id?: string;
  title?: string;
  category_path?: string;
}

/** A place inside a chapter: one of slot (1 = first), after or before a title. */
export interface ChapterPosition {
  slot?: number;
  after?: string;
  before?: string;
}

export interface PageNodeInput {
  title?: string;
  category_path?: string;
  summary?: string;
  body_md?: string;
  links?: string[];
  tags?: string[];
  quizzes?: unknown[];
  [extra: string]: unknown;
}

export interface AddPageOp {
  kind: 'add_page';
  node: PageNodeInput;
  from?: ChangeTarget;
}
export interface UpdatePageOp {
  kind: 'update_page';
  target: ChangeTarget;
  body_md?: string;
  summary?: string;
  tags?: string[];
  links?: string[];
  verified?: boolean;
}
export interface EditQuizzesOp {
  kind: 'edit_quizzes';
  target: ChangeTarget;
  replace?: unknown[];
  remove?: string[];
  add?: unknown[];
}
export interface MoveOp {
  kind: 'move';
  target: ChangeTarget;
  to_category_path?: string;
  position?: ChapterPosition;
}
export interface MergeOp {
  kind: 'merge';
  from: ChangeTarget;
  into: ChangeTarget;
}
export interface DeleteOp {
  kind: 'delete';
  target: ChangeTarget;
}
export interface RenameOp {
  kind: 'rename';
  target: ChangeTarget;
  new_title?: string;
  new_category_path?: string;
}
export type ChangesetOp = AddPageOp | UpdatePageOp | EditQuizzesOp | MoveOp | MergeOp | DeleteOp | RenameOp;
export type ChangesetOpKind = ChangesetOp['kind'];

export const STRUCTURAL_KINDS: readonly ChangesetOpKind[] = ['add_page', 'move', 'merge', 'delete', 'rename'];
export const CONTENT_KINDS: readonly ChangesetOpKind[] = ['update_page', 'edit_quizzes'];

export interface ConversationInput {
  title?: string;
  date?: string;
  summary?: string;
}

export interface IngestEnvelope {
  type?: 'ingest';
  nodes: unknown[];
  conversation?: ConversationInput | string;
  trace?: SourceTrace;
  report?: string;
}
export interface ChangesetEnvelope {
  type: 'changeset';
  ops: ChangesetOp[];
  intent?: string;
  source?: string;
  conversation?: ConversationInput | string;
  report?: string;
}
export interface ImportEnvelope {
  type: 'import';
  title: string;
  volumeId: string;
  versionId: string;
}
export interface TranslationEnvelope {
  type: 'translation';
  title: string;
  lang: string;
  body_md: string;
  category_path?: string;
  summary?: string;
}
export type ChangeEnvelope = IngestEnvelope | ChangesetEnvelope | ImportEnvelope | TranslationEnvelope;

export interface InboxItem {
  /** "local_" for items that exist only on this machine; the starter item is "local_starter". */
  id: string;
  source: string;
  createdAt: string;
  payload: ChangeEnvelope;
  /** The payload as first proposed, only when it was rewritten since. */
  originalPayload?: ChangeEnvelope;
  handledBefore?: boolean;
}

export const STARTER_ITEM_ID = 'local_starter';

type Json = Record<string, unknown>;

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** "ingest" for a payload without a type. */
export function envelopeType(payload: unknown): string {
  if (!isPlainObject(payload)) return '';
  return payload.type === undefined ? 'ingest' : String(payload.type);
}

function changesetOps(payload: unknown): unknown[] | null {
  return isPlainObject(payload) && payload.type === 'changeset' && Array.isArray(payload.ops) ? payload.ops : null;
}

const opKind = (op: unknown): unknown => (isPlainObject(op) ? op.kind : undefined);
export const isStructuralOp = (op: unknown): boolean => STRUCTURAL_KINDS.includes(opKind(op) as ChangesetOpKind);

// ---------------------------------------------------------------------------
// Validation and size

export const PAYLOAD_LIMIT = 262_144;

export type InboxPayloadErrorCode = 'not_object' | 'no_nodes' | 'too_large';

export class InboxPayloadError extends Error {
  readonly code: string;
  constructor(code: InboxPayloadErrorCode | string, message: string) {
    super(message);
    this.name = 'InboxPayloadError';
    this.code = code;
  }
}

const utf8 = new TextEncoder();

/** UTF-8 length of the value's JSON text. */
export function payloadBytes(value: unknown): number {
  const json = JSON.stringify(value);
  return json === undefined ? 0 : utf8.encode(json).length;
}

export interface CleanIngestPayload {
  nodes: unknown[];
  conversation?: ConversationInput;
}

function cleanConversation(value: unknown): ConversationInput | undefined {
  if (!isPlainObject(value)) return undefined;
  const out: ConversationInput = {};
  for (const key of ['title', 'date', 'summary'] as const) {
    const v = value[key];
    if (typeof v === 'string' && v !== '') out[key] = v;
  }
  return Object.keys(out).length ? out : undefined;
}

/** Cleans an ingest payload from an agent, or throws InboxPayloadError. */
export function validateInboxPayload(value: unknown): CleanIngestPayload {
  if (!isPlainObject(value)) throw new InboxPayloadError('not_object', 'payload must be an object');
  if (!Array.isArray(value.nodes)) throw new InboxPayloadError('no_nodes', 'payload.nodes must be an array');
  const nodes = value.nodes.map((node) => {
    if (!isPlainObject(node)) return node;
    const copy: Json = { ...node };
    if (typeof copy.body_md === 'string') {
      copy.body_md = stripCitationArtifacts(unescapeFences(copy.body_md), { preserveWhitespace: true });
    }
    if (typeof copy.summary === 'string') copy.summary = stripCitationArtifacts(copy.summary);
    if (typeof copy.category_path === 'string') copy.category_path = clampChapterPath(copy.category_path);
    return copy;
  });
  const result: CleanIngestPayload = { nodes };
  const conversation = cleanConversation(value.conversation);
  if (conversation) result.conversation = conversation;
  if (payloadBytes(result) > PAYLOAD_LIMIT) throw new InboxPayloadError('too_large', 'payload exceeds 256KB');
  return result;
}

export const validateIngestPayload = validateInboxPayload;

/**
 * How many candidates, from the front, fit into one payload with the
 * conversation; when not even one does, one without the conversation.
 */
export function fitNodesToLimit<C>(
  candidates: readonly unknown[],
  conversation: C | undefined,
  limit: number = PAYLOAD_LIMIT,
): { count: number; conversation: C | undefined } {
  if (candidates.length === 0) return { count: 0, conversation };
  // JSON of a list is "[" + items joined by "," + "]", so sizes add up.
  const itemBytes = (item: unknown) => payloadBytes([item]) - 2;
  const base = payloadBytes(conversation === undefined ? { nodes: [] } : { nodes: [], conversation });
  let size = base;
  let count = 0;
  for (const c of candidates) {
    const next = size + itemBytes(c) + (count > 0 ? 1 : 0);
    if (next > limit) break;
    size = next;
    count++;
  }
  if (count > 0) return { count, conversation };
  if (payloadBytes({ nodes: [] }) + itemBytes(candidates[0]) <= limit) return { count: 1, conversation: undefined };
  throw new InboxPayloadError('too_large', 'a single page exceeds 256KB and cannot be saved on its own');
}

export const fitDrafts = fitNodesToLimit;

export interface ReviewConversation extends IngestConversation {
  trace?: SourceTrace;
}

/** Candidates and conversation of an ingest payload, ready for review. */
export function prepareIngestReview(payload: {
  nodes?: unknown;
  conversation?: unknown;
  trace?: unknown;
}): { candidates: IngestCandidate[]; conversation: ReviewConversation | null } {
  const candidates = toIngestCandidates(payload.nodes);
  let conversation: ReviewConversation | null = null;
  if (typeof payload.conversation === 'string') {
    conversation = normalizeConversation(parseIngestReply(payload.conversation).conversation);
  } else {
    conversation = normalizeConversation(payload.conversation);
  }
  const trace = canonicalSourceTrace(payload.trace);
  if (trace) conversation = { ...(conversation ?? { summary: '' }), trace };
  return { candidates, conversation };
}

export const readIngestEnvelope = prepareIngestReview;

// ---------------------------------------------------------------------------
// Targets and placement

type PageRef = Pick<WikiNode, 'id' | 'title' | 'categoryPath'>;

/** The page an operation's target names, or null. */
export function resolveTarget(pages: readonly PageRef[], target: unknown): string | null {
  if (!isPlainObject(target)) return null;
  const hasTitle = nonBlank(target.title);
  if (nonBlank(target.id)) {
    const byId = pages.find((p) => p.id === target.id);
    if (byId) return byId.id;
    if (!hasTitle) return null;
  }
  if (!hasTitle) return null;
  const key = titleKey(target.title);
  const sameTitle = pages.filter((p) => titleKey(p.title) === key);
  if (typeof target.category_path === 'string') {
    const chapter = targetChapterKey(target.category_path);
    const inChapter = sameTitle.find((p) => targetChapterKey(p.categoryPath) === chapter);
    if (inChapter) return inChapter.id;
  } else if (sameTitle.length) {
    return sameTitle[0].id;
  }
  return sameTitle.length === 1 ? sameTitle[0].id : null;
}

export interface ChapterPlace {
  position: Placement;
  /** 1-based place of the page. */
  slot: number;
  total: number;
  afterTitle?: string;
  beforeTitle?: string;
  anchorMissing: boolean;
}

/** Where a page lands among the chapter's other pages (in display order). */
export function placeInChapter(
  siblings: readonly Pick<WikiNode, 'id' | 'title'>[],
  position: ChapterPosition | null | undefined,
): ChapterPlace {
  const n = siblings.length;
  let p = n - 1;
  let anchorMissing = false;
  if (isPlainObject(position) && 'slot' in position && position.slot !== undefined) {
    const slot = typeof position.slot === 'number' && Number.isFinite(position.slot) ? Math.floor(position.slot + 0.5) : n + 1;
    p = Math.min(Math.max(slot - 2, -1), n - 1);
  } else if (isPlainObject(position) && (typeof position.after === 'string' || typeof position.before === 'string')) {
    const after = typeof position.after === 'string';
    const key = titleKey(after ? position.after : position.before);
    const at = siblings.findIndex((s) => titleKey(s.title) === key);
    if (at < 0) anchorMissing = true;
    else p = after ? at : at - 1;
  }
  const place: ChapterPlace = {
    position: p < 0 ? 'start' : p >= n - 1 ? 'end' : { after: siblings[p].id },
    slot: p + 2,
    total: n + 1,
    anchorMissing,
  };
  if (p >= 0 && p < n) place.afterTitle = siblings[p].title;
  if (p + 1 < n) place.beforeTitle = siblings[p + 1].title;
  return place;
}

/** Where a move sends its page: the given chapter (two levels at most), else the page's own. */
export function moveDestination(op: { to_category_path?: unknown }, page: Pick<WikiNode, 'categoryPath'>): string {
  return typeof op.to_category_path === 'string' ? clampChapterPath(op.to_category_path) : page.categoryPath;
}

/** The pages as they would be after the structural operations. */
export function previewStructure<P extends WikiNode>(pages: readonly P[], ops: readonly unknown[]): P[] {
  let list: P[] = pages.map((p) => ({ ...p }));
  for (const op of ops) {
    if (!isPlainObject(op)) continue;
    if (op.kind === 'move') {
      const id = resolveTarget(list, op.target);
      const page = id ? list.find((p) => p.id === id) : undefined;
      if (!page) continue;
      const chapter = moveDestination(op, page);
      const others = list
        .filter((p) => p.id !== page.id && p.treeId === page.treeId && p.categoryPath === chapter)
        .sort(compareByOrder);
      const place = placeInChapter(others, op.position as ChapterPosition | undefined);
      const r = orderForPlacement(others, page.id, place.position);
      const renumbered = new Map((r.renormalized ?? []).map((x) => [x.id, x.sortOrder]));
      list = list.map((p) => {
        if (p.id === page.id) return { ...p, categoryPath: chapter, sortOrder: r.order };
        return renumbered.has(p.id) ? { ...p, sortOrder: renumbered.get(p.id) } : p;
      });
    } else if (op.kind === 'merge') {
      const from = resolveTarget(list, op.from);
      const into = resolveTarget(list, op.into);
      if (from && into && from !== into) list = list.filter((p) => p.id !== from);
    } else if (op.kind === 'delete') {
      const id = resolveTarget(list, op.target);
      if (id) list = list.filter((p) => p.id !== id);
    } else if (op.kind === 'rename') {
      const id = resolveTarget(list, op.target);
      if (!id) continue;
      list = list.map((p) => {
        if (p.id !== id) return p;
        const next = { ...p };
        if (nonBlank(op.new_title)) next.title = op.new_title;
        if (typeof op.new_category_path === 'string') next.categoryPath = clampChapterPath(op.new_category_path);
        return next;
      });
    }
  }
  return list;
}

/** The undo record of a move: the page's chapter and order before it. */
export function moveInverse(page: Pick<WikiNode, 'id' | 'categoryPath' | 'sortOrder'>): InverseOp {
  const before: { categoryPath: string; sortOrder?: number } = { categoryPath: page.categoryPath };
  if (typeof page.sortOrder === 'number') before.sortOrder = page.sortOrder;
  return { kind: 'move', targetId: page.id, before };
}

// ---------------------------------------------------------------------------
// Pending edits of one page

export interface PendingEdit {
  itemId: string;
  opIndex: number;
  op: UpdatePageOp | EditQuizzesOp;
  createdAt: string;
}

const cmpText = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/** Changesets made only of content operations; the others are reviewed as a whole. */
function contentOnlyOps(item: InboxItem): unknown[] | null {
  const ops = changesetOps(item.payload);
  return ops && !ops.some(isStructuralOp) ? ops : null;
}

function pageOfTarget(pages: readonly PageRef[], target: unknown): string | null {
  if (!isPlainObject(target)) return null;
  if (nonBlank(target.id) && !pages.some((p) => p.id === target.id)) return null;
  return resolveTarget(pages, target);
}

/** The waiting content edits of each page, oldest first. */
export function pendingEditsByPage(items: readonly InboxItem[], pages: readonly PageRef[]): Map<string, PendingEdit[]> {
  const out = new Map<string, PendingEdit[]>();
  for (const item of items) {
    const ops = contentOnlyOps(item);
    if (!ops) continue;
    ops.forEach((op, opIndex) => {
      if (!isPlainObject(op) || (op.kind !== 'update_page' && op.kind !== 'edit_quizzes')) return;
      const pageId = pageOfTarget(pages, op.target);
      if (!pageId) return;
      const list = out.get(pageId) ?? [];
      list.push({ itemId: item.id, opIndex, op: op as unknown as PendingEdit['op'], createdAt: String(item.createdAt ?? '') });
      out.set(pageId, list);
    });
  }
  for (const list of out.values()) {
    list.sort((a, b) => cmpText(a.createdAt, b.createdAt) || cmpText(a.itemId, b.itemId) || a.opIndex - b.opIndex);
  }
  return out;
}

export const pageOpsIndex = pendingEditsByPage;

/** The last entry that rewrites the body, or null. */
export function lastBodyEdit(entries: readonly PendingEdit[]): PendingEdit | null {
  for (let i = entries.length - 1; i >= 0; i--) {
    const op = entries[i].op;
    if (op.kind === 'update_page' && typeof op.body_md === 'string') return entries[i];
  }
  return null;
}

/** The body the page would have after its waiting edits. */
export function pendingBody(entries: readonly PendingEdit[], currentBody: string): string {
  const last = lastBodyEdit(entries);
  return last ? (last.op as UpdatePageOp).body_md! : currentBody;
}

/** Identity of a quiz regardless of its id and option order. */
export function quizSignature(q: Pick<Quiz, 'kind' | 'prompt' | 'answer' | 'options' | 'explanation'>): string {
  return JSON.stringify([q.kind, q.prompt, String(q.answer ?? ''), [...(q.options ?? [])].sort(), q.explanation ?? '']);
}

/** Quizzes the waiting edits would add and remove, compared by content. */
export function pendingQuizChanges(
  entries: readonly PendingEdit[],
  pageId: string,
  quizzes: readonly Quiz[],
): { added: Quiz[]; removed: Quiz[] } {
  let current: Quiz[] = [...quizzes];
  for (const { op } of entries) {
    if (op.kind !== 'edit_quizzes') continue;
    if (Array.isArray(op.replace)) {
      current = assignQuizIds(normalizeQuizzes(op.replace), pageId, 0);
      continue;
    }
    // Numbered past every id in use before the removal, so a removed quiz's id
    // (and its answers) never pass to a new quiz.
    const start = nextQuizIndex(current);
    const remove = new Set(Array.isArray(op.remove) ? op.remove.filter((x): x is string => typeof x === 'string') : []);
    current = current.filter((q) => !remove.has(q.id));
    current = [...current, ...assignQuizIds(normalizeQuizzes(Array.isArray(op.add) ? op.add : []), pageId, start)];
  }
  const unmatched = (from: readonly Quiz[], against: readonly Quiz[]) => {
    const counts = new Map<string, number>();
    for (const q of against) counts.set(quizSignature(q), (counts.get(quizSignature(q)) ?? 0) + 1);
    return from.filter((q) => {
      const n = counts.get(quizSignature(q)) ?? 0;
      if (n > 0) {
        counts.set(quizSignature(q), n - 1);
        return false;
      }
      return true;
    });
  };
  return { added: unmatched(current, quizzes), removed: unmatched(quizzes, current) };
}

export interface FieldChange {
  field: 'summary' | 'tags' | 'links' | 'verified';
  before: string | null;
  after: string | null;
}

/** The summary, tags, links and verified mark the waiting edits would set. */
export function pendingFieldChanges(
  entries: readonly PendingEdit[],
  page: Pick<WikiNode, 'summary' | 'tags' | 'links'>,
): FieldChange[] {
  let summary: string | undefined;
  let tags: unknown[] | undefined;
  let links: unknown[] | undefined;
  let verified = false;
  for (const { op } of entries) {
    if (op.kind !== 'update_page') continue;
    if (typeof op.summary === 'string') summary = op.summary;
    if (Array.isArray(op.tags)) tags = op.tags;
    if (Array.isArray(op.links)) links = op.links;
    if (op.verified === true) verified = true;
  }
  const shown = (v: string | readonly unknown[] | undefined | null) => {
    const text = Array.isArray(v) ? v.join(', ') : (v ?? '');
    return text === '' ? null : String(text);
  };
  const out: FieldChange[] = [];
  if (summary !== undefined && summary !== page.summary) {
    out.push({ field: 'summary', before: shown(page.summary), after: shown(summary) });
  }
  if (tags && JSON.stringify(tags) !== JSON.stringify(page.tags ?? [])) {
    out.push({ field: 'tags', before: shown(page.tags), after: shown(tags) });
  }
  if (links && JSON.stringify(links) !== JSON.stringify(page.links ?? [])) {
    out.push({ field: 'links', before: shown(page.links), after: shown(links) });
  }
  if (verified) out.push({ field: 'verified', before: null, after: null });
  return out;
}

// ---------------------------------------------------------------------------
// Newest wins

export interface SupersedePlan {
  supersede: { id: string; by: string }[];
  rewrite: { id: string; payload: ChangesetEnvelope }[];
}

const SUPERSEDE_FIELDS = ['body_md', 'summary', 'tags', 'links'] as const;

/**
 * Retires what newer proposals replace: an older update of a page loses every
 * field a newer item sets for the same page.
 */
export function planSupersede(
  items: readonly InboxItem[],
  pages: readonly PageRef[],
  keepIds: Iterable<string> = [],
): SupersedePlan {
  const keep = new Set(keepIds);
  const newestFirst = items
    .filter((item) => contentOnlyOps(item))
    .sort((a, b) => cmpText(String(b.createdAt ?? ''), String(a.createdAt ?? '')) || cmpText(b.id, a.id));
  const claims = new Map<string, Map<string, string>>();
  const plan: SupersedePlan = { supersede: [], rewrite: [] };
  for (const item of newestFirst) {
    const ops = (item.payload as ChangesetEnvelope).ops as unknown[];
    const kept: unknown[] = [];
    const mine: [string, string[]][] = [];
    let by: string | undefined;
    for (const op of ops) {
      if (!isPlainObject(op) || op.kind !== 'update_page' || !isPlainObject(op.target)) {
        kept.push(op);
        continue;
      }
      const pageId = resolveTarget(pages, op.target);
      if (!pageId) {
        kept.push(op);
        continue;
      }
      const fields: string[] = SUPERSEDE_FIELDS.filter((f) => op[f] !== undefined);
      if (op.verified === true) fields.push('verified');
      mine.push([pageId, fields]);
      const claimed = claims.get(pageId);
      const lost = fields.filter((f) => claimed?.has(f));
      if (keep.has(item.id) || lost.length === 0) {
        kept.push(op);
        continue;
      }
      by ??= claimed!.get(lost[0]);
      const left = fields.filter((f) => !lost.includes(f));
      if (left.length) {
        const reduced: Json = { ...op };
        for (const f of lost) delete reduced[f];
        kept.push(reduced);
      }
    }
    for (const [pageId, fields] of mine) {
      const claimed = claims.get(pageId) ?? new Map<string, string>();
      for (const f of fields) if (!claimed.has(f)) claimed.set(f, item.id);
      claims.set(pageId, claimed);
    }
    if (by === undefined) continue;
    if (kept.length === 0) plan.supersede.push({ id: item.id, by });
    else plan.rewrite.push({ id: item.id, payload: { ...(item.payload as ChangesetEnvelope), ops: kept as ChangesetOp[] } });
  }
  return plan;
}

/** Drops the superseded items and puts the reduced payloads in, remembering the first payload. */
export function applySupersedePlan<T extends InboxItem>(items: readonly T[], plan: SupersedePlan): T[] {
  const gone = new Set(plan.supersede.map((s) => s.id));
  const rewritten = new Map(plan.rewrite.map((r) => [r.id, r.payload]));
  return items
    .filter((item) => !gone.has(item.id))
    .map((item) => {
      const payload = rewritten.get(item.id);
      return payload ? { ...item, payload, originalPayload: item.originalPayload ?? item.payload } : item;
    });
}

// ---------------------------------------------------------------------------
// The undo log's sentence

function nameList(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(', ')}, and ${names[names.length - 1]}`;
}

/** What a changeset did, as one sentence, or "" for no operations. */
export function describeOps(ops: readonly unknown[], pages: readonly PageRef[]): string {
  const pageOf = (target: unknown) =>
    isPlainObject(target) && nonBlank(target.id) ? pages.find((p) => p.id === target.id) : undefined;
  const name = (target: unknown): string => {
    const page = pageOf(target);
    if (page) return page.title;
    if (isPlainObject(target) && nonBlank(target.title)) return target.title;
    if (isPlainObject(target) && nonBlank(target.id)) return target.id;
    return 'a page';
  };
  const moves = new Map<string, number>();
  const merges: string[] = [];
  const renames: string[] = [];
  const added: string[] = [];
  const deleted: string[] = [];
  const rewrote: string[] = [];
  const updated: string[] = [];
  const quizPages: string[] = [];
  let quizCount = 0;
  for (const op of ops) {
    if (!isPlainObject(op)) continue;
    switch (op.kind) {
      case 'move': {
        const page = pageOf(op.target);
        const chapter =
          typeof op.to_category_path === 'string' ? clampChapterPath(op.to_category_path) : (page?.categoryPath ?? '');
        moves.set(chapter, (moves.get(chapter) ?? 0) + 1);
        break;
      }
      case 'merge':
        merges.push(`${name(op.from)} into ${name(op.into)}`);
        break;
      case 'rename':
        renames.push(nonBlank(op.new_title) ? `${name(op.target)} to ${op.new_title}` : name(op.target));
        break;
      case 'add_page': {
        const title = isPlainObject(op.node) && nonBlank(op.node.title) ? op.node.title : 'a page';
        added.push(title);
        break;
      }
      case 'delete':
        deleted.push(name(op.target));
        break;
      case 'update_page':
        (typeof op.body_md === 'string' ? rewrote : updated).push(name(op.target));
        break;
      case 'edit_quizzes':
        quizCount += (Array.isArray(op.add) ? op.add.length : 0) + (Array.isArray(op.replace) ? op.replace.length : 0);
        quizPages.push(name(op.target));
        break;
    }
  }
  const parts: string[] = [];
  for (const [chapter, n] of moves) {
    const label = chapter.split('/').pop() ?? '';
    parts.push(`moved ${n} ${n === 1 ? 'page' : 'pages'}${label ? ` into ${label}` : ''}`);
  }
  if (merges.length) parts.push(`merged ${nameList(merges)}`);
  if (renames.length) parts.push(`renamed ${nameList(renames)}`);
  if (added.length) parts.push(`added ${nameList(added)}`);
  if (deleted.length) parts.push(`deleted ${nameList(deleted)}`);
  if (rewrote.length) parts.push(`rewrote ${nameList(rewrote)}`);
  if (updated.length) parts.push(`updated ${nameList(updated)}`);
  if (quizPages.length) {
    parts.push(
      quizCount > 0
        ? `added ${quizCount} ${quizCount === 1 ? 'quiz' : 'quizzes'} to ${nameList(quizPages)}`
        : `updated quizzes on ${nameList(quizPages)}`,
    );
  }
  if (!parts.length) return '';
  const text = parts.join(', ');
  return text[0].toUpperCase() + text.slice(1) + '.';
}

// ---------------------------------------------------------------------------
// Item labels

export const isIngestItem = (item: InboxItem): boolean => envelopeType(item.payload) === 'ingest';
export const isChangesetItem = (item: InboxItem): boolean => envelopeType(item.payload) === 'changeset';
export const isImportItem = (item: InboxItem): boolean => envelopeType(item.payload) === 'import';
export const isTranslationItem = (item: InboxItem): boolean => envelopeType(item.payload) === 'translation';

export function itemNodeCount(item: InboxItem): number {
  const p = item.payload as unknown;
  return isIngestItem(item) && isPlainObject(p) && Array.isArray(p.nodes) ? p.nodes.length : 0;
}

export function itemOpCount(item: InboxItem): number {
  return changesetOps(item.payload)?.length ?? 0;
}

export function translationLanguage(item: InboxItem): string | null {
  const p = item.payload as unknown;
  return isTranslationItem(item) && isPlainObject(p) && typeof p.lang === 'string' ? p.lang : null;
}

/** The label of an inbox item. */
export function itemTitle(item: InboxItem, fallbackTitle: string, fallbackIntent: string): string {
  const p = item.payload as unknown;
  if (!isPlainObject(p)) return fallbackTitle;
  const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  switch (envelopeType(p)) {
    case 'import':
    case 'translation':
      return trimmed(p.title) || fallbackTitle;
    case 'changeset':
      return trimmed(p.intent) || fallbackIntent;
    case 'ingest': {
      const conv = isPlainObject(p.conversation) ? trimmed(p.conversation.title) : '';
      const first = Array.isArray(p.nodes) && isPlainObject(p.nodes[0]) ? trimmed(p.nodes[0].title) : '';
      return conv || first || fallbackTitle;
    }
    default:
      return fallbackTitle;
  }
}

export const inboxItemTitle = itemTitle;

/** "3 minutes ago" and the like in the given language; "" for an invalid time. */
export function relativeTime(time: string | number, language: string, now: number = Date.now()): string {
  const at = typeof time === 'number' ? time : Date.parse(time);
  if (!Number.isFinite(at)) return '';
  const seconds = (at - now) / 1000;
  const abs = Math.abs(seconds);
  let fmt: Intl.RelativeTimeFormat;
  try {
    fmt = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  } catch {
    fmt = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
  }
  if (abs < 60) return fmt.format(Math.round(seconds), 'second');
  if (abs < 3600) return fmt.format(Math.round(seconds / 60), 'minute');
  if (abs < 86_400) return fmt.format(Math.round(seconds / 3600), 'hour');
  return fmt.format(Math.round(seconds / 86_400), 'day');
}

// ---------------------------------------------------------------------------
// Items from an earlier volume

const timeOf = (t: unknown): number | undefined => {
  if (typeof t !== 'string' || t === '') return undefined;
  const ms = Date.parse(t);
  return Number.isFinite(ms) ? ms : undefined;
};

/** When a volume became the current one, as ISO text, or null. */
export function activationTime(volume: Volume | undefined | null, volumes: readonly Volume[]): string | null {
  if (!volume) return null;
  if (volume.activatedAt) return volume.activatedAt;
  const created = timeOf(volume.createdAt);
  let latest: string | null = null;
  for (const v of volumes) {
    if (v.id === volume.id) continue;
    const archived = timeOf(v.archivedAt);
    if (archived === undefined || created === undefined || archived <= created) continue;
    if (latest === null || archived > timeOf(latest)!) latest = v.archivedAt!;
  }
  return latest ?? (volume.createdAt || null);
}

/** True when the item was made before the active volume became current (never the starter item). */
export function isFromEarlierVolume(item: InboxItem, volumes: readonly Volume[], activeId: string): boolean {
  const created = timeOf(item.createdAt);
  if (created === undefined || item.id === STARTER_ITEM_ID) return false;
  const started = timeOf(activationTime(volumes.find((v) => v.id === activeId), volumes));
  return started !== undefined && created < started;
}

export const predatesActiveVolume = isFromEarlierVolume;

/** The shelved volume that was current at a time, the earliest shelved when several qualify. */
export function activeVolumeAt(time: string, volumes: readonly Volume[], excludeId?: string): Volume | null {
  const at = timeOf(time);
  if (at === undefined) return null;
  let best: Volume | null = null;
  for (const v of volumes) {
    if (v.status !== 'archived' || v.id === excludeId) continue;
    const archived = timeOf(v.archivedAt);
    const started = timeOf(v.activatedAt) ?? timeOf(v.createdAt);
    if (archived === undefined || started === undefined || archived <= at || started > at) continue;
    if (!best || archived < timeOf(best.archivedAt)!) best = v;
  }
  return best;
}

/** Whether a target's id names a page in another volume or in the trash; the default when no page has it. */
export function targetOutsideActiveVolume(
  target: unknown,
  pages: readonly Pick<WikiNode, 'id' | 'treeId' | 'deletedAt'>[],
  activeId: string,
  fallback: boolean,
): boolean {
  if (!isPlainObject(target) || !nonBlank(target.id)) return false;
  const page = pages.find((p) => p.id === target.id);
  if (!page) return fallback;
  return page.treeId !== activeId || !!page.deletedAt;
}

export const targetOutsideVolume = targetOutsideActiveVolume;
