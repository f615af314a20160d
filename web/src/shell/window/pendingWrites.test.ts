import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createWriteRegistry, WRITE_GATE_LIMIT_MS } from './pendingWrites';

/** A write that runs only when the test settles it. */
function deferred() {
  let resolve!: (value?: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('writes to one path', () => {
  it('run in queue order even when the first is slowest, and go on after a failure', async () => {
    const writes = createWriteRegistry();
    const log: string[] = [];
    const slow = (name: string, ms: number, fail = false) => () =>
      new Promise((resolve, reject) => {
        log.push(`start ${name}`);
        setTimeout(() => {
          log.push(`end ${name}`);
          if (fail) reject(new Error(`${name} failed`));
          else resolve(name);
        }, ms);
      });
    const first = writes.queueWrite('notes/a.md', slow('first', 300, true));
    const second = writes.queueWrite('notes/a.md', slow('second', 10));
    const third = writes.queueWrite('notes/a.md', slow('third', 100));
    const other = writes.queueWrite('notes/b.md', slow('other', 5));
    const firstOutcome = first.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1_000);

    expect(await firstOutcome).toBe('first failed');
    expect(await second).toBe('second');
    expect(await third).toBe('third');
    await other;
    // One path never overlaps; another path runs beside it.
    expect(log.filter((l) => !l.includes('other'))).toEqual([
      'start first',
      'end first',
      'start second',
      'end second',
      'start third',
      'end third',
    ]);
    expect(log.indexOf('end other')).toBeLessThan(log.indexOf('end first'));
    expect(writes.settledWriteCount('notes/a.md')).toBe(3);
    expect(writes.settledWriteCount('notes/c.md')).toBe(0);
  });

  it('are waited for by path and by folder, never rejecting', async () => {
    const writes = createWriteRegistry();
    let waited = false;
    await writes.waitForPath('a/x.md');
    const a = deferred();
    const b = deferred();
    void writes.queueWrite('a/x.md', () => a.promise).catch(() => {});
    void writes.queueWrite('a/sub/y.md', () => b.promise);
    void writes.queueWrite('ab/z.md', () => new Promise(() => {})); // never ends, outside folder "a"
    const folder = writes.waitForFolder('a').then(() => (waited = true));
    const path = writes.waitForPath('a/x.md');
    a.reject(new Error('disk full'));
    await path;
    await flush();
    expect(waited).toBe(false);
    b.resolve();
    await folder;
    expect(waited).toBe(true);
  });
});

describe('unsaved texts, failures and invalidation', () => {
  it('keep flushAllWrites false until the file saves or its folder is invalidated', async () => {
    const writes = createWriteRegistry();
    expect(await writes.flushAllWrites()).toBe(true);

    await writes
      .queueWrite('docs/plan.md', async () => {
        writes.keepUnsavedText('docs/plan.md', 'draft');
        throw new Error('locked');
      })
      .catch(() => {});
    expect(writes.unsavedText('docs/plan.md')).toBe('draft');
    expect(await writes.flushAllWrites()).toBe(false);

    // A later successful save that drops the text clears both marks.
    await writes.queueWrite('docs/plan.md', async () => writes.dropUnsavedText('docs/plan.md'));
    expect(await writes.flushAllWrites()).toBe(true);

    await writes.queueWrite('docs/plan.md', () => Promise.reject(new Error('again'))).catch(() => {});
    writes.keepUnsavedText('docs/plan.md', 'draft 2');
    writes.keepUnsavedText('docsx/keep.md', 'elsewhere');
    expect(await writes.flushAllWrites()).toBe(false);
    writes.invalidatePath('docs');
    expect(writes.unsavedText('docs/plan.md')).toBeUndefined();
    // A sibling folder whose name begins with the same letters is not touched.
    expect(writes.unsavedText('docsx/keep.md')).toBe('elsewhere');
    writes.dropUnsavedText('docsx/keep.md');
    expect(await writes.flushAllWrites()).toBe(true);
  });

  it('count generations over the path and its folders', () => {
    const writes = createWriteRegistry();
    writes.invalidatePath('a/b/c.md');
    writes.invalidatePath('a');
    writes.invalidatePath('a/b');
    writes.invalidatePath('ab');
    expect(writes.pathGeneration('a/b/c.md')).toBe(3);
    expect(writes.pathGeneration('a/b/d.md')).toBe(2);
    expect(writes.pathGeneration('a/e.md')).toBe(1);
    expect(writes.pathGeneration('ab/c.md')).toBe(1);
    expect(writes.pathGeneration('x.md')).toBe(0);
  });

  it('call every flusher, wait for the queued writes, and ignore a failing flusher', async () => {
    const writes = createWriteRegistry();
    const saved: string[] = [];
    const stop = writes.registerFlusher(async () => {
      await writes.queueWrite('n.md', async () => {
        await new Promise((r) => setTimeout(r, 50));
        saved.push('n.md');
      });
    });
    writes.registerFlusher(() => Promise.reject(new Error('editor gone')));
    const answer = writes.flushAllWrites();
    await vi.advanceTimersByTimeAsync(50);
    expect(await answer).toBe(true);
    expect(saved).toEqual(['n.md']);
    stop();
    await writes.flushAllWrites();
    expect(saved).toEqual(['n.md']);
  });
});

describe('the write gate', () => {
  it('holds new writes until released or until its time is up', async () => {
    const writes = createWriteRegistry();
    const ran: string[] = [];
    const release = writes.closeWriteGate();
    void writes.queueWrite('a.md', async () => ran.push('a'));
    await flush();
    expect(ran).toEqual([]);
    release();
    await flush();
    expect(ran).toEqual(['a']);

    writes.closeWriteGate();
    void writes.queueWrite('b.md', async () => ran.push('b'));
    await vi.advanceTimersByTimeAsync(WRITE_GATE_LIMIT_MS - 1);
    expect(ran).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual(['a', 'b']);
    // Opened by its time limit, it is gone: the next write runs at once.
    void writes.queueWrite('c.md', async () => ran.push('c'));
    await flush();
    expect(ran).toEqual(['a', 'b', 'c']);
  });

  it('lets a running write finish and holds the next one on that path', async () => {
    const writes = createWriteRegistry();
    const first = deferred();
    const ran: string[] = [];
    void writes.queueWrite('a.md', async () => {
      ran.push('first');
      await first.promise;
    });
    await flush();
    const release = writes.closeWriteGate();
    // Queued behind the running write; it reaches the head after the gate closed, so it waits.
    void writes.queueWrite('a.md', async () => ran.push('second'));
    first.resolve();
    await flush();
    expect(ran).toEqual(['first']);
    release();
    await flush();
    expect(ran).toEqual(['first', 'second']);
  });
});
