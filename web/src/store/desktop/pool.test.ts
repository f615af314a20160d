import { describe, expect, it } from 'vitest';
import { runPool } from './pool';

describe('the pool of file operations', () => {
  it('runs at most 16 at a time and starts nothing after the first failure', async () => {
    let running = 0;
    let most = 0;
    const started: number[] = [];
    // Each operation ends when the test says, so the order does not hang on timers.
    const ends = new Map<number, { done: () => void; fail: (error: Error) => void }>();
    const work = (n: number) => {
      started.push(n);
      running++;
      most = Math.max(most, running);
      return new Promise<void>((done, fail) => ends.set(n, { done, fail })).finally(() => running--);
    };
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const pool = runPool(Array.from({ length: 40 }, (_, i) => i), work);
    const failure = expect(pool).rejects.toThrow('failed 3');
    await settle();
    expect(started).toEqual(Array.from({ length: 16 }, (_, i) => i));
    ends.get(3)!.fail(new Error('failed 3'));
    await settle();
    // The running ones finish, a later failure among them too, and none is started in their place.
    for (const [n, end] of ends) if (n !== 3) (n === 10 ? end.fail(new Error('later failure')) : end.done());
    await failure;
    expect(most).toBe(16);
    expect(running).toBe(0);
    expect(started).toEqual(Array.from({ length: 16 }, (_, i) => i));
    await expect(runPool([], work)).resolves.toBeUndefined();
  });
});
