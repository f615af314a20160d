// @vitest-environment jsdom
// The answered-days records and their fingerprint, counting per volume with
// shared and local records, the background bookkeeping that loads shelved
// volumes one at a time, and the calendar's day states.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answeredDaysFor, fnv1a32 } from '../model/answeredDays';
import type { AnsweredDays, DailyStat, ReviewLogEntry, Volume, WikiNode } from '../model/types';
import type { AppStore } from '../store/appStore';
import {
  checkInCalendar,
  createAnsweredCounter,
  historyStart,
  LOCAL_COUNTS_KEY,
  readLocalCount,
  resetLocalCounts,
  writeLocalCount,
  type AnsweredCountsInput,
} from './checkIn';
import { keeperMemory, runCheckInBookkeeping } from './checkInKeeper';

// FNV-1a written out from its definition with exact integers, to check the program's version against.
function referenceFnv(text: string): number {
  let hash = 2166136261n;
  for (let i = 0; i < text.length; i++) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * 16777619n) % 4294967296n;
  }
  return Number(hash);
}

function referenceFingerprint(answers: { quizId: string; reviewedAt: string }[]): number {
  let sum = 0n;
  for (const a of answers) sum += BigInt(referenceFnv(a.quizId + a.reviewedAt));
  const wrapped = sum % 4294967296n;
  return Number(wrapped >= 2147483648n ? wrapped - 4294967296n : wrapped);
}

const entry = (nodeId: string, quizId: string, reviewedAt: string): ReviewLogEntry => ({ nodeId, quizId, reviewedAt, correct: true });

describe('answered-days fingerprint', () => {
  it('is FNV-1a over 32 bits, as in the published vectors and the reference', () => {
    // Published FNV-1a 32-bit test vectors (ASCII, so code units equal bytes).
    expect(fnv1a32('')).toBe(0x811c9dc5);
    expect(fnv1a32('a')).toBe(0xe40c292c);
    expect(fnv1a32('foobar')).toBe(0xbf9cf968);
    for (const text of ['n_0001_ab12_q1', '2025-03-12T08:00:00.000Z', 'Ökologie_q3', '细胞_q1', '\u{1F600}']) {
      expect(fnv1a32(text), text).toBe(referenceFnv(text));
    }
    // Quiz id then time, one stream: the same as hashing them joined.
    expect(fnv1a32('n_1_q1', '2025-01-01T00:00:00.000Z')).toBe(referenceFnv('n_1_q12025-01-01T00:00:00.000Z'));
  });

  it('sums the answers with signed 32-bit wrap-around, whatever their order', () => {
    const answers = Array.from({ length: 40 }, (_, i) => ({ quizId: `n_000${i % 7}_q${i}`, reviewedAt: new Date(Date.UTC(2025, 2, 1 + (i % 9), i)).toISOString() }));
    answers.push({ quizId: '细胞_q1', reviewedAt: 'not a time' });
    const record = answeredDaysFor(answers, 'UTC');
    expect(record.h).toBe(referenceFingerprint(answers));
    expect(record.n).toBe(41);
    const reversed = answeredDaysFor([...answers].reverse(), 'UTC');
    expect(reversed.h).toBe(record.h);
    expect(reversed.days).toEqual(record.days);
  });

  it('counts a quiz answered twice in a day once, days in the given zone', () => {
    const record = answeredDaysFor(
      [
        { quizId: 'q1', reviewedAt: '2025-03-12T08:00:00.000Z' },
        { quizId: 'q1', reviewedAt: '2025-03-12T09:00:00.000Z' },
        { quizId: 'q2', reviewedAt: '2025-03-12T23:30:00.000Z' },
      ],
      'UTC60',
    );
    expect(record.days).toEqual({ '2025-03-12': 1, '2025-03-13': 1 });
    expect(record.first).toBe(Date.parse('2025-03-12T08:00:00.000Z'));
  });
});

// ---- Counting ----

const ZONE = 'UTC';
const OTHER = 'UTC-300';

function volume(id: string, status: Volume['status'], answeredDays?: AnsweredDays | null): Volume {
  return { id, name: id, status, createdAt: '2024-01-01T00:00:00.000Z', archivedAt: status === 'archived' ? '2024-06-01T00:00:00.000Z' : null, answeredDays };
}

const pages: Pick<WikiNode, 'id' | 'treeId'>[] = [
  { id: 'a1', treeId: 'active' },
  { id: 'b1', treeId: 'shelf' },
];
const activeAnswers = [entry('a1', 'a1_q1', '2025-03-10T10:00:00.000Z'), entry('a1', 'a1_q1', '2025-03-10T11:00:00.000Z')];
const shelfAnswers = [entry('b1', 'b1_q1', '2025-03-09T02:00:00.000Z'), entry('b1', 'b1_q2', '2025-03-09T03:00:00.000Z')];

function input(parts: Partial<AnsweredCountsInput> & { shelf?: AnsweredDays | null; shelfIn?: boolean; local?: AnsweredDays }): AnsweredCountsInput {
  return {
    answers: parts.answers ?? [...activeAnswers, ...(parts.shelfIn === false ? [] : shelfAnswers)],
    pages: parts.pages ?? pages,
    trees: parts.trees ?? [volume('active', 'active'), volume('shelf', 'archived', parts.shelf)],
    activeTreeId: 'active',
    answersIn: parts.answersIn ?? ((id) => id === 'active' || parts.shelfIn !== false),
    localCount: parts.localCount ?? ((id) => (id === 'shelf' ? parts.local : undefined)),
    tz: ZONE,
  };
}

describe('volumeAnsweredCounts', () => {
  const here = answeredDaysFor(shelfAnswers, ZONE);
  const away = answeredDaysFor(shelfAnswers, OTHER);

  it.each([
    // name, input parts, stale, local, needAnswers, shelf days used
    ['shared record matching in memory', { shelf: here }, [], [], [], { '2025-03-09': 2 }],
    ['stale record in memory is replaced', { shelf: { ...here, n: 1 } }, ['shelf'], [], [], { '2025-03-09': 2 }],
    ['record of another zone: counted locally, shared kept', { shelf: away }, [], ['shelf'], [], { '2025-03-09': 2 }],
    ['record of another zone with a matching local count', { shelf: away, local: here }, [], [], [], { '2025-03-09': 2 }],
    ['not in memory, record of this zone trusted', { shelf: here, shelfIn: false }, [], [], [], { '2025-03-09': 2 }],
    ['not in memory, other zone with a local count', { shelf: away, shelfIn: false, local: here }, [], [], [], { '2025-03-09': 2 }],
    ['not in memory, other zone, no local count', { shelf: away, shelfIn: false }, [], [], ['shelf'], {}],
    ['not in memory, never counted', { shelf: null, shelfIn: false }, [], [], ['shelf'], {}],
  ] as const)('%s', (_name, parts, stale, local, need, shelfDays) => {
    const result = createAnsweredCounter().count(input(parts as never));
    expect([...result.stale.keys()]).toEqual(stale);
    expect([...result.local.keys()]).toEqual(local);
    expect(result.needAnswers).toEqual(need);
    const shelf: Record<string, number> = {};
    for (const [day, perTree] of Object.entries(result.counts.perTree)) if (perTree.shelf !== undefined) shelf[day] = perTree.shelf;
    expect(shelf).toEqual(shelfDays);
    expect(result.counts.perTree['2025-03-10']).toEqual({ active: 1 });
  });

  it('replaces the record of a loaded shelved volume whose answers are all gone with an empty one', () => {
    const result = createAnsweredCounter().count(input({ shelf: here, answers: activeAnswers, answersIn: () => true }));
    expect(result.stale.get('shelf')).toMatchObject({ tz: ZONE, n: 0, h: 0, days: {} });
    const again = createAnsweredCounter().count(input({ shelf: result.stale.get('shelf'), answers: activeAnswers, answersIn: () => true }));
    expect(again.stale.size).toBe(0);
  });

  it('counts answers of unknown pages in the day totals only, and finds the earliest answer', () => {
    const orphan = entry('gone', 'gone_q1', '2025-03-10T12:00:00.000Z');
    const result = createAnsweredCounter().count(input({ shelf: here, answers: [...activeAnswers, ...shelfAnswers, orphan] }));
    expect(result.counts.perDay).toEqual({ '2025-03-09': 2, '2025-03-10': 2 });
    expect(result.counts.perTree['2025-03-10']).toEqual({ active: 1 });
    expect(result.earliest).toBe(Date.parse('2025-03-09T02:00:00.000Z'));
  });

  it('adds only new answers when the log grew, and rebuilds when the pages changed', () => {
    const counter = createAnsweredCounter();
    const first = input({ shelf: here });
    counter.count(first);
    const grown = [...first.answers, entry('a1', 'a1_q2', '2025-03-10T12:00:00.000Z')];
    const result = counter.count({ ...first, answers: grown });
    expect(counter.rebuilds()).toBe(1);
    expect(result.counts.perTree['2025-03-10']).toEqual({ active: 2 });
    counter.count({ ...first, answers: grown, pages: [...pages] });
    expect(counter.rebuilds()).toBe(2);
    // An edited log (not a longer copy of the old one) is bucketed afresh.
    const edited = counter.count({ ...first, answers: grown.slice(1), pages: [...pages] });
    expect(counter.rebuilds()).toBe(3);
    expect(edited.counts.perTree['2025-03-10']).toEqual({ active: 2 });
    // A log that was empty at the first count places its answers by that count's pages.
    const fromEmpty = createAnsweredCounter();
    fromEmpty.count({ ...first, answers: [] });
    expect(fromEmpty.count({ ...first, answers: grown }).counts.perTree['2025-03-10']).toEqual({ active: 2 });
  });
});

describe('local counts', () => {
  beforeEach(() => {
    localStorage.clear();
    resetLocalCounts();
  });
  afterEach(() => vi.restoreAllMocks());

  it('keeps usable entries only, and holds a count in memory while writes fail', () => {
    const record = answeredDaysFor(shelfAnswers, ZONE);
    localStorage.setItem(LOCAL_COUNTS_KEY, JSON.stringify({ shelf: record, bad: { tz: 1, n: 0, h: 0, days: {} }, list: { tz: 'UTC', n: 0, h: 0, days: [] } }));
    expect(readLocalCount('shelf')).toEqual(record);
    expect(readLocalCount('bad')).toBeUndefined();
    expect(readLocalCount('list')).toBeUndefined();

    localStorage.setItem(LOCAL_COUNTS_KEY, '{not json');
    expect(readLocalCount('shelf')).toBeUndefined();

    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    writeLocalCount('shelf', record);
    expect(readLocalCount('shelf')).toEqual(record);
    setItem.mockRestore();
    writeLocalCount('other', record);
    expect(JSON.parse(localStorage.getItem(LOCAL_COUNTS_KEY)!)).toEqual({ shelf: record, other: record });
  });
});

// ---- Background bookkeeping ----

interface FakeState {
  hydrated: boolean;
  hydrateError: string | null;
  kbReplaced: number;
  reviewLog: ReviewLogEntry[];
  nodes: Pick<WikiNode, 'id' | 'treeId'>[];
  trees: Volume[];
  activeTreeId: string;
  reviewLogScoped: boolean;
  recordVolumes: string[];
  keepAnsweredDays: (id: string, record: AnsweredDays) => Promise<void>;
  releaseVolume: (id: string) => void;
  ensureVolumeRecords: (id: string) => Promise<void>;
}

function fakeStore(trees: Volume[], held: Record<string, ReviewLogEntry[]>) {
  let state: FakeState;
  const loads: string[] = [];
  const releases: string[] = [];
  const set = (patch: Partial<FakeState>) => (state = { ...state, ...patch });
  state = {
    hydrated: true,
    hydrateError: null,
    kbReplaced: 0,
    reviewLog: [...activeAnswers],
    nodes: pages,
    trees,
    activeTreeId: 'active',
    reviewLogScoped: true,
    recordVolumes: ['active'],
    keepAnsweredDays: vi.fn(async (id: string, record: AnsweredDays) => {
      set({ trees: state.trees.map((t) => (t.id === id ? { ...t, answeredDays: record } : t)) });
    }),
    releaseVolume: (id) => {
      releases.push(id);
      set({ recordVolumes: state.recordVolumes.filter((v) => v !== id), reviewLog: state.reviewLog.filter((e) => !e.nodeId.startsWith('b')) });
    },
    ensureVolumeRecords: async (id) => {
      loads.push(id);
      set({ recordVolumes: [...state.recordVolumes, id], reviewLog: [...state.reviewLog, ...(held[id] ?? [])] });
    },
  };
  const store = { getState: () => state } as unknown as AppStore;
  return { store, loads, releases, state: () => state };
}

describe('check-in bookkeeping', () => {
  beforeEach(() => {
    localStorage.clear();
    resetLocalCounts();
  });

  it('never loads a shelved volume whose shared record is of this zone', async () => {
    const fake = fakeStore([volume('active', 'active'), volume('shelf', 'archived', answeredDaysFor(shelfAnswers, ZONE))], { shelf: shelfAnswers });
    const memory = keeperMemory();
    expect(runCheckInBookkeeping(fake.store, memory, ZONE)).toBeNull();
    expect(fake.loads).toEqual([]);
  });

  it('loads an uncounted shelved volume, stores its count and releases it again', async () => {
    const fake = fakeStore([volume('active', 'active'), volume('shelf', 'archived', null)], { shelf: shelfAnswers });
    const memory = keeperMemory();
    await runCheckInBookkeeping(fake.store, memory, ZONE);
    expect(fake.loads).toEqual(['shelf']);
    expect(runCheckInBookkeeping(fake.store, memory, ZONE)).toBeNull();
    const kept = fake.state().trees.find((t) => t.id === 'shelf')!.answeredDays!;
    expect(kept).toMatchObject({ tz: ZONE, n: 2, days: { '2025-03-09': 2 } });
    // The record was stored in that pass; the next one releases the volume and loads nothing more.
    runCheckInBookkeeping(fake.store, memory, ZONE);
    expect(fake.releases).toEqual(['shelf']);
    expect(runCheckInBookkeeping(fake.store, memory, ZONE)).toBeNull();
    expect(fake.loads).toEqual(['shelf']);
  });

  it('keeps a record of another zone and writes the local count instead', async () => {
    const away = answeredDaysFor(shelfAnswers, OTHER);
    const fake = fakeStore([volume('active', 'active'), volume('shelf', 'archived', away)], { shelf: shelfAnswers });
    const memory = keeperMemory();
    await runCheckInBookkeeping(fake.store, memory, ZONE);
    runCheckInBookkeeping(fake.store, memory, ZONE);
    expect(fake.state().keepAnsweredDays).not.toHaveBeenCalled();
    expect(fake.state().trees.find((t) => t.id === 'shelf')!.answeredDays).toEqual(away);
    expect(readLocalCount('shelf')).toMatchObject({ tz: ZONE, n: away.n, h: away.h });
    expect(fake.releases).toEqual(['shelf']);
  });
});

// ---- Calendar ----

describe('checkInCalendar', () => {
  const stat = (date: string, treeId: string, goal: number | undefined, checkedIn?: boolean): DailyStat => ({
    id: `${date}|${treeId}`,
    date,
    treeId,
    totalPages: 1,
    internalizedPages: 0,
    meanIntervalDays: 0,
    goal,
    checkedIn,
    updatedAt: `${date}T20:00:00.000Z`,
  });

  it('gives each day its state', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const now = new Date(2025, 2, 14, 15).getTime(); // a Friday
    const calendar = checkInCalendar({
      start: new Date(2025, 2, 8, 9).getTime(),
      now,
      stats: [
        stat('2025-03-08', 'active', 0),
        stat('2025-03-08', 'shelf', 0),
        stat('2025-03-10', 'active', 7),
        stat('2025-03-11', 'active', 5, true),
        stat('2025-03-12', 'active', 4),
        stat('2025-03-12', 'shelf', 2),
        stat('2025-03-14', 'active', 3, true),
      ],
      counts: {
        perDay: { '2025-03-08': 0, '2025-03-09': 4, '2025-03-10': 3, '2025-03-12': 2, '2025-03-13': 0 },
        perTree: { '2025-03-09': { active: 4 }, '2025-03-10': { active: 3 }, '2025-03-12': { active: 1, shelf: 1 } },
      },
      today: { treeId: 'active', goal: 5, answered: 2, checkedIn: false },
    });
    vi.useRealTimers();
    const states = calendar.days.map((d) => [d.key, d.state, d.answered, d.goal]);
    expect(states).toEqual([
      ['2025-03-08', 'rest', 0, 0], // every goal 0: nothing was due
      ['2025-03-09', 'on', 4, undefined], // answers without a stored statistic
      ['2025-03-10', 'part', 3, 7], // 3 of 7
      ['2025-03-11', 'on', 0, 5], // stored as checked in, answers since deleted
      ['2025-03-12', 'part', 1, 2], // the best ratio of the two volumes
      ['2025-03-13', 'miss', 0, undefined],
      ['2025-03-14', 'on', 2, 5], // today: the stored check-in stays, today's goal shows
    ]);
    expect(calendar.checkedIn).toBe(3);
    expect(calendar.firstMonday).toBe(new Date(2025, 2, 3).getTime());
  });

  it('takes the history start from the first answer or statistic since 2020, else now', () => {
    const now = Date.UTC(2025, 2, 14);
    expect(historyStart(now, undefined, [])).toBe(now);
    expect(historyStart(now, Date.UTC(2019, 5, 1), [])).toBe(now);
    expect(historyStart(now, Date.UTC(2025, 1, 1), [{ date: '2025-01-05' }])).toBe(new Date(2025, 0, 5, 12).getTime());
    expect(historyStart(now, Date.UTC(2025, 1, 1), [], '2024-12-01T00:00:00.000Z')).toBe(Date.UTC(2024, 11, 1));
  });
});
