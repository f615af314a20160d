// The bounded pool that journalled runs (restores and page batches) do their
// file work in: a few operations at once, and none started after one failed.

/** File operations that run at once. */
export const FILE_POOL_SIZE = 16;

/**
 * Runs `work` over the items, at most `size` at a time. After the first
 * failure no new item starts; the running ones finish and the pool fails with
 * that first error.
 */
export async function runPool<T>(items: readonly T[], work: (item: T) => Promise<void>, size: number = FILE_POOL_SIZE): Promise<void> {
  let next = 0;
  let failed = false;
  let firstError: unknown;
  const worker = async () => {
    while (!failed && next < items.length) {
      const item = items[next++];
      try {
        await work(item);
      } catch (error) {
        if (!failed) firstError = error;
        failed = true;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(size, items.length) }, worker));
  if (failed) throw firstError;
}
