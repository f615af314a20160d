// The shared clock ticks every 30 s only while something listens, and is read
// afresh for the first listener; finished rounds raise the window's counter.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { announceRoundFinished, clockNow, CLOCK_TICK_MS, roundCounter, subscribeClock, subscribeRounds } from './clock';

afterEach(() => vi.useRealTimers());

describe('shared clock', () => {
  it('ticks every 30 s while subscribed and stops with the last listener', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-03-12T10:00:00Z'));
    expect(clockNow()).toBe(Date.parse('2025-03-12T10:00:00Z'));
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = subscribeClock(first);
    const stopSecond = subscribeClock(second);

    await vi.advanceTimersByTimeAsync(CLOCK_TICK_MS - 1000);
    // Between ticks the shared now stands still.
    expect(clockNow()).toBe(Date.parse('2025-03-12T10:00:00Z'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(clockNow()).toBe(Date.parse('2025-03-12T10:00:30Z'));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);

    stopFirst();
    stopSecond();
    expect(vi.getTimerCount()).toBe(0);
    // Without listeners the time is read afresh, and the first new listener hears it.
    vi.setSystemTime(new Date('2025-03-12T11:00:00Z'));
    const third = vi.fn();
    const stopThird = subscribeClock(third);
    expect(clockNow()).toBe(Date.parse('2025-03-12T11:00:00Z'));
    stopThird();
  });

  it('counts finished rounds', () => {
    const heard = vi.fn();
    const stop = subscribeRounds(heard);
    const before = roundCounter();
    announceRoundFinished();
    announceRoundFinished();
    expect(roundCounter()).toBe(before + 2);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
  });
});
