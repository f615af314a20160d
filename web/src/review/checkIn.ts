// The check-in history across every volume: the answered days of each volume
// (from its answers when they are in memory, else from the record it carries,
// or from this device's own count when that record was made in another time
// zone), and the calendar of day states drawn by the Internalize page.

import { answeredDaysFor, currentTimeZone, fnv1a32 } from '../model/answeredDays';
import type { AnsweredDays, DailyStat, ReviewLogEntry, Volume, WikiNode } from '../model/types';
import { dayKey, noonOf, noonOfKey, startOfDay, startOfWeek } from './dates';
import { checkedInBy } from './today';
import { localStore } from '../model/localStore';
import { isPlainObject } from '../model/values';

const HISTORY_FLOOR_MS = Date.UTC(2020, 0, 1);

// ---- Matching records ----

export function recordMatches(record: AnsweredDays | null | undefined, zone: string, n: number, h: number): boolean {
  return !!record && record.tz === zone && record.n === n && record.h === h;
}

export function isEmptyRecord(record: AnsweredDays | null | undefined): boolean {
  return !!record && record.n === 0 && record.h === 0;
}

// ---- Local counts ----

export const LOCAL_COUNTS_KEY = 'zemro.checkInLocalCounts.v1';

type LocalMap = Record<string, AnsweredDays>;

function usableRecord(value: unknown): value is AnsweredDays {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Partial<AnsweredDays>;
  return typeof v.tz === 'string' && typeof v.n === 'number' && typeof v.h === 'number' && isPlainObject(v.days);
}

let readCache: { text: string | null; map: LocalMap } | null = null;
/** Entries whose write failed; they stand over the stored map until a write succeeds. */
let heldInMemory: LocalMap = {};

function parseLocal(text: string | null): LocalMap {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
    const out: LocalMap = {};
    for (const [id, record] of Object.entries(value)) if (usableRecord(record)) out[id] = record;
    return out;
  } catch {
    return {};
  }
}

function storedLocalCounts(): LocalMap {
  let text: string | null = null;
  try {
    text = localStore()?.getItem(LOCAL_COUNTS_KEY) ?? null;
  } catch {
    text = null;
  }
  if (!readCache || readCache.text !== text) readCache = { text, map: parseLocal(text) };
  return readCache.map;
}

export function readLocalCounts(): LocalMap {
  return { ...storedLocalCounts(), ...heldInMemory };
}

export function readLocalCount(volumeId: string): AnsweredDays | undefined {
  return heldInMemory[volumeId] ?? storedLocalCounts()[volumeId];
}

export function writeLocalCount(volumeId: string, record: AnsweredDays): void {
  const next = { ...readLocalCounts(), [volumeId]: record };
  try {
    const store = localStore();
    if (!store) throw new Error('no storage');
    store.setItem(LOCAL_COUNTS_KEY, JSON.stringify(next));
    heldInMemory = {};
  } catch {
    heldInMemory = { ...heldInMemory, [volumeId]: record };
  }
}

/** Forgets the cached read and the held entries (tests, a fresh window). */
export function resetLocalCounts(): void {
  readCache = null;
  heldInMemory = {};
}

// ---- Counting per volume ----

export interface DayCounts {
  perDay: Record<string, number>;
  perTree: Record<string, Record<string, number>>;
}

export interface AnsweredCountsInput {
  answers: readonly ReviewLogEntry[];
  pages: readonly Pick<WikiNode, 'id' | 'treeId'>[];
  trees: readonly Volume[];
  activeTreeId: string;
  /** Whether all of a volume's answers are in memory. */
  answersIn: (volumeId: string) => boolean;
  localCount: (volumeId: string) => AnsweredDays | undefined;
  tz?: string;
}

export interface AnsweredCounts {
  counts: DayCounts;
  earliest: number | undefined;
  /** Shelved volumes whose shared record must be replaced. */
  stale: Map<string, AnsweredDays>;
  /** Shelved volumes counted here because their shared record belongs to another zone. */
  local: Map<string, AnsweredDays>;
  /** Shelved volumes whose answers must be read to count them. */
  needAnswers: string[];
}

/** Answers whose page is not among the pages: they count only in the daily totals. */
const NO_PAGE = '\u0000no-page';

interface Bucket {
  answers: ReviewLogEntry[];
  n: number;
  h: number;
  /** The last count of the bucket, kept while it matches. */
  counted: AnsweredDays | null;
}

/** Keeps the buckets of answers per volume between calls, growing them when the log only grew. */
export function createAnsweredCounter() {
  let lastPages: readonly Pick<WikiNode, 'id' | 'treeId'>[] | null = null;
  let lastAnswers: readonly ReviewLogEntry[] = [];
  let volumeOfPage: Map<string, string> | null = new Map();
  let pagesToMap: readonly Pick<WikiNode, 'id' | 'treeId'>[] = [];
  let buckets = new Map<string, Bucket>();
  let rebuilds = 0;

  function add(entry: ReviewLogEntry): void {
    // Built at the first answer: at ten thousand pages and no answers yet it is most of a count.
    if (!volumeOfPage) {
      volumeOfPage = new Map();
      for (const page of pagesToMap) volumeOfPage.set(page.id, page.treeId);
    }
    const key = volumeOfPage.get(entry.nodeId) ?? NO_PAGE;
    let bucket = buckets.get(key);
    if (!bucket) buckets.set(key, (bucket = { answers: [], n: 0, h: 0, counted: null }));
    bucket.answers.push(entry);
    bucket.n++;
    bucket.h = (bucket.h + fnv1a32(String(entry.quizId ?? ''), String(entry.reviewedAt ?? ''))) | 0;
  }

  function extends_(answers: readonly ReviewLogEntry[]): boolean {
    if (answers.length < lastAnswers.length) return false;
    for (let i = 0; i < lastAnswers.length; i++) if (answers[i] !== lastAnswers[i]) return false;
    return true;
  }

  function bucketsFor(pages: readonly Pick<WikiNode, 'id' | 'treeId'>[], answers: readonly ReviewLogEntry[]): Map<string, Bucket> {
    if (pages === lastPages && extends_(answers)) {
      for (let i = lastAnswers.length; i < answers.length; i++) add(answers[i]);
    } else {
      const kept = buckets;
      volumeOfPage = null;
      pagesToMap = pages;
      buckets = new Map();
      for (const entry of answers) add(entry);
      // A rebuilt bucket keeps its count when it still holds the same answers.
      for (const [key, bucket] of buckets) {
        const before = kept.get(key)?.counted;
        if (before && before.n === bucket.n && before.h === bucket.h) bucket.counted = before;
      }
      rebuilds++;
    }
    lastPages = pages;
    lastAnswers = answers;
    return buckets;
  }

  function countOf(bucket: Bucket, zone: string): AnsweredDays {
    if (!recordMatches(bucket.counted, zone, bucket.n, bucket.h)) bucket.counted = answeredDaysFor(bucket.answers, zone);
    return bucket.counted!;
  }

  function count(input: AnsweredCountsInput): AnsweredCounts {
    const zone = input.tz ?? currentTimeZone();
    const byId = new Map(input.trees.map((tree) => [tree.id, tree]));
    const archived = new Set(input.trees.filter((tree) => tree.status === 'archived' && tree.id !== input.activeTreeId).map((tree) => tree.id));
    const used: { volumeId: string | null; record: AnsweredDays }[] = [];
    const stale = new Map<string, AnsweredDays>();
    const local = new Map<string, AnsweredDays>();
    const needAnswers: string[] = [];

    const all = bucketsFor(input.pages, input.answers);
    for (const [key, bucket] of all) {
      if (key === NO_PAGE) {
        used.push({ volumeId: null, record: countOf(bucket, zone) });
        continue;
      }
      const isArchived = archived.has(key);
      if (isArchived && !input.answersIn(key)) continue;
      const shared = byId.get(key)?.answeredDays ?? null;
      if (recordMatches(shared, zone, bucket.n, bucket.h)) {
        used.push({ volumeId: key, record: shared! });
        continue;
      }
      // The shared record is right for the zone it was counted in: keep it, count here locally.
      const otherZone = !!shared && shared.tz !== zone && shared.n === bucket.n && shared.h === bucket.h;
      if (otherZone) {
        const mine = input.localCount(key);
        if (recordMatches(mine, zone, shared!.n, shared!.h)) {
          used.push({ volumeId: key, record: mine! });
          continue;
        }
      }
      const record = countOf(bucket, zone);
      used.push({ volumeId: key, record });
      if (isArchived) (otherZone ? local : stale).set(key, record);
    }

    for (const volumeId of archived) {
      if (all.has(volumeId)) continue;
      const shared = byId.get(volumeId)?.answeredDays ?? null;
      if (!input.answersIn(volumeId)) {
        if (shared && (shared.tz === zone || isEmptyRecord(shared))) {
          used.push({ volumeId, record: shared });
          continue;
        }
        const mine = input.localCount(volumeId);
        if (shared && recordMatches(mine, zone, shared.n, shared.h)) {
          used.push({ volumeId, record: mine! });
          continue;
        }
        needAnswers.push(volumeId);
      } else if (!shared || !isEmptyRecord(shared)) {
        stale.set(volumeId, answeredDaysFor([], zone));
      }
    }

    const counts: DayCounts = { perDay: {}, perTree: {} };
    let earliest: number | undefined;
    for (const { volumeId, record } of used) {
      for (const [day, n] of Object.entries(record.days)) {
        if (typeof n !== 'number' || !Number.isFinite(n)) continue;
        counts.perDay[day] = (counts.perDay[day] ?? 0) + n;
        if (volumeId !== null) (counts.perTree[day] ??= {})[volumeId] = n;
      }
      if (typeof record.first === 'number' && (earliest === undefined || record.first < earliest)) earliest = record.first;
    }
    return { counts, earliest, stale, local, needAnswers };
  }

  return { count, rebuilds: () => rebuilds };
}

const sharedCounter = createAnsweredCounter();

/** Answered days of every volume, per day and per volume, with what must be stored or loaded. */
export function volumeAnsweredCounts(input: AnsweredCountsInput): AnsweredCounts {
  return sharedCounter.count(input);
}

// ---- History start ----

/** The earliest of the account's creation, the first counted answer and the stored statistics; now when none. */
export function historyStart(now: number, earliestAnswer: number | undefined, stats: readonly Pick<DailyStat, 'date'>[], accountCreatedAt?: string | null): number {
  const times: number[] = [];
  const account = accountCreatedAt ? Date.parse(accountCreatedAt) : NaN;
  if (Number.isFinite(account)) times.push(account);
  if (earliestAnswer !== undefined) times.push(earliestAnswer);
  for (const stat of stats) {
    const at = noonOfKey(stat.date);
    if (at !== undefined) times.push(at);
  }
  const usable = times.filter((t) => t >= HISTORY_FLOOR_MS && t < now);
  return usable.length === 0 ? now : Math.min(...usable);
}

// ---- Calendar ----

export type DayStateKind = 'on' | 'part' | 'miss' | 'rest';

export interface DayState {
  key: string;
  /** Local noon of the day. */
  at: number;
  state: DayStateKind;
  answered: number;
  goal?: number;
}

export interface CalendarInput {
  start: number;
  now: number;
  stats: readonly DailyStat[];
  counts: DayCounts;
  today: { treeId: string; goal: number | undefined; answered: number; checkedIn: boolean };
}

export interface CheckInCalendar {
  /** Local midnight of the Monday of the first day's week. */
  firstMonday: number;
  days: DayState[];
  checkedIn: number;
}

interface Entry {
  treeId: string;
  goal: number | undefined;
  frozen: boolean;
  answered: number;
}

function numberOrUndefined(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function dayState(key: string, at: number, total: number, entries: Entry[]): DayState {
  const on = entries.find((entry) => entry.frozen || checkedInBy(entry.goal, entry.answered));
  if (on) {
    const answered = on.goal === undefined ? Math.max(total, on.answered) : on.answered;
    return { key, at, state: 'on', answered, goal: on.goal };
  }
  const withGoal = entries.filter((entry) => entry.goal !== undefined);
  if (withGoal.length === 0) return { key, at, state: total > 0 ? 'on' : 'miss', answered: total };
  const positive = withGoal.filter((entry) => entry.goal! > 0);
  if (positive.length === 0) return { key, at, state: 'rest', answered: total, goal: 0 };
  let best = positive[0];
  for (const entry of positive) if (entry.answered / entry.goal! > best.answered / best.goal!) best = entry;
  return { key, at, state: best.answered > 0 ? 'part' : 'miss', answered: best.answered, goal: best.goal };
}

export function checkInCalendar(input: CalendarInput): CheckInCalendar {
  const { now, counts, today } = input;
  const todayKey = dayKey(now);
  const statsByDay = new Map<string, DailyStat[]>();
  for (const stat of input.stats) {
    const list = statsByDay.get(stat.date);
    if (list) list.push(stat);
    else statsByDay.set(stat.date, [stat]);
  }

  const first = startOfDay(Math.min(input.start, now));
  const days: DayState[] = [];
  for (let at = noonOf(first); ; at = noonOf(at, 1)) {
    const key = dayKey(at);
    if (key > todayKey) break;
    const total = counts.perDay[key] ?? 0;
    const perTree = counts.perTree[key] ?? {};
    const entries: Entry[] = (statsByDay.get(key) ?? []).map((stat) => ({
      treeId: stat.treeId,
      goal: numberOrUndefined(stat.goal),
      frozen: stat.checkedIn === true,
      answered: perTree[stat.treeId] ?? 0,
    }));
    if (key === todayKey) {
      const at_ = entries.findIndex((entry) => entry.treeId === today.treeId);
      const stored = at_ >= 0 ? entries[at_] : undefined;
      const replaced: Entry = {
        treeId: today.treeId,
        goal: today.goal,
        frozen: today.checkedIn || stored?.frozen === true,
        answered: Math.max(today.answered, perTree[today.treeId] ?? 0),
      };
      if (at_ >= 0) entries[at_] = replaced;
      else if (today.treeId) entries.push(replaced);
    }
    days.push(dayState(key, at, total, entries));
  }
  return { firstMonday: startOfWeek(first), days, checkedIn: days.filter((day) => day.state === 'on').length };
}
