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

  it('holds the events after a handler that answers a promise until it settles, a failed one too', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const q = harness(0);
    const reads: Array<{ finish: () => void; fail: (e: Error) => void }> = [];
    const long = (n: number) =>
      q.queue(
        () =>
          new Promise<void>((resolve, reject) => {
            reads.push({ finish: () => (q.handled.push(n), resolve()), fail: reject });
          }),
      );
    q.event(1);
    long(2);
    q.event(3);
    long(4);
    q.event(5);
    q.runTask();
    expect(q.handled).toEqual([1]);
    q.event(6);
    expect(q.tasks).toHaveLength(0);
    reads[0].finish();
    await vi.waitFor(() => expect(q.tasks).toHaveLength(1));
    q.runTask();
    expect(q.handled).toEqual([1, 2, 3]);
    reads[1].fail(new Error('unreadable'));
    await vi.waitFor(() => expect(q.tasks).toHaveLength(1));
    q.runTask();
    expect(q.handled).toEqual([1, 2, 3, 5, 6]);
    expect(error).toHaveBeenCalledWith('[agent] an agent event failed', expect.any(Error));
    error.mockRestore();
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
