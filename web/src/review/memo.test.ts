// The memory assistant's buckets and facts, and the report paragraph in three
// languages: golden texts for fixed facts and variants, the mixing function,
// spelled numbers, quotes and the Chinese spacing.

import { describe, expect, it } from 'vitest';
import type { KnowledgeState, WikiNode } from '../model/types';
import { memoFacts, memoText, mix, PHRASES, quotedTitles, type MemoFacts } from './memo';
import { page } from './testing/fixtures';

// mix written out with exact integers, from its definition.
function referenceMix(seed: number, salt: number): number {
  const M = 4294967296n;
  let x = ((BigInt(seed) % M) + M) % M ^ 2654435769n;
  x = ((x ^ BigInt(salt)) * 2246822507n) % M;
  return Number(x ^ (x >> 13n));
}

const facts: MemoFacts = {
  total: 12,
  masteryPct: 40,
  goldCount: 3,
  counts: { toRead: 3, toRecall: 2, fading: 1 },
  fresh: ['Cells', 'Genes', 'Enzymes'],
  toTest: ['Osmosis', 'Mitosis'],
  fading: [{ title: 'ATP', reason: 'failed' }],
  backlog: false,
  volumeName: 'Biology',
  language: 'en',
};

describe('mix', () => {
  it('matches the reference on fixed vectors', () => {
    const vectors: [number, number][] = [
      [0, 0],
      [0, 7],
      [12345, 7],
      [1, 11],
      [2654435769, 5],
      [101_000_000, 89],
      [4294967295, 71],
    ];
    for (const [seed, salt] of vectors) expect(mix(seed, salt), `${seed}/${salt}`).toBe(referenceMix(seed, salt));
    expect(mix(0, 0)).toBe(3238580773);
    expect(mix(12345, 7)).toBe(1661884679);
  });
});

describe('memoText', () => {
  it.each([
    ['en', 0, 'You got “ATP” wrong last time, worth circling back to it. Beyond that, “Osmosis” and “Mitosis” ready to quiz and three new pages to read. Biology is coming along, with three of 12 pages learned so far.'],
    ['en', 1, 'Early days in Biology, but you already have three of 12 pages solid. “ATP” tripped you up recently, so give it another go. There are also “Osmosis” and “Mitosis” ready to quiz and three new pages to read waiting.'],
    ['zh', 0, '上次《ATP》答错了，值得回头再看看。另外还有《Osmosis》和《Mitosis》可以测，还有 3 页新内容要读。Biology 在慢慢推进，目前 12 页里学会了 3 页。'],
    ['zh', 1, 'Biology 才开始不久，但 12 页里已有 3 页扎实了。《ATP》最近难住了你，再试一次吧。除此之外，还有《Osmosis》和《Mitosis》可以测，还有 3 页新内容要读。'],
    ['de', 0, '„ATP“ hast du letztes Mal falsch beantwortet, es lohnt sich, darauf zurückzukommen. Außerdem hast du noch „Osmosis“ und „Mitosis“ zum Quizzen und drei neue Seiten zum Lesen. „Biology“ kommt voran, bisher drei von zwölf Seiten gelernt.'],
    ['de', 3, '„ATP“ hast du letztes Mal falsch beantwortet, es lohnt sich, darauf zurückzukommen. Es warten auch noch „Osmosis“ und „Mitosis“ zum Quizzen und drei neue Seiten zum Lesen. Noch früh in „Biology“, aber drei von zwölf Seiten sitzen schon.'],
  ] as const)('%s, variant %i', (language, variant, text) => {
    expect(memoText({ ...facts, language }, variant)).toBe(text);
    // The same facts and variant always give the same paragraph.
    expect(memoText({ ...facts, language }, variant)).toBe(text);
  });

  // The secondary phrase agrees in number with what it lists: one page, several pages, or several groups.
  it.each([
    { language: 'en', counts: { toRead: 7, toRecall: 0, fading: 1 }, fading: ['ATP'], toTest: [], want: /there are seven new pages to read|There are also seven new pages to read waiting/ },
    { language: 'en', counts: { toRead: 1, toRecall: 0, fading: 1 }, fading: ['ATP'], toTest: [], want: /there is a new page to read|There is also a new page to read waiting/ },
    { language: 'en', counts: { toRead: 0, toRecall: 2, fading: 1 }, fading: ['ATP'], toTest: ['Osmosis', 'Mitosis'], want: /there are “Osmosis” and “Mitosis”|There are also “Osmosis” and “Mitosis”/ },
    { language: 'en', counts: { toRead: 0, toRecall: 1, fading: 1 }, fading: ['ATP'], toTest: ['Osmosis'], want: /there is “Osmosis”|There is also “Osmosis”/ },
    { language: 'de', counts: { toRead: 7, toRecall: 0, fading: 1 }, fading: ['ATP'], toTest: [], want: /Dazu kommen noch sieben|Es warten auch noch sieben/ },
    { language: 'de', counts: { toRead: 1, toRecall: 0, fading: 1 }, fading: ['ATP'], toTest: [], want: /Dazu kommt noch eine|Es wartet auch noch eine/ },
  ] as const)('agrees in number: $language, $counts.toRead to read, $toTest.length to recall', ({ language, counts, fading: fadingTitles, toTest, want }) => {
    const wrong = language === 'en' ? (want.source.includes('are') ? /[Tt]here is/ : /[Tt]here are/) : want.source.includes('kommen') ? /kommt noch|Es wartet/ : /kommen noch|Es warten/;
    const base = { ...facts, language, counts, fading: fadingTitles.map((title) => ({ title, reason: 'failed' as const })), toTest: [...toTest], backlog: false };
    // Every variant whose secondary phrase names the count in a verb has to agree.
    let seen = 0;
    for (let variant = 0; variant < 60; variant++) {
      const text = memoText(base, variant);
      expect(text, `variant ${variant}`).not.toMatch(wrong);
      if (want.test(text)) seen++;
    }
    expect(seen).toBeGreaterThan(0);
  });

  it('uses the backlog phrase with the count in digits above nine in English', () => {
    const backlog = { ...facts, counts: { toRead: 12, toRecall: 0, fading: 0 }, fading: [], toTest: [], backlog: true };
    expect(memoText(backlog, 0)).toBe(
      'Biology is coming along, with three of 12 pages learned so far. You have 12 new pages to get through, “Cells”, “Genes” and “Enzymes” among them. Read a few, then quiz them to make them stick.',
    );
  });

  it('spells three as "drei" in German and wraps the volume name', () => {
    const reading = { ...facts, language: 'de' as const, counts: { toRead: 3, toRecall: 0, fading: 0 }, fading: [], toTest: [] };
    expect(memoText(reading, 0)).toBe('Drei neue Seiten sind bereit zum Lesen, etwa „Cells“, „Genes“ und „Enzymes“. Erst lesen, dann abfragen, so sitzen sie. „Biology“ kommt voran, bisher drei von zwölf Seiten gelernt.');
  });

  it('says the standing and that all is caught up, with the fixed sentence for an unnamed volume', () => {
    const calm = { ...facts, counts: { toRead: 0, toRecall: 0, fading: 0 }, fading: [], toTest: [], fresh: [] };
    expect(memoText({ ...calm, language: 'zh', volumeName: '' }, 0)).toBe('你在稳步推进，目前掌握了 3 页，现在没有到期的内容，全部跟上了。');
    expect(memoText({ ...calm, volumeName: '  ' }, 0)).toBe('You are building this up, with three of 12 pages solid so far, with nothing due right now, so you are all caught up.');
    expect(memoText({ ...calm, total: 0, goldCount: 0, masteryPct: 0 }, 4)).toBe('This volume is empty for now.');
  });

  it('words every variant of each key without a leftover placeholder', () => {
    for (const language of ['en', 'zh', 'de'] as const) {
      for (let variant = 0; variant < 40; variant++) {
        for (const counts of [
          { toRead: 1, toRecall: 0, fading: 0 },
          { toRead: 0, toRecall: 1, fading: 0 },
          { toRead: 9, toRecall: 3, fading: 2 },
        ]) {
          const text = memoText({ ...facts, language, counts, backlog: counts.toRead > 8 }, variant);
          expect(text, `${language} ${variant}`).not.toMatch(/\{\w+\}|\s{2}|\.\.|^\s|\s$/);
        }
      }
    }
  });

  it('has the phrase counts of each language', () => {
    const counts = (language: 'en' | 'zh' | 'de') => Object.fromEntries(Object.entries(PHRASES[language]).map(([key, list]) => [key, list.length]));
    const en = counts('en');
    expect(en).toMatchObject({ 'standing-all': 5, 'standing-strong': 6, secondary: 5, 'fade-failed-n': 3, 'read-n': 3 });
    for (const language of ['zh', 'de'] as const) expect(counts(language)).toEqual({ ...en, 'standing-all': 4, 'standing-strong': 5, secondary: 4 });
  });
});

describe('memoFacts', () => {
  const state = (over: Partial<KnowledgeState>): KnowledgeState =>
    ({ stage: 'familiar', reviewReason: 'none', stateScore: 0.5, due: false, ...over }) as KnowledgeState;

  it('sorts pages into buckets and lists the newest, the first to recall and the longest slipping', () => {
    const day = (d: number) => new Date(Date.UTC(2025, 2, d)).toISOString();
    const pages: WikiNode[] = [
      page('n_1', { title: 'Old read', viewCount: 0, createdAt: day(1) }),
      page('n_2', { title: 'New read', viewCount: 0, createdAt: day(5) }),
      page('n_3', { title: 'Recall', viewCount: 2 }),
      page('n_4', { title: 'Slipped', viewCount: 2, lastReviewedAt: day(2) }),
      page('n_5', { title: 'Failed', viewCount: 2, lastReviewedAt: day(8) }),
      page('n_6', { title: 'Never tested', viewCount: 1, lastReviewedAt: null }),
      page('n_7', { title: 'Gold', viewCount: 3 }),
    ];
    const states: Record<string, KnowledgeState> = {
      n_1: state({ stage: 'cold', stateScore: 0 }),
      n_2: state({ stage: 'cold', stateScore: 0 }),
      n_3: state({ reviewReason: 'untested' }),
      n_4: state({ reviewReason: 'decayed' }),
      n_5: state({ reviewReason: 'failed' }),
      n_6: state({ reviewReason: 'decayed' }),
      n_7: state({ stage: 'mastered', stateScore: 1 }),
    };
    const result = memoFacts(pages, (p) => states[p.id], Date.UTC(2025, 2, 10), 'Cloud', 'fr');
    expect(result).toEqual({
      total: 7,
      masteryPct: 43,
      goldCount: 1,
      counts: { toRead: 2, toRecall: 1, fading: 3 },
      fresh: ['New read', 'Old read'],
      toTest: ['Recall'],
      fading: [
        { title: 'Slipped', reason: 'decayed' },
        { title: 'Failed', reason: 'failed' },
        { title: 'Never tested', reason: 'decayed' },
      ],
      backlog: false,
      volumeName: 'Cloud',
      language: 'en',
    });
  });
});

describe('quotedTitles', () => {
  it('finds titles in the quotes of each language', () => {
    expect(quotedTitles('A “Cells” b 《细胞》 c „Zelle“.').map((q) => q.title)).toEqual(['Cells', '细胞', 'Zelle']);
  });
});
