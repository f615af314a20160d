// Review rounds over the active volume: which quizzes are due and in what
// order, how a round is composed from them, practice ahead when nothing is
// due, the round state kept in local storage (it survives reloads and
// midnight), and every step of a round's life.

import { DEFAULT_PARAMS, latestAttempt, retrievabilityAt } from '../model/memory';
import type { AlgorithmParams, Attempt, Quiz, WikiNode } from '../model/types';
import { announceRoundFinished } from './clock';
import { DAY_MS, parseIso } from './dates';
import { localStore } from '../model/localStore';
import { isPlainObject, sameJson } from '../model/values';

/** A quiz of the volume with its answers and its page's stability. */
export interface QuizItem<Q extends Quiz = Quiz> {
  quiz: Q;
  attempts: readonly Attempt[];
  nodeS: number;
}

function daysSince(at: number, now: number): number {
  return Math.max(0, (now - at) / DAY_MS);
}

// ---- Due queue and page order ----

interface Ranked<Q> {
  quiz: Q;
  rank: number;
  time: number;
}

function byRankTimeId<Q extends Quiz>(a: Ranked<Q>, b: Ranked<Q>): number {
  if (a.rank !== b.rank) return a.rank - b.rank;
  if (a.time !== b.time) return a.time - b.time;
  return a.quiz.id < b.quiz.id ? -1 : a.quiz.id > b.quiz.id ? 1 : 0;
}

/** Where a quiz stands by its last answer: 0 wrong, 1 never answered, 2 right but faded, 3 right and fresh. */
function rankOf(attempts: readonly Attempt[], nodeS: number, now: number, params: AlgorithmParams): { rank: number; time: number } {
  const last = latestAttempt(attempts);
  if (!last) return { rank: 1, time: 0 };
  const time = parseIso(last.reviewedAt) ?? 0;
  if (!last.correct) return { rank: 0, time };
  const recall = retrievabilityAt(daysSince(time, now), nodeS, params);
  return { rank: recall < params.rho_target ? 2 : 3, time };
}

/** The due quizzes: wrong last, then never answered, then faded; older answers first, then by id. */
export function buildDueQueue<Q extends Quiz>(items: readonly QuizItem<Q>[], now: number, params: AlgorithmParams = DEFAULT_PARAMS): Q[] {
  const due: Ranked<Q>[] = [];
  for (const item of items) {
    const ranked = rankOf(item.attempts, item.nodeS, now, params);
    if (ranked.rank < 3) due.push({ quiz: item.quiz, ...ranked });
  }
  return due.sort(byRankTimeId).map((entry) => entry.quiz);
}

/** Every quiz of one page, most in need first (the page's deck); nothing is left out. */
export function pageQuizOrder<Q extends Quiz>(
  quizzes: readonly Q[],
  attemptsOf: (quizId: string) => readonly Attempt[],
  S: number,
  now: number,
  params: AlgorithmParams = DEFAULT_PARAMS,
): Q[] {
  return quizzes
    .map((quiz) => ({ quiz, ...rankOf(attemptsOf(quiz.id), S, now, params) }))
    .sort(byRankTimeId)
    .map((entry) => entry.quiz);
}

// ---- Composing a round ----

export const ROUND_SIZES = [5, 7, 10] as const;
export const DEFAULT_ROUND_SIZE = 7;
export const SECONDS_PER_QUESTION = 25;

/** Estimated minutes of a round: 5 questions 2, 7 3, 10 4. */
export function roundMinutes(questions: number): number {
  return Math.max(1, Math.round((questions * SECONDS_PER_QUESTION) / 60));
}

export type RoundPage = Pick<WikiNode, 'viewCount' | 'firstViewedAt' | 'lastViewedAt'>;

export interface RoundInput<Q extends Quiz = Quiz> {
  dueQueue: readonly Q[];
  isAnswered: (quizId: string) => boolean;
  pageOf: (pageId: string) => RoundPage | undefined;
  pageHasAnswers: (pageId: string) => boolean;
  /** Local midnight of today, milliseconds. */
  startOfToday: number;
  size: number;
  exclude?: ReadonlySet<string>;
}

/** A: read before today; B: first read today; C: page partly answered; D: answered before; E: page not read. */
const GROUP_A = 0;
const GROUP_B = 1;
const GROUP_C = 2;
const GROUP_D = 3;
const GROUP_E = 4;

function readBeforeToday(page: RoundPage, startOfToday: number): boolean {
  const first = parseIso(page.firstViewedAt ?? undefined) ?? parseIso(page.lastViewedAt ?? undefined);
  // Views without a readable time count as earlier reading.
  return first === undefined || first < startOfToday;
}

function groupOf<Q extends Quiz>(quiz: Q, input: RoundInput<Q>): number {
  if (input.isAnswered(quiz.id)) return GROUP_D;
  const page = input.pageOf(quiz.nodeId);
  if (!page || !(page.viewCount > 0)) return GROUP_E;
  if (input.pageHasAnswers(quiz.nodeId)) return GROUP_C;
  return readBeforeToday(page, input.startOfToday) ? GROUP_A : GROUP_B;
}

function sizeOf(size: number): number {
  return Math.max(1, Math.floor(Number.isFinite(size) ? size : DEFAULT_ROUND_SIZE));
}

/** Appends the quizzes in an order where, as far as it can, no page follows itself. */
function spreadPages<Q extends Quiz>(quizzes: readonly Q[], out: Q[] = []): Q[] {
  const left = [...quizzes];
  while (left.length > 0) {
    const lastPage = out.at(-1)?.nodeId;
    const at = left.findIndex((quiz) => quiz.nodeId !== lastPage);
    out.push(left.splice(at < 0 ? 0 : at, 1)[0]);
  }
  return out;
}

export function buildRound<Q extends Quiz>(input: RoundInput<Q>): { quizzes: Q[]; newCount: number } {
  const size = sizeOf(input.size);
  const groups: Q[][] = [[], [], [], [], []];
  for (const quiz of input.dueQueue) {
    if (input.exclude?.has(quiz.id)) continue;
    groups[groupOf(quiz, input)].push(quiz);
  }
  const picked: Q[][] = [[], [], [], [], []];
  let room = size;
  for (let g = GROUP_A; g <= GROUP_E && room > 0; g++) {
    picked[g] = groups[g].slice(0, room);
    room -= picked[g].length;
  }
  // Group by group, each group spread over its pages, continuing from the quiz placed last.
  const quizzes: Q[] = [];
  for (const group of picked) spreadPages(group, quizzes);
  return { quizzes, newCount: quizzes.length - picked[GROUP_D].length };
}

/** Answered quizzes that are not due, with their retention now: the candidates of practice ahead. */
export function practiceCandidates<Q extends Quiz>(
  items: readonly QuizItem<Q>[],
  now: number,
  params: AlgorithmParams = DEFAULT_PARAMS,
): { quiz: Q; retention: number }[] {
  const out: { quiz: Q; retention: number }[] = [];
  for (const item of items) {
    const ranked = rankOf(item.attempts, item.nodeS, now, params);
    if (ranked.rank !== 3) continue;
    out.push({ quiz: item.quiz, retention: retrievabilityAt(daysSince(ranked.time, now), item.nodeS, params) });
  }
  return out;
}

/** The least retained answered quizzes, spread over their pages. */
export function buildPracticeRound<Q extends Quiz>(
  items: readonly { quiz: Q; retention: number }[],
  size: number,
  exclude: ReadonlySet<string> = new Set(),
): Q[] {
  const chosen = items
    .filter((item) => !exclude.has(item.quiz.id))
    .sort((a, b) => a.retention - b.retention || (a.quiz.id < b.quiz.id ? -1 : a.quiz.id > b.quiz.id ? 1 : 0))
    .slice(0, sizeOf(size))
    .map((item) => item.quiz);
  return spreadPages(chosen);
}

// ---- Stored state ----

export const ROUND_SIZE_KEY = 'zemro.roundSize.v1';
export const ROUND_STATE_KEY = 'zemro.internalizeRound.v1';
export const ROUND_REOPEN_KEY = 'zemro.internalizeRound.reopen';

export type RoundPhase = 'main' | 'retry' | 'summary';

export interface RoundStart {
  internalized: boolean;
  intervalDays: number;
}

export interface ActiveRound {
  quizIds: string[];
  /** The option picked in the main pass, per quiz of quizIds; null while open. */
  picks: (string | null)[];
  cur: number;
  phase: RoundPhase;
  retryQueue: string[];
  retryPicked: string | null;
  fixed: string[];
  /** Per page id of the round's quizzes, as it stood when the round started. */
  start: Record<string, RoundStart>;
  newCount: number;
}

export interface RoundState {
  day: string;
  treeId: string;
  roundsDone: number;
  shown: string[];
  active: ActiveRound | null;
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function session(): Store | undefined {
  try {
    return globalThis.sessionStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function read(storage: Store | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: Store | undefined, key: string, value: string | null): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // The page keeps working with what it holds in memory.
  }
}

export function readRoundSize(storage: Store | undefined = localStore()): number {
  const text = read(storage, ROUND_SIZE_KEY);
  const size = ROUND_SIZES.find((value) => String(value) === text);
  return size ?? DEFAULT_ROUND_SIZE;
}

export function writeRoundSize(size: number, storage: Store | undefined = localStore()): void {
  if ((ROUND_SIZES as readonly number[]).includes(size)) write(storage, ROUND_SIZE_KEY, String(size));
}

const isText = (value: unknown): value is string => typeof value === 'string';

/** The stored active round when it has a usable shape; null otherwise. */
function activeFrom(value: unknown): ActiveRound | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<ActiveRound>;
  if (!Array.isArray(v.quizIds) || !v.quizIds.every(isText) || v.quizIds.length === 0) return null;
  const n = v.quizIds.length;
  const picks = Array.isArray(v.picks) ? v.picks : [];
  const phase: RoundPhase = v.phase === 'retry' || v.phase === 'summary' ? v.phase : 'main';
  const cur = typeof v.cur === 'number' && Number.isInteger(v.cur) ? Math.min(n - 1, Math.max(0, v.cur)) : 0;
  return {
    quizIds: [...v.quizIds],
    picks: v.quizIds.map((_, i) => (isText(picks[i]) ? picks[i] : null)),
    cur,
    phase,
    retryQueue: Array.isArray(v.retryQueue) ? v.retryQueue.filter(isText) : [],
    retryPicked: isText(v.retryPicked) ? v.retryPicked : null,
    fixed: Array.isArray(v.fixed) ? v.fixed.filter(isText) : [],
    start: isPlainObject(v.start) ? v.start : {},
    newCount: typeof v.newCount === 'number' && Number.isFinite(v.newCount) ? v.newCount : 0,
  };
}

export function freshRoundState(day: string, treeId: string, active: ActiveRound | null = null): RoundState {
  return { day, treeId, roundsDone: 0, shown: [], active };
}

/** Today's state of the volume; a round left unfinished yesterday carries over. */
export function readRoundState(today: string, treeId: string, storage: Store | undefined = localStore()): RoundState {
  let stored: Partial<RoundState> | null = null;
  try {
    stored = JSON.parse(read(storage, ROUND_STATE_KEY) ?? 'null') as Partial<RoundState> | null;
  } catch {
    stored = null;
  }
  if (!stored || typeof stored !== 'object' || stored.treeId !== treeId || !Array.isArray(stored.shown)) {
    return freshRoundState(today, treeId);
  }
  const active = activeFrom(stored.active);
  if (stored.day !== today) return freshRoundState(today, treeId, active);
  const roundsDone = typeof stored.roundsDone === 'number' && Number.isFinite(stored.roundsDone) ? stored.roundsDone : 0;
  return { day: today, treeId, roundsDone, shown: stored.shown.filter(isText), active };
}

export function writeRoundState(state: RoundState, storage: Store | undefined = localStore()): void {
  write(storage, ROUND_STATE_KEY, JSON.stringify(state));
}

export function setReopenFlag(storage: Store | undefined = session()): void {
  write(storage, ROUND_REOPEN_KEY, '1');
}

export function readReopenFlag(storage: Store | undefined = session()): boolean {
  return read(storage, ROUND_REOPEN_KEY) === '1';
}

export function clearReopenFlag(storage: Store | undefined = session()): void {
  write(storage, ROUND_REOPEN_KEY, null);
}

// ---- A round's life ----

export interface RoundOffer {
  /** The next round, built with exclude = today's shown. */
  next: { quizzes: readonly Quiz[]; newCount: number };
  /** Practice ahead with the same exclusion. */
  practice: readonly Quiz[];
  /** The page's standing when the round starts. */
  startOf: (pageId: string) => RoundStart;
}

/**
 * Starts a round, or reopens the one in play. `opened` tells whether there is
 * a round to show; `started` whether a new one began (the state then must be written).
 */
export function startRound(state: RoundState, offer: RoundOffer): { state: RoundState; opened: boolean; started: boolean } {
  if (state.active) return { state, opened: true, started: false };
  const [quizzes, newCount] =
    offer.next.quizzes.length > 0 ? [offer.next.quizzes, offer.next.newCount] : [offer.practice, 0];
  if (quizzes.length === 0) return { state, opened: false, started: false };
  const start: Record<string, RoundStart> = {};
  for (const quiz of quizzes) start[quiz.nodeId] ??= offer.startOf(quiz.nodeId);
  const active: ActiveRound = {
    quizIds: quizzes.map((quiz) => quiz.id),
    picks: quizzes.map(() => null),
    cur: 0,
    phase: 'main',
    retryQueue: [],
    retryPicked: null,
    fixed: [],
    start,
    newCount,
  };
  return { state: { ...state, active }, opened: true, started: true };
}

/** The first quiz without a pick after `from`, wrapping around; -1 when every quiz has one. */
function nextOpen(active: ActiveRound, from: number): number {
  const n = active.quizIds.length;
  for (let step = 1; step <= n; step++) {
    const i = (from + step) % n;
    if (active.picks[i] === null) return i;
  }
  return -1;
}

/** After the main pass: the retry pass when something was wrong, else the summary. */
function afterMainPass(active: ActiveRound): ActiveRound {
  return { ...active, phase: active.retryQueue.length > 0 ? 'retry' : 'summary', retryPicked: null };
}

export interface PickContext {
  /** The quiz's answer as text; undefined for a quiz no longer known. */
  answerOf: (quizId: string) => string | undefined;
  pageOf: (quizId: string) => string | undefined;
  grade: (pageId: string, correct: boolean, quizId: string) => void;
}

/** Picks an option: graded once in the main pass, only checked in the retry pass. */
export function pickOption(active: ActiveRound, option: string, ctx: PickContext): ActiveRound {
  if (active.phase === 'retry') {
    const head = active.retryQueue[0];
    if (head === undefined) return active;
    const fixed = option === ctx.answerOf(head) && !active.fixed.includes(head) ? [...active.fixed, head] : active.fixed;
    return { ...active, retryPicked: option, fixed };
  }
  if (active.phase !== 'main') return active;
  const quizId = active.quizIds[active.cur];
  if (quizId === undefined || active.picks[active.cur] !== null) return active;
  const correct = option === ctx.answerOf(quizId);
  const pageId = ctx.pageOf(quizId);
  if (pageId !== undefined) ctx.grade(pageId, correct, quizId);
  const picks = [...active.picks];
  picks[active.cur] = option;
  const retryQueue = correct || active.retryQueue.includes(quizId) ? active.retryQueue : [...active.retryQueue, quizId];
  return { ...active, picks, retryQueue };
}

export function advanceRound(active: ActiveRound): ActiveRound {
  if (active.phase === 'retry') {
    const retryQueue = active.retryQueue.slice(1);
    return { ...active, retryQueue, retryPicked: null, phase: retryQueue.length > 0 ? 'retry' : 'summary' };
  }
  if (active.phase !== 'main') return active;
  const next = nextOpen(active, active.cur);
  return next < 0 ? afterMainPass(active) : { ...active, cur: next };
}

/** Goes to a question of the main pass (progress bar, list, arrows); arrows clamp at the ends. */
export function jumpTo(active: ActiveRound, index: number): ActiveRound {
  if (active.phase !== 'main' || !Number.isInteger(index)) return active;
  const cur = Math.min(active.quizIds.length - 1, Math.max(0, index));
  return cur === active.cur ? active : { ...active, cur };
}

/** Takes a quiz out of the round (deleted or gone); null when none is left. */
export function removeFromRound(active: ActiveRound, quizId: string): ActiveRound | null {
  const at = active.quizIds.indexOf(quizId);
  if (at < 0) return active;
  const quizIds = active.quizIds.filter((_, i) => i !== at);
  if (quizIds.length === 0) return null;
  const wasHead = active.retryQueue[0] === quizId;
  let next: ActiveRound = {
    ...active,
    quizIds,
    picks: active.picks.filter((_, i) => i !== at),
    retryQueue: active.retryQueue.filter((id) => id !== quizId),
    fixed: active.fixed.filter((id) => id !== quizId),
    cur: Math.min(quizIds.length - 1, at < active.cur ? active.cur - 1 : active.cur),
  };
  if (next.phase === 'retry') {
    if (next.retryQueue.length === 0) next = { ...next, phase: 'summary', retryPicked: null };
    else if (wasHead) next = { ...next, retryPicked: null };
  } else if (next.phase === 'main' && next.picks[next.cur] !== null) {
    const open = nextOpen(next, next.cur);
    next = open < 0 ? afterMainPass(next) : { ...next, cur: open };
  }
  return next;
}

/**
 * Brings the round in line with the store: quizzes that are gone leave it,
 * and picks whose answers were deleted are open again.
 */
export function reconcileRound(
  active: ActiveRound,
  exists: (quizId: string) => boolean,
  hasAttempt: (quizId: string) => boolean,
): ActiveRound | null {
  let next: ActiveRound | null = active;
  for (const quizId of active.quizIds) {
    if (next && !exists(quizId)) next = removeFromRound(next, quizId);
  }
  if (!next) return null;
  const reopened = next.quizIds.filter((quizId, i) => next!.picks[i] !== null && !hasAttempt(quizId));
  if (reopened.length === 0) return next;
  const gone = new Set(reopened);
  const picks = next.picks.map((pick, i) => (gone.has(next!.quizIds[i]) ? null : pick));
  next = {
    ...next,
    picks,
    retryQueue: next.retryQueue.filter((id) => !gone.has(id)),
    fixed: next.fixed.filter((id) => !gone.has(id)),
  };
  if (next.phase !== 'main') {
    next = { ...next, phase: 'main', retryPicked: null, cur: Math.max(0, picks.indexOf(null)) };
  }
  return next;
}

export function sameRound(a: ActiveRound | null, b: ActiveRound | null): boolean {
  return sameJson(a, b);
}

/** The state after the active round is finished: counted, its quizzes shown, nothing active. */
export function finishedRoundState(state: RoundState): RoundState {
  if (!state.active) return state;
  return { ...state, roundsDone: state.roundsDone + 1, shown: [...state.shown, ...state.active.quizIds], active: null };
}

/** Finishes the active round: writes the state and tells the window's views. */
export function finishRound(state: RoundState, storage: Store | undefined = localStore()): RoundState {
  if (!state.active) return state;
  const next = finishedRoundState(state);
  writeRoundState(next, storage);
  announceRoundFinished();
  return next;
}

/** Whether "Another round" is offered: a next round or practice ahead after this round's quizzes. */
export function anotherRoundPossible(
  next: readonly Pick<Quiz, 'id'>[],
  practice: readonly Pick<Quiz, 'id'>[],
  excluded: ReadonlySet<string>,
): boolean {
  return next.length > 0 || practice.some((quiz) => !excluded.has(quiz.id));
}
