// Review rounds on a fixed clock: the due queue and page order, composing a
// round by priority groups, practice ahead, the stored round state with its
// carry-over at midnight, and a round's life from start to finish.

import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_PARAMS } from '../model/memory';
import type { Attempt, Quiz } from '../model/types';
import { roundCounter } from './clock';
import { dayKey } from './dates';
import {
  advanceRound,
  anotherRoundPossible,
  buildDueQueue,
  buildPracticeRound,
  buildRound,
  finishRound,
  jumpTo,
  pageQuizOrder,
  pickOption,
  readRoundSize,
  readRoundState,
  reconcileRound,
  removeFromRound,
  ROUND_SIZE_KEY,
  ROUND_STATE_KEY,
  roundMinutes,
  startRound,
  writeRoundSize,
  writeRoundState,
  type ActiveRound,
  type PickContext,
  type QuizItem,
  type RoundPage,
  type RoundState,
} from './rounds';
import { answer, MapStorage, page, quiz, source, VOLUME_ID } from './testing/fixtures';
import { nextRound, practiceRound, roundStartOf, volumeModel } from './volume';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
/** Wednesday 12 March 2025, 15:00 local time. */
const NOW = new Date(2025, 2, 12, 15).getTime();
const START_OF_TODAY = new Date(2025, 2, 12).getTime();
const YESTERDAY = new Date(2025, 2, 11, 20).toISOString();

const item = (q: Quiz, attempts: Attempt[] = [], nodeS = 2): QuizItem => ({ quiz: q, attempts, nodeS });
const ids = (quizzes: readonly Pick<Quiz, 'id'>[]) => quizzes.map((q) => q.id);

describe('due queue and page order', () => {
  const wrongOld = quiz('n_0001_aaaa', 0);
  const wrongNew = quiz('n_0001_aaaa', 1);
  const neverB = quiz('n_0002_bbbb', 1);
  const neverA = quiz('n_0002_bbbb', 0);
  const faded = quiz('n_0003_cccc', 0);
  const fresh = quiz('n_0003_cccc', 1);
  const items = [
    item(fresh, [answer(fresh, NOW - HOUR)]),
    item(faded, [answer(faded, NOW - 30 * DAY)]),
    item(neverB),
    item(wrongNew, [answer(wrongNew, NOW - 2 * DAY), answer(wrongNew, NOW - DAY, false)]),
    item(neverA),
    // The later of two equal times wins: this one is wrong last.
    item(wrongOld, [answer(wrongOld, NOW - 3 * DAY, false), answer(wrongOld, NOW - 5 * DAY), answer(wrongOld, NOW - 3 * DAY, false)]),
  ];

  it('puts wrong last first, then never answered, then faded, older first and then by id; fresh quizzes are not due', () => {
    expect(ids(buildDueQueue(items, NOW, DEFAULT_PARAMS))).toEqual([wrongOld.id, wrongNew.id, neverA.id, neverB.id, faded.id]);
  });

  it('orders every quiz of a page, fresh ones last', () => {
    const attempts = new Map(items.map((i) => [i.quiz.id, i.attempts]));
    const order = pageQuizOrder([fresh, faded], (id) => attempts.get(id) ?? [], 2, NOW);
    expect(ids(order)).toEqual([faded.id, fresh.id]);
  });
});

describe('composing a round', () => {
  function input(quizzes: Quiz[], pages: Record<string, RoundPage>, answered: string[] = [], size = 7) {
    const done = new Set(answered);
    return {
      dueQueue: quizzes,
      isAnswered: (id: string) => done.has(id),
      pageOf: (id: string) => pages[id],
      pageHasAnswers: (id: string) => [...done].some((q) => q.startsWith(`${id}_q`)),
      startOfToday: START_OF_TODAY,
      size,
    };
  }
  const readYesterday: RoundPage = { viewCount: 1, firstViewedAt: YESTERDAY, lastViewedAt: YESTERDAY };

  it('fills a round of 7 with quizzes of pages read yesterday before three wrong ones', () => {
    const wrong = ['n_0001_wron', 'n_0002_wron', 'n_0003_wron'].map((id) => quiz(id, 0));
    const fresh = Array.from({ length: 10 }, (_, i) => quiz(`n_${String(10 + i).padStart(4, '0')}_read`, 0));
    const pages = Object.fromEntries([...wrong, ...fresh].map((q) => [q.nodeId, readYesterday]));
    const round = buildRound(input([...wrong, ...fresh], pages, ids(wrong)));
    expect(ids(round.quizzes)).toEqual(ids(fresh.slice(0, 7)));
    expect(round.newCount).toBe(7);
  });

  it('runs group by group, A to E, and spreads each group over its pages', () => {
    const a1 = quiz('n_0001_aaaa', 0);
    const a2 = quiz('n_0001_aaaa', 1);
    const a3 = quiz('n_0002_aaaa', 0);
    const noTime = quiz('n_0003_aaaa', 0);
    const b = quiz('n_0004_bbbb', 0);
    const c = quiz('n_0005_cccc', 1);
    const d = quiz('n_0006_dddd', 0);
    const e = quiz('n_0007_eeee', 0);
    const pages: Record<string, RoundPage> = {
      n_0001_aaaa: readYesterday,
      n_0002_aaaa: { viewCount: 2, firstViewedAt: null, lastViewedAt: YESTERDAY },
      // Views without a readable time count as reading before today.
      n_0003_aaaa: { viewCount: 1, firstViewedAt: 'not a time', lastViewedAt: null },
      n_0004_bbbb: { viewCount: 1, firstViewedAt: new Date(START_OF_TODAY + HOUR).toISOString(), lastViewedAt: null },
      n_0005_cccc: readYesterday,
      n_0006_dddd: readYesterday,
      n_0007_eeee: { viewCount: 0, firstViewedAt: null, lastViewedAt: null },
    };
    const queue = [d, e, c, b, a1, a2, noTime, a3];
    const round = buildRound(input(queue, pages, [d.id, 'n_0005_cccc_q0'], 10));
    expect(ids(round.quizzes)).toEqual([a1.id, noTime.id, a2.id, a3.id, b.id, c.id, d.id, e.id]);
    expect(round.newCount).toBe(7);

    // Two quizzes of one page and one of another: page 1, page 2, page 1.
    expect(ids(buildRound(input([a1, a2, a3], pages)).quizzes)).toEqual([a1.id, a3.id, a2.id]);
    // Excluded quizzes are left out; the size is at least 1.
    expect(ids(buildRound({ ...input(queue, pages, [d.id, 'n_0005_cccc_q0'], 0), exclude: new Set([a1.id]) }).quizzes)).toEqual([a2.id]);
  });

  it('practises ahead on the least retained quizzes, spread over their pages', () => {
    const [p1a, p1b, p2a, p3a] = [quiz('n_0001_pppp', 0), quiz('n_0001_pppp', 1), quiz('n_0002_pppp', 0), quiz('n_0003_pppp', 0)];
    const items = [
      { quiz: p3a, retention: 0.99 },
      { quiz: p1b, retention: 0.91 },
      { quiz: p1a, retention: 0.91 },
      { quiz: p2a, retention: 0.95 },
    ];
    expect(ids(buildPracticeRound(items, 3))).toEqual([p1a.id, p2a.id, p1b.id]);
    expect(ids(buildPracticeRound(items, 7, new Set([p1a.id, p2a.id])))).toEqual([p1b.id, p3a.id]);
  });

  it('offers practice ahead when every quiz is answered right and still fresh', () => {
    const pages = [page('n_0001_aaaa', { viewCount: 1, S: 5 }), page('n_0002_bbbb', { viewCount: 1, S: 5 })];
    const quizzes = [quiz('n_0001_aaaa', 0), quiz('n_0001_aaaa', 1), quiz('n_0002_bbbb', 0)];
    const reviewLog = [answer(quizzes[0], NOW - 3 * DAY), answer(quizzes[1], NOW - HOUR), answer(quizzes[2], NOW - 2 * DAY)];
    const model = volumeModel(source({ nodes: pages, quizzes, reviewLog }), VOLUME_ID, NOW);
    expect(model.dueQueue).toEqual([]);
    const next = nextRound(model, 7);
    expect(next.quizzes).toEqual([]);
    const practice = practiceRound(model, 7);
    // Lowest retention first: the oldest answer at the same S.
    expect(ids(practice)).toEqual([quizzes[0].id, quizzes[2].id, quizzes[1].id]);

    const state = readRoundState(dayKey(NOW), VOLUME_ID, new MapStorage());
    const started = startRound(state, { next, practice, startOf: (id) => roundStartOf(model, id) });
    expect(started).toMatchObject({ opened: true, started: true });
    expect(started.state.active).toMatchObject({ quizIds: ids(practice), newCount: 0, phase: 'main', cur: 0, picks: [null, null, null] });
    expect(Object.keys(started.state.active!.start)).toEqual(['n_0001_aaaa', 'n_0002_bbbb']);
    // A round in play is only reopened.
    expect(startRound(started.state, { next, practice, startOf: () => ({ internalized: false, intervalDays: 0 }) })).toMatchObject({ started: false, opened: true });
    expect(startRound(state, { next, practice: [], startOf: () => ({ internalized: false, intervalDays: 0 }) })).toMatchObject({ opened: false });
    expect(anotherRoundPossible([], practice, new Set(ids(practice)))).toBe(false);
    expect(anotherRoundPossible([], practice, new Set([quizzes[0].id]))).toBe(true);
  });

  it('estimates a round at 25 s a question', () => {
    expect([5, 7, 10, 1].map(roundMinutes)).toEqual([2, 3, 4, 1]);
  });
});

describe('stored round state', () => {
  it.each([
    ['5', 5],
    ['10', 10],
    ['8', 7],
    ['7.0', 7],
    [null, 7],
  ])('reads a stored round size of %s as %s', (stored, size) => {
    const storage = new MapStorage();
    if (stored !== null) storage.setItem(ROUND_SIZE_KEY, stored);
    expect(readRoundSize(storage)).toBe(size);
  });

  it('writes only the offered sizes, and survives a storage that refuses', () => {
    const storage = new MapStorage();
    writeRoundSize(10, storage);
    writeRoundSize(8, storage);
    expect(storage.getItem(ROUND_SIZE_KEY)).toBe('10');
    storage.broken = true;
    expect(readRoundSize(storage)).toBe(7);
    expect(() => writeRoundState(readRoundState('2025-03-12', VOLUME_ID, storage), storage)).not.toThrow();
  });

  it.each([
    ['nothing', null],
    ['unreadable JSON', '{"day":'],
    ['another volume', JSON.stringify({ day: '2025-03-12', treeId: 't_0002_othr', roundsDone: 2, shown: ['x'], active: null })],
    ['shown that is not a list', JSON.stringify({ day: '2025-03-12', treeId: VOLUME_ID, roundsDone: 2, shown: 'x', active: null })],
  ])('starts fresh over %s', (_, stored) => {
    const storage = new MapStorage();
    if (stored !== null) storage.setItem(ROUND_STATE_KEY, stored);
    expect(readRoundState('2025-03-12', VOLUME_ID, storage)).toEqual({ day: '2025-03-12', treeId: VOLUME_ID, roundsDone: 0, shown: [], active: null });
  });

  it('keeps a round across midnight with its picks, and counts it on the new day', () => {
    const storage = new MapStorage();
    const grade = vi.fn();
    const quizzes = [quiz('n_0001_aaaa', 0), quiz('n_0002_bbbb', 0)];
    const ctx: PickContext = { answerOf: () => 'true', pageOf: (id) => id.slice(0, 11), grade };

    const lateEvening = new Date(2025, 2, 12, 23, 55).getTime();
    let state: RoundState = { day: dayKey(lateEvening), treeId: VOLUME_ID, roundsDone: 2, shown: ['n_0009_old0_q0'], active: null };
    state = startRound(state, { next: { quizzes, newCount: 2 }, practice: [], startOf: () => ({ internalized: false, intervalDays: 1 }) }).state;
    state = { ...state, active: advanceRound(pickOption(state.active!, 'true', ctx)) };
    writeRoundState(state, storage);

    const afterMidnight = new Date(2025, 2, 13, 0, 5).getTime();
    const carried = readRoundState(dayKey(afterMidnight), VOLUME_ID, storage);
    expect(carried).toEqual({ day: '2025-03-13', treeId: VOLUME_ID, roundsDone: 0, shown: [], active: state.active });
    expect(carried.active).toMatchObject({ picks: ['true', null], cur: 1 });

    const counter = roundCounter();
    const finished = finishRound({ ...carried, active: advanceRound(pickOption(carried.active!, 'true', ctx)) }, storage);
    expect(finished).toMatchObject({ day: '2025-03-13', roundsDone: 1, shown: ids(quizzes), active: null });
    expect(readRoundState('2025-03-13', VOLUME_ID, storage)).toEqual(finished);
    expect(roundCounter()).toBe(counter + 1);
    expect(grade.mock.calls).toEqual([
      ['n_0001_aaaa', true, quizzes[0].id],
      ['n_0002_bbbb', true, quizzes[1].id],
    ]);
  });
});

describe("a round's life", () => {
  const Q = ['n_0001_aaaa_q0', 'n_0002_bbbb_q0', 'n_0001_aaaa_q1', 'n_0003_cccc_q0'];
  const answers: Record<string, string> = { [Q[0]]: 'A', [Q[1]]: 'B', [Q[2]]: 'C', [Q[3]]: 'D' };

  function round(overrides: Partial<ActiveRound> = {}): ActiveRound {
    return {
      quizIds: [...Q],
      picks: Q.map(() => null),
      cur: 0,
      phase: 'main',
      retryQueue: [],
      retryPicked: null,
      fixed: [],
      start: {},
      newCount: 4,
      ...overrides,
    };
  }

  function context() {
    const grade = vi.fn();
    const ctx: PickContext = { answerOf: (id) => answers[id], pageOf: (id) => id.slice(0, 11), grade };
    return { grade, ctx };
  }

  it('grades the first pick of each question once, retries the wrong ones unscored, and ends in the summary', () => {
    const { grade, ctx } = context();
    let r = round();
    r = pickOption(r, 'wrong', ctx);
    r = pickOption(r, 'A', ctx); // a second pick of the same question is ignored
    expect(r).toMatchObject({ picks: ['wrong', null, null, null], retryQueue: [Q[0]] });
    r = jumpTo(r, 2);
    r = pickOption(r, 'C', ctx);
    r = advanceRound(r); // on to the next open question, forward
    expect(r.cur).toBe(3);
    r = advanceRound(pickOption(r, 'x', ctx)); // wraps around to question 2
    expect(r.cur).toBe(1);
    r = jumpTo(r, 99);
    expect(r.cur).toBe(3);
    r = advanceRound(pickOption(jumpTo(r, 1), 'B', ctx));
    expect(r).toMatchObject({ phase: 'retry', retryQueue: [Q[0], Q[3]], retryPicked: null });
    expect(grade.mock.calls).toEqual([
      ['n_0001_aaaa', false, Q[0]],
      ['n_0001_aaaa', true, Q[2]],
      ['n_0003_cccc', false, Q[3]],
      ['n_0002_bbbb', true, Q[1]],
    ]);

    r = pickOption(r, 'A', ctx);
    expect(r).toMatchObject({ retryPicked: 'A', fixed: [Q[0]] });
    expect(jumpTo(r, 0)).toBe(r);
    r = advanceRound(r);
    r = advanceRound(pickOption(r, 'nope', ctx));
    expect(r).toMatchObject({ phase: 'summary', retryQueue: [], fixed: [Q[0]] });
    expect(grade).toHaveBeenCalledTimes(4);
  });

  it('goes straight to the summary when every answer was right', () => {
    const { ctx } = context();
    let r = round({ quizIds: [Q[0]], picks: [null] });
    r = advanceRound(pickOption(r, 'A', ctx));
    expect(r.phase).toBe('summary');
  });

  it.each([
    ['the current question moves on to the next open one', round({ picks: ['A', null, null, null], cur: 1 }), Q[1], { cur: 1, quizIds: [Q[0], Q[2], Q[3]] }],
    ['an earlier question keeps the current one', round({ picks: ['A', null, null, null], cur: 2 }), Q[0], { cur: 1 }],
    ['the last, current question wraps to the first open one', round({ picks: [null, 'B', 'C', null], cur: 3 }), Q[3], { cur: 0 }],
    ['the last open question ends the main pass', round({ picks: ['x', 'B', 'C', null], cur: 3, retryQueue: [Q[0]] }), Q[3], { phase: 'retry' }],
    ['the retry head clears its pick', round({ picks: ['x', 'y', 'C', 'D'], phase: 'retry', retryQueue: [Q[0], Q[1]], retryPicked: 'A', fixed: [Q[0]] }), Q[0], { retryQueue: [Q[1]], retryPicked: null, fixed: [], phase: 'retry' }],
    ['another retry question keeps the pick', round({ picks: ['x', 'y', 'C', 'D'], phase: 'retry', retryQueue: [Q[0], Q[1]], retryPicked: 'A' }), Q[1], { retryQueue: [Q[0]], retryPicked: 'A' }],
    ['the last retry question ends in the summary', round({ picks: ['x', 'B', 'C', 'D'], phase: 'retry', retryQueue: [Q[0]], retryPicked: 'q' }), Q[0], { phase: 'summary', retryPicked: null }],
  ])('removing a quiz: %s', (_, before, removed, expected) => {
    const after = removeFromRound(before, removed)!;
    expect(after).toMatchObject(expected);
    expect(after.quizIds).not.toContain(removed);
    expect(after.picks).toHaveLength(after.quizIds.length);
  });

  it('ends the round when its only quiz is removed', () => {
    expect(removeFromRound(round({ quizIds: [Q[0]], picks: [null] }), Q[0])).toBeNull();
  });

  it('reconciles with the store: gone quizzes leave, picks without answers open again', () => {
    const before = round({ picks: ['x', 'B', 'C', 'D'], cur: 3, phase: 'retry', retryQueue: [Q[0], Q[3]], retryPicked: 'A', fixed: [Q[0]] });
    const after = reconcileRound(before, (id) => id !== Q[1], (id) => id !== Q[0] && id !== Q[2])!;
    expect(after).toEqual({ ...before, quizIds: [Q[0], Q[2], Q[3]], picks: [null, null, 'D'], cur: 0, phase: 'main', retryQueue: [Q[3]], retryPicked: null, fixed: [] });
    expect(reconcileRound(before, () => true, () => true)).toEqual(before);
    expect(reconcileRound(before, () => false, () => true)).toBeNull();
  });
});
