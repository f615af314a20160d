// The part encoder of the program: a pool of browser workers. Kept apart from
// the pool so the worker's own code never holds a worker constructor.

import {
  inThreadEncoder,
  partWorkerCount,
  partWorkerPool,
  type PartEncoder,
  type PartJobAnswer,
  type PartWorkerIdle,
  type PartWorkerPool,
  type PartWorkerPort,
} from './partEncoder';

let programPool: PartWorkerPool | undefined;

/**
 * Idle workers end, since each holds megabytes while it lives and tens of
 * them after a push: after a warm-up once a push's longest wait after the
 * first change (two minutes) is over, so workers warmed at that change are
 * there for it; after a push soon, the next change warming them again.
 */
export const PART_WORKERS_IDLE: PartWorkerIdle = { afterWarmUp: 180_000, afterParts: 20_000 };

/** A browser worker running the part worker's script, as the pool sees it. */
export function browserWorkerPort(worker: Worker): PartWorkerPort {
  return {
    post: (job) => worker.postMessage(job),
    listen(answer, failed) {
      worker.onmessage = (event: MessageEvent<PartJobAnswer>) => answer(event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        failed(event.message || 'the worker failed to load');
      };
      worker.onmessageerror = () => failed('an answer could not be read');
    },
    terminate: () => worker.terminate(),
  };
}

function pool(): PartWorkerPool | null {
  if (typeof Worker !== 'function') return null;
  const processors = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 2 : 2;
  const spawn = () => browserWorkerPort(new Worker(new URL('./partWorker.ts', import.meta.url), { type: 'module' }));
  programPool ??= partWorkerPool(spawn, partWorkerCount(processors), PART_WORKERS_IDLE);
  return programPool;
}

/** Workers where the runtime has them, else this thread. */
export function programPartEncoder(): PartEncoder {
  return pool() ?? inThreadEncoder;
}

/** Starts and warms the program's workers ahead of a push; nothing to do without workers. */
export function warmProgramPartEncoder(): Promise<void> {
  return pool()?.warm() ?? Promise.resolve();
}
