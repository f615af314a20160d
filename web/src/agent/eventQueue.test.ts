import { describe, expect, it, vi } from 'vitest';

import { createEventQueue, SLICE_MS } from './eventQueue';

/** A queue on a clock the test moves and a list of scheduled tasks the test runs. */
function harness(costMs: number) {
  let clock = 0;
  const tasks: Array<() => void> = [];
  const queue = createEventQueue(
    () => clock,
    (run) => void tasks.push(run),
  );
  const handled: number[] = [];
  const event = (n: number) =>
    queue(() => {
      clock += costMs;
      handled.push(n);
    });
  const runTask = () => tasks.shift()!();
  return { queue, event, handled, tasks, runTask };
}

describe('the queue of agent events', () => {
  it('handles a burst after it, in order, in one task while it fits a slice', () => {
    const q = harness(1);
    for (let n = 0; n < 5; n++) q.event(n);
    expect(q.handled).toEqual([]);
    expect(q.tasks).toHaveLength(1);
    q.runTask();
    expect(q.handled).toEqual([0, 1, 2, 3, 4]);
    expect(q.tasks).toHaveLength(0);
  });

  it('hands the page a turn after each slice, keeping the order with events that come meanwhile', () => {
    const q = harness(3);
    for (let n = 0; n < 10; n++) q.event(n);
    q.runTask();
    // Three events of 3 ms pass the slice's 8 ms.
    expect(SLICE_MS).toBe(8);
    expect(q.handled).toEqual([0, 1, 2]);
    expect(q.tasks).toHaveLength(1);
    q.event(10);
    expect(q.tasks).toHaveLength(1);
    while (q.tasks.length > 0) q.runTask();
    expect(q.handled).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    // Drained: the next event schedules a task of its own.
    q.event(11);
    expect(q.tasks).toHaveLength(1);
  });

  it('goes on after an event that throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const q = harness(0);
    q.event(1);
    q.queue(() => {
      throw new Error('bad line');
    });
    q.event(2);
    q.runTask();
    expect(q.handled).toEqual([1, 2]);
    expect(error).toHaveBeenCalledWith('[agent] an agent event failed', expect.any(Error));
    error.mockRestore();
  });
});
