// @vitest-environment jsdom
// The keeper mounted in the main window stores today's statistic once the
// knowledge base is loaded, and again when an answer changes a figure.

import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../store/appStore';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { page, quiz, VOLUME } from './testing/fixtures';
import { TodayStatKeeper } from './todayCheck';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('today statistic keeper', () => {
  it('records after hydration and after an answer, nothing in between', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 12, 15));
    const q = quiz('n_0001_aaaa', 0);
    const repo = new KnowledgeBaseSnapshot({ nodes: [page('n_0001_aaaa', { viewCount: 1 })], quizzes: [q], reviewLog: [], edges: [], sources: [], trees: [VOLUME] });
    const store = createAppStore({ repository: () => repo });
    const upserts = vi.spyOn(repo, 'upsertDailyStat');

    render(<TodayStatKeeper store={store} />);
    expect(upserts).not.toHaveBeenCalled();
    await act(() => store.getState().hydrate());
    await store.getState().settleWrites();
    expect(upserts).toHaveBeenCalledTimes(1);
    expect(store.getState().dailyStats).toMatchObject([{ date: '2025-03-12', goal: 1, checkedIn: false }]);

    act(() => store.getState().gradeReview('n_0001_aaaa', true, q.id));
    await store.getState().settleWrites();
    expect(upserts).toHaveBeenCalledTimes(2);
    expect(store.getState().dailyStats).toMatchObject([{ goal: 1, checkedIn: true }]);
  });
});
