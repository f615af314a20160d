import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { afterFirstScreen, afterStartupIdle, loadsInTurn, type StartupClock } from './startupIdle';

/** A clock over fake timers; `idle` may be left out, and `idleAfter` is when the page first idles. */
function clock(options: { hydrated: boolean; idle: boolean; idleAfter?: number; frameAfter?: number }) {
  let hydrated = options.hydrated;
  const listeners = new Set<() => void>();
  const c: StartupClock = {
    isHydrated: () => hydrated,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    requestIdleCallback: options.idle ? (callback, { timeout }) => setTimeout(callback, Math.min(timeout, options.idleAfter ?? 0)) : undefined,
    requestAnimationFrame: options.frameAfter === undefined ? undefined : (callback) => setTimeout(callback, options.frameAfter),
  };
  const hydrate = () => {
    hydrated = true;
    for (const listener of [...listeners]) listener();
  };
  return { c, hydrate, listeners };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('afterStartupIdle', () => {
  it.each([
    ['an idle page', true, 200, 1700],
    ['a busy page, at most 3000 ms after the delay', true, 10_000, 4500],
    ['a page without idle callbacks', false, 0, 1500],
  ])('waits for loading, 1500 ms and then %s', (_name, idle, idleAfter, at) => {
    const { c, hydrate, listeners } = clock({ hydrated: false, idle, idleAfter });
    const done = vi.fn();
    afterStartupIdle(done, c);
    vi.advanceTimersByTime(10_000);
    expect(done).not.toHaveBeenCalled();

    hydrate();
    hydrate();
    expect(listeners.size).toBe(0);
    vi.advanceTimersByTime(at - 1);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(10_000);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('starts the delay at once when the store has loaded already', () => {
    const { c } = clock({ hydrated: true, idle: false });
    const done = vi.fn();
    afterStartupIdle(done, c);
    vi.advanceTimersByTime(1500);
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('afterFirstScreen', () => {
  it.each([
    ['after the next frame once the store has loaded', false, 40],
    ['after the next frame when the store had loaded already', true, 16],
    ['right after loading on a page that draws no frames', false, undefined],
  ])('runs once, %s', (_name, hydrated, frameAfter) => {
    const { c, hydrate, listeners } = clock({ hydrated, idle: true, frameAfter });
    const done = vi.fn();
    afterFirstScreen(done, c);
    if (!hydrated) {
      vi.advanceTimersByTime(10_000);
      expect(done).not.toHaveBeenCalled();
      hydrate();
      hydrate();
      expect(listeners.size).toBe(0);
    }
    expect(done).not.toHaveBeenCalled();
    if (frameAfter) {
      vi.advanceTimersByTime(frameAfter - 1);
      expect(done).not.toHaveBeenCalled();
    }
    // A zero delay set inside a fake tick comes due a millisecond later.
    vi.advanceTimersByTime(2);
    expect(done).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('loadsInTurn', () => {
  it('starts each load once the ones asked before it have settled, a failed one included', async () => {
    vi.useRealTimers();
    const inTurn = loadsInTurn();
    const started: string[] = [];
    const finish: Record<string, () => void> = {};
    const fail: Record<string, (error: Error) => void> = {};
    const load = (name: string) => () => {
      started.push(name);
      return new Promise<string>((resolve, reject) => {
        finish[name] = () => resolve(name);
        fail[name] = reject;
      });
    };
    const globe = inTurn(load('globe'));
    const tools = inTurn(load('tools'));
    const cloud = inTurn(load('cloud'));
    await vi.waitFor(() => expect(started).toEqual(['globe']));
    fail.globe(new Error('no module'));
    await expect(globe).rejects.toThrow('no module');
    await vi.waitFor(() => expect(started).toEqual(['globe', 'tools']));
    finish.tools();
    await expect(tools).resolves.toBe('tools');
    await vi.waitFor(() => expect(started).toEqual(['globe', 'tools', 'cloud']));
    finish.cloud();
    await expect(cloud).resolves.toBe('cloud');
  });
});
