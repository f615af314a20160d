import { describe, expect, it } from 'vitest';
import { todayPercent } from './TodayRing';

describe('today ring percentage', () => {
  it.each([
    [3, 7, 7, 43],
    [0, 7, 7, 0],
    [2, 0, 5, 40], // no goal: measured against a round
    [9, 7, 7, 100],
    [1, 0, 0, 100],
  ])('%i answered of goal %i (round %i) is %i %%', (answered, goal, round, pct) => {
    expect(todayPercent(answered, goal, round)).toBe(pct);
  });
});
