// The part encoder of the program: a pool of browser workers. Kept apart from
// the pool so the worker's own code never holds a worker constructor.

import { inThreadEncoder, partWorkerCount, partWorkerPool, type PartEncoder, type PartJobAnswer, type PartWorkerPool, type PartWorkerPort } from './partEncoder';

let programPool: PartWorkerPool | undefined;

function browserPort(): PartWorkerPort {
  const worker = new Worker(new URL('./partWorker.ts', import.meta.url), { type: 'module' });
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

/** Workers where the runtime has them, else this thread. */
export function programPartEncoder(): PartEncoder {
  if (typeof Worker !== 'function') return inThreadEncoder;
  const processors = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 2 : 2;
  programPool ??= partWorkerPool(browserPort, partWorkerCount(processors));
  return programPool;
}
