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
