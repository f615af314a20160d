// The one queue every sync round of a page passes through: jobs run one after
// another, and the next starts when the previous settled or 60 s after it
// started. A hung job is not cancelled; it is fenced instead, so that when it
// ends late it knows it must not write the bookkeeping of later rounds.

export const SYNC_WATCHDOG_MS = 60_000;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Whether the watchdog gave up waiting for the job. */
export interface Fence {
  readonly released: boolean;
}

export class SyncQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(
    private readonly timers: Timers = realTimers,
    private readonly watchdogMs: number = SYNC_WATCHDOG_MS,
  ) {}

  /** Runs the job behind the earlier ones; its own result or failure comes back. */
  enqueue<T>(job: (fence: Fence) => Promise<T>): Promise<T> {
    let release!: () => void;
    const slot = new Promise<void>((resolve) => (release = resolve));
    const previous = this.tail;
    this.tail = slot;
    return previous.then(() => {
      const fence = { released: false };
      const watchdog = this.timers.setTimeout(() => {
        fence.released = true;
        release();
      }, this.watchdogMs);
      const run = Promise.resolve().then(() => job(fence));
      run.then(
        () => undefined,
        () => undefined,
      ).finally(() => {
        this.timers.clearTimeout(watchdog);
        release();
      });
      return run;
    });
  }
}

/**
 * Jobs behind one another on a queue; a job already waiting and not started
 * is shared by a second request for it, and failures are swallowed.
 */
export class SharedJobQueue {
  private waiting = new Map<unknown, Promise<void>>();

  constructor(private readonly queue: SyncQueue) {}

  run(key: unknown, job: () => Promise<unknown>): Promise<void> {
    const held = this.waiting.get(key);
    if (held) return held;
    const run = this.queue
      .enqueue(async () => {
        this.waiting.delete(key);
        await job();
      })
      .catch((error: unknown) => console.warn('[sync] queued sync failed', error));
    this.waiting.set(key, run);
    return run;
  }
}
