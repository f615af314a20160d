// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { clampPanelWidth, createFilePanelStore, PANEL_WIDTH_KEY } from './filePanel';
import { evenBoundary, MIN_SHARE, moveBoundary, sharesAfter } from './panes';

describe('file panel width', () => {
  it.each([
    [1000, 1200, 480],
    [1000, 700, 350],
    [100, 1200, 180],
    [300, 300, 180],
    [Number.NaN, 1200, 252],
  ])('%d on a %d-pixel window is %d', (width, windowWidth, want) => {
    expect(clampPanelWidth(width, windowWidth)).toBe(want);
  });

  it('is stored when a resize ends, by the main window only', () => {
    localStorage.clear();
    const app = createFilePanelStore({ isMainWindow: () => false, windowWidth: () => 1200 });
    app.getState().resize(400, 1200);
    app.getState().commitWidth();
    app.getState().toggleHidden();
    expect(localStorage.length).toBe(0);
    const main = createFilePanelStore({ isMainWindow: () => true, windowWidth: () => 1200 });
    main.getState().resize(400, 1200);
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBeNull();
    main.getState().commitWidth();
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBe('400');
    expect(createFilePanelStore({ isMainWindow: () => true, windowWidth: () => 600 }).getState().width).toBe(300);
  });
});

describe('pane shares', () => {
  it('a boundary dragged to either extreme leaves each pane a tenth', () => {
    const shares = [0.25, 0.25, 0.5];
    const right = moveBoundary(shares, 0, 10_000, 1000);
    expect(right[0]).toBeCloseTo(0.4);
    expect(right[1]).toBeCloseTo(MIN_SHARE);
    const left = moveBoundary(shares, 1, -10_000, 1000);
    expect(left).toEqual([0.25, MIN_SHARE, 0.65]);
    moveBoundary(shares, 0, 24, 240).forEach((share, i) => expect(share).toBeCloseTo([0.35, 0.15, 0.5][i]));
    expect(evenBoundary(left, 1)).toEqual([0.25, 0.375, 0.375]);
  });

  it('a reorder keeps each share with its tab; another set starts equal', () => {
    expect(sharesAfter(['a', 'b', 'c'], [0.5, 0.3, 0.2], ['c', 'a', 'b'])).toEqual([0.2, 0.5, 0.3]);
    expect(sharesAfter(['a', 'b'], [0.7, 0.3], ['a', 'c'])).toEqual([0.5, 0.5]);
    expect(sharesAfter(['a', 'b'], [0.7, 0.3], ['a', 'b', 'c'])).toEqual([1 / 3, 1 / 3, 1 / 3]);
  });
});
