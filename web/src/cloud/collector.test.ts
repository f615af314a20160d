// The reclaim scheduler: one collection a while after the last push, never two at once.
import { describe, expect, it, vi } from 'vitest';

import { partReclaimScheduler, RECLAIM_GRACE_MS, type CollectResult } from './collector';
import type { SyncHead } from './head';

const head = (version: number) => ({ version }) as unknown as SyncHead;
const done: CollectResult = { deleted: [], keptYoung: 0, refused: [] };

function manualTimers() {
  const pending = new Map<number, () => void>();
  let next = 0;
  return {
    timers: { setTimeout: (run: () => void) => (pending.set(++next, run), next), clearTimeout: (handle: unknown) => pending.delete(handle as number) },
    fire: () => {
      const runs = [...pending.values()];
      pending.clear();
      runs.forEach((run) => run());
    },
    count: () => pending.size,
  };
}

describe('part reclaim scheduler', () => {
  it('restarts its wait on each schedule and collects once with the last head and ten minutes of grace', async () => {
    const collect = vi.fn(async () => done);
    const clock = manualTimers();
    const scheduler = partReclaimScheduler(collect, clock.timers);
    scheduler.schedule(head(1));
    scheduler.schedule(head(2));
    expect(clock.count()).toBe(1);
    clock.fire();
    await vi.waitFor(() => expect(collect).toHaveBeenCalledTimes(1));
    expect(collect).toHaveBeenCalledWith(head(2), RECLAIM_GRACE_MS);
  });

  it('runs collections one after another, raises a direct one and logs a scheduled failure', async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const collect = vi.fn(async (h: SyncHead | null) => {
      order.push(`start ${h?.version}`);
      if (h?.version === 1) await new Promise<void>((resolve) => (release = resolve));
      order.push(`end ${h?.version}`);
      if (h?.version === 3) throw new Error('refused');
      return done;
    });
    const clock = manualTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const scheduler = partReclaimScheduler(collect, clock.timers);
    const first = scheduler.now(head(1), 1);
    const second = scheduler.now(head(2), 2);
    scheduler.schedule(head(3));
    clock.fire();
    await vi.waitFor(() => expect(order).toEqual(['start 1']));
    release();
    await expect(first).resolves.toEqual(done);
    await expect(second).resolves.toEqual(done);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[sync] reclaiming old parts failed', 'refused'));
    expect(order).toEqual(['start 1', 'end 1', 'start 2', 'end 2', 'start 3', 'end 3']);
    await expect(scheduler.now(head(3), 0)).rejects.toThrow('refused');
  });
});
