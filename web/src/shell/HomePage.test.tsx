// @vitest-environment jsdom
// The home header's counts of pages and of internalized pages against the
// colours the globe draws and the legend that names them.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { i18n } from './i18n';
import { testNode } from '../model/testing/node';
import { useAppStore } from '../store/appStore';
import { HomePage } from './HomePage';

vi.mock('../wiki/globe/HomeGlobe', () => ({ HomeGlobe: () => null }));
vi.mock('../review/views/MemoryAssistant', () => ({ MemoryAssistant: () => null }));

const NOW = Date.now();
const ago = (days: number) => new Date(NOW - days * 86_400_000).toISOString();
const read = { viewCount: 3, lastViewedAt: ago(0.01), lastReviewedAt: ago(0.01), S: 30 };
const quiz = (nodeId: string, n: number) => ({ id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse' as const, prompt: `Q${n}`, answer: 'true' });
const answer = (nodeId: string, n: number, correct: boolean) => ({ nodeId, quizId: `${nodeId}_q${n}`, reviewedAt: ago(0.01), correct });

afterEach(cleanup);

describe('the home header and legend', () => {
  it('counts only the gold pages with nothing due, and the gold legend entry names gold, not the count', () => {
    // Gold with every answer right; gold with one wrong answer (due again); read but never tested; new.
    const pages = [
      testNode({ id: 'n_0001_good', ...read }),
      testNode({ id: 'n_0002_miss', ...read }),
      testNode({ id: 'n_0003_read', ...read }),
      testNode({ id: 'n_0004_newp' }),
    ];
    useAppStore.setState({
      hydrated: true,
      activeTreeId: 't_0001',
      nodes: pages,
      quizzes: [quiz('n_0001_good', 0), quiz('n_0001_good', 1), quiz('n_0002_miss', 0), quiz('n_0002_miss', 1), quiz('n_0003_read', 0)],
      reviewLog: [answer('n_0001_good', 0, true), answer('n_0001_good', 1, true), answer('n_0002_miss', 0, true), answer('n_0002_miss', 1, false)],
    });
    const { container } = render(<HomePage />);
    const state = useAppStore.getState();
    const gold = pages.filter((page) => state.knowledgeStateForNode(page.id, NOW)?.stage === 'mastered').map((page) => page.id);
    expect(gold).toEqual(['n_0001_good', 'n_0002_miss']);

    // The count is the internalized pages: gold and nothing due.
    expect(container.querySelector('[data-home-chip="internalized"] b')!.textContent).toBe('1');
    // Gold includes a page with something due, so its legend entry says what gold is, and tells when it counts.
    const entry = container.querySelector<HTMLElement>('[data-legend="home.legendInternalized"]')!;
    expect(entry.textContent).toBe('Read and tested');
    expect(entry.title).toMatch(/counts as internalized once nothing on it is due/);
    expect(container.querySelector('[data-home-chip="internalized"]')!.textContent).toContain('internalized');
  });
});

describe('the count of pages in the home header', () => {
  it.each([
    { lang: 'en', one: '1 page', four: '4 pages' },
    { lang: 'zh', one: '1 个页面', four: '4 个页面' },
    { lang: 'de', one: '1 Seite', four: '4 Seiten' },
  ])('calls them pages, as every other screen does ($lang)', async ({ lang, one, four }) => {
    await act(() => i18n.changeLanguage(lang));
    try {
      const chip = (count: number) => {
        useAppStore.setState({ hydrated: true, activeTreeId: 't_0001', nodes: Array.from({ length: count }, (_, i) => testNode({ id: `n_000${i + 1}_page` })) });
        const { container, unmount } = render(<HomePage />);
        const text = container.querySelector('[data-home-chip="nodes"]')!.textContent!.trim();
        unmount();
        return text;
      };
      expect([chip(1), chip(4)]).toEqual([one, four]);
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });
});
