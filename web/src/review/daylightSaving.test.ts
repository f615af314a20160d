// Day and week rules in a zone with daylight-saving changes (Europe/Berlin:
// 30 March 2025 has 23 hours, 26 October 2025 has 25). The zone is set for
// this file only; the first test fails loudly when the runtime ignores it.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addDays, calendarDaysBetween, dayKey, noonOf, startOfDay, startOfWeek, tomorrowAt } from './dates';
import { readRoundState, startRound, writeRoundState, type RoundState } from './rounds';
import { answer, MapStorage, page, quiz, source, VOLUME_ID } from './testing/fixtures';
import { dailyGoal, growthSeries, weekSummary } from './today';
import { volumeModel } from './volume';

const ZONE = 'Europe/Berlin';
const previousZone = process.env.TZ;
process.env.TZ = ZONE;

beforeAll(() => {
  process.env.TZ = ZONE;
});
afterAll(() => {
  if (previousZone === undefined) delete process.env.TZ;
  else process.env.TZ = previousZone;
});

const HOUR = 3_600_000;
const utc = (text: string) => Date.parse(text);

describe(`day rules in ${ZONE}`, () => {
  it('runs in the zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(ZONE);
    expect(new Date(utc('2025-03-29T12:00:00Z')).getTimezoneOffset()).toBe(-60);
    expect(new Date(utc('2025-03-31T12:00:00Z')).getTimezoneOffset()).toBe(-120);
  });

  it('keys, starts and steps days across both changes', () => {
    // 00:30 local on the short day is still the evening before in UTC.
    expect(dayKey(utc('2025-03-29T23:30:00Z'))).toBe('2025-03-30');
    expect(dayKey(utc('2025-10-25T22:30:00Z'))).toBe('2025-10-26');
    expect(startOfDay(utc('2025-03-30T20:00:00Z'))).toBe(utc('2025-03-29T23:00:00Z'));
    expect(startOfDay(utc('2025-10-26T20:00:00Z'))).toBe(utc('2025-10-25T22:00:00Z'));

    // Stepping a day from the long day's midnight: 24 hours later is still that day.
    const longDay = startOfDay(utc('2025-10-26T12:00:00Z'));
    expect(dayKey(longDay + 24 * HOUR)).toBe('2025-10-26');
    expect(addDays(longDay, 1)).toBe('2025-10-27');
    expect([0, 1, 2, 3].map((n) => addDays(utc('2025-03-29T00:30:00Z'), n))).toEqual(['2025-03-29', '2025-03-30', '2025-03-31', '2025-04-01']);
    expect(calendarDaysBetween(utc('2025-03-29T23:30:00Z'), utc('2025-03-30T22:30:00Z'))).toBe(1);
    expect(calendarDaysBetween(utc('2025-10-20T10:00:00Z'), utc('2025-10-30T10:00:00Z'))).toBe(10);
    expect(dayKey(noonOf(utc('2025-10-25T12:00:00Z'), 1))).toBe('2025-10-26');
    expect(tomorrowAt(utc('2025-03-29T20:00:00Z'), 9)).toBe(utc('2025-03-30T07:00:00Z'));
    expect(tomorrowAt(utc('2025-10-25T20:00:00Z'), 9)).toBe(utc('2025-10-26T08:00:00Z'));
  });

  it('starts the week on Monday at local midnight, in the week of each change', () => {
    expect(startOfWeek(utc('2025-03-30T21:00:00Z'))).toBe(utc('2025-03-23T23:00:00Z'));
    expect(startOfWeek(utc('2025-03-30T22:30:00Z'))).toBe(utc('2025-03-30T22:00:00Z'));
    expect(startOfWeek(utc('2025-10-26T22:59:00Z'))).toBe(utc('2025-10-19T22:00:00Z'));
  });

  it("counts today's answers by the local day, and sums up the week of the short day", () => {
    const now = utc('2025-03-30T18:00:00Z');
    const q = (n: number) => quiz('n_0001_aaaa', n);
    const reviewLog = [
      answer(q(0), '2025-03-29T23:30:00Z'), // Sunday 00:30
      answer(q(1), '2025-03-29T22:30:00Z'), // Saturday 23:30
      answer(q(2), '2025-03-23T23:10:00Z'), // Monday 00:10
      answer(q(3), '2025-03-23T22:50:00Z'), // the Sunday before
    ];
    expect(
      dailyGoal({ dueQueueIds: [q(4).id], shownToday: [], answers: reviewLog, todayKey: dayKey(now), prevGoal: 1, roundSize: 7 }),
    ).toEqual({ goal: 1, answered: 1, checkedIn: true });

    const model = volumeModel(source({ nodes: [page('n_0001_aaaa', { createdAt: '2025-03-23T23:30:00Z' })], quizzes: [q(0), q(1), q(2), q(3), q(4)], reviewLog }), VOLUME_ID, now);
    const week = weekSummary(model, [], [], 1);
    expect(week.days.map((d) => [d.key, d.answered])).toEqual([
      ['2025-03-24', 1],
      ['2025-03-25', 0],
      ['2025-03-26', 0],
      ['2025-03-27', 0],
      ['2025-03-28', 0],
      ['2025-03-29', 1],
      ['2025-03-30', 1],
    ]);
    expect(week).toMatchObject({ todayIndex: 6, checkedInDays: 3, added: 1 });
  });

  it('grows one point per day over the long day', () => {
    const now = utc('2025-10-28T10:00:00Z');
    const model = volumeModel(
      source({ nodes: [page('n_0001_aaaa', { createdAt: '2025-10-19T22:30:00Z' }), page('n_0002_bbbb', { createdAt: '2025-10-26T22:30:00Z' })] }),
      VOLUME_ID,
      now,
    );
    expect(growthSeries(model, []).map((p) => [p.key, p.total])).toEqual([
      ['2025-10-20', 1],
      ['2025-10-21', 1],
      ['2025-10-22', 1],
      ['2025-10-23', 1],
      ['2025-10-24', 1],
      ['2025-10-25', 1],
      // Created at 23:30 on the 25-hour day: a day is counted to its next midnight, not 24 hours on.
      ['2025-10-26', 2],
      ['2025-10-27', 2],
    ]);
  });

  it('carries a round over the midnight before the clocks go back', () => {
    const storage = new MapStorage();
    const evening = utc('2025-10-25T21:55:00Z');
    let state: RoundState = readRoundState(dayKey(evening), VOLUME_ID, storage);
    state = startRound(state, { next: { quizzes: [quiz('n_0001_aaaa', 0)], newCount: 1 }, practice: [], startOf: () => ({ internalized: false, intervalDays: 1 }) }).state;
    writeRoundState({ ...state, roundsDone: 3, shown: ['n_0002_bbbb_q0'] }, storage);
    const carried = readRoundState(dayKey(utc('2025-10-25T22:05:00Z')), VOLUME_ID, storage);
    expect(carried).toEqual({ day: '2025-10-26', treeId: VOLUME_ID, roundsDone: 0, shown: [], active: state.active });
  });
});
