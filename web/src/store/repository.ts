// The store's persistence interface. The store, the sync and the backup code
// reach stored data only through the one installed repository: the desktop one
// (database plus page files) or, until that is installed, an in-memory base.

import type {
  ActionLogEntry,
  Annotation,
  DailyStat,
  InternalizedEvent,
  KnowledgeBaseBackup,
  NodeVersion,
  Quiz,
  ReviewLogEntry,
  Source,
  SyncMark,
  Tombstone,
  TombstoneKind,
  Translation,
  Volume,
  WikiNode,
} from '../model/types';
import { KnowledgeBaseSnapshot } from './memoryRepository';

// ---- Shapes passed through the interface ----

export interface StoredEdge {
  srcId: string;
  dstId: string;
  type: string;
}

export interface NodeRecords {
  quizzes: Quiz[];
  translations: Translation[];
  annotations: Annotation[];
}

export interface RowsByIdRequest {
  nodes?: string[];
  quizNodes?: string[];
  translations?: string[];
  annotations?: string[];
}

export interface RowsById extends NodeRecords {
  /** Unloaded pages. */
  nodes: WikiNode[];
}

export interface TombstoneKey {
  kind: TombstoneKind;
  id: string;
}

export interface SyncMarksAfter {
  marks: SyncMark[];
  pushedThrough: number;
}

export type SyncMarkKey = Omit<SyncMark, 'seq'>;

/** Writes that are stored together or not at all. */
export interface RepositoryBatch {
  sources?: Source[];
  /** Pages with their bodies; a page whose body was never read is refused. */
  nodes?: WikiNode[];
  /** Each listed page's quizzes become exactly these. */
  quizzes?: { nodeId: string; quizzes: Quiz[] }[];
  /** Each kept like `addNodeVersion`, so a page keeps its 10 newest. */
  versions?: NodeVersion[];
  /** Volumes stored whole, as `upsertTree` does. */
  trees?: Volume[];
  translations?: Translation[];
  annotations?: Annotation[];
  /** Each listed page's answers become exactly these, in this order. */
  reviewLog?: { nodeId: string; entries: ReviewLogEntry[] }[];
  dailyStats?: DailyStat[];
  internalizedEvents?: InternalizedEvent[];
  tombstones?: Tombstone[];
  /** Rows that go in the same write; a volume goes after the pages written above. */
  removed?: BatchRemovals;
  /** The sync's bookkeeping that stands for these rows, stored with them. */
  sync?: SyncBookkeeping;
}

/**
 * What this device last agreed with the cloud for one account: the known
 * head's JSON text (null for none), the re-push list, and the parts whose
 * local copy is still behind the head (a page file could not be written),
 * each with the hash whose agreed copy still counts for it.
 */
export interface SyncAgreement {
  account: string;
  head: string | null;
  repush: string[];
  behind: Record<string, string>;
}

/**
 * The bookkeeping that stands for an applied merge, given the pages it left out (files that could not be
 * written, changes held) and the volumes whose record it held.
 */
export type SyncBookkeepingFor = (leftOut: readonly string[], volumesHeld: readonly string[]) => SyncBookkeeping;

/**
 * What applying a merge did: `withheld` when a change made meanwhile was kept; the pages left out because
 * their files may not be written, those whose change from the merge was held for one made meanwhile, and
 * the volumes whose record was held so.
 */
export interface SyncApplied {
  withheld: boolean;
  unwritable?: string[];
  held?: string[];
  heldVolumes?: string[];
}

/** Pages (with bodies), whole quiz lists by page and volume records, as written or typed here, or as merged. */
export interface TypedRows {
  nodes: WikiNode[];
  quizzes: { nodeId: string; quizzes: Quiz[] }[];
  trees: Volume[];
}

/**
 * The sync's own merge of rows changed here while an apply ran (`typed`, changed from `agreed`, the copy they
 * were typed over) over the rows the apply wrote (`applied`): every page (conflict copies among them), quiz
 * list and volume record that then differs from `applied`, to be kept as a change made here; and `superseded`,
 * the conflict copies the apply made of a text typed over since, which go.
 */
export type MergeOver = (agreed: KnowledgeBaseBackup, typed: TypedRows, applied: KnowledgeBaseBackup) => TypedRows & { superseded: string[] };

/** The sync's bookkeeping written in one transaction: the agreement, extracts of the agreed copy, a raised pushed watermark. */
export interface SyncBookkeeping {
  agreement?: SyncAgreement;
  base?: SyncBaseRecord[];
  pushed?: number;
}

/** What a batch removes. */
export interface BatchRemovals {
  /** Pages with everything that hangs on them, as `deleteNode` removes them; never a page the batch also writes. */
  nodes?: string[];
  sources?: string[];
  trees?: string[];
  translations?: string[];
  annotations?: string[];
  internalizedEvents?: string[];
  /** Removed before the batch's own tombstones are stored. */
  tombstones?: TombstoneKey[];
}

/** Everything, or the listed shards of each volume ("" for pages without one) and optionally the orphans. */
export type SyncExportRequest = { all: true } | { all?: false; volumes: [string, number[]][]; orphans?: boolean };

export interface ExportedReviewEntry extends ReviewLogEntry {
  /** Row order of the entry. */
  key: number;
}

export interface SyncExportRows extends NodeRecords {
  nodes: WikiNode[];
  reviewLog: ExportedReviewEntry[];
}

/** The volumes whose pages an index read takes. */
export type IndexScope = { only: readonly string[] } | { except: readonly string[] };

// ---- The interface ----

/** Members every repository has. */
export interface CoreRepository {
  /** Every page, live and trashed, with its body. */
  loadNodes(): Promise<WikiNode[]>;
  loadEdges(): Promise<StoredEdge[]>;
  loadQuizzes(): Promise<Quiz[]>;
  loadSources(): Promise<Source[]>;
  loadTrees(): Promise<Volume[]>;
  loadTombstones(): Promise<Tombstone[]>;
  loadTranslations(): Promise<Translation[]>;
  loadAnnotations(): Promise<Annotation[]>;
  loadDailyStats(): Promise<DailyStat[]>;
  loadInternalizedEvents(): Promise<InternalizedEvent[]>;
  /** In the order the entries were appended. */
  loadReviewLog(): Promise<ReviewLogEntry[]>;

  /** A marked page with an empty body keeps the stored body; one with a body is refused. */
  upsertNode(page: WikiNode): Promise<void>;
  /** The page and everything that hangs on it. */
  deleteNode(id: string): Promise<void>;
  upsertSource(source: Source): Promise<void>;
  deleteSource(id: string): Promise<void>;
  upsertTree(volume: Volume): Promise<void>;
  deleteTree(id: string): Promise<void>;
  /** The page's quizzes become exactly these. */
  replaceNodeQuizzes(nodeId: string, quizzes: Quiz[]): Promise<void>;
  appendReviewLog(entry: ReviewLogEntry): Promise<void>;
  deleteReviewLogForQuiz(quizId: string): Promise<void>;
  deleteReviewLogForNode(nodeId: string): Promise<void>;
  putTombstone(tombstone: Tombstone): Promise<void>;
  clearTombstones(): Promise<void>;
  deleteTombstones(keys: TombstoneKey[]): Promise<void>;
  upsertDailyStat(stat: DailyStat): Promise<void>;
  putInternalizedEvents(events: InternalizedEvent[]): Promise<void>;
  deleteInternalizedEvents(ids: string[]): Promise<void>;
  clearInternalizeHistory(): Promise<void>;
  /** Stores it, then keeps only the page's 10 newest versions. */
  addNodeVersion(version: NodeVersion): Promise<void>;
  /** Newest first, at most 10. */
  listNodeVersions(nodeId: string): Promise<NodeVersion[]>;
  deleteNodeVersionsForNode(nodeId: string): Promise<void>;
  putActionLog(entry: ActionLogEntry): Promise<void>;
  deleteActionLog(id: string): Promise<void>;
  /** The volume's entries, newest first. */
  listActionLog(volumeId: string): Promise<ActionLogEntry[]>;
  upsertTranslation(translation: Translation): Promise<void>;
  deleteTranslation(id: string): Promise<void>;
  upsertAnnotation(annotation: Annotation): Promise<void>;
  deleteAnnotation(id: string): Promise<void>;
}

/** Members a repository may have; callers test for each and fall back. */
export interface OptionalRepositoryMembers {
  /**
   * Every page with its body unloaded, ordered by id; with a scope only the pages
   * of the given volumes, or of all the others (a page without a volume counts as
   * the default volume's).
   */
  loadNodeIndex(scope?: IndexScope): Promise<WikiNode[]>;
  /** Page id → body; a page left out stays unloaded. */
  loadBodies(ids: string[]): Promise<Map<string, string>>;
  loadNodeRecords(ids: string[]): Promise<NodeRecords>;
  loadRowsById(request: RowsByIdRequest): Promise<RowsById>;
  loadReviewLogFor(ids: string[]): Promise<ReviewLogEntry[]>;
  loadReviewLogOrphans(): Promise<ReviewLogEntry[]>;
  /** Count of writes of the page started by this window. */
  writeMark(id: string): number;
  /** Whether this window is writing the page now. */
  writing(id: string): boolean;
  setSeedLang(lang: string): Promise<void>;
  replaceKnowledgeBase(backup: KnowledgeBaseBackup): Promise<void>;
  loadSyncMarks(after: number): Promise<SyncMarksAfter>;
  markSyncPushed(seq: number): Promise<void>;
  exportSyncRows(request: SyncExportRequest): Promise<SyncExportRows>;
  markSync(marks: SyncMarkKey[]): Promise<void>;
  /** Resolves to the number of pages found changed outside the program. */
  markExternalEdits(volumeId?: string): Promise<number>;
  /** All of the batch or none of it: when any part fails, what was written of it is put back and the call rejects. */
  writeBatch(batch: RepositoryBatch): Promise<void>;
  /** Stores the orders of pages that had none, in one write; a page that has an order by now keeps it. */
  fillSortOrders(orders: readonly PageOrder[]): Promise<void>;
  /** The kept extracts of the sync parts with these names (what this device and the cloud last agreed on). */
  loadSyncBase(parts: readonly string[]): Promise<SyncBaseRecord[]>;
  /** Keeps the extracts, each replacing the one of its part. */
  putSyncBase(rows: readonly SyncBaseRecord[]): Promise<void>;
  /** The account's agreement as last stored; null when none is kept. */
  loadSyncAgreement(account: string): Promise<SyncAgreement | null>;
  /** Stores the bookkeeping in one transaction. */
  putSyncBookkeeping(entry: SyncBookkeeping): Promise<void>;
}

/** A sync part's extract as it is kept: the part's name, its hash and the extract's JSON text. */
export interface SyncBaseRecord {
  part: string;
  hash: string;
  json: string;
}

/** A page's place among its chapter's pages. */
export interface PageOrder {
  id: string;
  sortOrder: number;
}

export type Repository = CoreRepository & Partial<OptionalRepositoryMembers>;

// ---- Installation ----

let installed: Repository | null = null;
const installListeners = new Set<(repository: Repository) => void>();

/** The installed repository; until the platform's one is installed, the sample wiki in memory with its review log. */
export function getRepository(): Repository {
  installed ??= new KnowledgeBaseSnapshot({}, { sampleReviewLog: true });
  return installed;
}

/** Installs the repository for the store and every other caller; done once at boot. */
export function setRepository(repository: Repository): void {
  installed = repository;
  for (const listener of installListeners) listener(repository);
}

/**
 * Called on every installation; the sync drops its cached snapshot builder
 * here so that its next snapshot reads the new repository.
 */
export function onRepositoryInstalled(listener: (repository: Repository) => void): () => void {
  installListeners.add(listener);
  return () => installListeners.delete(listener);
}

// ---- Focus flag for sync snapshots ----

let focusedSinceSnapshot = true;

/** Set at start and whenever the window gains focus. */
export function noteWindowFocused(): void {
  focusedSinceSnapshot = true;
}

/** Reads and clears the flag in one step; the snapshot asks for all volumes when it was set. */
export function takeFocusFlag(): boolean {
  const was = focusedSinceSnapshot;
  focusedSinceSnapshot = false;
  return was;
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('focus', noteWindowFocused);
}
