import { describe, expect, it } from 'vitest';

import { relativeTime } from './relativeTime';

const NOW = Date.parse('2026-06-15T12:00:00.000Z');
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe('relative time of a connection', () => {
  it.each([
    ['just now', 0, 'en', 'now'],
    ['seconds below a minute', 59, 'en', '59 seconds ago'],
    ['a minute exactly', 60, 'en', '1 minute ago'],
    ['rounded to the nearest unit', 100 * 60, 'en', '2 hours ago'],
    ['a day: the word the language has for it', 86_400, 'en', 'yesterday'],
    ['six days stay days', 6 * 86_400, 'en', '6 days ago'],
    ['a week', 7 * 86_400, 'en', 'last week'],
    ['thirty days are a month', 30 * 86_400, 'en', 'last month'],
    ['two years', 2 * 31_536_000, 'en', '2 years ago'],
    ['in the future', -120, 'en', 'in 2 minutes'],
    ['German', 2 * 86_400, 'de', 'vorgestern'],
    ['Chinese', 3 * 3_600, 'zh', '3小时前'],
  ])('%s', (_, seconds, language, text) => {
    expect(relativeTime(ago(seconds), NOW, language)).toBe(text);
  });

  it.each([[null], [undefined], [''], ['not a time']])('is nothing for %j', (value) => {
    expect(relativeTime(value, NOW, 'en')).toBeNull();
  });
});
