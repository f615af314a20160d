// The today engine on a fixed clock: the daily goal, reading time, review
// intervals, the internalized transitions, the week, growth, the reading
// lists, the counts over quizzes, and today's statistic with its keeper.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PARAMS, stateColor } from '../model/memory';
import type { DailyStat, InternalizedEvent, Quiz, ReviewLogEntry, WikiNode } from '../model/types';
import { createAppStore } from '../store/appStore';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { dayKey } from './dates';
import { ROUND_SIZE_KEY, ROUND_STATE_KEY } from './rounds';
import { answer, MapStorage, page, quiz, source, VOLUME, VOLUME_ID } from './testing/fixtures';
import {
  computeTodayCheck,
  dailyGoal,
  dueCountAt,
  fadingCount,
  growthSeries,
  internalizedTransitions,
  newKnowledgeGroups,
  oneAwayPages,
  readingMinutes,
  recentlyRead,
  reviewIntervalDays,
  tomorrowEstimate,
  weekSummary,
} from './today';
import { keepTodayStat, todayCheck } from './todayCheck';
import { volumeModel } from './volume';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
/** Wednesday 12 March 2025, 15:00 local time. */
const NOW = new Date(2025, 2, 12, 15).getTime();
const TODAY = '2025-03-12';
const at = (day: number, hour: number, minute = 0) => new Date(2025, 2, day, hour, minute).getTime();
const iso = (ms: number) => new Date(ms).toISOString();

/** A page read before its last answer, with one quiz answered right then. */
function learned(id: string, reviewedAt: number, S: number, overrides: Partial<WikiNode> = {}): { page: WikiNode; quiz: Quiz; log: ReviewLogEntry } {
  const q = quiz(id, 0);
  return {
    page: page(id, { viewCount: 1, lastViewedAt: iso(reviewedAt - HOUR), firstViewedAt: iso(reviewedAt - HOUR), lastReviewedAt: iso(reviewedAt), S, ...overrides }),
    quiz: q,
    log: answer(q, reviewedAt),
  };
}

function modelOf(parts: { page: WikiNode; quiz?: Quiz; log?: ReviewLogEntry }[], extra: { nodes?: WikiNode[]; quizzes?: Quiz[]; reviewLog?: ReviewLogEntry[] } = {}, now = NOW) {
  return volumeModel(
    source({
      nodes: [...parts.map((p) => p.page), ...(extra.nodes ?? [])],
      quizzes: [...parts.flatMap((p) => (p.quiz ? [p.quiz] : [])), ...(extra.quizzes ?? [])],
      reviewLog: [...parts.flatMap((p) => (p.log ? [p.log] : [])), ...(extra.reviewLog ?? [])],
    }),
    VOLUME_ID,
    now,
  );
}

describe('daily goal', () => {
  const due = (n: number) => Array.from({ length: n }, (_, i) => `n_0001_aaaa_q${i}`);
  const answered = (ids: string[], when = NOW - HOUR) => ids.map((quizId) => ({ quizId, reviewedAt: iso(when) }));

  it.each([
    ['size 7 with 12 due and nothing answered', { due: due(12), answers: [], prev: undefined }, { goal: 7, answered: 0, checkedIn: false }],
    ['size 7 after 7 answers, with more due since', { due: due(20), answers: answered(due(7)), prev: 7 }, { goal: 7, answered: 7, checkedIn: true }],
    ['size 7 with only 3 due', { due: due(3), answers: [], prev: undefined }, { goal: 3, answered: 0, checkedIn: false }],
    ['2 of 3 answered and the third deleted', { due: [], answers: answered(due(2)), prev: 3 }, { goal: 2, answered: 2, checkedIn: true }],
    ['nothing due, after practice answers', { due: [], answers: answered(due(4)), prev: undefined }, { goal: 0, answered: 4, checkedIn: false }],
    ['everything due was shown in a finished round', { due: due(5), answers: [], prev: undefined, shown: due(5) }, { goal: 0, answered: 0, checkedIn: false }],
    [
      'answers of yesterday, repeated and unreadable ones',
      {
        due: due(9),
        answers: [...answered(due(1)), ...answered(due(1)), ...answered(due(3), NOW - DAY), { quizId: 'x', reviewedAt: 'later' }],
        prev: undefined,
      },
      { goal: 7, answered: 1, checkedIn: false },
    ],
  ])('%s', (_, input: { due: string[]; answers: { quizId: string; reviewedAt: string }[]; prev: number | undefined; shown?: string[] }, expected) => {
    expect(
      dailyGoal({ dueQueueIds: input.due, shownToday: input.shown ?? [], answers: input.answers, todayKey: TODAY, prevGoal: input.prev, roundSize: 7 }),
    ).toEqual(expected);
  });
});

describe('reading time and review interval', () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i}`).join(' ');

  it.each([
    ['an empty body', '', 1],
    ['300 English words and one fenced block', `${words(300)}\n\n\`\`\`js\n{}\n  \`\`\`\n`, 3],
    ['150 words', words(150), 1],
    ['151 words', words(151), 2],
    ['400 Chinese characters', '数据'.repeat(200), 2],
    ['CJK next to words, accented letters inside words', `${'缓存'.repeat(100)} ${'café '.repeat(75)}`, 2],
    ['two table delimiter rows, not a one-cell row', `${words(150)}\n| a | b |\n|---|:--:|\n| x |\n| --- |\n\n| c | d |\n| :--- | ---: |`, 2],
    ['two display formulas, an odd fence line', `${words(150)}\n$$x$$\n$$y$$\n~~~`, 2],
  ])('%s', (_, body, minutes) => {
    expect(readingMinutes(body)).toBe(minutes);
  });

  it('gives the days until recall falls to the target', () => {
    expect(reviewIntervalDays(1.5)).toBeCloseTo(1.5 * (Math.pow(0.9, -2) - 1) / 0.2345, 12);
    expect(reviewIntervalDays(0)).toBe(reviewIntervalDays(DEFAULT_PARAMS.S0));
    expect(reviewIntervalDays(2, { ...DEFAULT_PARAMS, k_S: 0.7 })).toBeCloseTo(0.7 * reviewIntervalDays(2), 12);
    expect(reviewIntervalDays(2, { ...DEFAULT_PARAMS, rho_target: 1 })).toBe(0);
  });
});

describe('internalized transitions', () => {
  const yesterdayEvening = at(11, 20);
  const event = (nodeId: string, kind: InternalizedEvent['kind'], when: number): InternalizedEvent => ({
    id: `${nodeId}|${kind}|${iso(when)}`,
    nodeId,
    treeId: VOLUME_ID,
    at: iso(when),
    kind,
  });

  it('enters at the answer that made a page internalized, even when first looked at today', () => {
    const a = learned('n_0001_aaaa', yesterdayEvening, 10);
    const model = modelOf([a]);
    expect(internalizedTransitions(model, [])).toEqual([event(a.page.id, 'entered', yesterdayEvening)]);
    expect(internalizedTransitions(model, [event(a.page.id, 'entered', yesterdayEvening)])).toEqual([]);
    // After a later "left", the page enters now; on equal times "left" wins.
    expect(internalizedTransitions(model, [event(a.page.id, 'left', yesterdayEvening + HOUR)])).toEqual([event(a.page.id, 'entered', NOW)]);
    expect(internalizedTransitions(model, [event(a.page.id, 'entered', NOW - HOUR), event(a.page.id, 'left', NOW - HOUR)])).toEqual([
      event(a.page.id, 'entered', NOW),
    ]);
  });

  it('leaves at the next-review time when recall faded, at now when an answer was wrong', () => {
    const reviewed = at(1, 9);
    const faded = learned('n_0001_fade', reviewed, 2);
    const failed = learned('n_0002_fail', NOW - 2 * HOUR, 10);
    failed.log = { ...failed.log, correct: false };
    const model = modelOf([faded, failed]);
    expect(model.states.get(faded.page.id)?.reviewReason).toBe('decayed');
    const fadedAt = reviewed + reviewIntervalDays(2, model.params) * DAY;
    expect(internalizedTransitions(model, [event(faded.page.id, 'entered', reviewed), event(failed.page.id, 'entered', NOW - 3 * HOUR)])).toEqual([
      event(faded.page.id, 'left', fadedAt),
      event(failed.page.id, 'left', NOW),
    ]);
    // Never before the page entered.
    expect(internalizedTransitions(model, [event(faded.page.id, 'entered', at(10, 9))])).toEqual([event(faded.page.id, 'left', at(10, 9))]);
  });
});

describe('the week, growth and the reading lists', () => {
  it('sums up the week from Monday', () => {
    const solid = learned('n_0001_aaaa', at(11, 10), 10, { createdAt: iso(at(11, 8)) });
    const unread = { page: page('n_0002_bbbb', { createdAt: iso(at(10, 9)) }) };
    const old = learned('n_0003_cccc', at(12, 9), 10, { createdAt: iso(at(7, 9)) });
    const q = (n: number) => quiz('n_0003_cccc', n);
    const model = modelOf([solid, unread, old], {
      quizzes: [q(1), q(2), q(3)],
      reviewLog: [answer(q(1), at(10, 9)), answer(q(2), at(10, 10)), answer(q(3), at(10, 11)), answer(q(1), at(11, 9)), answer(q(2), at(9, 9)), answer(q(3), at(12, 8))],
    });
    const stats: DailyStat[] = [
      { id: `2025-03-10|${VOLUME_ID}`, date: '2025-03-10', treeId: VOLUME_ID, totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, goal: 3, updatedAt: '' },
      { id: `2025-03-12|${VOLUME_ID}`, date: '2025-03-12', treeId: VOLUME_ID, totalPages: 3, internalizedPages: 1, meanIntervalDays: 0, goal: 1, updatedAt: '' },
    ];
    const events: InternalizedEvent[] = [
      { id: 'a', nodeId: solid.page.id, treeId: VOLUME_ID, at: iso(at(11, 10)), kind: 'entered' },
      { id: 'b', nodeId: old.page.id, treeId: VOLUME_ID, at: iso(at(12, 9)), kind: 'entered' },
      { id: 'c', nodeId: old.page.id, treeId: VOLUME_ID, at: iso(at(5, 9)), kind: 'entered' },
      { id: 'd', nodeId: 'n_0009_gone', treeId: VOLUME_ID, at: iso(at(12, 10)), kind: 'entered' },
    ];
    const week = weekSummary(model, stats, events, 5);
    expect(week.days.map((d) => [d.key, d.goal, d.answered, d.checkedIn, d.isToday, d.isFuture])).toEqual([
      ['2025-03-10', 3, 3, true, false, false],
      ['2025-03-11', undefined, 2, true, false, false],
      // Today takes the current goal, not the stored one.
      ['2025-03-12', 5, 2, false, true, false],
      ['2025-03-13', undefined, 0, false, false, true],
      ['2025-03-14', undefined, 0, false, false, true],
      ['2025-03-15', undefined, 0, false, false, true],
      ['2025-03-16', undefined, 0, false, false, true],
    ]);
    expect(week).toMatchObject({ todayIndex: 2, checkedInDays: 2, target: 5, added: 2, read: 1, internalized: 1 });
    expect(week.internalizedThisWeek.map((p) => p.id)).toEqual([old.page.id, solid.page.id]);
  });

  it('grows from the first page or statistic, at most 90 days back, up to yesterday', () => {
    const created = (id: string, day: number, hour = 10) => ({ page: page(id, { createdAt: iso(new Date(2025, 2, day, hour).getTime()) }) });
    const young = modelOf([created('n_0001_aaaa', 9, 23), created('n_0002_bbbb', 10), created('n_0003_cccc', 12)]);
    const stat: DailyStat = { id: 'x', date: '2025-03-08', treeId: VOLUME_ID, totalPages: 0, internalizedPages: 0, meanIntervalDays: 0, updatedAt: '' };
    const other: DailyStat = { ...stat, id: 'y', date: '2025-03-10', treeId: 't_0002_othr', totalPages: 50 };
    expect(growthSeries(young, [{ ...stat, date: '2025-03-10', totalPages: 9, internalizedPages: 4 }, other])).toEqual([
      { key: '2025-03-09', at: at(9, 12), total: 1 },
      { key: '2025-03-10', at: at(10, 12), total: 9, internalized: 4 },
      { key: '2025-03-11', at: at(11, 12), total: 2 },
    ]);
    expect(growthSeries(young, [stat])[0]).toEqual({ key: '2025-03-08', at: at(8, 12), total: 0, internalized: 0 });

    const old = modelOf([{ page: page('n_0001_aaaa', { createdAt: iso(NOW - 200 * DAY) }) }]);
    const series = growthSeries(old, []);
    expect(series).toHaveLength(90);
    expect(series[0].key).toBe(dayKey(new Date(2025, 2, 12 - 90, 12).getTime()));
    expect(series.at(-1)!.key).toBe('2025-03-11');
    expect(growthSeries(modelOf([]), [])).toEqual([]);
  });

  it('lists new and updated pages by domain, and what was read lately', () => {
    const body = Array.from({ length: 200 }, () => 'word').join(' ');
    const pages = [
      page('n_0001_newc', { categoryPath: 'Cloud/Basics', createdAt: iso(at(11, 9)), bodyMd: body }),
      page('n_0002_upda', { categoryPath: ' Data / Lakes', viewCount: 2, lastViewedAt: iso(at(10, 9)), lastImportedAt: iso(at(12, 9)) }),
      page('n_0003_othr', { categoryPath: '', createdAt: iso(at(11, 9)) }),
      page('n_0004_newc', { categoryPath: 'Cloud', createdAt: iso(at(11, 9)) }),
      page('n_0005_read', { categoryPath: 'Cloud', viewCount: 1, lastViewedAt: iso(at(11, 9)), lastImportedAt: iso(at(10, 9)) }),
      page('n_0006_stal', { viewCount: 1, lastViewedAt: null, firstViewedAt: iso(at(4, 9)) }),
      page('n_0007_frst', { viewCount: 1, lastViewedAt: null, firstViewedAt: iso(at(6, 9)) }),
    ];
    const quizzes = [quiz('n_0001_newc', 0), quiz('n_0005_read', 0), quiz('n_0005_read', 1)];
    const model = modelOf([], { nodes: pages, quizzes, reviewLog: [answer(quizzes[1], at(11, 10), false)] });
    const groups = newKnowledgeGroups(model);
    expect(groups.map((g) => [g.domain, g.entries.map((e) => [e.page.id, e.kind, e.minutes, e.quizCount])])).toEqual([
      ['Data', [['n_0002_upda', 'updated', 1, 0]]],
      [
        'Cloud',
        [
          ['n_0001_newc', 'new', 2, 1],
          ['n_0004_newc', 'new', 1, 0],
        ],
      ],
      ['Other', [['n_0003_othr', 'new', 1, 0]]],
    ]);
    const listed = new Set(groups.flatMap((g) => g.entries.map((e) => e.page.id)));
    expect(recentlyRead(model, listed).map((r) => [r.page.id, r.unanswered, r.color])).toEqual([
      ['n_0005_read', 1, model.states.get('n_0005_read')!.color],
      ['n_0007_frst', 0, stateColor('familiar', model.states.get('n_0007_frst')!.percent)],
    ]);
  });

  it('finds pages one right answer away from internalized', () => {
    const q = (id: string, n: number) => quiz(id, n);
    const pages = [
      page('n_0001_away', { viewCount: 1 }),
      page('n_0002_twoo', { viewCount: 1 }),
      page('n_0003_unrd'),
      page('n_0004_none', { viewCount: 1 }),
    ];
    const quizzes = [q('n_0001_away', 0), q('n_0001_away', 1), q('n_0001_away', 2), q('n_0002_twoo', 0), q('n_0002_twoo', 1), q('n_0003_unrd', 0)];
    const reviewLog = [answer(quizzes[0], NOW - HOUR), answer(quizzes[1], NOW - 2 * HOUR, false), answer(quizzes[1], NOW - HOUR), answer(quizzes[2], NOW - HOUR, false)];
    expect(oneAwayPages(modelOf([], { nodes: pages, quizzes, reviewLog })).map((p) => p.id)).toEqual(['n_0001_away']);
  });

  it('counts fading and due quizzes, and estimates tomorrow', () => {
    const q = (n: number) => quiz('n_0001_aaaa', n);
    const model = modelOf([], {
      nodes: [page('n_0001_aaaa', { S: 2, viewCount: 1 })],
      quizzes: [q(0), q(1), q(2), q(3), q(4)],
      reviewLog: [
        answer(q(0), NOW - 10 * DAY), // right, long faded
        answer(q(1), NOW - HOUR), // right, fresh now and tomorrow
        answer(q(2), NOW - 2.2 * DAY), // right, above the target now, below it tomorrow at 09:00
        answer(q(3), NOW - HOUR, false), // wrong
        { nodeId: 'n_0001_aaaa', quizId: q(4).id, reviewedAt: 'garbled', correct: true },
      ],
    });
    expect(fadingCount(model.items, NOW, model.params)).toBe(1);
    expect(dueCountAt(model.items, NOW, model.params)).toBe(2);
    expect(dueCountAt(model.items, new Date(2025, 2, 13, 9).getTime(), model.params)).toBe(3);
    // The answer whose time cannot be read is skipped: its quiz counts as never answered.
    expect(tomorrowEstimate(model, 7)).toBe(4);
    expect(tomorrowEstimate(model, 2)).toBe(2);
  });
});

describe("today's statistic", () => {
  let storage: MapStorage;
  beforeEach(() => {
    storage = new MapStorage();
    vi.stubGlobal('localStorage', storage);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('computes the statistic, keeps a day checked in, and takes the shown quizzes of finished rounds', () => {
    const solid = learned('n_0001_aaaa', NOW - DAY, 10);
    const open = [quiz('n_0002_bbbb', 0), quiz('n_0002_bbbb', 1), quiz('n_0002_bbbb', 2)];
    const model = modelOf([solid, { page: page('n_0002_bbbb') }], { quizzes: open });
    const prev: DailyStat = { id: `${TODAY}|${VOLUME_ID}`, date: TODAY, treeId: VOLUME_ID, totalPages: 2, internalizedPages: 1, meanIntervalDays: 10, goal: 3, checkedIn: true, updatedAt: '' };
    const { check, stat } = computeTodayCheck(model, [prev], { shownToday: [open[0].id], roundSize: 7 });
    expect(check).toEqual({ goal: 2, answered: 0, checkedIn: false });
    expect(stat).toEqual({
      id: `${TODAY}|${VOLUME_ID}`,
      date: TODAY,
      treeId: VOLUME_ID,
      totalPages: 2,
      internalizedPages: 1,
      meanIntervalDays: Math.round(reviewIntervalDays(10, model.params) * 10) / 10,
      goal: 2,
      checkedIn: true,
      updatedAt: iso(NOW),
    });
  });

  it('is kept by the main window only when a figure changed', async () => {
    const q = quiz('n_0001_aaaa', 0);
    const repo = new KnowledgeBaseSnapshot({ nodes: [page('n_0001_aaaa', { viewCount: 1 })], quizzes: [q], reviewLog: [], edges: [], sources: [], trees: [VOLUME] });
    let clock = NOW;
    const store = createAppStore({ repository: () => repo, now: () => clock });
    const check = () => todayCheck(store.getState(), clock, 0);
    // Nothing is kept before the knowledge base is in memory.
    expect(keepTodayStat(store, check())).toBe(false);
    await store.getState().hydrate();

    storage.setItem(ROUND_SIZE_KEY, '5');
    expect(check()).toBe(check());
    expect(check().check).toEqual({ goal: 1, answered: 0, checkedIn: false });
    expect(keepTodayStat(store, check())).toBe(true);
    expect(keepTodayStat(store, check())).toBe(false);

    store.getState().gradeReview('n_0001_aaaa', true, q.id);
    expect(check().stat).toMatchObject({ goal: 1, checkedIn: true });
    expect(keepTodayStat(store, check())).toBe(true);
    // The next day starts afresh.
    clock = NOW + DAY;
    storage.setItem(ROUND_STATE_KEY, JSON.stringify({ day: '2025-03-13', treeId: VOLUME_ID, roundsDone: 1, shown: [q.id], active: null }));
    expect(check()).toMatchObject({ prev: undefined, check: { goal: 0, answered: 0 } });
    await store.getState().settleWrites();
    expect((await repo.loadDailyStats()).map((s) => [s.date, s.goal, s.checkedIn])).toEqual([[TODAY, 1, true]]);
  });
});
