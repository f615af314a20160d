// A whole knowledge base in memory: the repository in place until the
// platform's one is installed, and a base for tests. It has none of the
// optional members, so the store reads it whole. Lists its seed leaves out
// are the sample wiki's, read on first use so that start-up never loads it.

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
import type { CoreRepository, StoredEdge, TombstoneKey } from './repository';
import { assertBodyWritable, isBodyUnloaded, withoutMark } from './bodyMark';
import { reviewLogFromPages } from '../model/memory';

export interface SnapshotSeed {
  nodes?: WikiNode[];
  edges?: StoredEdge[];
  quizzes?: Quiz[];
  sources?: Source[];
  trees?: Volume[];
  reviewLog?: ReviewLogEntry[];
}

/** A seed that leaves nothing to the sample wiki. */
export const EMPTY_SEED: Readonly<Required<SnapshotSeed>> = Object.freeze({
  nodes: [],
  edges: [],
  quizzes: [],
  sources: [],
  trees: [],
  reviewLog: [],
});

export interface SnapshotOptions {
  /** Without a review log in the seed, one right answer per quiz of each reviewed sample page (the default repository). */
  sampleReviewLog?: boolean;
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

  /** Reads the sample wiki in for the lists the seed left out; started by the first member that needs it. */
  private seedFromSample: (() => Promise<void>) | null = null;
  private seedingPromise: Promise<void> | null = null;

  /** Set while the sample wiki is being read in. Not started in the constructor, so a repository
   * that is made but never used (a module's default store) never loads the sample. */
  private get seeding(): Promise<void> | null {
    if (this.seedFromSample) {
      const start = this.seedFromSample;
      this.seedFromSample = null;
      this.seedingPromise = start();
    }
    return this.seedingPromise;
  }

  constructor(seed: SnapshotSeed = {}, options: SnapshotOptions = {}) {
    this.nodes = (seed.nodes ?? []).map((node) => copy(withoutMark(node)));
    this.edges = (seed.edges ?? []).map(copy);
    this.quizzes = (seed.quizzes ?? []).map(copy);
    this.sources = (seed.sources ?? []).map(copy);
    this.trees = (seed.trees ?? []).map(copy);
    this.reviewLog = (seed.reviewLog ?? []).map(copy);
    const sampleLog = options.sampleReviewLog === true && !seed.reviewLog;
    if (!seed.nodes || !seed.edges || !seed.quizzes || !seed.sources || !seed.trees || sampleLog) {
      // Every member waits for this first, so nothing is read or written before the sample is in.
      this.seedFromSample = () => import('./starter/sample').then(({ SAMPLE_WIKI }) => {
        if (!seed.nodes) this.nodes = SAMPLE_WIKI.pages.map(copy);
        if (!seed.edges) this.edges = SAMPLE_WIKI.edges.map(copy);
        if (!seed.quizzes) this.quizzes = SAMPLE_WIKI.quizzes.map(copy);
        if (!seed.sources) this.sources = SAMPLE_WIKI.sources.map(copy);
        if (!seed.trees) this.trees = [copy(SAMPLE_WIKI.volume)];
        if (sampleLog) this.reviewLog = reviewLogFromPages(SAMPLE_WIKI.pages, SAMPLE_WIKI.quizzes);
        this.seedingPromise = null;
      });
    }
  }

  async loadNodes(): Promise<WikiNode[]> {
    if (this.seeding) await this.seeding;
    return this.nodes.map(copy);
  }

  async loadEdges(): Promise<StoredEdge[]> {
    if (this.seeding) await this.seeding;
    return this.edges.map(copy);
  }

  async loadQuizzes(): Promise<Quiz[]> {
    if (this.seeding) await this.seeding;
    return this.quizzes.map(copy);
  }

  async loadSources(): Promise<Source[]> {
    if (this.seeding) await this.seeding;
    return this.sources.map(copy);
  }

  async loadTrees(): Promise<Volume[]> {
    if (this.seeding) await this.seeding;
    return this.trees.map(copy);
  }

  async loadTombstones(): Promise<Tombstone[]> {
    if (this.seeding) await this.seeding;
    return [...this.tombstones.values()].map(copy);
  }

  async loadTranslations(): Promise<Translation[]> {
    if (this.seeding) await this.seeding;
    return [...this.translations.values()].map(copy);
  }

  async loadAnnotations(): Promise<Annotation[]> {
    if (this.seeding) await this.seeding;
    return [...this.annotations.values()].map(copy);
  }

  async loadDailyStats(): Promise<DailyStat[]> {
    if (this.seeding) await this.seeding;
    return [...this.dailyStats.values()].map(copy);
  }

  async loadInternalizedEvents(): Promise<InternalizedEvent[]> {
    if (this.seeding) await this.seeding;
    return [...this.internalizedEvents.values()].map(copy);
  }

  async loadReviewLog(): Promise<ReviewLogEntry[]> {
    if (this.seeding) await this.seeding;
    return this.reviewLog.map(copy);
  }

  async upsertNode(page: WikiNode): Promise<void> {
    if (this.seeding) await this.seeding;
    assertBodyWritable(page);
    const record = copy(withoutMark(page));
    if (isBodyUnloaded(page)) {
      record.bodyMd = this.nodes.find((node) => node.id === page.id)?.bodyMd ?? '';
    }
    upsertById(this.nodes, record);
  }

  async deleteNode(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.nodes = this.nodes.filter((node) => node.id !== id);
    this.edges = this.edges.filter((edge) => edge.srcId !== id && edge.dstId !== id);
    this.quizzes = this.quizzes.filter((quiz) => quiz.nodeId !== id);
    this.reviewLog = this.reviewLog.filter((entry) => entry.nodeId !== id);
    this.versions = this.versions.filter((version) => version.nodeId !== id);
    for (const [key, translation] of this.translations) if (translation.nodeId === id) this.translations.delete(key);
    for (const [key, annotation] of this.annotations) if (annotation.nodeId === id) this.annotations.delete(key);
  }

  async upsertSource(source: Source): Promise<void> {
    if (this.seeding) await this.seeding;
    upsertById(this.sources, copy(source));
  }

  async deleteSource(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.sources = this.sources.filter((source) => source.id !== id);
  }

  async upsertTree(volume: Volume): Promise<void> {
    if (this.seeding) await this.seeding;
    upsertById(this.trees, copy(volume));
  }

  async deleteTree(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.trees = this.trees.filter((volume) => volume.id !== id);
  }

  async replaceNodeQuizzes(nodeId: string, quizzes: Quiz[]): Promise<void> {
    if (this.seeding) await this.seeding;
    this.quizzes = this.quizzes.filter((quiz) => quiz.nodeId !== nodeId);
    this.quizzes.push(...quizzes.map(copy));
  }

  async appendReviewLog(entry: ReviewLogEntry): Promise<void> {
    if (this.seeding) await this.seeding;
    this.reviewLog.push(copy(entry));
  }

  async deleteReviewLogForQuiz(quizId: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.reviewLog = this.reviewLog.filter((entry) => entry.quizId !== quizId);
  }

  async deleteReviewLogForNode(nodeId: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.reviewLog = this.reviewLog.filter((entry) => entry.nodeId !== nodeId);
  }

  async putTombstone(tombstone: Tombstone): Promise<void> {
    if (this.seeding) await this.seeding;
    this.tombstones.set(tombstoneKey(tombstone.kind, tombstone.id), copy(tombstone));
  }

  async clearTombstones(): Promise<void> {
    if (this.seeding) await this.seeding;
    this.tombstones.clear();
  }

  async deleteTombstones(keys: TombstoneKey[]): Promise<void> {
    if (this.seeding) await this.seeding;
    for (const { kind, id } of keys) this.tombstones.delete(tombstoneKey(kind, id));
  }

  async upsertDailyStat(stat: DailyStat): Promise<void> {
    if (this.seeding) await this.seeding;
    this.dailyStats.set(stat.id, copy(stat));
  }

  async putInternalizedEvents(events: InternalizedEvent[]): Promise<void> {
    if (this.seeding) await this.seeding;
    for (const event of events) this.internalizedEvents.set(event.id, copy(event));
  }

  async deleteInternalizedEvents(ids: string[]): Promise<void> {
    if (this.seeding) await this.seeding;
    for (const id of ids) this.internalizedEvents.delete(id);
  }

  async clearInternalizeHistory(): Promise<void> {
    if (this.seeding) await this.seeding;
    this.dailyStats.clear();
    this.internalizedEvents.clear();
  }

  async addNodeVersion(version: NodeVersion): Promise<void> {
    if (this.seeding) await this.seeding;
    upsertById(this.versions, copy(version));
    const keep = new Set(this.newestVersions(version.nodeId).map((v) => v.id));
    this.versions = this.versions.filter((v) => v.nodeId !== version.nodeId || keep.has(v.id));
  }

  async listNodeVersions(nodeId: string): Promise<NodeVersion[]> {
    if (this.seeding) await this.seeding;
    return this.newestVersions(nodeId).map(copy);
  }

  async deleteNodeVersionsForNode(nodeId: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.versions = this.versions.filter((version) => version.nodeId !== nodeId);
  }

  async putActionLog(entry: ActionLogEntry): Promise<void> {
    if (this.seeding) await this.seeding;
    upsertById(this.actionLog, copy(entry));
  }

  async deleteActionLog(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.actionLog = this.actionLog.filter((entry) => entry.id !== id);
  }

  async listActionLog(volumeId: string): Promise<ActionLogEntry[]> {
    if (this.seeding) await this.seeding;
    return this.actionLog
      .filter((entry) => entry.volumeId === volumeId)
      .sort((a, b) => b.at - a.at)
      .map(copy);
  }

  async upsertTranslation(translation: Translation): Promise<void> {
    if (this.seeding) await this.seeding;
    this.translations.set(translation.id, copy(translation));
  }

  async deleteTranslation(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
    this.translations.delete(id);
  }

  async upsertAnnotation(annotation: Annotation): Promise<void> {
    if (this.seeding) await this.seeding;
    this.annotations.set(annotation.id, copy(annotation));
  }

  async deleteAnnotation(id: string): Promise<void> {
    if (this.seeding) await this.seeding;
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
