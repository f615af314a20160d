// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { capturePlainPosition, captureViewPosition, restorePlainPosition, restoreViewPosition, visibleTop, whenReady } from './readingPosition';

/** jsdom lays nothing out: each element gets the box it is given. */
function box(el: Element, top: number, height: number) {
  vi.spyOn(el, 'getBoundingClientRect').mockImplementation(() => ({ top, height, bottom: top + height, left: 0, right: 100, width: 100, x: 0, y: top }) as DOMRect);
}

/** A scroller whose content boxes move when it scrolls. */
function scroller(top = 0) {
  const el = document.createElement('div');
  document.body.append(el);
  box(el, top, 500);
  let scrolled = 0;
  Object.defineProperty(el, 'scrollTop', {
    get: () => scrolled,
    set: (v: number) => {
      scrolled = v;
    },
  });
  return el;
}

function blocks(spec: [string, number, number, number?][]): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  const byIndex: HTMLElement[] = [];
  for (const [tag, src, top, parent] of spec) {
    const el = document.createElement(tag);
    el.setAttribute('data-src', String(src));
    (parent === undefined ? container : byIndex[parent]).append(el);
    byIndex.push(el);
    el.dataset.top = String(top);
  }
  return container;
}

function layout(container: HTMLElement, heights: number[]) {
  container.querySelectorAll<HTMLElement>('[data-src]').forEach((el, i) => box(el, Number(el.dataset.top), heights[i]));
}

// jsdom draws no frames: a frame is the next turn of the timers.
globalThis.requestAnimationFrame ??= (fn: FrameRequestCallback) => setTimeout(() => fn(0), 0) as unknown as number;

beforeEach(() => {
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('capturing the place in a rendered view', () => {
  it.each([
    // name, blocks [tag, data-src, top, parent index], heights, expected offset and dy
    ['halfway into a long paragraph: interpolated', [['p', 100, -50], ['p', 300, 50]], [100, 40], { offset: 200, dy: 0 }],
    ['at the very top: the gap above the first block', [['p', 0, 20], ['p', 40, 80]], [40, 40], { offset: 0, dy: 20 }],
    ['the deepest block at the top line', [['ul', 10, -5], ['li', 12, -5, 0], ['li', 30, 15, 0], ['p', 60, 300]], [300, 20, 20, 20], { offset: 17, dy: 0 }],
    ['the last block straddling the top', [['p', 0, -500], ['p', 90, -30]], [100, 100], { offset: 90, dy: -30 }],
    ['zero-height blocks are passed over', [['p', 5, -20], ['hr', 50, 0], ['p', 60, 10]], [10, 0, 20], { offset: 60, dy: 10 }],
  ] as const)('%s', (_name, spec, heights, expected) => {
    const container = blocks(spec as unknown as [string, number, number, number?][]);
    layout(container, heights as unknown as number[]);
    const scroll = scroller();
    expect(captureViewPosition(container, scroll)).toEqual({ ...expected, scroller: scroll });
  });

  it('measures from below a sticky bar that covers the top', () => {
    const scroll = scroller(0);
    const bar = document.createElement('div');
    bar.setAttribute('data-file-bar', '');
    bar.style.position = 'sticky';
    document.body.append(bar);
    box(bar, 0, 40);
    expect(visibleTop(scroll)).toBe(40);
    const container = blocks([['p', 0, 0], ['p', 100, 60]]);
    layout(container, [50, 50]);
    // The first block straddles the bar's bottom, so the offset is interpolated.
    expect(captureViewPosition(container, scroll)).toEqual({ offset: 80, dy: 0, scroller: scroll });
  });
});

describe('restoring the place', () => {
  it('scrolls the block holding the offset to the top, at the offset’s fraction of it, keeping dy', async () => {
    const container = blocks([['p', 0, 0], ['p', 100, 200], ['p', 300, 400]]);
    layout(container, [100, 200, 100]);
    const scroll = scroller();
    expect(restoreViewPosition(container, { offset: 150, dy: 10, scroller: scroll })).toBe(true);
    // Target 100 at top 200, fraction (150-100)/(300-100) = 0.25 of 200 px: 200 + 50 - 0 - 10.
    expect(scroll.scrollTop).toBe(240);
    expect(restoreViewPosition(blocks([]), { offset: 5, dy: 0, scroller: scroll })).toBe(false);
  });

  it('scrolls again while images load, and stops when the reader interacts', async () => {
    vi.useFakeTimers();
    const container = blocks([['p', 0, 0], ['p', 50, 100]]);
    const img = document.createElement('img');
    Object.defineProperty(img, 'complete', { value: false });
    container.append(img);
    let top = 100;
    box(container.querySelectorAll('p')[0], 0, 50);
    vi.spyOn(container.querySelectorAll('p')[1], 'getBoundingClientRect').mockImplementation(() => ({ top, height: 50, bottom: top + 50 }) as DOMRect);
    const scroll = scroller();
    restoreViewPosition(container, { offset: 50, dy: 0, scroller: scroll });
    expect(scroll.scrollTop).toBe(100);
    top = 130;
    img.dispatchEvent(new Event('load'));
    expect(scroll.scrollTop).toBe(230);
    scroll.dispatchEvent(new Event('wheel'));
    top = 160;
    img.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(100);
    expect(scroll.scrollTop).toBe(230);
  });
});

describe('plain text', () => {
  const text = 'zero\none\ntwo\nthree';

  it('takes the line under the top, or offset 0 with the gap above the text', () => {
    const scroll = scroller();
    const el = document.createElement('pre');
    document.body.append(el);
    box(el, -100, 400);
    expect(capturePlainPosition(el, text, scroll)).toEqual({ offset: 5, dy: 0, scroller: scroll });
    box(el, 30, 400);
    expect(capturePlainPosition(el, text, scroll)).toEqual({ offset: 0, dy: 30, scroller: scroll });
    box(el, 0, 0);
    expect(capturePlainPosition(el, text, scroll)).toBeUndefined();
  });

  it('scrolls the line of the offset to the top', () => {
    const scroll = scroller();
    const el = document.createElement('pre');
    document.body.append(el);
    box(el, 0, 400);
    restorePlainPosition(el, text, { offset: 10, dy: 0, scroller: scroll });
    expect(scroll.scrollTop).toBe(200);
  });
});

describe('whenReady', () => {
  it('waits for a value frame by frame, and a newer call cancels an older one', async () => {
    vi.useFakeTimers();
    let value: string | null = null;
    const first = vi.fn();
    const second = vi.fn();
    whenReady(() => value, first);
    vi.advanceTimersByTime(40);
    whenReady(() => value, second);
    value = 'ready';
    vi.advanceTimersByTime(40);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith('ready');
  });
});
