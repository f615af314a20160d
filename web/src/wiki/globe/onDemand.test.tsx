// @vitest-environment jsdom
// The globe's frame loop runs only while something moves, draws the slow
// auto-rotation at a low rate, stops behind a hidden window, and leaving
// releases the renderer.
import { act, cleanup, render } from '@testing-library/react';
import type { GlobeMethods } from 'react-globe.gl';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DAMPING_MS, SETTLE_MS, TURN_FRAME_MS, useFramesOnDemand, type Motion } from './onDemand';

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

let moving: Motion = null;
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
  moving = null;
});
afterEach(() => {
  cleanup();
  setVisibility('visible');
  vi.useRealTimers();
});

describe('frames on demand', () => {
  it('stops once nothing moves, and runs while something is drawn moving', () => {
    const { globe } = fakeGlobe();
    render(<Scene globe={globe} />);
    expect(globe.running).toBe(true);
    pass(SETTLE_MS + 1);
    expect(globe.running).toBe(false);

    moving = 'drawing';
    act(() => wake());
    pass(SETTLE_MS * 10);
    expect(globe.running).toBe(true);
    moving = null;
    pass(SETTLE_MS + 1);
    expect(globe.running).toBe(false);
  });

  it('draws the auto-rotation one frame at a time at a low rate, and stops when it ends', () => {
    const { globe } = fakeGlobe();
    moving = 'turning';
    render(<Scene globe={globe} />);
    pass(SETTLE_MS + 1);
    expect(globe.running).toBe(false);
    const before = globe.resumeAnimation.mock.calls.length;
    pass(1000);
    expect(globe.resumeAnimation.mock.calls.length - before).toBe(Math.floor(1000 / TURN_FRAME_MS));
    expect(globe.running).toBe(false);
    moving = null;
    pass(TURN_FRAME_MS);
    const stopped = globe.resumeAnimation.mock.calls.length;
    pass(1000);
    expect(globe.resumeAnimation.mock.calls.length).toBe(stopped);
  });

  it.each([
    ['a press or wheel turn on the controls, held while it lasts', ['start'], SETTLE_MS * 5, true],
    ['a released drag, while its damping settles', ['start', 'end'], DAMPING_MS - 1, true],
    ['a released drag, stopping once the damping has settled', ['start', 'end'], DAMPING_MS + 1, false],
  ])('wakes on %s', (_name, events, after, running) => {
    const { globe, emit } = fakeGlobe();
    render(<Scene globe={globe} />);
    pass(SETTLE_MS + 1);
    for (const type of events) emit(type);
    expect(globe.running).toBe(true);
    pass(after);
    expect(globe.running).toBe(running);
  });

  it('stands still behind a hidden window even while turning, and goes on when shown', () => {
    const { globe } = fakeGlobe();
    moving = 'turning';
    render(<Scene globe={globe} />);
    setVisibility('hidden');
    const hiddenAt = globe.resumeAnimation.mock.calls.length;
    pass(1000);
    expect(globe.resumeAnimation.mock.calls.length).toBe(hiddenAt);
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
