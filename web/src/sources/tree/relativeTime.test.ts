import { describe, expect, it } from 'vitest';

import { relativeParts, relativeTime } from './relativeTime';

const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relative times of chats', () => {
  it.each([
    [-59 * S, 'second', -59],
    [-90 * S, 'minute', -2],
    [-59 * M, 'minute', -59],
    [-23 * H, 'hour', -23],
    [-36 * H, 'day', -2],
    [-6 * D, 'day', -6],
    [-20 * D, 'week', -3],
    [-30 * D, 'week', -4],
    [-32 * D, 'month', -1],
    [-400 * D, 'year', -1],
  ] as const)('%d ms is %s × %d', (span, unit, amount) => {
    expect(relativeParts(span)).toEqual([unit, amount]);
  });

  it.each([
    ['en', 'yesterday'],
    ['de', 'gestern'],
    ['zh', '昨天'],
  ])('says yesterday in %s', (language, word) => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    expect(relativeTime(now - 30 * H, language, now)).toBe(word);
  });

  it('answers nothing for a time it cannot read', () => {
    expect(relativeTime('soon', 'en')).toBe('');
  });
});
