// @vitest-environment jsdom
// The home page's memory assistant: hidden when nothing needs a look, the
// backlog nudge above eight unread pages, the report opened by the address
// keeping its wording over a reload, and report titles linking to their pages.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import type { Quiz, ReviewLogEntry, WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { MEMO_VARIANT_KEY } from '../memo';
import { page, quiz, VOLUME } from '../testing/fixtures';
import { MemoryAssistant } from './MemoryAssistant';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

const NOW = new Date(2025, 2, 12, 15).getTime();

async function seed(nodes: WikiNode[], quizzes: Quiz[] = [], reviewLog: ReviewLogEntry[] = []) {
  setRepository(new KnowledgeBaseSnapshot({ trees: [{ ...VOLUME, name: 'Cloud' }], nodes, quizzes, reviewLog, edges: [], sources: [] }));
  await useAppStore.getState().hydrate();
}

function Where() {
  const location = useLocation();
  return <output data-testid="where">{`${location.pathname}${location.search}|${JSON.stringify(location.state ?? null)}`}</output>;
}

function show(path = '/') {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <MemoryAssistant />
      <Where />
    </MemoryRouter>,
  );
}

const unread = (n: number) => Array.from({ length: n }, (_, i) => page(`n_000${i}_read`, { title: `Unread ${i}`, viewCount: 0 }));
const memo = () => document.querySelector('[data-memo-text]')?.textContent ?? null;
const where = () => screen.getByTestId('where').textContent!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('memory assistant', () => {
  it('is not shown when nothing is to read, recall or fading', async () => {
    const pages = Array.from({ length: 10 }, (_, i) => page(`n_00${i}0_gold`, { viewCount: 3, S: 60, lastReviewedAt: new Date(NOW - 3_600_000).toISOString() }));
    const quizzes = pages.map((p) => quiz(p.id, 0));
    const answers = quizzes.map((q) => ({ nodeId: q.nodeId, quizId: q.id, reviewedAt: new Date(NOW - 3_600_000).toISOString(), correct: true }));
    await seed(pages, quizzes, answers);
    show('/?assistant=report');
    expect(document.querySelector('[data-memory-assistant]')).toBeNull();
    // The open report in the address is dropped as well.
    expect(where()).toBe('/|null');
  });

  it.each([
    [9, true],
    [8, false],
  ])('with %i unread pages the report nudges: %s', async (count, nudged) => {
    await seed(unread(count));
    show();
    await act(() => void fireEvent.click(screen.getByRole('button', { name: 'Memory Assistant' })));
    expect(document.querySelector('[data-assistant-row="read"]')!.textContent).toContain(`${count}`);
    await act(() => void fireEvent.click(document.querySelector('[data-assistant-row="report"]')!));
    expect(document.querySelector('[data-report-loading]')).not.toBeNull();
    expect(where()).toContain('?assistant=report');
    await act(() => void vi.advanceTimersByTime(1000));
    expect(memo()).not.toBeNull();
    expect(!!document.querySelector('.zm-nudge')).toBe(nudged);
    expect(localStorage.getItem(MEMO_VARIANT_KEY)).toBe('1');
  });

  it('opens the report from the address at once with the wording shown last, and links titles to pages', async () => {
    await seed([page('n_0001_cell', { title: 'Cells', viewCount: 0, createdAt: '2025-03-01T00:00:00.000Z' })]);
    show('/?assistant=report');
    await act(() => void vi.advanceTimersByTime(1000));
    const first = memo();
    expect(sessionStorage.getItem(MEMO_VARIANT_KEY)).toBe('1');
    cleanup();

    show('/?assistant=report');
    expect(document.querySelector('[data-report-loading]')).toBeNull();
    expect(memo()).toBe(first);
    expect(localStorage.getItem(MEMO_VARIANT_KEY)).toBe('1');

    const link = screen.getByRole('link', { name: '“Cells”' });
    await act(() => void fireEvent.click(link, { button: 0 }));
    expect(where()).toBe('/node/n_0001_cell|{"from":"report"}');
  });
  it('keeps the report in the address while the store is still loading after a reload', async () => {
    useAppStore.setState({ hydrated: false, nodes: [] });
    show('/?assistant=report');
    expect(where()).toBe('/?assistant=report|null');
    await act(() => seed([page('n_0001_cell', { title: 'Cells', viewCount: 0 })]));
    expect(where()).toBe('/?assistant=report|null');
    expect(memo()).toContain('“Cells”');
  });
  it('walks through the pages to read, counting a page as viewed after five seconds on screen', async () => {
    await seed(unread(2));
    show();
    await act(() => void fireEvent.click(screen.getByRole('button', { name: 'Memory Assistant' })));
    await act(() => void fireEvent.click(document.querySelector('[data-assistant-row="read"]')!));
    const first = document.querySelector('[data-assistant-read]')!.getAttribute('data-assistant-read')!;
    expect((screen.getByRole('button', { name: 'Prev' }) as HTMLButtonElement).disabled).toBe(true);
    await act(() => void vi.advanceTimersByTime(5000));
    await act(() => void fireEvent.click(screen.getByRole('button', { name: 'Next' })));
    const second = document.querySelector('[data-assistant-read]')!.getAttribute('data-assistant-read')!;
    expect(second).not.toBe(first);
    await act(() => void vi.advanceTimersByTime(4900));
    await act(() => void fireEvent.click(screen.getByRole('button', { name: 'Done' })));
    const views = Object.fromEntries(useAppStore.getState().nodes.map((p) => [p.id, p.viewCount]));
    expect(views).toEqual({ [first]: 1, [second]: 0 });
    // Back on the menu, only the page still unread is left to read.
    expect(document.querySelector('[data-assistant-row="read"]')!.textContent).toContain('1');
  });
  it('reviews the pages to recall in one deck, grading each answer and dropping it once passed', async () => {
    const pages = [page('n_0001_tell', { title: 'Told', viewCount: 2 }), page('n_0002_tell', { title: 'Heard', viewCount: 2 })];
    const quizzes = [quiz(pages[0].id, 0), quiz(pages[0].id, 1), quiz(pages[1].id, 0)];
    await seed(pages, quizzes);
    show();
    await act(() => void fireEvent.click(screen.getByRole('button', { name: 'Memory Assistant' })));
    await act(() => void fireEvent.click(document.querySelector('[data-assistant-row="recall"]')!));
    expect(document.querySelector('.zm-deck-head')!.textContent).toBe('Today · 2 concepts · 3 quizzes');
    const optionTrue = () => document.querySelector('.zm-deck .zq-quiz-option[data-value="true"]')!;
    // The quiz card is loaded on first use.
    await act(() => vi.dynamicImportSettled());
    await act(() => void fireEvent.click(optionTrue()));
    expect(useAppStore.getState().reviewLog).toHaveLength(1);
    // The graded card stays until the user moves on.
    expect(document.querySelector('.zm-deck .zq-quiz-option.is-right')).not.toBeNull();
    await act(() => void fireEvent.click(document.querySelector('.zm-deck .zq-quiz-advance')!));
    expect(document.querySelector('.zm-deck .zq-quiz-position')!.textContent).toBe('1 / 2');
  });
});
