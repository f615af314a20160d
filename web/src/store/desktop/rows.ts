// How the records of the knowledge base and of the desktop map onto database
// rows. Readers never fail on a bad stored value: each column falls back to
// what an absent field means.

import { canonicalAnsweredDays, canonicalCategoryOrder, canonicalSourceTrace } from '../../model/records';
import { DEFAULT_VOLUME_ID } from '../../model/ids';
import type {
  ActionLogEntry,
  Annotation,
  NodeVersion,
  PageFlag,
  Provenance,
  Quiz,
  QuizKind,
  ReviewLogEntry,
  Source,
  Tombstone,
  TombstoneKind,
  Translation,
  Volume,
  VolumeStatus,
  WikiNode,
} from '../../model/types';
import { mdPath } from '../pageFile';

export type Row = Record<string, unknown>;

export function parseJson(text: unknown): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function jsonArray<T = unknown>(text: unknown): T[] {
  // A compact read may hand the stored list over already read.
  if (Array.isArray(text)) return text as T[];
  // The most common list, spared a parse: a start reads four lists of every page.
  if (text === '[]') return [];
  const value = parseJson(text);
  return Array.isArray(value) ? (value as T[]) : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

function nonEmpty(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function orNull<T>(value: T | undefined | null): T | null {
  return value === undefined || value === null ? null : value;
}

function num(value: unknown, fallback = 0): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : fallback;
}

/** The volume a page lives in: "" reads as the default volume. */
export function volumeOf(treeId: unknown): string {
  return typeof treeId === 'string' && treeId !== '' ? treeId : DEFAULT_VOLUME_ID;
}

// ---- Pages (`nodes`) ----

export const NODE_COLUMNS = [
  'id',
  'title',
  'category_path',
  'summary',
  'tags',
  'links',
  'aliases',
  'source_ids',
  'tree_id',
  'source_ref',
  'md_path',
  'provenance',
  'locked',
  'flag',
  'r',
  's',
  'd',
  'view_count',
  'last_reviewed_at',
  'last_viewed_at',
  'last_verified_at',
  'prev_body_md',
  'deleted_at',
  'first_viewed_at',
  'last_imported_at',
  'sort_order',
  'created_at',
  'updated_at',
] as const;

export const NODE_UPSERT =
  `INSERT INTO nodes (${NODE_COLUMNS.join(', ')}) VALUES (${NODE_COLUMNS.map((_, i) => `$${i + 1}`).join(', ')}) ` +
  `ON CONFLICT(id) DO UPDATE SET ${NODE_COLUMNS.slice(1)
    .map((column) => `${column} = excluded.${column}`)
    .join(', ')}`;

export function nodeValues(page: WikiNode): unknown[] {
  const volume = volumeOf(page.treeId);
  return [
    page.id,
    page.title,
    page.categoryPath,
    page.summary,
    JSON.stringify(page.tags ?? []),
    JSON.stringify(page.links ?? []),
    JSON.stringify(page.aliases ?? []),
    JSON.stringify(page.sourceIds ?? []),
    volume,
    orNull(page.sourceRef),
    mdPath({ id: page.id, treeId: volume }),
    page.provenance,
    page.locked ? 1 : 0,
    page.flag,
    page.R,
    page.S,
    page.D,
    page.viewCount ?? 0,
    orNull(page.lastReviewedAt),
    orNull(page.lastViewedAt),
    orNull(page.lastVerifiedAt),
    orNull(page.prevBodyMd),
    orNull(page.deletedAt),
    orNull(page.firstViewedAt),
    orNull(page.lastImportedAt),
    orNull(page.sortOrder),
    page.createdAt,
    page.updatedAt,
  ];
}

/** Where each column of `nodes` stands in a value list; -1 for a column the read left out. */
type NodeColumnAt = Record<(typeof NODE_COLUMNS)[number], number>;

const IN_TABLE_ORDER = Object.fromEntries(NODE_COLUMNS.map((column, i) => [column, i])) as NodeColumnAt;

/** A page from its row, with the body given (the row holds none). */
export function nodeFromRow(row: Row, bodyMd = ''): WikiNode {
  return nodeFromValues(NODE_COLUMNS.map((column) => row[column]), IN_TABLE_ORDER, bodyMd);
}

/**
 * Pages straight from value lists in the order of `columns` (a compact read),
 * as `nodeFromRow` reads them: at ten thousand pages a record per row made
 * first was a good part of a start.
 */
export function nodeListReader(columns: readonly string[]): (values: readonly unknown[]) => WikiNode {
  const at = Object.fromEntries(NODE_COLUMNS.map((column) => [column, columns.indexOf(column)])) as NodeColumnAt;
  return (values) => nodeFromValues(values, at, '');
}

function nodeFromValues(values: readonly unknown[], at: NodeColumnAt, bodyMd: string): WikiNode {
  // A column left out reads as absent (index -1 gives undefined).
  const page: WikiNode = {
    id: text(values[at.id]),
    title: text(values[at.title]),
    categoryPath: text(values[at.category_path]),
    summary: text(values[at.summary]),
    tags: jsonArray<string>(values[at.tags]),
    links: jsonArray<string>(values[at.links]),
    aliases: jsonArray<string>(values[at.aliases]),
    sourceIds: jsonArray<string>(values[at.source_ids]),
    treeId: volumeOf(values[at.tree_id]),
  } as WikiNode;
  const sourceRef = values[at.source_ref];
  if (sourceRef !== null && sourceRef !== undefined) page.sourceRef = text(sourceRef);
  page.provenance = text(values[at.provenance]) as Provenance;
  page.locked = num(values[at.locked]) !== 0;
  page.flag = text(values[at.flag]) as PageFlag;
  page.R = num(values[at.r]);
  page.S = num(values[at.s], 1);
  page.D = num(values[at.d], 5);
  page.viewCount = num(values[at.view_count]);
  page.lastReviewedAt = orNull(values[at.last_reviewed_at] as string | null);
  page.lastViewedAt = orNull(values[at.last_viewed_at] as string | null);
  page.lastVerifiedAt = orNull(values[at.last_verified_at] as string | null);
  page.prevBodyMd = orNull(values[at.prev_body_md] as string | null);
  const deletedAt = nonEmpty(values[at.deleted_at]);
  if (deletedAt) page.deletedAt = deletedAt;
  const sortOrder = values[at.sort_order];
  if (sortOrder !== null && sortOrder !== undefined) page.sortOrder = num(sortOrder);
  const firstViewedAt = nonEmpty(values[at.first_viewed_at]);
  if (firstViewedAt) page.firstViewedAt = firstViewedAt;
  const lastImportedAt = nonEmpty(values[at.last_imported_at]);
  if (lastImportedAt) page.lastImportedAt = lastImportedAt;
  page.createdAt = text(values[at.created_at]);
  page.updatedAt = text(values[at.updated_at]);
  page.bodyMd = bodyMd;
  return page;
}

// ---- Volumes (`trees`) ----

export const TREE_UPSERT =
  'INSERT OR REPLACE INTO trees (id, name, status, created_at, archived_at, updated_at, empty_categories, category_order, ' +
  'published_volume_id, activated_at, answered_days) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)';

export function treeValues(volume: Volume): unknown[] {
  return [
    volume.id,
    volume.name ?? '',
    volume.status,
    volume.createdAt,
    orNull(volume.archivedAt),
    volume.updatedAt ?? volume.createdAt,
    JSON.stringify(volume.emptyCategories ?? []),
    JSON.stringify(volume.categoryOrder ?? {}),
    orNull(volume.publishedVolumeId),
    orNull(volume.activatedAt),
    volume.answeredDays === undefined || volume.answeredDays === null ? null : JSON.stringify(volume.answeredDays),
  ];
}

export function treeFromRow(row: Row): Volume {
  const volume: Volume = {
    id: text(row.id),
    name: text(row.name),
    status: text(row.status) as VolumeStatus,
    createdAt: text(row.created_at),
    archivedAt: orNull(row.archived_at as string | null),
    updatedAt: text(row.updated_at ?? row.created_at),
  };
  const empty = jsonArray<string>(row.empty_categories);
  if (empty.length > 0) volume.emptyCategories = empty;
  const order = canonicalCategoryOrder(parseJson(row.category_order));
  if (order) volume.categoryOrder = order;
  const published = nonEmpty(row.published_volume_id);
  if (published) volume.publishedVolumeId = published;
  const activated = nonEmpty(row.activated_at);
  if (activated) volume.activatedAt = activated;
  const answered = canonicalAnsweredDays(parseJson(row.answered_days));
  if (answered) volume.answeredDays = answered;
  return volume;
}

// ---- Sources ----

export const SOURCE_UPSERT =
  'INSERT OR REPLACE INTO sources (id, imported_at, title, summary_md_path, summary, created_at, updated_at, trace) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8)';

export function sourceValues(source: Source, storedPath: string): unknown[] {
  const trace = canonicalSourceTrace(source.trace);
  return [
    source.id,
    source.importedAt,
    orNull(source.title),
    storedPath,
    source.summaryMd ?? '',
    source.importedAt,
    source.updatedAt ?? source.importedAt,
    trace ? JSON.stringify(trace) : null,
  ];
}

export function sourceFromRow(row: Row): Source {
  const source: Source = { id: text(row.id), importedAt: text(row.imported_at) } as Source;
  const title = nonEmpty(row.title);
  if (title) source.title = title;
  source.summaryMd = text(row.summary);
  source.updatedAt = text(row.updated_at ?? row.imported_at);
  const trace = canonicalSourceTrace(parseJson(row.trace));
  if (trace) source.trace = trace;
  return source;
}

// ---- Quizzes, translations, annotations, review entries, tombstones ----

export const QUIZ_COLUMNS = ['id', 'node_id', 'kind', 'prompt', 'answer', 'options', 'explanation', 'created_at'];

/** A single-row template, for `SqlScript.addRows`. */
export const QUIZ_UPSERT_ROW =
  `INSERT INTO quiz (${QUIZ_COLUMNS.join(', ')}) VALUES (${QUIZ_COLUMNS.map(() => '?').join(', ')}) ` +
  `ON CONFLICT(id) DO UPDATE SET ${QUIZ_COLUMNS.slice(1)
    .map((column) => `${column} = excluded.${column}`)
    .join(', ')}`;

export function quizValues(quiz: Quiz, writtenAt: string): unknown[] {
  return [
    quiz.id,
    quiz.nodeId,
    quiz.kind,
    quiz.prompt,
    quiz.answer,
    quiz.options === undefined || quiz.options === null ? null : JSON.stringify(quiz.options),
    orNull(quiz.explanation),
    writtenAt,
  ];
}

export function quizFromRow(row: Row): Quiz {
  const quiz: Quiz = {
    id: text(row.id),
    nodeId: text(row.node_id),
    kind: text(row.kind) as QuizKind,
    prompt: text(row.prompt),
    answer: text(row.answer),
  };
  const options = jsonArray<string>(row.options);
  if (options.length > 0) quiz.options = options;
  const explanation = nonEmpty(row.explanation);
  if (explanation) quiz.explanation = explanation;
  return quiz;
}

export const TRANSLATION_UPSERT =
  'INSERT INTO node_translations (id, node_id, lang, summary, body_md, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7) ' +
  'ON CONFLICT(id) DO UPDATE SET node_id = excluded.node_id, lang = excluded.lang, summary = excluded.summary, ' +
  'body_md = excluded.body_md, created_at = excluded.created_at, updated_at = excluded.updated_at';

export function translationValues(t: Translation): unknown[] {
  return [t.id, t.nodeId, t.lang, t.summary ?? '', t.bodyMd, t.createdAt, t.updatedAt];
}

export function translationFromRow(row: Row): Translation {
  return {
    id: text(row.id),
    nodeId: text(row.node_id),
    lang: text(row.lang),
    summary: text(row.summary),
    bodyMd: text(row.body_md),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
}

export const ANNOTATION_UPSERT =
  'INSERT INTO annotations (id, node_id, lang, quote, prefix, suffix, note, color, created_at, updated_at) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT(id) DO UPDATE SET node_id = excluded.node_id, ' +
  'lang = excluded.lang, quote = excluded.quote, prefix = excluded.prefix, suffix = excluded.suffix, note = excluded.note, ' +
  'color = excluded.color, created_at = excluded.created_at, updated_at = excluded.updated_at';

export function annotationValues(a: Annotation): unknown[] {
  return [a.id, a.nodeId, orNull(a.lang), a.quote, a.prefix ?? '', a.suffix ?? '', a.note ?? '', a.color ?? '', a.createdAt, a.updatedAt];
}

export function annotationFromRow(row: Row): Annotation {
  return {
    id: text(row.id),
    nodeId: text(row.node_id),
    lang: nonEmpty(row.lang) ?? null,
    quote: text(row.quote),
    prefix: text(row.prefix),
    suffix: text(row.suffix),
    note: text(row.note),
    color: nonEmpty(row.color) ?? null,
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
}

/** Single-row templates (`?` placeholders) for many rows at once. */
export const REVIEW_ROW = 'INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES (?, ?, ?, ?)';
export const HISTORY_ROW = 'INSERT INTO internalize_history (id, kind, json) VALUES (?, ?, ?) ON CONFLICT(kind, id) DO UPDATE SET json = excluded.json';
export const TOMBSTONE_ROW = 'INSERT OR REPLACE INTO tombstones (id, kind, deleted_at) VALUES (?, ?, ?)';

export function reviewValues(entry: ReviewLogEntry): unknown[] {
  return [entry.nodeId, entry.quizId ?? null, entry.reviewedAt, entry.correct === true ? 1 : 0];
}

export function reviewEntryFromRow(row: Row): ReviewLogEntry {
  return {
    nodeId: text(row.node_id),
    quizId: text(row.quiz_id),
    reviewedAt: text(row.reviewed_at),
    correct: num(row.correct) === 1,
  };
}

export function tombstoneFromRow(row: Row): Tombstone {
  return { id: text(row.id), kind: text(row.kind) as TombstoneKind, deletedAt: text(row.deleted_at) };
}

// ---- Page versions and the action log ----

export const VERSION_PUT =
  'INSERT OR REPLACE INTO node_versions (id, node_id, title, summary, body_md, created_at, source, intent) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)';

export function versionValues(v: NodeVersion): unknown[] {
  return [v.id, v.nodeId, v.title ?? '', v.summary ?? '', v.bodyMd ?? '', v.createdAt, orNull(v.source), orNull(v.intent)];
}

export function versionFromRow(row: Row): NodeVersion {
  const version: NodeVersion = {
    id: text(row.id),
    nodeId: text(row.node_id),
    title: text(row.title),
    summary: text(row.summary),
    bodyMd: text(row.body_md),
    createdAt: text(row.created_at),
  };
  const source = nonEmpty(row.source);
  if (source) version.source = source;
  const intent = nonEmpty(row.intent);
  if (intent) version.intent = intent;
  return version;
}

export const ACTION_LOG_PUT =
  'INSERT OR REPLACE INTO action_log (id, volume_id, at, source, intent, envelope_type, inverses_json, kind, item, applied, items) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)';

function jsonOrNull(value: unknown): string | null {
  return value === undefined || value === null ? null : JSON.stringify(value);
}

export function actionLogValues(e: ActionLogEntry): unknown[] {
  return [
    e.id,
    e.volumeId,
    e.at,
    e.source ?? '',
    orNull(e.intent),
    e.envelopeType,
    JSON.stringify(e.inverses ?? []),
    e.kind ?? 'accept',
    jsonOrNull(e.item),
    jsonOrNull(e.applied),
    jsonOrNull(e.items),
  ];
}

export function actionLogFromRow(row: Row): ActionLogEntry {
  const inverses = parseJson(row.inverses_json);
  const entry: ActionLogEntry = {
    id: text(row.id),
    volumeId: text(row.volume_id),
    at: num(row.at),
    source: text(row.source),
    envelopeType: text(row.envelope_type),
    kind: row.kind === null || row.kind === undefined ? 'accept' : (text(row.kind) as ActionLogEntry['kind']),
    inverses: Array.isArray(inverses) ? inverses : [],
  };
  if (row.intent !== null && row.intent !== undefined) entry.intent = text(row.intent);
  const item = parseJson(row.item);
  if (item !== undefined && item !== null) entry.item = item as ActionLogEntry['item'];
  const applied = parseJson(row.applied);
  if (applied !== undefined && applied !== null) entry.applied = applied as ActionLogEntry['applied'];
  const items = parseJson(row.items);
  if (items !== undefined) entry.items = items as ActionLogEntry['items'];
  return entry;
}

// ---- Agent inbox and chats ----

export type AgentInboxStatus = 'pending' | 'merged' | 'discarded' | 'superseded';

export interface AgentInboxRecord {
  id: string;
  source: string;
  createdAt: string;
  /** The change envelope. */
  payload: unknown;
  status: AgentInboxStatus;
  /** The user undid it once: it waits for review and never imports by itself again. */
  reopened?: boolean;
}

export interface AgentChatRecord {
  id: string;
  /** The workspace folder's full path. */
  workspace: string;
  title: string;
  customTitle?: string | null;
  sessionId?: string | null;
  provider?: string | null;
  /** The panel's items. */
  items: unknown;
}

export interface AgentChatSummary {
  id: string;
  title: string;
  /** Present when the title is the one the user gave. */
  named?: true;
  updatedAt: string;
}

export interface AgentChatContent {
  sessionId: string | null;
  provider: string | null;
  items: unknown;
}

export function agentInboxFromRow(row: Row): AgentInboxRecord | null {
  const payload = parseJson(row.payload);
  if (payload === undefined) return null;
  return {
    id: text(row.id),
    source: text(row.source),
    createdAt: text(row.created_at),
    payload,
    status: text(row.status) as AgentInboxStatus,
    ...(Number(row.reopened ?? 0) !== 0 ? { reopened: true } : {}),
  };
}

// ---- Workspace file versions and annotations ----

export interface FileVersion {
  id: string;
  /** Relative to the workspace, with slashes. */
  path: string;
  content: string;
  /** Who replaced the text; null for a restore. */
  source: string | null;
  createdAt: string;
}

export type AnnotationColour = 'powder' | 'sage' | 'sand' | 'blush';

const COLOURS: readonly string[] = ['powder', 'sage', 'sand', 'blush'];

export function annotationColour(value: unknown): AnnotationColour {
  return typeof value === 'string' && COLOURS.includes(value) ? (value as AnnotationColour) : 'powder';
}

export interface PdfAnnotation {
  id: string;
  /** The document's fingerprint, which survives renames. */
  fingerprint: string;
  page: number;
  /** Rectangles in PDF user space. */
  rects: unknown;
  quote: string;
  color: AnnotationColour;
  note: string;
  /** The file's path when last seen. */
  path: string;
  createdAt: string;
  updatedAt: string;
}

export interface FileAnnotation {
  id: string;
  workspace: string;
  path: string;
  quote: string;
  prefix: string;
  suffix: string;
  color: AnnotationColour;
  note: string;
  createdAt: string;
  updatedAt: string;
}

export function fileVersionFromRow(row: Row): FileVersion {
  return {
    id: text(row.id),
    path: text(row.path),
    content: text(row.content),
    source: row.source === null || row.source === undefined ? null : text(row.source),
    createdAt: text(row.created_at),
  };
}

/** Fails when the stored rectangles do not parse: a reader cannot place the mark. */
export function pdfAnnotationFromRow(row: Row): PdfAnnotation {
  return {
    id: text(row.id),
    fingerprint: text(row.fingerprint),
    page: num(row.page),
    rects: JSON.parse(text(row.rects)) as unknown,
    quote: text(row.quote),
    color: annotationColour(row.color),
    note: text(row.note),
    path: text(row.path),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
}

export function fileAnnotationFromRow(row: Row): FileAnnotation {
  return {
    id: text(row.id),
    workspace: text(row.workspace),
    path: text(row.path),
    quote: text(row.quote),
    prefix: text(row.prefix),
    suffix: text(row.suffix),
    color: annotationColour(row.color),
    note: text(row.note),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
}
