// Canonical forms of the knowledge base's records: one key order and one
// rule for absent versus defaulted fields, so that two copies of the same
// record give the same JSON text and can be compared or hashed.

import type {
  Annotation,
  AnsweredDays,
  Quiz,
  ReviewLogEntry,
  Source,
  SourceTrace,
  SourceTraceFile,
  Tombstone,
  Translation,
  Volume,
  WikiNode,
} from './types';
import { isPlainObject, sameJson } from './values';

type Loose = Record<string, unknown>;

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function isSet(value: unknown): boolean {
  return value !== null && value !== undefined && value !== '';
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/**
 * The stored record itself when it already is the built one key for key and
 * value for value (lists by identity), so unchanged records keep their
 * identity and callers can skip writes.
 */
function keepIfSame<T extends object>(stored: unknown, built: T): T {
  if (!isPlainObject(stored)) return built;
  const storedKeys = Object.keys(stored);
  const builtKeys = Object.keys(built);
  if (storedKeys.length !== builtKeys.length) return built;
  for (let i = 0; i < builtKeys.length; i++) {
    const key = builtKeys[i];
    if (storedKeys[i] !== key || !Object.is(stored[key], (built as Loose)[key])) return built;
  }
  return stored as T;
}

function asBoolean(value: unknown): boolean {
  return value === true || value === 1 || value === '1' || value === 'true';
}

export function canonicalNode(node: WikiNode): WikiNode {
  const n = node as unknown as Loose;
  const out: Loose = {
    id: n.id,
    title: n.title,
    categoryPath: n.categoryPath,
    summary: n.summary,
    tags: list(n.tags),
    links: list(n.links),
    aliases: list(n.aliases),
    sourceIds: list(n.sourceIds),
    treeId: n.treeId,
  };
  if (n.sourceRef !== null && n.sourceRef !== undefined) out.sourceRef = n.sourceRef;
  out.provenance = n.provenance;
  out.locked = asBoolean(n.locked);
  out.flag = n.flag;
  out.R = n.R;
  out.S = n.S;
  out.D = n.D;
  out.viewCount = n.viewCount ?? 0;
  out.lastReviewedAt = n.lastReviewedAt ?? null;
  out.lastViewedAt = n.lastViewedAt ?? null;
  out.lastVerifiedAt = n.lastVerifiedAt ?? null;
  out.prevBodyMd = n.prevBodyMd ?? null;
  if (isSet(n.deletedAt)) out.deletedAt = n.deletedAt;
  if (n.sortOrder !== null && n.sortOrder !== undefined) out.sortOrder = n.sortOrder;
  if (isSet(n.firstViewedAt)) out.firstViewedAt = n.firstViewedAt;
  if (isSet(n.lastImportedAt)) out.lastImportedAt = n.lastImportedAt;
  out.createdAt = n.createdAt;
  out.updatedAt = n.updatedAt;
  out.bodyMd = n.bodyMd;
  return keepIfSame(node, out as unknown as WikiNode);
}

export function canonicalSource(source: Source): Source {
  const s = source as unknown as Loose;
  const out: Loose = { id: s.id, importedAt: s.importedAt };
  if (isNonEmptyText(s.title)) out.title = s.title;
  out.summaryMd = s.summaryMd;
  out.updatedAt = s.updatedAt ?? s.importedAt;
  const trace = canonicalSourceTrace(s.trace);
  if (trace) out.trace = sameJson(s.trace, trace) ? s.trace : trace;
  return keepIfSame(source, out as unknown as Source);
}

/** Chapter path → finite order; undefined when no entry is left. */
export function canonicalCategoryOrder(value: unknown): Record<string, number> | undefined {
  if (!isPlainObject(value)) return undefined;
  const cleaned: Record<string, number> = {};
  let dropped = false;
  for (const [path, order] of Object.entries(value)) {
    if (typeof order === 'number' && Number.isFinite(order)) cleaned[path] = order;
    else dropped = true;
  }
  if (Object.keys(cleaned).length === 0) return undefined;
  return dropped ? cleaned : (value as Record<string, number>);
}

/** The record when it has the expected shape throughout, else undefined. */
export function canonicalAnsweredDays(value: unknown): AnsweredDays | undefined {
  if (!isPlainObject(value)) return undefined;
  const { tz, n, h, first, days } = value;
  if (typeof tz !== 'string') return undefined;
  if (typeof n !== 'number' || !Number.isInteger(n) || n < 0) return undefined;
  if (typeof h !== 'number' || !Number.isInteger(h)) return undefined;
  if (!isPlainObject(days)) return undefined;
  for (const count of Object.values(days)) {
    if (typeof count !== 'number' || !Number.isInteger(count) || count < 1 || count > n) return undefined;
  }
  const out: AnsweredDays = { tz, n, h } as AnsweredDays;
  if (typeof first === 'number' && Number.isFinite(first)) out.first = first;
  out.days = days as Record<string, number>;
  return out;
}

export function canonicalVolume(volume: Volume): Volume {
  const v = volume as unknown as Loose;
  const out: Loose = {
    id: v.id,
    name: v.name,
    status: v.status,
    createdAt: v.createdAt,
    archivedAt: v.archivedAt ?? null,
    updatedAt: v.updatedAt ?? v.createdAt,
  };
  if (Array.isArray(v.emptyCategories) && v.emptyCategories.length > 0) out.emptyCategories = v.emptyCategories;
  const categoryOrder = canonicalCategoryOrder(v.categoryOrder);
  if (categoryOrder) out.categoryOrder = categoryOrder;
  if (isSet(v.publishedVolumeId)) out.publishedVolumeId = v.publishedVolumeId;
  if (isSet(v.activatedAt)) out.activatedAt = v.activatedAt;
  const answeredDays = canonicalAnsweredDays(v.answeredDays);
  if (answeredDays) out.answeredDays = sameJson(v.answeredDays, answeredDays) ? v.answeredDays : answeredDays;
  return keepIfSame(volume, out as unknown as Volume);
}

export function canonicalQuiz(quiz: Quiz): Quiz {
  const q = quiz as unknown as Loose;
  const out: Loose = { id: q.id, nodeId: q.nodeId, kind: q.kind, prompt: q.prompt, answer: q.answer };
  if (Array.isArray(q.options) && q.options.length > 0) out.options = q.options;
  if (isNonEmptyText(q.explanation)) out.explanation = q.explanation;
  return keepIfSame(quiz, out as unknown as Quiz);
}

export function canonicalTranslation(translation: Translation): Translation {
  const t = translation;
  return keepIfSame(translation, {
    id: t.id,
    nodeId: t.nodeId,
    lang: t.lang,
    summary: t.summary,
    bodyMd: t.bodyMd,
    createdAt: t.createdAt,
    updatedAt: t.updatedAt,
  });
}

export function canonicalAnnotation(annotation: Annotation): Annotation {
  const a = annotation;
  return keepIfSame(annotation, {
    id: a.id,
    nodeId: a.nodeId,
    lang: isSet(a.lang) ? a.lang : null,
    quote: a.quote,
    prefix: a.prefix ?? '',
    suffix: a.suffix ?? '',
    note: a.note ?? '',
    color: isSet(a.color) ? a.color : null,
    createdAt: a.createdAt,
    updatedAt: a.updatedAt,
  });
}

export function canonicalReviewEntry(entry: ReviewLogEntry): ReviewLogEntry {
  return keepIfSame(entry, {
    nodeId: entry.nodeId,
    quizId: entry.quizId ?? '',
    reviewedAt: entry.reviewedAt,
    correct: asBoolean(entry.correct),
  });
}

export function canonicalTombstone(tombstone: Tombstone): Tombstone {
  return keepIfSame(tombstone, { id: tombstone.id, kind: tombstone.kind, deletedAt: tombstone.deletedAt });
}

const TRACE_TEXT_MAX = 1000;
const TRACE_LIST_MAX = 50;

/** Non-blank and at most 1000 characters (code points); kept untrimmed. */
function traceText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '' && [...value].length <= TRACE_TEXT_MAX;
}

/**
 * Relative to the workspace: no root, no drive, no way out of it. A ":" is
 * refused anywhere, so a trace cannot name an outside file by its "ext:" key.
 */
export function isRelativePath(path: string): boolean {
  const p = path.trim().replace(/\\/g, '/');
  if (p.startsWith('/') || p.includes(':')) return false;
  return !p.split('/').some((segment) => segment.trim() === '..');
}

/** A trace that can be trusted, or undefined when it names neither a chat nor a file. */
export function canonicalSourceTrace(value: unknown): SourceTrace | undefined {
  if (!isPlainObject(value)) return undefined;
  const files: SourceTraceFile[] = [];
  for (const raw of list<unknown>(value.files)) {
    if (files.length >= TRACE_LIST_MAX) break;
    if (!isPlainObject(raw) || !traceText(raw.path) || !isRelativePath(raw.path)) continue;
    const file: SourceTraceFile = { path: raw.path };
    const pages = list<unknown>(raw.pages)
      .filter((page): page is number => typeof page === 'number' && Number.isInteger(page) && page > 0)
      .slice(0, TRACE_LIST_MAX);
    if (pages.length > 0) file.pages = pages;
    files.push(file);
  }
  const chatId = traceText(value.chatId) ? value.chatId : undefined;
  if (chatId === undefined && files.length === 0) return undefined;
  const trace: SourceTrace = {};
  if (chatId !== undefined) trace.chatId = chatId;
  if (traceText(value.workspaceKey)) trace.workspaceKey = value.workspaceKey;
  if (files.length > 0) trace.files = files;
  return trace;
}

/** A traced file's name and its pages as ranges ("1-3, 5"). */
export function sourceFileLabel(file: SourceTraceFile): { name: string; pages: string } {
  const path = String(file.path ?? '');
  const name = path.slice(path.lastIndexOf('/') + 1) || path;
  const numbers = [...new Set(list<number>(file.pages).filter((page) => Number.isFinite(page)))].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < numbers.length; ) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) j++;
    parts.push(j > i ? `${numbers[i]}-${numbers[j]}` : `${numbers[i]}`);
    i = j + 1;
  }
  return { name, pages: parts.join(', ') };
}

// ---- Merging loaded records into memory ----

/** Review entries are compared by nodeId, quizId, reviewedAt and correct joined by "|". */
export function reviewEntryKey(entry: ReviewLogEntry): string {
  return `${entry.nodeId}|${entry.quizId}|${entry.reviewedAt}|${entry.correct ? 'true' : 'false'}`;
}

/** The per-page records a volume load brings. */
export interface LoadedRecords {
  quizzes: Quiz[];
  translations: Translation[];
  annotations: Annotation[];
}

/** Memory wins: a loaded record is added only when no record with its id is in memory. */
export function mergeRecords(state: LoadedRecords, loaded: LoadedRecords): LoadedRecords {
  const add = <T extends { id: string }>(present: T[], incoming: T[]): T[] => {
    const ids = new Set(present.map((record) => record.id));
    const fresh = incoming.filter((record) => !ids.has(record.id));
    return fresh.length === 0 ? present : [...present, ...fresh];
  };
  return {
    quizzes: add(state.quizzes, loaded.quizzes),
    translations: add(state.translations, loaded.translations),
    annotations: add(state.annotations, loaded.annotations),
  };
}

/** The log with the entries it lacks appended; the same list when it lacks none. */
export function addMissingEntries(log: ReviewLogEntry[], entries: readonly ReviewLogEntry[]): ReviewLogEntry[] {
  if (entries.length === 0) return log;
  const keys = new Set(log.map(reviewEntryKey));
  const fresh = entries.filter((entry) => !keys.has(reviewEntryKey(entry)));
  return fresh.length === 0 ? log : [...log, ...fresh];
}
