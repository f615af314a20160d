// @vitest-environment jsdom
// Where the tour's card goes on the page: beside what its step names, never
// over it; what its cards say, and where its end leaves the user.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { STARTER_ITEM_ID } from '../../model/change';
import { computeKnowledgeState } from '../../model/memory';
import { useAppStore } from '../../store/appStore';
import { i18n } from '../i18n';
import { addDesktopTexts } from '../i18n/desktopTexts';
import { desktopTourSteps } from './steps';
import { TourOverlay } from './TourOverlay';
import { useTourStore } from './tourStore';

type Box = { left: number; top: number; width: number; height: number };

/** An element the tour may point at, laid out at `box`. */
function placed(tour: string, box: Box): HTMLElement {
  const el = document.body.appendChild(document.createElement('button'));
  el.dataset.tour = tour;
  el.scrollIntoView = () => undefined;
  el.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON: () => box }) as DOMRect;
  return el;
}

const overlaps = (a: Box, b: Box) => a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
const styleBox = (el: HTMLElement): Box => ({ left: parseFloat(el.style.left), top: parseFloat(el.style.top), width: parseFloat(el.style.width) || 320, height: parseFloat(el.style.height) || 180 });

const TAB = { left: 300, top: 60, width: 90, height: 30 };
const ROW = { left: 260, top: 110, width: 700, height: 44 };
const EDIT = { left: 1100, top: 70, width: 60, height: 30 };

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
  Object.assign(window, { innerWidth: 1400, innerHeight: 900 });
  useAppStore.setState({ inboxItems: [{ id: STARTER_ITEM_ID, payload: {}, source: 'zemro', createdAt: '2026-12-16T00:00:00.000Z' }] as never });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  vi.useRealTimers();
  useTourStore.setState({ active: false, stepIndex: 0, steps: [] });
});

describe('the tour card on the page', () => {
  it.each([
    { step: 'messages', route: '/ingest', page: { messages: TAB, messageRow: ROW }, names: ROW },
    { step: 'messages', route: '/ingest', page: { messages: TAB }, names: TAB },
    { step: 'page', route: '/node/n_0001_aaaa', page: { edit: EDIT }, names: EDIT },
  ])('on the $step step points at what it names ($names.left, $names.top) and leaves it in sight', async ({ step, route, page, names }) => {
    for (const [tour, box] of Object.entries(page)) placed(tour, box);
    useTourStore.setState({ active: true, steps: [...desktopTourSteps], stepIndex: desktopTourSteps.findIndex((s) => s.id === step) });
    render(
      <MemoryRouter initialEntries={[route]}>
        <TourOverlay />
      </MemoryRouter>,
    );
    await act(() => vi.advanceTimersByTimeAsync(100));
    const spot = document.querySelector<HTMLElement>('.zs-tour-spot')!;
    expect(styleBox(spot)).toEqual({ left: names.left - 8, top: names.top - 8, width: names.width + 16, height: names.height + 16 });
    const card = document.querySelector<HTMLElement>('.zs-tour-card')!;
    expect(card.className).not.toMatch(/is-center/);
    for (const box of Object.values(page)) expect(overlaps(styleBox(card), box)).toBe(false);
  });
});

function Where() {
  return <output data-where="">{useLocation().pathname}</output>;
}

function showStep(id: string, route: string) {
  useTourStore.setState({ active: true, steps: [...desktopTourSteps], stepIndex: desktopTourSteps.findIndex((s) => s.id === id) });
  render(
    <MemoryRouter initialEntries={[route]}>
      <TourOverlay />
      <Where />
    </MemoryRouter>,
  );
}

describe('what the tour says and where it ends', () => {
  it.each([
    { lang: 'en', says: /A page you have read and answered questions on turns gold.*the more of its answers are right, the brighter/ },
    { lang: 'zh', says: /读过并回答过题目的页面，会在知识星球上变成金色；答对的越多，它就越亮/ },
    { lang: 'de', says: /gelesen und zu der du Fragen beantwortet hast, wird auf dem Wissensglobus golden.*je mehr ihrer Antworten richtig sind/ },
  ])('names gold as read and answered, as a page with one wrong answer is gold ($lang)', async ({ lang, says }) => {
    // The globe's colour: read, and one of two answers wrong.
    const at = '2026-12-16T09:00:00.000Z';
    const read = { viewCount: 3, lastViewedAt: at, S: 30, createdAt: '2026-12-01T00:00:00.000Z', everTested: true, decayAnchor: at };
    const answers = { q0: [{ quizId: 'q0', reviewedAt: at, correct: true }], q1: [{ quizId: 'q1', reviewedAt: at, correct: false }] };
    expect(computeKnowledgeState(read, [{ id: 'q0' }, { id: 'q1' }], answers, null, Date.parse('2026-12-16T10:00:00.000Z')).stage).toBe('mastered');

    await act(() => i18n.changeLanguage(lang));
    try {
      placed('roundQuiz', ROW);
      showStep('round', '/internalize');
      await act(() => vi.advanceTimersByTimeAsync(100));
      expect(document.querySelector('.zs-tour-card .zs-tour-text')!.textContent).toMatch(says);
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });

  it('leaves the user on Sources after Done on the last card, which sends them there', async () => {
    showStep('signin', '/account');
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.querySelector('[data-where]')!.textContent).toBe('/account');
    expect(document.querySelector('.zs-tour-card')!.textContent).toMatch(/Return to Sources/);
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Done' })));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(useTourStore.getState().active).toBe(false);
    expect(document.querySelector('[data-tour-overlay]')).toBeNull();
    expect(document.querySelector('[data-where]')!.textContent).toBe('/sources');
  });
});
