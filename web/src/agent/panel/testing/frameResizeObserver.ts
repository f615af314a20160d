// A size observer for tests under fake timers, reporting as a browser does, and
// frames to let pass: what the panel's measuring and following are tested with.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

/**
 * Reports as a browser does: once for each element when it starts observing it,
 * then whenever a test resizes one, each report at the next frame. `made` and
 * `live` count the observers; reset them before each test.
 */
export class FrameResizeObserver {
  static made = 0;
  static live = new Set<FrameResizeObserver>();
  private readonly watched = new Set<Element>();
  constructor(private readonly report: ResizeObserverCallback) {
    FrameResizeObserver.made++;
    FrameResizeObserver.live.add(this);
  }
  observe(el: Element) {
    this.watched.add(el);
    this.deliver(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
    FrameResizeObserver.live.delete(this);
  }
  deliver(el: Element) {
    setTimeout(() => {
      if (this.watched.has(el)) this.report([{ target: el } as ResizeObserverEntry], this as unknown as ResizeObserver);
    }, 16);
  }
  static resized(el: Element) {
    for (const observer of FrameResizeObserver.live) if (observer.watched.has(el)) observer.deliver(el);
  }
  /** Every element some live observer watches. */
  static watchedNow(): Set<Element> {
    return new Set([...FrameResizeObserver.live].flatMap((observer) => [...observer.watched]));
  }
}

/** Lets `n` frames pass, each one's renders done before the next. */
export async function frames(n: number) {
  for (let i = 0; i < n; i++) await act(() => vi.advanceTimersByTimeAsync(16));
}
