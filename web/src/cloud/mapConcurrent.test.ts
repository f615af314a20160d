// The bounded parallel run: never more than the limit in flight, results in
// job order, and after a failure no new job and the first failure raised.
import { describe, expect, it } from 'vitest';

import { boundedQueue, mapConcurrent } from './mapConcurrent';

const tick = () => new Promise((resolve) => setTimeout(resolve, 1));

describe('mapConcurrent', () => {
  it.each([
    [1, 1],
    [3, 3],
    [0, 1],
    [10, 7],
  ])('limit %s runs at most %s at once, results in order', async (limit, most) => {
    let running = 0;
    let peak = 0;
    const results = await mapConcurrent([5, 1, 4, 2, 3, 0, 6], limit, async (job, index) => {
      running++;
      peak = Math.max(peak, running);
      for (let i = 0; i <= job; i++) await tick();
      running--;
      return `${index}:${job}`;
    });
    expect(results).toEqual(['0:5', '1:1', '2:4', '3:2', '4:3', '5:0', '6:6']);
    expect(peak).toBe(most);
  });

  it('starts nothing after the first failure and raises it once the running ones ended', async () => {
    const started: number[] = [];
    const ended: number[] = [];
    const run = mapConcurrent([0, 1, 2, 3, 4, 5], 2, async (job) => {
      started.push(job);
      await tick();
      if (job === 1) throw new Error('first');
      if (job === 2) throw new Error('second');
      await tick();
      ended.push(job);
      return job;
    });
    await expect(run).rejects.toThrow('first');
    expect(started).toEqual([0, 1]);
    expect(ended).toEqual([0]);
  });

  it('answers an empty list at once', async () => {
    expect(await mapConcurrent([], 4, async () => 1)).toEqual([]);
  });
});

describe('bounded queue', () => {
  it('keeps at most the limit running as jobs arrive, skips the ones after a failure and raises it at the end', async () => {
    const queue = boundedQueue(2);
    let running = 0;
    let peak = 0;
    const started: number[] = [];
    const job = (n: number) => async () => {
      started.push(n);
      peak = Math.max(peak, ++running);
      await tick();
      await tick();
      running--;
      if (n === 2) throw new Error('second');
    };
    for (const n of [0, 1, 2]) queue.add(job(n));
    await tick();
    for (const n of [3, 4, 5]) queue.add(job(n));
    await expect(queue.finish()).rejects.toThrow('second');
    expect(peak).toBe(2);
    expect(started).toEqual([0, 1, 2, 3]);
  });
});
