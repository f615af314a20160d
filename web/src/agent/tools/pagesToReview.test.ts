import { describe, expect, it } from 'vitest';
import type { Quiz, ReviewLogEntry } from '../../model/types';
import { listPagesToReview } from './pagesToReview';
import { page, textOf, toolEnv } from './testing/toolEnv';

const NOW = Date.parse('2024-06-01T00:00:00.000Z');
const daysAgo = (n: number) => new Date(NOW - n * 86_400_000).toISOString();
const quizOf = (nodeId: string): Quiz => ({ id: `${nodeId}_q1`, nodeId, kind: 'truefalse', prompt: 'True?', answer: 'true' });
const answer = (nodeId: string, correct: boolean, days: number): ReviewLogEntry => ({ nodeId, quizId: `${nodeId}_q1`, reviewedAt: daysAgo(days), correct });

// One page per bucket and one that needs nothing.
function wiki() {
  const unread = [
    page('Unread old', { categoryPath: 'ML', createdAt: daysAgo(30) }),
    page('Unread new', { categoryPath: 'ML', createdAt: daysAgo(1) }),
  ];
  const untested = page('Read untested', { categoryPath: 'ML/Basics', viewCount: 2, lastViewedAt: daysAgo(1) });
  const failed = page('Answered wrong', { categoryPath: 'Physics', viewCount: 1, lastViewedAt: daysAgo(3), lastReviewedAt: daysAgo(3) });
  const decayed = page('Long ago', { categoryPath: 'Physics', viewCount: 1, lastViewedAt: daysAgo(400), lastReviewedAt: daysAgo(400), S: 1 });
  const fresh = page('Fresh', { categoryPath: 'Physics', viewCount: 3, lastViewedAt: daysAgo(0), lastReviewedAt: daysAgo(0), S: 100 });
  const pages = [...unread, untested, failed, decayed, fresh];
  const quizzes = [untested, failed, decayed, fresh].map((p) => quizOf(p.id));
  const reviewLog = [answer(failed.id, true, 10), answer(failed.id, false, 3), answer(decayed.id, true, 400), answer(fresh.id, true, 0)];
  return { pages, quizzes, reviewLog, now: NOW };
}

describe('pages to review', () => {
  it('sorts the pages into to read, to test and fading by the memory model at the given time', async () => {
    const result = await listPagesToReview({}, toolEnv(wiki()));
    const facts = result.structuredContent as Record<string, unknown>;
    const titles = (key: string) => (facts[key] as { title: string }[]).map((p) => p.title);
    expect(titles('to_read')).toEqual(['Unread new', 'Unread old']);
    expect(titles('to_test')).toEqual(['Read untested']);
    expect(facts.fading).toEqual([
      expect.objectContaining({ title: 'Long ago', category_path: 'Physics', reason: 'decayed' }),
      expect.objectContaining({ title: 'Answered wrong', reason: 'failed' }),
    ]);
    expect(facts).toMatchObject({ tree: 'Main', lang: 'en', total: 6, counts: { to_read: 2, to_test: 1, fading: 2 }, backlog: false, chapter_count: 2 });
    expect(facts.chapters).toEqual([
      { chapter: 'ML', pages: 3, mastery_pct: expect.any(Number) },
      { chapter: 'Physics', pages: 3, mastery_pct: expect.any(Number) },
    ]);
    expect(facts.gold_count).toBe(3);
    const text = textOf(result);
    expect(text).toMatch(/^Memory state for "Main": 6 pages, mean state \d+% \(3 fully internalized\)\.\n\nChapters \(pages, mean state\):\n {2}- ML: 3 pages, \d+%\n {2}- Physics: 3 pages, \d+%\n/);
    expect(text).toContain('\n\nFading (being forgotten): 2\n  - "Long ago" (Physics) — decayed over time\n  - "Answered wrong" (Physics) — answered wrong');
    expect(text).toContain('\n\nTo read (never opened): 2\n  - "Unread new" (ML)\n  - "Unread old" (ML)');
  });

  it('keeps to a chapter and what lies below it', async () => {
    const facts = (await listPagesToReview({ category_path: 'ml' }, toolEnv(wiki()))).structuredContent as { total: number };
    expect(facts.total).toBe(3);
  });

  it('caps each bucket at 30, shows ten lines and flags a large unread backlog', async () => {
    const pages = Array.from({ length: 35 }, (_, i) => page(`P${i}`, { createdAt: daysAgo(i) }));
    const result = await listPagesToReview({}, toolEnv({ pages, now: NOW }));
    const facts = result.structuredContent as { to_read: object[]; counts: { to_read: number }; backlog: boolean };
    expect([facts.to_read.length, facts.counts.to_read, facts.backlog]).toEqual([30, 35, true]);
    const text = textOf(result);
    expect(text).toContain('  - "P9"\n  ...and 20 more');
    expect(text).toMatch(/\n\nThe unread backlog is large — reading is falling behind\.$/);
  });
});
