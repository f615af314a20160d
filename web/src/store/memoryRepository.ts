// A whole knowledge base in memory: the repository in place until the
// platform's one is installed, and a base for tests. It has none of the
// optional members, so the store reads it whole.

import type {
  ActionLogEntry,
  Annotation,
  DailyStat,
  InternalizedEvent,
  NodeVersion,
  Quiz,
  ReviewLogEntry,
  Source,
  Tombstone,
  Translation,
  Volume,
  WikiNode,
} from '../model/types';
import {
  assertBodyWritable,
  isBodyUnloaded,
  withoutMark,
  type CoreRepository,
  type StoredEdge,
  type TombstoneKey,
} from './repository';

export interface SnapshotSeed {
  nodes?: WikiNode[];
  edges?: StoredEdge[];
  quizzes?: Quiz[];
  sources?: Source[];
  trees?: Volume[];
  reviewLog?: ReviewLogEntry[];
}

const MAX_VERSIONS_PER_PAGE = 10;

/** Records leave and enter the snapshot as copies, so callers never share its state. */
function copy<T>(record: T): T {
  return structuredClone(record);
}

function tombstoneKey(kind: string, id: string): string {
  return `${kind}:${id}`;
}

/** Replaces the record with the same id, or appends it. */
function upsertById<T extends { id: string }>(list: T[], record: T): void {
  const at = list.findIndex((item) => item.id === record.id);
  if (at >= 0) list[at] = record;
  else list.push(record);
}

/**
 * For each page that was reviewed, one correct answer per quiz at that time:
 * a review log that agrees with the pages' stored memory state.
 */
export function reviewLogFromPages(nodes: readonly WikiNode[], quizzes: readonly Quiz[]): ReviewLogEntry[] {
  const log: ReviewLogEntry[] = [];
  for (const node of nodes) {
    if (!node.lastReviewedAt) continue;
    for (const quiz of quizzes) {
      if (quiz.nodeId === node.id) log.push({ nodeId: node.id, quizId: quiz.id, reviewedAt: node.lastReviewedAt, correct: true });
    }
  }
  return log;
}

export class KnowledgeBaseSnapshot implements CoreRepository {
  private nodes: WikiNode[];
  private edges: StoredEdge[];
  private quizzes: Quiz[];
  private sources: Source[];
  private trees: Volume[];
  private reviewLog: ReviewLogEntry[];
  private readonly tombstones = new Map<string, Tombstone>();
  private versions: NodeVersion[] = [];
  private actionLog: ActionLogEntry[] = [];
  private readonly translations = new Map<string, Translation>();
  private readonly annotations = new Map<string, Annotation>();
  private readonly dailyStats = new Map<string, DailyStat>();
  private readonly internalizedEvents = new Map<string, InternalizedEvent>();

  constructor(seed: SnapshotSeed = {}) {
    this.nodes = (seed.nodes ?? []).map((node) => copy(withoutMark(node)));
    this.edges = (seed.edges ?? []).map(copy);
    this.quizzes = (seed.quizzes ?? []).map(copy);
    this.sources = (seed.sources ?? []).map(copy);
    this.trees = (seed.trees ?? []).map(copy);
    this.reviewLog = (seed.reviewLog ?? []).map(copy);
  }

  async loadNodes(): Promise<WikiNode[]> {
    return this.nodes.map(copy);
  }

  async loadEdges(): Promise<StoredEdge[]> {
    return this.edges.map(copy);
  }

  async loadQuizzes(): Promise<Quiz[]> {
    return this.quizzes.map(copy);
  }

  async loadSources(): Promise<Source[]> {
    return this.sources.map(copy);
  }

  async loadTrees(): Promise<Volume[]> {
    return this.trees.map(copy);
  }

  async loadTombstones(): Promise<Tombstone[]> {
    return [...this.tombstones.values()].map(copy);
  }

  async loadTranslations(): Promise<Translation[]> {
    return [...this.translations.values()].map(copy);
  }

  async loadAnnotations(): Promise<Annotation[]> {
    return [...this.annotations.values()].map(copy);
  }

  async loadDailyStats(): Promise<DailyStat[]> {
    return [...this.dailyStats.values()].map(copy);
  }

  async loadInternalizedEvents(): Promise<InternalizedEvent[]> {
    return [...this.internalizedEvents.values()].map(copy);
  }

  async loadReviewLog(): Promise<ReviewLogEntry[]> {
    return this.reviewLog.map(copy);
  }

  async upsertNode(page: WikiNode): Promise<void> {
    assertBodyWritable(page);
    const record = copy(withoutMark(page));
    if (isBodyUnloaded(page)) {
      record.bodyMd = this.nodes.find((node) => node.id === page.id)?.bodyMd ?? '';
    }
    upsertById(this.nodes, record);
  }

  async deleteNode(id: string): Promise<void> {
    this.nodes = this.nodes.filter((node) => node.id !== id);
    this.edges = this.edges.filter((edge) => edge.srcId !== id && edge.dstId !== id);
    this.quizzes = this.quizzes.filter((quiz) => quiz.nodeId !== id);
    this.reviewLog = this.reviewLog.filter((entry) => entry.nodeId !== id);
    this.versions = this.versions.filter((version) => version.nodeId !== id);
    for (const [key, translation] of this.translations) if (translation.nodeId === id) this.translations.delete(key);
    for (const [key, annotation] of this.annotations) if (annotation.nodeId === id) this.annotations.delete(key);
  }

  async upsertSource(source: Source): Promise<void> {
    upsertById(this.sources, copy(source));
  }

  async deleteSource(id: string): Promise<void> {
    this.sources = this.sources.filter((source) => source.id !== id);
  }

  async upsertTree(volume: Volume): Promise<void> {
    upsertById(this.trees, copy(volume));
  }

  async deleteTree(id: string): Promise<void> {
    this.trees = this.trees.filter((volume) => volume.id !== id);
  }

  async replaceNodeQuizzes(nodeId: string, quizzes: Quiz[]): Promise<void> {
    this.quizzes = this.quizzes.filter((quiz) => quiz.nodeId !== nodeId);
    this.quizzes.push(...quizzes.map(copy));
  }

  async appendReviewLog(entry: ReviewLogEntry): Promise<void> {
    this.reviewLog.push(copy(entry));
  }

  async deleteReviewLogForQuiz(quizId: string): Promise<void> {
    this.reviewLog = this.reviewLog.filter((entry) => entry.quizId !== quizId);
  }

  async deleteReviewLogForNode(nodeId: string): Promise<void> {
    this.reviewLog = this.reviewLog.filter((entry) => entry.nodeId !== nodeId);
  }

  async putTombstone(tombstone: Tombstone): Promise<void> {
    this.tombstones.set(tombstoneKey(tombstone.kind, tombstone.id), copy(tombstone));
  }

  async clearTombstones(): Promise<void> {
    this.tombstones.clear();
  }

  async deleteTombstones(keys: TombstoneKey[]): Promise<void> {
    for (const { kind, id } of keys) this.tombstones.delete(tombstoneKey(kind, id));
  }

  async upsertDailyStat(stat: DailyStat): Promise<void> {
    this.dailyStats.set(stat.id, copy(stat));
  }

  async putInternalizedEvents(events: InternalizedEvent[]): Promise<void> {
    for (const event of events) this.internalizedEvents.set(event.id, copy(event));
  }

  async deleteInternalizedEvents(ids: string[]): Promise<void> {
    for (const id of ids) this.internalizedEvents.delete(id);
  }

  async clearInternalizeHistory(): Promise<void> {
    this.dailyStats.clear();
    this.internalizedEvents.clear();
  }

  async addNodeVersion(version: NodeVersion): Promise<void> {
    upsertById(this.versions, copy(version));
    const keep = new Set(this.newestVersions(version.nodeId).map((v) => v.id));
    this.versions = this.versions.filter((v) => v.nodeId !== version.nodeId || keep.has(v.id));
  }

  async listNodeVersions(nodeId: string): Promise<NodeVersion[]> {
    return this.newestVersions(nodeId).map(copy);
  }

  async deleteNodeVersionsForNode(nodeId: string): Promise<void> {
    this.versions = this.versions.filter((version) => version.nodeId !== nodeId);
  }

  async putActionLog(entry: ActionLogEntry): Promise<void> {
    upsertById(this.actionLog, copy(entry));
  }

  async deleteActionLog(id: string): Promise<void> {
    this.actionLog = this.actionLog.filter((entry) => entry.id !== id);
  }

  async listActionLog(volumeId: string): Promise<ActionLogEntry[]> {
    return this.actionLog
      .filter((entry) => entry.volumeId === volumeId)
      .sort((a, b) => b.at - a.at)
      .map(copy);
  }

  async upsertTranslation(translation: Translation): Promise<void> {
    this.translations.set(translation.id, copy(translation));
  }

  async deleteTranslation(id: string): Promise<void> {
    this.translations.delete(id);
  }

  async upsertAnnotation(annotation: Annotation): Promise<void> {
    this.annotations.set(annotation.id, copy(annotation));
  }

  async deleteAnnotation(id: string): Promise<void> {
    this.annotations.delete(id);
  }

  /** Newest first by creation time as text. */
  private newestVersions(nodeId: string): NodeVersion[] {
    return this.versions
      .filter((version) => version.nodeId === nodeId)
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0))
      .slice(0, MAX_VERSIONS_PER_PAGE);
  }
}
