// @vitest-environment jsdom
// Where the tour's card goes on the page: beside what its step names, never
// over it.
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { STARTER_ITEM_ID } from '../../model/change';
import { useAppStore } from '../../store/appStore';
import '../i18n';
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
