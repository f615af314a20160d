// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Volume } from '../../model/types';
import { i18n } from '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import { DetailsAside } from './DetailsAside';

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
// Mid-month and mid-day, so the local date is the same in every time zone's month layout.
const AT = '2024-03-15T12:07:09.000Z';
const COLD = contractPage('n_0001_aaaa', { treeId: VOLUME.id, viewCount: 0, lastViewedAt: null, lastReviewedAt: null });
// A rewrite of the body moved the memory anchor back to the 13th; the quizzes were last answered on the 15th.
const READ = contractPage('n_0002_bbbb', { treeId: VOLUME.id, viewCount: 2, lastViewedAt: AT, lastReviewedAt: '2024-03-13T12:07:09.000Z', lastVerifiedAt: AT });
const QUIZ = { id: 'n_0002_bbbb_q0', nodeId: READ.id, kind: 'truefalse' as const, prompt: 'Is it?', answer: 'true' };
const ANSWERS = [
  { nodeId: READ.id, quizId: QUIZ.id, reviewedAt: AT, correct: false },
  { nodeId: READ.id, quizId: QUIZ.id, reviewedAt: '2024-03-10T12:07:09.000Z', correct: true },
];

beforeAll(async () => {
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: [COLD, READ], quizzes: [QUIZ], reviewLog: ANSWERS }));
  await useAppStore.getState().hydrate();
});

afterEach(async () => {
  cleanup();
  await act(() => i18n.changeLanguage('en'));
});

function showDetails(page: typeof COLD, related = [COLD]) {
  render(
    <MemoryRouter>
      <DetailsAside page={page} collapsed={false} onCollapsedChange={() => {}} related={related} relatedState={{}} versionCount={0} />
    </MemoryRouter>,
  );
  const rows = new Map<string, string>();
  for (const row of document.querySelectorAll('.zp-details-row')) rows.set(row.querySelector('dt')!.textContent!, row.querySelector('dd')!.textContent!);
  return rows;
}

// Row labels are looked up; the values are what each language must show.
const CASES = [
  { lang: 'en', fresh: 'New', never: 'never', date: /^3\/15\/2024, \d{1,2}:\d{2}:\d{2}\s?[AP]M$/ },
  { lang: 'zh', fresh: '新', never: '从未', date: /^2024\/3\/15 \d{2}:\d{2}:\d{2}$/ },
  { lang: 'de', fresh: 'Neu', never: 'nie', date: /^15\.3\.2024, \d{2}:\d{2}:\d{2}$/ },
] as const;

describe.each(CASES)('the details aside in $lang', (c) => {

  it('names a page that is still new in the interface language, on the row and on the related chips', async () => {
    await act(() => i18n.changeLanguage(c.lang));
    const rows = showDetails(COLD);
    expect(rows.get(i18n.t('node.memoryState'))).toBe(c.fresh);
    expect(rows.get(i18n.t('node.lastReviewed'))).toBe(c.never);
    expect(rows.get(i18n.t('node.lastViewed'))).toBe(c.never);
    const chipDot = document.querySelector('.zp-related [data-memory-dot]')!;
    expect(chipDot.getAttribute('aria-label')).toBe(c.fresh);
    expect(chipDot.parentElement!.getAttribute('title')).toBe(c.fresh);
  });

  it('keeps the percent of a page being learnt and writes its times the way the language does, tested when last answered', async () => {
    await act(() => i18n.changeLanguage(c.lang));
    const rows = showDetails(READ);
    const percent = useAppStore.getState().knowledgeStateForNode(READ.id)!.percentLabel;
    expect(percent).toMatch(/^\d+%$/);
    expect(rows.get(i18n.t('node.memoryState'))).toBe(percent);
    for (const key of ['node.lastReviewed', 'node.lastViewed', 'node.verified']) expect(rows.get(i18n.t(key)), key).toMatch(c.date);
  });
});

it('follows a change of the interface language while shown', async () => {
  showDetails(COLD);
  expect(document.querySelector('.zp-memory-value')!.textContent).toBe('New');
  await act(() => i18n.changeLanguage('zh'));
  expect(document.querySelector('.zp-memory-value')!.textContent).toBe('新');
  expect(document.querySelectorAll('.zp-details-row dd')[1].textContent).toBe('从未');
});
