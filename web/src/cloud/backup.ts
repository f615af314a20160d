// The whole knowledge base as one JSON object: the export file, the file a
// restore reads, the safety copy before a restore, and the shape the sync
// splits into parts and merges. Reading, checking, restoring and the
// canonical form (one field order, one sort order) live here.

import {
  canonicalAnnotation,
  canonicalNode,
  canonicalQuiz,
  canonicalReviewEntry,
  canonicalSource,
  canonicalTombstone,
  canonicalTranslation,
  canonicalVolume,
} from '../model/records';
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, Source, Tombstone, Volume } from '../model/types';
import { isPlainObject } from '../model/values';
import type { Repository } from '../store/repository';

export const BACKUP_VERSION = 2;
export const BACKUP_FILE_NAME = 'zemro-backup.json';
export const BACKUP_MIME_TYPE = 'application/json';
export const PROJECTION_MESSAGE = 'Invalid backup: this is an active-volume projection, not a restorable backup';

const collator = new Intl.Collator('en');

/** English collation, the code units deciding what it calls equal, so the order is total and stable. */
export function compareText(a: string, b: string): number {
  const byCollation = collator.compare(a, b);
  if (byCollation !== 0) return byCollation;
  return a < b ? -1 : a > b ? 1 : 0;
}

function sortedBy<T>(records: readonly T[], key: (record: T) => string): T[] {
  return records
    .map((record) => ({ record, key: key(record) }))
    .sort((a, b) => compareText(a.key, b.key))
    .map((entry) => entry.record);
}

const byId = (record: { id: string }) => String(record.id);

export function answerSortKey(entry: ReviewLogEntry): string {
  return `${entry.nodeId}|${entry.quizId}|${entry.reviewedAt}|${entry.correct}`;
}

export function tombstoneKey(tombstone: Pick<Tombstone, 'kind' | 'id'>): string {
  return `${tombstone.kind}:${tombstone.id}`;
}

/** Every record reduced to its canonical fields and every list sorted; daily records and events stay as they are. */
export function canonicalBackup(backup: KnowledgeBaseBackup): KnowledgeBaseBackup {
  return {
    version: BACKUP_VERSION,
    nodes: sortedBy(backup.nodes.map(canonicalNode), byId),
    sources: sortedBy(backup.sources.map(canonicalSource), byId),
    trees: sortedBy(backup.trees.map(canonicalVolume), byId),
    quizzes: sortedBy(backup.quizzes.map(canonicalQuiz), byId),
    reviewLog: sortedBy(backup.reviewLog.map(canonicalReviewEntry), answerSortKey),
    tombstones: sortedBy((backup.tombstones ?? []).map(canonicalTombstone), tombstoneKey),
    translations: sortedBy((backup.translations ?? []).map(canonicalTranslation), byId),
    annotations: sortedBy((backup.annotations ?? []).map(canonicalAnnotation), byId),
    dailyStats: sortedBy(backup.dailyStats ?? [], byId),
    internalizedEvents: sortedBy(backup.internalizedEvents ?? [], byId),
  };
}

/**
 * The ten collections, read at once, as the repository returns them, except
 * that answers go by page, quiz and time and tombstones by kind and id: their
 * row order is the order of writing, which differs between devices that hold
 * the same base.
 */
export async function exportBackup(repository: Repository): Promise<KnowledgeBaseBackup> {
  const [nodes, sources, trees, quizzes, reviewLog, tombstones, translations, annotations, dailyStats, internalizedEvents] =
    await Promise.all([
      repository.loadNodes(),
      repository.loadSources(),
      repository.loadTrees(),
      repository.loadQuizzes(),
      repository.loadReviewLog(),
      repository.loadTombstones(),
      repository.loadTranslations(),
      repository.loadAnnotations(),
      repository.loadDailyStats(),
      repository.loadInternalizedEvents(),
    ]);
  return {
    version: BACKUP_VERSION,
    nodes,
    sources,
    trees,
    quizzes,
    reviewLog: sortedBy(reviewLog, answerSortKey),
    tombstones: sortedBy(tombstones, tombstoneKey),
    translations,
    annotations,
    dailyStats,
    internalizedEvents,
  };
}

// ---- Checking ----

const PAGE_ID = /^[A-Za-z0-9_-]{1,200}$/;
const VOLUME_ID = /^[A-Za-z0-9_-]{1,128}$/;

function mustBeList(parsed: Record<string, unknown>, key: string, optional: boolean): unknown[] {
  const value = parsed[key];
  if (optional && value === undefined) return [];
  if (!Array.isArray(value)) throw new Error(`Invalid backup: "${key}" must be an array`);
  return value;
}

/**
 * Page and volume ids become file and folder names, and a backup is outside
 * input: an id that is not a plain name refuses the whole file before anything changes.
 */
export function checkBackupIds(backup: Pick<KnowledgeBaseBackup, 'nodes' | 'trees'>): void {
  const bad = (id: unknown) => {
    throw new Error(`Invalid backup: bad id ${String(id)}`);
  };
  for (const volume of backup.trees) {
    if (!isPlainObject(volume) || typeof volume.id !== 'string' || !VOLUME_ID.test(volume.id)) bad((volume as Volume)?.id);
  }
  for (const page of backup.nodes) {
    if (!isPlainObject(page) || typeof page.id !== 'string' || !PAGE_ID.test(page.id)) bad((page as { id?: unknown })?.id);
    const treeId = page.treeId;
    if (treeId !== undefined && treeId !== null && treeId !== '' && (typeof treeId !== 'string' || !VOLUME_ID.test(treeId))) bad(treeId);
  }
}

/** All quizzes of a page next to each other, pages in the order of their first quiz. */
export function groupQuizzesByPage(quizzes: readonly Quiz[]): Quiz[] {
  const groups = new Map<string, Quiz[]>();
  for (const quiz of quizzes) {
    const group = groups.get(quiz.nodeId);
    if (group) group.push(quiz);
    else groups.set(quiz.nodeId, [quiz]);
  }
  return [...groups.values()].flat();
}

/** Checks a parsed backup and returns the set a restore hands the repository; raises with the user's message. */
export function prepareBackup(parsed: unknown): KnowledgeBaseBackup {
  if (!isPlainObject(parsed)) throw new Error('Invalid backup: not an object');
  if (parsed._projection !== undefined && parsed._projection !== null) throw new Error(PROJECTION_MESSAGE);
  const version = parsed.version;
  if (version !== 1 && version !== 2) throw new Error(`Unsupported backup version: ${String(version)}`);
  const nodes = mustBeList(parsed, 'nodes', false) as KnowledgeBaseBackup['nodes'];
  const sources = mustBeList(parsed, 'sources', false) as Source[];
  const trees = mustBeList(parsed, 'trees', false) as Volume[];
  const quizzes = mustBeList(parsed, 'quizzes', false) as Quiz[];
  const reviewLog = mustBeList(parsed, 'reviewLog', false) as ReviewLogEntry[];
  // Version 1 knew no tombstones; whatever such a file holds under the key is not trusted.
  const tombstones = version === 2 ? (mustBeList(parsed, 'tombstones', false) as Tombstone[]) : [];
  const translations = mustBeList(parsed, 'translations', true) as KnowledgeBaseBackup['translations'];
  const annotations = mustBeList(parsed, 'annotations', true) as KnowledgeBaseBackup['annotations'];
  const dailyStats = mustBeList(parsed, 'dailyStats', true) as KnowledgeBaseBackup['dailyStats'];
  const internalizedEvents = mustBeList(parsed, 'internalizedEvents', true) as KnowledgeBaseBackup['internalizedEvents'];
  checkBackupIds({ nodes, trees });
  return {
    version: BACKUP_VERSION,
    nodes,
    sources: sources.map((source) => (source.updatedAt ? source : { ...source, updatedAt: source.importedAt })),
    trees: trees.map((volume) => (volume.updatedAt ? volume : { ...volume, updatedAt: volume.createdAt })),
    quizzes: groupQuizzesByPage(quizzes),
    reviewLog,
    tombstones,
    translations,
    annotations,
    dailyStats,
    internalizedEvents,
  };
}

// ---- Restoring ----

/** Checks the parsed backup and replaces the whole knowledge base with it. */
export async function importBackup(repository: Repository, parsed: unknown): Promise<void> {
  const prepared = prepareBackup(parsed);
  if (repository.replaceKnowledgeBase) await repository.replaceKnowledgeBase(prepared);
  else await replaceKnowledgeBaseRowByRow(repository, prepared);
}

/** The restore for a repository that cannot replace the whole base at once. */
export async function replaceKnowledgeBaseRowByRow(repository: Repository, set: KnowledgeBaseBackup): Promise<void> {
  for (const page of await repository.loadNodes()) await repository.deleteNode(page.id);
  for (const source of await repository.loadSources()) await repository.deleteSource(source.id);
  for (const volume of await repository.loadTrees()) await repository.deleteTree(volume.id);
  await repository.clearTombstones();
  // The review history, including answers and records left behind by pages deleted earlier.
  for (const nodeId of new Set((await repository.loadReviewLog()).map((entry) => entry.nodeId))) await repository.deleteReviewLogForNode(nodeId);
  for (const translation of await repository.loadTranslations()) await repository.deleteTranslation(translation.id);
  for (const annotation of await repository.loadAnnotations()) await repository.deleteAnnotation(annotation.id);
  await repository.clearInternalizeHistory();
  for (const volume of set.trees) await repository.upsertTree(volume);
  for (const source of set.sources) await repository.upsertSource(source);
  for (const page of set.nodes) await repository.upsertNode(page);
  const quizzesByPage = new Map<string, Quiz[]>();
  for (const quiz of set.quizzes) {
    const list = quizzesByPage.get(quiz.nodeId);
    if (list) list.push(quiz);
    else quizzesByPage.set(quiz.nodeId, [quiz]);
  }
  for (const [nodeId, quizzes] of quizzesByPage) await repository.replaceNodeQuizzes(nodeId, quizzes);
  for (const translation of set.translations ?? []) await repository.upsertTranslation(translation);
  for (const annotation of set.annotations ?? []) await repository.upsertAnnotation(annotation);
  for (const entry of set.reviewLog) await repository.appendReviewLog(entry);
  for (const stat of set.dailyStats ?? []) await repository.upsertDailyStat(stat);
  if ((set.internalizedEvents ?? []).length > 0) await repository.putInternalizedEvents(set.internalizedEvents ?? []);
  for (const tombstone of set.tombstones) await repository.putTombstone(tombstone);
}

/** The export file's text. */
export function backupText(backup: KnowledgeBaseBackup): string {
  return JSON.stringify(backup, null, 2);
}
