// Part workers on Node worker threads. Node cannot load the TypeScript
// modules itself, so the worker's code is bundled once with the project's
// own bundler and run from memory.

import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

import { build, type Rolldown } from 'vite';

import { partWorkerPool, type PartJobAnswer, type PartWorkerPool, type PartWorkerPort } from '../partEncoder';

let bundled: Promise<string> | undefined;

function workerCode(): Promise<string> {
  bundled ??= (async () => {
    const output = await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        minify: false,
        lib: { entry: fileURLToPath(new URL('./partWorkerThread.ts', import.meta.url)), formats: ['cjs'], fileName: 'partWorker' },
        rollupOptions: { external: [/^node:/] },
      },
    });
    const results = (Array.isArray(output) ? output : [output]) as Rolldown.RolldownOutput[];
    const chunk = results.flatMap((result) => result.output).find((file) => file.type === 'chunk');
    if (!chunk || chunk.type !== 'chunk') throw new Error('the part worker did not bundle');
    return chunk.code;
  })();
  return bundled;
}

function threadPort(code: string): PartWorkerPort {
  const worker = new Worker(code, { eval: true });
  let ended = false;
  return {
    post: (job) => worker.postMessage(job),
    listen(answer, failed) {
      worker.on('message', (message: PartJobAnswer) => answer(message));
      worker.on('error', (error: unknown) => failed(error instanceof Error ? error.message : String(error)));
      worker.on('exit', (code) => {
        if (!ended) failed(`the worker ended (${code})`);
      });
    },
    terminate() {
      ended = true;
      void worker.terminate();
    },
  };
}

/** A pool of `size` part workers on Node threads. */
export async function nodePartWorkers(size: number): Promise<PartWorkerPool> {
  const code = await workerCode();
  return partWorkerPool(() => threadPort(code), size);
}
