// A bounded parallel run: uploads and downloads of sync parts go through it.

/**
 * Runs `run` over the jobs in order with at most `limit` (at least one) in
 * flight. After the first failure no new job starts; once the running ones
 * have ended the first failure is raised. Otherwise the results come back in
 * job order.
 */
export function mapConcurrent<J, R>(jobs: readonly J[], limit: number, run: (job: J, index: number) => Promise<R>): Promise<R[]> {
  const width = Math.max(1, Math.floor(limit) || 1);
  const results: R[] = new Array(jobs.length);
  let next = 0;
  let failed = false;
  let failure: unknown;

  const lane = async (): Promise<void> => {
    while (!failed && next < jobs.length) {
      const index = next++;
      try {
        results[index] = await run(jobs[index], index);
      } catch (error) {
        if (!failed) {
          failed = true;
          failure = error;
        }
      }
    }
  };

  const lanes = Array.from({ length: Math.min(width, jobs.length) }, lane);
  return Promise.all(lanes).then(() => {
    if (failed) throw failure;
    return results;
  });
}

export interface BoundedQueue {
  /** Starts the job once fewer than the limit run; after a failure, jobs not yet started are skipped. */
  add(job: () => Promise<void>): void;
  /** Resolves when every added job has ended; raises the first failure. */
  finish(): Promise<void>;
}

/** The open-ended form of the bounded run, for jobs that become known one by one. */
export function boundedQueue(limit: number): BoundedQueue {
  const width = Math.max(1, Math.floor(limit) || 1);
  let active = 0;
  const waiting: (() => void)[] = [];
  const all: Promise<void>[] = [];
  let failure: { error: unknown } | null = null;
  return {
    add(job) {
      all.push(
        (async () => {
          // A finished job hands its slot straight to the next waiting one.
          if (active >= width) await new Promise<void>((resolve) => waiting.push(resolve));
          else active++;
          try {
            if (!failure) await job();
          } catch (error) {
            failure ??= { error };
          } finally {
            const next = waiting.shift();
            if (next) next();
            else active--;
          }
        })(),
      );
    },
    async finish() {
      await Promise.all(all);
      if (failure) throw failure.error;
    },
  };
}
