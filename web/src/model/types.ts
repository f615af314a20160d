// Record types of the knowledge base, shared by the store, the repositories,
// the change model, the sync and the screens. Times are ISO-8601 text in UTC
// unless a field says milliseconds.

export type Provenance = 'llm_unverified' | 'user_edited' | 'user_locked';
export type PageFlag = 'none' | 'unclassified' | 'mergeable' | 'conflict';

/** A page. Its body lives in the page file; the rest in the database. */
export interface WikiNode {
  id: string;
  title: string;
  categoryPath: string;
  summary: string;
  tags: string[];
  /** Titles of related pages. */
  links: string[];
  /** Former titles kept after renames. */
  aliases: string[];
  sourceIds: string[];
  treeId: string;
  sourceRef?: string | null;
  provenance: Provenance;
  locked: boolean;
  flag: PageFlag;
  /** Stored and carried, but not read by the memory model. */
  R: number;
  /** Stability in days. */
  S: number;
  /** Stored and carried, but not read by the memory model. */
  D: number;
  viewCount: number;
  lastReviewedAt: string | null;
  lastViewedAt: string | null;
  lastVerifiedAt?: string | null;
  /** The body before the last refinement (one level). */
  prevBodyMd?: string | null;
  /** Set while the page is in the trash. */
  deletedAt?: string | null;
  sortOrder?: number | null;
  firstViewedAt?: string | null;
  lastImportedAt?: string | null;
  createdAt: string;
  updatedAt: string;
  bodyMd: string;
}

export type VolumeStatus = 'active' | 'archived';

/** Answers per local day of a shelved volume, kept so progress screens need not read its log. */
export interface AnsweredDays {
  tz: string;
  n: number;
  h: number;
  /** Earliest counted answer, milliseconds since 1970. */
  first?: number;
  /** Local date "YYYY-MM-DD" → distinct quizzes answered that day. */
  days: Record<string, number>;
}

/** A volume of pages (table `trees`). Exactly one is active. */
export interface Volume {
  id: string;
  name: string;
  status: VolumeStatus;
  createdAt: string;
  archivedAt: string | null;
  updatedAt?: string | null;
  emptyCategories?: string[];
  /** Chapter path → manual sort key. */
  categoryOrder?: Record<string, number>;
  publishedVolumeId?: string | null;
  activatedAt?: string | null;
  answeredDays?: AnsweredDays | null;
}

export type QuizKind = 'mcq' | 'cloze' | 'truefalse';

/** A quiz as the normaliser returns it, before it belongs to a page. */
export interface NormalizedQuiz {
  kind: QuizKind;
  prompt: string;
  /** mcq and cloze only: at least three distinct non-empty texts. */
  options?: string[];
  /** "true" or "false" for truefalse, else one of the options. */
  answer: string;
  explanation?: string;
}

/** One proposed page, from a filing reply or from the nodes of an ingest envelope. */
export interface IngestCandidate {
  title: string;
  category_path: string;
  summary: string;
  body_md: string;
  links: string[];
  tags: string[];
  disposition: 'new' | 'update';
  target_id: string | null;
  source_ref?: string;
  quizzes: NormalizedQuiz[];
  /** Set by the review's "don't merge" choice, never by the parser. */
  force_new?: boolean;
  /** Set only for the starter item, never by the parser. */
  pinned_id?: string;
  pinned_at?: string;
}

/** A stored quiz; its id is the page id, "_q" and a running number. */
export interface Quiz {
  id: string;
  nodeId: string;
  kind: QuizKind;
  prompt: string;
  answer: string;
  options?: string[];
  explanation?: string;
}

/** What a quiz is shown with when it is asked. */
export interface QuizSource {
  categoryPath: string;
  /** Left out when it would give the answer away. */
  title?: string;
}

export interface ReviewLogEntry {
  nodeId: string;
  /** "" when the answer belongs to the page rather than to a quiz. */
  quizId: string;
  reviewedAt: string;
  correct: boolean;
}

export interface SourceTraceFile {
  /** Relative to the workspace. */
  path: string;
  /** Page numbers of the file that the source drew on. */
  pages?: number[];
}

/** What a source came from. */
export interface SourceTrace {
  chatId?: string;
  workspaceKey?: string;
  files?: SourceTraceFile[];
}

/** An ingested conversation. */
export interface Source {
  id: string;
  importedAt: string;
  title?: string;
  summaryMd: string;
  updatedAt?: string;
  trace?: SourceTrace;
}

export type TombstoneKind = 'node' | 'source' | 'tree' | 'reviewLog' | 'translation' | 'annotation';

/** A deletion marker. A "reviewLog" tombstone's id is the page id. */
export interface Tombstone {
  id: string;
  kind: TombstoneKind;
  deletedAt: string;
}

/** A language version of a page; its id is the page id, ":" and the language. */
export interface Translation {
  id: string;
  nodeId: string;
  lang: string;
  summary: string;
  bodyMd: string;
  createdAt: string;
  updatedAt: string;
}

/** A reading annotation on a page's own text (lang null) or on one of its translations. */
export interface Annotation {
  id: string;
  nodeId: string;
  lang: string | null;
  quote: string;
  prefix: string;
  suffix: string;
  note: string;
  color: string | null;
  createdAt: string;
  updatedAt: string;
}

/** One per local day and volume. */
export interface DailyStat {
  /** Day key, "|" and the volume id. */
  id: string;
  date: string;
  treeId: string;
  totalPages: number;
  internalizedPages: number;
  meanIntervalDays: number;
  goal?: number;
  checkedIn?: boolean;
  updatedAt: string;
}

export interface InternalizedEvent {
  /** Page id, "|", kind, "|" and the time. */
  id: string;
  nodeId: string;
  treeId: string;
  at: string;
  kind: 'entered' | 'left';
}

/** A stored copy of a page's text, taken before it was overwritten. */
export interface NodeVersion {
  /** Page id, "_v" and the capture time in milliseconds. */
  id: string;
  nodeId: string;
  title: string;
  summary: string;
  bodyMd: string;
  createdAt: string;
  source?: string;
  intent?: string;
}

export type InverseKind = 'add_page' | 'update_page' | 'edit_quizzes' | 'move' | 'rename' | 'delete' | 'merge';

/** How to undo one applied change; `before` depends on the kind. */
export interface InverseOp {
  kind: InverseKind;
  targetId: string;
  before?: unknown;
}

export interface ActionLogItem {
  id: string;
  payload: unknown;
  source: string;
}

export interface AppliedSnapshot {
  nodeId: string;
  body: string;
  title: string;
  categoryPath: string;
  summary: string;
  tags: string[];
  links: string[];
}

/** One handled inbox message with the inverses of what it applied. */
export interface ActionLogEntry {
  id: string;
  volumeId: string;
  /** Milliseconds since 1970. */
  at: number;
  source: string;
  intent?: string;
  envelopeType: string;
  kind: 'accept' | 'discard';
  inverses: InverseOp[];
  item?: ActionLogItem;
  items?: ActionLogItem[];
  applied?: AppliedSnapshot[];
  [extra: string]: unknown;
}

export type SyncMarkKind = 'n' | 'o' | 'g' | 'm' | 'all';

export interface SyncMark {
  kind: SyncMarkKind;
  treeId: string;
  nodeId: string;
  seq: number;
}

/** The whole knowledge base as one JSON object. */
export interface KnowledgeBaseBackup {
  version: number;
  nodes: WikiNode[];
  sources: Source[];
  trees: Volume[];
  quizzes: Quiz[];
  reviewLog: ReviewLogEntry[];
  tombstones: Tombstone[];
  translations?: Translation[];
  annotations?: Annotation[];
  dailyStats?: DailyStat[];
  internalizedEvents?: InternalizedEvent[];
}

// ---- Memory model ----

export interface AlgorithmParams {
  beta: number;
  g: number;
  S0: number;
  S_min: number;
  rho_target: number;
  FACTOR: number;
  DECAY: number;
  flash_mastery: number;
  flash_rho: number;
  k_S: number;
  coverage_target: number;
  S_view: number;
  w_test: number;
  w_read: number;
  read_full: number;
  silver_cap: number;
  view_rho_boost: number;
  view_rho_cap: number;
}

export type MemoryStage = 'cold' | 'familiar' | 'mastered';
export type ReviewReason = 'none' | 'failed' | 'decayed' | 'untested';

/** The memory state of a page, derived on demand and never stored. */
export interface KnowledgeState {
  stage: MemoryStage;
  K: number;
  mastery: number;
  brightness: number;
  flashing: boolean;
  everTested: boolean;
  due: boolean;
  needsTesting: boolean;
  reviewReason: ReviewReason;
  color: string;
  percent: number;
  percentLabel: string;
  stateScore: number;
}

/** One answer as the memory model sees it. */
export interface Attempt {
  quizId: string;
  reviewedAt: string;
  correct: boolean;
}

/** Quiz id (or "__node_" + page id) → that quiz's answers. */
export type AttemptsByQuiz = Record<string, Attempt[]>;

export type Intensity = 'easy' | 'balanced' | 'serious';
export type ForgetSpeed = 'fast' | 'balanced' | 'slow';

/** Stored under "zq.memory". */
export interface MemorySettings {
  auto: boolean;
  intensity: Intensity;
  forgetSpeed: ForgetSpeed;
  autoKS: number;
  autoG: number;
}

export interface CalibrationCell {
  n: number;
  correct: number;
  predSum: number;
}

/** Stored under "zq.calibration". */
export interface CalibrationLog {
  v: 1;
  cells: Record<string, CalibrationCell>;
}

// ---- Page editor ----

export interface PageSnapshot {
  title: string;
  bodyMd: string;
  summary: string;
}

export interface PageEdit {
  before: PageSnapshot;
  after: PageSnapshot;
}

export interface PageUndoStack {
  /** Oldest first, at most 50. */
  past: PageEdit[];
  /** The most recently undone edit last. */
  future: PageEdit[];
  /** The page's updatedAt at the last stamp. */
  revision: string | null;
}
