// The today engine: the daily goal and check-in, the per-day statistic, the
// moments pages enter and leave the internalized state, the week, the growth
// over the last 90 days and the lists that say what to read next. Pure
// computation over a volume model; day keys are local dates.

import { DEFAULT_PARAMS, latestAttempt, retrievabilityAt, stateColor } from '../model/memory';
import type {
  AlgorithmParams,
  Attempt,
  DailyStat,
  InternalizedEvent,
  KnowledgeState,
  ReviewLogEntry,
  WikiNode,
} from '../model/types';
import { addDays, DAY_MS, dayKey, noonOf, noonOfKey, parseIso, startOfDay, startOfWeek, tomorrowAt } from './dates';
import type { QuizItem } from './rounds';
import type { VolumeModel } from './volume';

/** Mastered and not due: the page is internalized. */
export function isInternalizedState(state: KnowledgeState | undefined): boolean {
  return state !== undefined && state.stage === 'mastered' && !state.due;
}

function internalized(model: VolumeModel, pageId: string): boolean {
  return isInternalizedState(model.states.get(pageId));
}

// ---- Review interval and reading time ----

/** Days until a page's recall falls to the target: S·k_S·(ρ^(1/DECAY) − 1)/FACTOR; 0 when not a positive number. */
export function reviewIntervalDays(S: number, params: AlgorithmParams = DEFAULT_PARAMS): number {
  const base = S > 0 ? S : params.S0;
  const days = (base * params.k_S * (Math.pow(params.rho_target, 1 / params.DECAY) - 1)) / params.FACTOR;
  return Number.isFinite(days) && days > 0 ? days : 0;
}

const CJK = /[\u3400-\u9FFF\uF900-\uFAFF\u3040-\u30FF\uAC00-\uD7AF]/g;
const WORD = /[A-Za-z0-9\u00C0-\u024F]+/g;
const FENCE = /^[ \t]*(?:```|~~~)/gm;
const DELIMITER_CELL = /^:?-{3,}:?$/;

function isDelimiterRow(line: string): boolean {
  let text = line.trim();
  if (!text.includes('|')) return false;
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|')) text = text.slice(0, -1);
  const cells = text.split('|').map((cell) => cell.trim());
  return cells.length >= 2 && cells.every((cell) => DELIMITER_CELL.test(cell));
}

/** Minutes to read a page body, rounded up, at least 1. */
export function readingMinutes(markdown: string): number {
  const text = typeof markdown === 'string' ? markdown : '';
  const cjk = text.match(CJK)?.length ?? 0;
  const words = text.replace(CJK, ' ').match(WORD)?.length ?? 0;
  const fences = Math.floor((text.match(FENCE)?.length ?? 0) / 2);
  const tables = text.split('\n').filter(isDelimiterRow).length;
  const formulas = Math.floor((text.split('$$').length - 1) / 2);
  const minutes = cjk / 200 + words / 150 + fences * 0.5 + tables * 0.5 + formulas * 0.3;
  // Sums of fractions land a hair above whole numbers; those are not another minute.
  return Math.max(1, Math.ceil(minutes - 1e-9));
}

// ---- Daily goal ----

/** Per day key, the distinct quizzes answered; answers whose time cannot be read are skipped. */
export function answeredByDay(
  answers: readonly Pick<ReviewLogEntry, 'quizId' | 'reviewedAt'>[],
  keyOf: (ms: number) => string = dayKey,
): Map<string, Set<string>> {
  const days = new Map<string, Set<string>>();
  for (const answer of answers) {
    const ms = parseIso(answer.reviewedAt);
    if (ms === undefined) continue;
    const key = keyOf(ms);
    let set = days.get(key);
    if (!set) days.set(key, (set = new Set()));
    set.add(answer.quizId);
  }
  return days;
}

/** A day is checked in by its goal: without one, any answer; with one, a positive goal reached. */
export function checkedInBy(goal: number | undefined | null, answered: number): boolean {
  if (goal === undefined || goal === null) return answered > 0;
  return goal > 0 && answered >= goal;
}

export interface GoalInput {
  dueQueueIds: readonly string[];
  /** Quizzes of rounds finished today. */
  shownToday: readonly string[];
  answers: readonly Pick<ReviewLogEntry, 'quizId' | 'reviewedAt'>[];
  todayKey: string;
  dayKey?: (ms: number) => string;
  /** The stored goal of today; absent counts as 0. */
  prevGoal?: number | null;
  roundSize: number;
}

export interface GoalCheck {
  goal: number;
  answered: number;
  checkedIn: boolean;
}

export function dailyGoal(input: GoalInput): GoalCheck {
  const today = answeredByDay(input.answers, input.dayKey ?? dayKey).get(input.todayKey) ?? new Set<string>();
  const answered = today.size;
  const shown = new Set(input.shownToday);
  const remaining = input.dueQueueIds.filter((id) => !today.has(id) && !shown.has(id)).length;
  const p = typeof input.prevGoal === 'number' && Number.isFinite(input.prevGoal) ? input.prevGoal : 0;
  let goal: number;
  if (p > 0 && answered >= p) goal = p;
  else if (remaining === 0) goal = p > 0 ? Math.min(p, answered) : 0;
  else goal = Math.min(input.roundSize, remaining + answered);
  return { goal, answered, checkedIn: checkedInBy(goal, answered) };
}

// ---- Today's statistic ----

export function dailyStatId(day: string, volumeId: string): string {
  return `${day}|${volumeId}`;
}

/** The mean review interval of the internalized pages, one decimal; 0 when none. */
export function meanIntervalDays(model: VolumeModel): number {
  let sum = 0;
  let count = 0;
  for (const page of model.pages) {
    if (!internalized(model, page.id)) continue;
    sum += reviewIntervalDays(page.S, model.params);
    count++;
  }
  return count === 0 ? 0 : Math.round((sum / count) * 10) / 10;
}

export function internalizedCount(model: VolumeModel): number {
  return model.pages.reduce((n, page) => (internalized(model, page.id) ? n + 1 : n), 0);
}

export interface TodayCheck {
  check: GoalCheck;
  stat: DailyStat;
  /** Today's stored statistic of the volume. */
  prev: DailyStat | undefined;
}

export function computeTodayCheck(
  model: VolumeModel,
  dailyStats: readonly DailyStat[],
  round: { shownToday: readonly string[]; roundSize: number },
): TodayCheck {
  const today = dayKey(model.now);
  const id = dailyStatId(today, model.volumeId);
  const prev = dailyStats.find((stat) => stat.id === id);
  const check = dailyGoal({
    dueQueueIds: model.dueQueue.map((quiz) => quiz.id),
    shownToday: round.shownToday,
    answers: model.answers,
    todayKey: today,
    prevGoal: prev?.goal,
    roundSize: round.roundSize,
  });
  const stat: DailyStat = {
    id,
    date: today,
    treeId: model.volumeId,
    totalPages: model.pages.length,
    internalizedPages: internalizedCount(model),
    meanIntervalDays: meanIntervalDays(model),
    goal: check.goal,
    checkedIn: check.checkedIn || prev?.checkedIn === true,
    updatedAt: new Date(model.now).toISOString(),
  };
  return { check, stat, prev };
}

/** Whether the keeper must store today's statistic over the stored one. */
export function statNeedsSaving(stat: DailyStat, stored: DailyStat | undefined): boolean {
  if (!stored) return true;
  return (
    stat.totalPages !== stored.totalPages ||
    stat.internalizedPages !== stored.internalizedPages ||
    stat.meanIntervalDays !== stored.meanIntervalDays ||
    stat.goal !== stored.goal ||
    stat.checkedIn !== stored.checkedIn
  );
}

// ---- Internalized transitions ----

export function internalizedEventId(nodeId: string, kind: InternalizedEvent['kind'], at: string): string {
  return `${nodeId}|${kind}|${at}`;
}

/** The page's latest event: the greatest time; on equal times "left" wins. */
function latestEvents(events: readonly InternalizedEvent[]): Map<string, { event: InternalizedEvent; at: number }> {
  const latest = new Map<string, { event: InternalizedEvent; at: number }>();
  for (const event of events) {
    const at = parseIso(event.at);
    if (at === undefined) continue;
    const known = latest.get(event.nodeId);
    if (!known || at > known.at || (at === known.at && event.kind === 'left' && known.event.kind !== 'left')) {
      latest.set(event.nodeId, { event, at });
    }
  }
  return latest;
}

function eventAt(page: WikiNode, kind: InternalizedEvent['kind'], at: number): InternalizedEvent {
  const iso = new Date(at).toISOString();
  return { id: internalizedEventId(page.id, kind, iso), nodeId: page.id, treeId: page.treeId, at: iso, kind };
}

/** The events that bring the stored history in line with each page's state now. */
export function internalizedTransitions(model: VolumeModel, events: readonly InternalizedEvent[]): InternalizedEvent[] {
  const now = model.now;
  const latest = latestEvents(events);
  const out: InternalizedEvent[] = [];
  for (const page of model.pages) {
    const last = latest.get(page.id);
    const state = model.states.get(page.id);
    if (isInternalizedState(state)) {
      if (last?.event.kind === 'entered') continue;
      const times = [parseIso(page.lastReviewedAt), parseIso(page.lastViewedAt)].filter((t): t is number => t !== undefined);
      let at = times.length > 0 ? Math.max(...times) : now;
      if (at > now) at = now;
      if (last && at <= last.at) at = now;
      out.push(eventAt(page, 'entered', at));
    } else if (last?.event.kind === 'entered') {
      let at = now;
      const reviewed = parseIso(page.lastReviewedAt);
      if (state?.reviewReason === 'decayed' && reviewed !== undefined) {
        const faded = reviewed + reviewIntervalDays(page.S, model.params) * DAY_MS;
        at = Math.min(now, Math.max(last.at, faded));
      }
      out.push(eventAt(page, 'left', at));
    }
  }
  return out;
}

// ---- The week ----

export const WEEK_TARGET_DAYS = 5;

export interface WeekDay {
  key: string;
  /** Local noon of the day. */
  at: number;
  goal: number | undefined;
  answered: number;
  checkedIn: boolean;
  isToday: boolean;
  isFuture: boolean;
}

export interface WeekSummary {
  days: WeekDay[];
  todayIndex: number;
  checkedInDays: number;
  target: number;
  added: number;
  read: number;
  internalized: number;
  /** Pages that entered this week and are still internalized, newest first. */
  internalizedThisWeek: WikiNode[];
}

export function weekSummary(
  model: VolumeModel,
  stats: readonly DailyStat[],
  events: readonly InternalizedEvent[],
  todayGoal: number | undefined,
): WeekSummary {
  const now = model.now;
  const monday = startOfWeek(now);
  const todayKey = dayKey(now);
  const perDay = answeredByDay(model.answers);
  const goals = new Map<string, number | undefined>();
  for (const stat of stats) if (stat.treeId === model.volumeId) goals.set(stat.date, stat.goal);

  const days: WeekDay[] = [];
  let todayIndex = 0;
  for (let i = 0; i < 7; i++) {
    const key = addDays(monday, i);
    const isToday = key === todayKey;
    if (isToday) todayIndex = i;
    const goal = isToday ? todayGoal : goals.get(key);
    const answered = perDay.get(key)?.size ?? 0;
    days.push({ key, at: noonOfKey(key)!, goal, answered, checkedIn: checkedInBy(goal, answered), isToday, isFuture: key > todayKey });
  }

  const added = model.pages.filter((page) => (parseIso(page.createdAt) ?? -Infinity) >= monday);
  const read = added.filter((page) => page.viewCount > 0);

  const seen = new Set<string>();
  const entered = events
    .filter((event) => event.kind === 'entered' && (parseIso(event.at) ?? -Infinity) >= monday)
    .sort((a, b) => (parseIso(b.at) ?? 0) - (parseIso(a.at) ?? 0));
  const internalizedThisWeek: WikiNode[] = [];
  for (const event of entered) {
    if (seen.has(event.nodeId)) continue;
    seen.add(event.nodeId);
    const page = model.pageById.get(event.nodeId);
    if (page && internalized(model, page.id)) internalizedThisWeek.push(page);
  }

  return {
    days,
    todayIndex,
    checkedInDays: days.filter((day) => day.checkedIn).length,
    target: WEEK_TARGET_DAYS,
    added: added.length,
    read: read.length,
    internalized: added.filter((page) => internalized(model, page.id)).length,
    internalizedThisWeek,
  };
}

// ---- Growth ----

export const GROWTH_DAYS = 90;

export interface GrowthPoint {
  key: string;
  at: number;
  total: number;
  /** Only days with a stored statistic know it. */
  internalized?: number;
}

/** One point per day from the volume's start (at most 90 days back) to yesterday. */
export function growthSeries(model: VolumeModel, stats: readonly DailyStat[]): GrowthPoint[] {
  const now = model.now;
  const byDay = new Map<string, DailyStat>();
  for (const stat of stats) if (stat.treeId === model.volumeId && noonOfKey(stat.date) !== undefined) byDay.set(stat.date, stat);
  const created = model.pages.map((page) => parseIso(page.createdAt)).filter((t): t is number => t !== undefined);

  const starts = [...created.map((t) => noonOf(t)), ...[...byDay.keys()].map((key) => noonOfKey(key)!)];
  if (starts.length === 0) return [];
  const floor = noonOf(now, -GROWTH_DAYS);
  let at = Math.max(Math.min(...starts), floor);
  const todayKey = dayKey(now);
  const points: GrowthPoint[] = [];
  for (let key = dayKey(at); key < todayKey; at = noonOf(at, 1), key = dayKey(at)) {
    const stat = byDay.get(key);
    if (stat) {
      points.push({ key, at, total: stat.totalPages, internalized: stat.internalizedPages });
    } else {
      const nextMidnight = startOfDay(noonOf(at, 1));
      points.push({ key, at, total: created.filter((t) => t < nextMidnight).length });
    }
  }
  return points;
}

// ---- Reading lists ----

export interface NewKnowledgeEntry {
  page: WikiNode;
  kind: 'new' | 'updated';
  at: number;
  minutes: number;
  quizCount: number;
}

export interface NewKnowledgeGroup {
  domain: string;
  entries: NewKnowledgeEntry[];
}

export const OTHER_DOMAIN = 'Other';

export function domainOf(categoryPath: string | null | undefined): string {
  const first = String(categoryPath ?? '').split('/')[0].trim();
  return first === '' ? OTHER_DOMAIN : first;
}

function quizCountOf(model: VolumeModel, pageId: string): number {
  let count = 0;
  for (const quiz of model.quizzes) if (quiz.nodeId === pageId) count++;
  return count;
}

/** Pages never opened ("new") and pages imported again since their last view ("updated"), by domain. */
export function newKnowledgeGroups(model: VolumeModel): NewKnowledgeGroup[] {
  const entries: NewKnowledgeEntry[] = [];
  for (const page of model.pages) {
    let kind: NewKnowledgeEntry['kind'] | undefined;
    let at: number | undefined;
    if (!(page.viewCount > 0)) {
      kind = 'new';
      at = parseIso(page.createdAt) ?? 0;
    } else {
      const imported = parseIso(page.lastImportedAt ?? undefined);
      const viewed = parseIso(page.lastViewedAt ?? undefined);
      if (imported !== undefined && (viewed === undefined || imported > viewed)) {
        kind = 'updated';
        at = imported;
      }
    }
    if (kind === undefined || at === undefined) continue;
    entries.push({ page, kind, at, minutes: readingMinutes(page.bodyMd), quizCount: quizCountOf(model, page.id) });
  }
  entries.sort((a, b) => b.at - a.at || (a.page.id < b.page.id ? -1 : a.page.id > b.page.id ? 1 : 0));
  const groups = new Map<string, NewKnowledgeEntry[]>();
  for (const entry of entries) {
    const domain = domainOf(entry.page.categoryPath);
    const list = groups.get(domain);
    if (list) list.push(entry);
    else groups.set(domain, [entry]);
  }
  return [...groups].map(([domain, list]) => ({ domain, entries: list }));
}

export interface RecentlyReadEntry {
  page: WikiNode;
  at: number;
  color: string;
  /** Quizzes of the page without an answer. */
  unanswered: number;
}

export const RECENT_DAYS = 7;

/** Pages read within the last 7 days that are neither new knowledge nor internalized. */
export function recentlyRead(model: VolumeModel, listed: ReadonlySet<string>): RecentlyReadEntry[] {
  const since = model.now - RECENT_DAYS * DAY_MS;
  const out: RecentlyReadEntry[] = [];
  for (const page of model.pages) {
    if (listed.has(page.id) || !(page.viewCount > 0) || internalized(model, page.id)) continue;
    const at = parseIso(page.lastViewedAt ?? undefined) ?? parseIso(page.firstViewedAt ?? undefined);
    if (at === undefined || at < since) continue;
    const state = model.states.get(page.id);
    const unanswered = model.quizzes.filter((quiz) => quiz.nodeId === page.id && (model.attempts.get(quiz.id)?.length ?? 0) === 0).length;
    out.push({ page, at, color: state?.color ?? stateColor('cold', 0), unanswered });
  }
  return out.sort((a, b) => b.at - a.at || (a.page.id < b.page.id ? -1 : a.page.id > b.page.id ? 1 : 0));
}

/** Read pages, not internalized, where exactly one quiz is unanswered or wrong last. */
export function oneAwayPages(model: VolumeModel): WikiNode[] {
  const open = new Map<string, number>();
  for (const quiz of model.quizzes) {
    const last = latestAttempt(model.attempts.get(quiz.id) ?? []);
    const missing = !last || !last.correct;
    open.set(quiz.nodeId, (open.get(quiz.nodeId) ?? 0) + (missing ? 1 : 0));
  }
  return model.pages.filter((page) => page.viewCount > 0 && open.get(page.id) === 1 && !internalized(model, page.id));
}

// ---- Counts over quiz items ----

function recallAt(attempt: Attempt, nodeS: number, at: number, params: AlgorithmParams): number | undefined {
  const time = parseIso(attempt.reviewedAt);
  if (time === undefined) return undefined;
  return retrievabilityAt(Math.max(0, (at - time) / DAY_MS), nodeS, params);
}

/** Quizzes answered right last whose recall is now below the target. */
export function fadingCount(items: readonly QuizItem[], now: number, params: AlgorithmParams = DEFAULT_PARAMS): number {
  let count = 0;
  for (const item of items) {
    const last = latestAttempt(item.attempts);
    if (!last?.correct) continue;
    const recall = recallAt(last, item.nodeS, now, params);
    if (recall !== undefined && recall < params.rho_target) count++;
  }
  return count;
}

/** Quizzes due at a time by their last answer: wrong, or right with recall then below the target. */
export function dueCountAt(items: readonly QuizItem[], at: number, params: AlgorithmParams = DEFAULT_PARAMS): number {
  let count = 0;
  for (const item of items) {
    const last = latestAttempt(item.attempts);
    if (!last) continue;
    if (!last.correct) {
      count++;
      continue;
    }
    const recall = recallAt(last, item.nodeS, at, params);
    if (recall !== undefined && recall < params.rho_target) count++;
  }
  return count;
}

/** About how many questions tomorrow brings: due at 09:00 plus the never answered, at most a round. */
export function tomorrowEstimate(model: VolumeModel, roundSize: number): number {
  const neverAnswered = model.items.filter((item) => latestAttempt(item.attempts) === undefined).length;
  return Math.min(roundSize, dueCountAt(model.items, tomorrowAt(model.now, 9), model.params) + neverAnswered);
}
