// @vitest-environment jsdom
// The globe's frame loop runs only while something moves, stops behind a
// hidden window, and leaving releases the renderer.
import { act, cleanup, render } from '@testing-library/react';
import type { GlobeMethods } from 'react-globe.gl';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTLE_MS, useFramesOnDemand } from './onDemand';

/** The few globe methods the loop uses; `running` is what a frame loop would be doing. */
function fakeGlobe() {
  const controls = new EventTarget();
  const renderer = { dispose: vi.fn(), forceContextLoss: vi.fn() };
  const globe = {
    running: true,
    pauseAnimation: vi.fn(() => void (globe.running = false)),
    resumeAnimation: vi.fn(() => void (globe.running = true)),
    controls: () => controls,
    renderer: () => renderer,
  };
  const emit = (type: string) => act(() => void controls.dispatchEvent(new Event(type)));
  return { globe, renderer, emit };
}

let moving = false;
let wake: (ms?: number) => void = () => undefined;
function Scene({ globe }: { globe: unknown }) {
  wake = useFramesOnDemand({ current: globe as GlobeMethods }, true, () => moving);
  return null;
}

const pass = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
}

beforeEach(() => {
  vi.useFakeTimers();
  moving = false;
});
afterEach(() => {
  cleanup();
  setVisibility('visible');
  vi.useRealTimers();
});

describe('frames on demand', () => {
  it('stops once nothing moves, and runs while something moves by itself', () => {
    const { globe } = fakeGlobe();
    render(<Scene globe={globe} />);
    expect(globe.running).toBe(true);
    pass(SETTLE_MS + 1);
    expect(globe.running).toBe(false);

    moving = true;
    act(() => wake());
    pass(SETTLE_MS * 10);
    expect(globe.running).toBe(true);
    moving = false;
    pass(SETTLE_MS + 1);
    expect(globe.running).toBe(false);
  });

  it.each([
    ['a press or wheel turn on the controls', ['start'], true],
    ['a released drag, while its damping settles', ['start', 'end'], false],
    ['a camera change', ['change'], false],
  ])('wakes on %s', (_name, events, heldAfterSettling) => {
    const { globe, emit } = fakeGlobe();
    render(<Scene globe={globe} />);
    pass(SETTLE_MS + 1);
    for (const type of events) emit(type);
    expect(globe.running).toBe(true);
    pass(SETTLE_MS * 3);
    expect(globe.running).toBe(heldAfterSettling);
  });

  it('stands still behind a hidden window even while turning, and goes on when shown', () => {
    const { globe } = fakeGlobe();
    moving = true;
    render(<Scene globe={globe} />);
    setVisibility('hidden');
    expect(globe.running).toBe(false);
    act(() => wake());
    expect(globe.running).toBe(false);
    setVisibility('visible');
    expect(globe.running).toBe(true);
  });

  it('releases the renderer when the screen is left', () => {
    const { globe, renderer } = fakeGlobe();
    const { unmount } = render(<Scene globe={globe} />);
    unmount();
    expect(globe.running).toBe(false);
    expect(renderer.dispose).toHaveBeenCalled();
    expect(renderer.forceContextLoss).toHaveBeenCalled();
  });
});
