// @vitest-environment jsdom
// The Internalize page over a seeded store: the round card's modes, a round
// with two misses through its retry pass, the card after a finished round,
// the tiles' hints that stop after three showings, and the growth chart from
// the second recorded day.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import type { DailyStat, Quiz, ReviewLogEntry, WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { page, quiz, VOLUME } from '../testing/fixtures';
import { HINT_HOVERS_KEY } from './AllQuizzes';
import InternalizePage from './InternalizePage';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

const NOW = new Date(2025, 2, 12, 15).getTime();
const YESTERDAY = new Date(NOW - 86_400_000).toISOString();
const read = { viewCount: 1, firstViewedAt: YESTERDAY, lastViewedAt: YESTERDAY };

async function seed(parts: { nodes: WikiNode[]; quizzes?: Quiz[]; reviewLog?: ReviewLogEntry[]; stats?: DailyStat[] }) {
  const repo = new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: parts.nodes, quizzes: parts.quizzes ?? [], reviewLog: parts.reviewLog ?? [], edges: [], sources: [] });
  for (const stat of parts.stats ?? []) await repo.upsertDailyStat(stat);
  setRepository(repo);
  await useAppStore.getState().hydrate();
}

function show() {
  return render(
    <MemoryRouter initialEntries={['/internalize']}>
      <InternalizePage />
    </MemoryRouter>,
  );
}

const card = () => document.querySelector('[data-tour="todayRound"]') as HTMLElement;
const sheet = () => document.querySelector('[data-round-sheet]') as HTMLElement | null;
const click = (el: Element) => act(() => void fireEvent.click(el));
const option = (value: string) => sheet()!.querySelector(`.zq-quiz-option[data-value="${value}"]`)!;
const advance = () => sheet()!.querySelector('.zq-quiz-advance')!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the round card', () => {
  it('offers new knowledge when the volume has no quizzes', async () => {
    await seed({ nodes: [page('n_0001_aaaa', read)] });
    show();
    expect(card().dataset.roundMode).toBe('empty');
    expect(card().textContent).toContain('No questions yet');
    expect(screen.getByRole('button', { name: 'Add new knowledge' })).toBeTruthy();
  });

  it('offers practice ahead when every quiz is answered and fresh', async () => {
    const q = quiz('n_0001_aaaa', 0);
    await seed({ nodes: [page('n_0001_aaaa', { ...read, S: 30 })], quizzes: [q], reviewLog: [{ nodeId: q.nodeId, quizId: q.id, reviewedAt: new Date(NOW - 3_600_000).toISOString(), correct: true }] });
    show();
    expect(card().dataset.roundMode).toBe('calm');
    expect(card().textContent).toContain('No new questions today');
    await click(screen.getByRole('button', { name: 'Practice ahead' }));
    expect(sheet()).not.toBeNull();
  });

  it('runs a round with two misses through the retry pass, and says so when left', async () => {
    const quizzes = [quiz('n_0001_aaaa', 0), quiz('n_0002_bbbb', 0), quiz('n_0003_cccc', 0)];
    await seed({ nodes: [page('n_0001_aaaa', read), page('n_0002_bbbb', read), page('n_0003_cccc', read)], quizzes });
    show();
    expect(card().dataset.roundMode).toBe('ready');
    expect(card().textContent).toContain('About 1 min');
    await click(card().querySelector('[data-round-start]')!);

    await click(option('false'));
    expect(sheet()!.textContent).toContain('It comes back once at the end of this round');
    await click(advance());
    await click(option('false'));
    await click(advance());
    await click(option('true'));
    expect(advance().textContent).toBe('Retry the wrong ones');
    await click(advance());
    expect(sheet()!.textContent).toContain('2 to retry');
    expect(useAppStore.getState().reviewLog).toHaveLength(3);

    // Escape leaves the sheet; the round stays, in its retry pass.
    await act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(sheet()).toBeNull();
    expect(card().dataset.roundMode).toBe('mid');
    expect(card().textContent).toContain('One more try at the 2 you missed');

    await click(card().querySelector('[data-round-start]')!);
    await click(option('true'));
    expect(sheet()!.textContent).toContain('Corrected');
    await click(advance());
    await click(option('false'));
    await click(advance());
    // Retry answers are not graded.
    expect(useAppStore.getState().reviewLog).toHaveLength(3);
    expect(sheet()!.querySelector('[data-round-summary]')!.textContent).toContain('1 of 3 remembered');
  });

  it('shows the day as done after the first round, with another round while questions remain', async () => {
    const ids = ['n_0001_aaaa', 'n_0002_bbbb', 'n_0003_cccc'];
    const quizzes = ids.flatMap((id) => [quiz(id, 0), quiz(id, 1), quiz(id, 2)]);
    localStorage.setItem('zemro.roundSize.v1', '5');
    await seed({ nodes: ids.map((id) => page(id, read)), quizzes });
    show();
    await click(card().querySelector('[data-round-start]')!);
    for (let i = 0; i < 5; i++) {
      await click(option('true'));
      await click(advance());
    }
    expect(screen.getByText('All 5 remembered')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Another round' })).toBeTruthy();
    await click(screen.getByRole('button', { name: 'Done' }));
    expect(sheet()).toBeNull();
    expect(card().dataset.roundMode).toBe('done');
    expect(card().textContent).toContain("Today's round is done");
    expect(card().textContent).toContain('Tomorrow about 4 questions. Another round is ready if you want more practice.');
  });
});

describe('the rest of the page', () => {
  it('shows a tile hint on hover until it was shown three times', async () => {
    await seed({ nodes: [page('n_0001_aaaa', read)] });
    show();
    await click(screen.getByRole('tab', { name: 'All quizzes' }));
    const tile = document.querySelector('[data-tile="toView"]')!;
    for (let i = 0; i < 3; i++) {
      await act(() => void fireEvent.mouseEnter(tile));
      expect(tile.querySelector('[role="tooltip"]')).not.toBeNull();
      await act(() => void fireEvent.mouseLeave(tile));
    }
    expect(JSON.parse(localStorage.getItem(HINT_HOVERS_KEY)!)).toEqual({ toView: 3 });
    await act(() => void fireEvent.mouseEnter(tile));
    expect(tile.querySelector('[role="tooltip"]')).toBeNull();
  });

  it('draws the growth chart from the second recorded day on', async () => {
    const stat = (date: string): DailyStat => ({ id: `${date}|${VOLUME.id}`, date, treeId: VOLUME.id, totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, updatedAt: `${date}T12:00:00.000Z` });
    await seed({ nodes: [page('n_0001_aaaa', { ...read, createdAt: new Date(NOW - 3_600_000).toISOString() })] });
    const { unmount } = show();
    expect(document.querySelector('[data-growth-chart]')).toBeNull();
    expect(document.querySelector('[data-growth]')!.textContent).toContain('Recording started today.');
    unmount();
    await seed({ nodes: [page('n_0001_aaaa', read)], stats: [stat('2025-03-11')] });
    show();
    const chart = document.querySelector('[data-growth-chart]')!;
    expect(chart).not.toBeNull();
    // Today's dot sits at the chart's last point with nothing internalized: it must still be drawn whole.
    const dot = chart.querySelector('circle')!;
    const [cx, cy, r] = ['cx', 'cy', 'r'].map((name) => Number(dot.getAttribute(name)));
    const [, , w, h] = chart.getAttribute('viewBox')!.split(' ').map(Number);
    expect(cx - r >= 0 && cx + r <= w && cy - r >= 0 && cy + r <= h).toBe(true);
  });
  it('highlights the week on its fifth checked-in day', async () => {
    vi.setSystemTime(new Date(2025, 2, 15, 10).getTime()); // a Saturday
    const stat = (day: number): DailyStat => {
      const date = `2025-03-${String(day).padStart(2, '0')}`;
      return { id: `${date}|${VOLUME.id}`, date, treeId: VOLUME.id, totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, goal: 3, checkedIn: true, updatedAt: `${date}T20:00:00.000Z` };
    };
    await seed({ nodes: [page('n_0001_aaaa', read)], stats: [10, 11, 12, 13].map(stat) });
    const { unmount } = show();
    expect(document.querySelector('[data-week]')!.textContent).toContain('4/5 days this week');
    expect(document.querySelector('[data-week-reached]')).toBeNull();
    unmount();
    await seed({ nodes: [page('n_0001_aaaa', read)], stats: [10, 11, 12, 13, 14].map(stat) });
    show();
    expect(document.querySelector('[data-week-reached]')!.textContent).toBe('5/5 days this week');
    expect([...document.querySelectorAll('[data-week] [data-checked-in]')].map((cell) => cell.getAttribute('data-day'))).toEqual(['2025-03-10', '2025-03-11', '2025-03-12', '2025-03-13', '2025-03-14']);
  });
});
