// The memory model: a power-law forgetting curve over a per-page stability S,
// blended with how much of the page was read and how many of its quizzes were
// answered, plus the two parameters it calibrates to the user's answers.
// Times are milliseconds inside; intervals are days, fractions included.

import type {
  AlgorithmParams,
  Attempt,
  AttemptsByQuiz,
  CalibrationCell,
  CalibrationLog,
  ForgetSpeed,
  Intensity,
  KnowledgeState,
  MemorySettings,
  MemoryStage,
  Quiz,
  ReviewLogEntry,
  ReviewReason,
  Volume,
  WikiNode,
} from './types';
import { localStore } from './localStore';
import { clamp } from './values';

export type {
  AlgorithmParams,
  Attempt,
  AttemptsByQuiz,
  CalibrationLog,
  KnowledgeState,
  MemorySettings,
  MemoryStage,
  ReviewReason,
} from './types';

export const DAY_MS = 86_400_000;
/** Answers closer together than this belong to one bout. */
export const BOUT_GAP_DAYS = 0.25;

export const DEFAULT_PARAMS: Readonly<AlgorithmParams> = Object.freeze({
  beta: 0.55,
  g: 2,
  S0: 1.5,
  S_min: 0.5,
  rho_target: 0.9,
  FACTOR: 0.2345,
  DECAY: -0.5,
  flash_mastery: 0.85,
  flash_rho: 0.9,
  k_S: 1,
  coverage_target: 1,
  S_view: 4,
  w_test: 0.5,
  w_read: 0.5,
  read_full: 3,
  silver_cap: 0.9,
  view_rho_boost: 0.5,
  view_rho_cap: 0.95,
});

/** The memory fields of a page entering the model, and of a reset page. */
export const NEW_PAGE_MEMORY = Object.freeze({
  R: 0.05,
  S: DEFAULT_PARAMS.S0,
  D: 5,
  viewCount: 0,
  lastReviewedAt: null,
  lastViewedAt: null,
});

/** Answers given without a quiz are filed under this key. */
export function nodeAttemptKey(nodeId: string): string {
  return `__node_${nodeId}`;
}

function clamp01(value: number): number {
  return clamp(value, 0, 1);
}

function parseTime(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string' || value === '') return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : ms;
}

/** Recall after t days at stability S: (1 + FACTOR·t/S')^DECAY. */
export function retrievabilityAt(days: number, S: number, params: AlgorithmParams = DEFAULT_PARAMS): number {
  const base = S > 0 ? S : params.S0;
  const scaled = Math.max(base * params.k_S, 0.0001);
  const t = Number.isFinite(days) ? Math.max(0, days) : 0;
  return clamp01(Math.pow(1 + (params.FACTOR * t) / scaled, params.DECAY));
}

/** The newest attempt by time; on equal times the later one in the list. Invalid times are skipped. */
export function latestAttempt<T extends Pick<Attempt, 'reviewedAt'>>(attempts: readonly T[] | undefined): T | undefined {
  let best: T | undefined;
  let bestAt = -Infinity;
  for (const attempt of attempts ?? []) {
    const at = parseTime(attempt?.reviewedAt);
    if (at === undefined) continue;
    if (at >= bestAt) {
      best = attempt;
      bestAt = at;
    }
  }
  return best;
}

export function hasAttempts(attempts: AttemptsByQuiz | undefined): boolean {
  return Object.values(attempts ?? {}).some((list) => Array.isArray(list) && list.length > 0);
}

function hex(color: string): [number, number, number] {
  return [1, 3, 5].map((i) => Number.parseInt(color.slice(i, i + 2), 16)) as [number, number, number];
}

function mix(from: string, to: string, t: number): string {
  const a = hex(from);
  const b = hex(to);
  const channels = a.map((start, i) => Math.floor(start + (b[i] - start) * t + 0.5));
  return `rgb(${channels.join(', ')})`;
}

/** Colour of a stage at a value in 0..1. */
export function stateColor(stage: MemoryStage, value: number): string {
  const v = clamp01(Number.isFinite(value) ? value : 0);
  if (stage === 'familiar') return mix('#565b65', '#eef3fb', v);
  if (stage === 'mastered') return mix('#3f3210', '#ffd83f', Math.pow(v, 1.5));
  return mix('#4f535b', '#4f535b', 0);
}

/** What the model needs of a page. */
export interface MemoryPageInput {
  viewCount: number;
  lastViewedAt: string | null | undefined;
  S: number;
  createdAt: string;
  everTested: boolean;
  /** lastReviewedAt; createdAt stands in when null. */
  decayAnchor: string | null | undefined;
}

function daysBetween(from: number, to: number): number {
  return (to - from) / DAY_MS;
}

export function computeKnowledgeState(
  page: MemoryPageInput,
  quizzes: readonly Pick<Quiz, 'id'>[],
  attempts: AttemptsByQuiz,
  volume: Pick<Volume, 'status' | 'archivedAt'> | null | undefined,
  now: number,
  params: AlgorithmParams = DEFAULT_PARAMS,
): KnowledgeState {
  const views = Math.max(0, Number.isFinite(page.viewCount) ? page.viewCount : 0);
  const viewed = views > 0;
  const tested = page.everTested;
  const quizCount = quizzes.length;
  const viewedAt = parseTime(page.lastViewedAt);

  const u = clamp01(1 - Math.pow(1 - params.beta, views));
  const h = viewed ? retrievabilityAt(viewedAt === undefined ? 0 : daysBetween(viewedAt, now), params.S_view, params) : 1;

  let testedCount = 0;
  let rightCount = 0;
  let failed = false;
  for (const quiz of quizzes) {
    const list = attempts[quiz.id];
    if (!Array.isArray(list) || list.length === 0) continue;
    testedCount++;
    const latest = latestAttempt(list);
    if (latest?.correct === true) rightCount++;
    else if (latest) failed = true;
  }
  const coverage = clamp01(testedCount / Math.max(1, quizCount));
  const accuracy = testedCount > 0 ? rightCount / testedCount : 0;

  let w = 0;
  if (tested) {
    const archivedAt = volume?.status === 'archived' ? parseTime(volume.archivedAt) : undefined;
    const anchor = archivedAt ?? parseTime(page.decayAnchor) ?? parseTime(page.createdAt);
    const sinceAnchor = anchor === undefined ? Number.NaN : daysBetween(anchor, now);
    w = retrievabilityAt(Math.max(0, sinceAnchor), page.S, params);
    if (anchor !== undefined && viewedAt !== undefined && viewedAt > anchor) {
      const atView = retrievabilityAt(daysBetween(anchor, viewedAt), page.S, params);
      const restored = Math.min(params.view_rho_cap, atView + params.view_rho_boost * (1 - atView));
      w = Math.max(w, restored * retrievabilityAt(daysBetween(viewedAt, now), params.S_view, params));
    }
  }

  const testScore = clamp01(coverage * accuracy * w);
  const fullRead = 1 - Math.pow(1 - params.beta, Math.max(1, params.read_full));
  const readShare = fullRead > 0 ? clamp01(u / fullRead) : 0;
  const stateScore =
    quizCount === 0 ? readShare : clamp01(params.w_test * testScore + params.w_read * (viewed && tested ? 1 : readShare));

  let stage: MemoryStage;
  let score: number;
  let mastery = 0;
  let freshness: number;
  if (quizCount === 0) {
    stage = viewed && readShare >= 1 - 1e-9 ? 'mastered' : viewed ? 'familiar' : 'cold';
    score = readShare;
    if (stage === 'mastered') mastery = readShare;
    freshness = h;
  } else if (tested && viewed) {
    stage = 'mastered';
    score = testScore;
    mastery = score;
    freshness = w;
  } else if (tested) {
    stage = 'familiar';
    score = testScore * params.silver_cap;
    freshness = w;
  } else {
    stage = viewed ? 'familiar' : 'cold';
    score = u;
    freshness = h;
  }

  const needsTesting = quizCount > 0 && coverage < params.coverage_target;
  const decayed = tested && quizCount > 0 && w < params.rho_target;
  const reviewReason: ReviewReason = failed ? 'failed' : decayed ? 'decayed' : needsTesting ? 'untested' : 'none';

  return {
    stage,
    K: score,
    mastery,
    brightness: score,
    flashing: stage !== 'cold' && score >= params.flash_mastery && freshness >= params.flash_rho,
    everTested: tested,
    due: failed || decayed || needsTesting,
    needsTesting,
    reviewReason,
    color: stateColor(stage, score),
    percent: score,
    percentLabel: stage === 'cold' ? 'New' : `${Math.floor(score * 100 + 0.5)}%`,
    stateScore,
  };
}

/** Stability after an answer given `days` after the previous one. */
export function nextStability(
  S: number,
  correct: boolean,
  params: AlgorithmParams = DEFAULT_PARAMS,
  days = Infinity,
): number {
  if (!correct) return Math.max(params.S_min, S > 0 ? S / 2 : 0);
  const base = S > 0 ? S : params.S0;
  const elapsed = Number.isNaN(days) ? 0 : Math.max(0, days);
  const f = Math.min(1, elapsed / Math.max(base, 0.0001));
  return base * (1 + (params.g - 1) * f);
}

/** Number of bouts: a new one opens at the first answer and after every gap of a quarter day or more. */
export function countBouts(times: readonly unknown[]): number {
  const sorted = times
    .map(parseTime)
    .filter((t): t is number => t !== undefined)
    .sort((a, b) => a - b);
  let bouts = 0;
  for (let i = 0; i < sorted.length; i++) {
    if (i === 0 || daysBetween(sorted[i - 1], sorted[i]) >= BOUT_GAP_DAYS) bouts++;
  }
  return bouts;
}

export interface GradeOutcome {
  S: number;
  dtDays: number;
  predicted: number | null;
  newSitting: boolean;
  calibrates: 'k_S' | 'g' | null;
}

export function gradeOutcome(
  page: { S: number; lastReviewedAt?: string | null; createdAt: string },
  correct: boolean,
  now: number,
  params: AlgorithmParams = DEFAULT_PARAMS,
  earlierTimes: readonly unknown[] = [],
): GradeOutcome {
  let last: number | undefined;
  for (const time of earlierTimes) {
    const t = parseTime(time);
    if (t !== undefined && (last === undefined || t > last)) last = t;
  }
  last ??= parseTime(page.lastReviewedAt);
  const from = last ?? parseTime(page.createdAt);
  const raw = from === undefined ? Number.NaN : daysBetween(from, now);
  const dtDays = Number.isFinite(raw) ? Math.max(0, raw) : 0;
  const predicted = last === undefined ? null : retrievabilityAt(dtDays, page.S, params);
  const newSitting = last === undefined || dtDays >= BOUT_GAP_DAYS;
  let calibrates: GradeOutcome['calibrates'] = null;
  if (predicted !== null && newSitting) {
    const bouts = countBouts(earlierTimes);
    calibrates = bouts === 1 ? 'k_S' : bouts >= 2 ? 'g' : null;
  }
  return { S: nextStability(page.S, correct, params, dtDays), dtDays, predicted, newSitting, calibrates };
}

function calibrationStep(
  value: number,
  correct: boolean,
  predicted: number,
  step: number,
  low: number,
  high: number,
  fallback: number,
): number {
  const next = value + step * ((correct ? 1 : 0) - predicted);
  if (!Number.isFinite(next)) return Number.isFinite(value) ? value : fallback;
  return clamp(next, low, high);
}

/** Better answers than predicted slow forgetting down (larger k_S). */
export function calibrateKS(value: number, correct: boolean, predicted: number, step = 0.05): number {
  return calibrationStep(value, correct, predicted, step, 0.5, 2, DEFAULT_PARAMS.k_S);
}

/** Better answers than predicted make stability grow faster (larger g). */
export function calibrateG(value: number, correct: boolean, predicted: number, step = 0.03): number {
  return calibrationStep(value, correct, predicted, step, 1.2, 5, DEFAULT_PARAMS.g);
}

/** The earlier of the page's decay anchor and now minus `days`, so new text shows as partly forgotten. */
export function ageDecayAnchor(
  page: { lastReviewedAt?: string | null; createdAt: string },
  now: number,
  days = 2,
): string {
  const aged = now - days * DAY_MS;
  const anchor = parseTime(page.lastReviewedAt) ?? parseTime(page.createdAt);
  return new Date(anchor === undefined ? aged : Math.min(anchor, aged)).toISOString();
}

// ---- Settings and calibration, kept in local storage ----

export const MEMORY_SETTINGS_KEY = 'zq.memory';
export const CALIBRATION_KEY = 'zq.calibration';

export const DEFAULT_MEMORY_SETTINGS: Readonly<MemorySettings> = Object.freeze({
  auto: true,
  intensity: 'balanced',
  forgetSpeed: 'balanced',
  autoKS: DEFAULT_PARAMS.k_S,
  autoG: DEFAULT_PARAMS.g,
});

const RHO_BY_INTENSITY: Record<Intensity, number> = { easy: 0.85, balanced: 0.9, serious: 0.95 };
const KS_BY_FORGET_SPEED: Record<ForgetSpeed, number> = { fast: 0.7, balanced: 1, slow: 1.3 };

/** The slice of Storage the settings need; tests pass their own. */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

function readJson(storage: KeyValueStorage | undefined, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text === null || text === undefined ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(storage: KeyValueStorage | undefined, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or unavailable: the in-memory value stays in force.
  }
}

function isOneOf<T extends string>(table: Record<T, number>, value: unknown): value is T {
  return typeof value === 'string' && Object.hasOwn(table, value);
}

function finiteIn(value: unknown, low: number, high: number, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? clamp(value, low, high) : fallback;
}

/**
 * Stored settings merged over the defaults, field by field: a value that is
 * not one the model can compute with takes its default, so a damaged record
 * cannot turn every score into NaN.
 */
export function sanitizeMemorySettings(value: unknown): MemorySettings {
  const d = DEFAULT_MEMORY_SETTINGS;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...d };
  const v = value as Record<string, unknown>;
  return {
    auto: typeof v.auto === 'boolean' ? v.auto : d.auto,
    intensity: isOneOf(RHO_BY_INTENSITY, v.intensity) ? v.intensity : d.intensity,
    forgetSpeed: isOneOf(KS_BY_FORGET_SPEED, v.forgetSpeed) ? v.forgetSpeed : d.forgetSpeed,
    autoKS: finiteIn(v.autoKS, 0.5, 2, d.autoKS),
    autoG: finiteIn(v.autoG, 1.2, 5, d.autoG),
  };
}

export function loadMemorySettings(storage: KeyValueStorage | undefined = localStore()): MemorySettings {
  return sanitizeMemorySettings(readJson(storage, MEMORY_SETTINGS_KEY));
}

export function saveMemorySettings(settings: MemorySettings, storage: KeyValueStorage | undefined = localStore()): void {
  writeJson(storage, MEMORY_SETTINGS_KEY, settings);
}

export function paramsForSettings(settings: MemorySettings): AlgorithmParams {
  const s = sanitizeMemorySettings(settings);
  if (s.auto) return { ...DEFAULT_PARAMS, rho_target: 0.87, k_S: s.autoKS, g: s.autoG };
  return { ...DEFAULT_PARAMS, rho_target: RHO_BY_INTENSITY[s.intensity], k_S: KS_BY_FORGET_SPEED[s.forgetSpeed] };
}

export function calibrationCellKey(predicted: number, newBout: boolean, earlierAnswers: number): string {
  const decile = Number.isFinite(predicted) ? clamp(Math.floor(predicted * 10), 0, 9) : 0;
  const earlier = earlierAnswers <= 0 || Number.isNaN(earlierAnswers) ? 'q0' : earlierAnswers === 1 ? 'q1' : 'q2+';
  return `${decile}|${newBout ? 'first' : 'sibling'}|${earlier}`;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function recordCalibration(
  log: CalibrationLog,
  predicted: number,
  correct: boolean,
  newBout: boolean,
  earlierAnswers: number,
): CalibrationLog {
  const key = calibrationCellKey(predicted, newBout, earlierAnswers);
  const cells = log && typeof log.cells === 'object' && log.cells !== null ? log.cells : {};
  const cell: Partial<CalibrationCell> = Object.hasOwn(cells, key) ? (cells[key] ?? {}) : {};
  return {
    v: 1,
    cells: {
      ...cells,
      [key]: {
        n: count(cell.n) + 1,
        correct: count(cell.correct) + (correct ? 1 : 0),
        predSum: count(cell.predSum) + (Number.isFinite(predicted) ? predicted : 0),
      },
    },
  };
}

export function emptyCalibrationLog(): CalibrationLog {
  return { v: 1, cells: {} };
}

export function loadCalibrationLog(storage: KeyValueStorage | undefined = localStore()): CalibrationLog {
  const value = readJson(storage, CALIBRATION_KEY) as Partial<CalibrationLog> | undefined;
  if (typeof value !== 'object' || value === null || value.v !== 1) return emptyCalibrationLog();
  const cells = value.cells;
  if (typeof cells !== 'object' || cells === null || Array.isArray(cells)) return emptyCalibrationLog();
  return { v: 1, cells };
}

export function saveCalibrationLog(log: CalibrationLog, storage: KeyValueStorage | undefined = localStore()): void {
  writeJson(storage, CALIBRATION_KEY, log);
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
