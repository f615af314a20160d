import { describe, expect, it } from 'vitest';
import { runPool } from './pool';

describe('the pool of file operations', () => {
  it('runs at most 16 at a time and starts nothing after the first failure', async () => {
    let running = 0;
    let most = 0;
    const started: number[] = [];
    const work = async (n: number) => {
      started.push(n);
      running++;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, n === 3 ? 1 : 5));
      running--;
      if (n === 3) throw new Error(`failed ${n}`);
      if (n === 20) throw new Error('later failure');
    };
    await expect(runPool(Array.from({ length: 40 }, (_, i) => i), work)).rejects.toThrow('failed 3');
    expect(most).toBe(16);
    expect(running).toBe(0);
    expect(started).toEqual(Array.from({ length: 16 }, (_, i) => i));
    await expect(runPool([], work)).resolves.toBeUndefined();
  });
});
