// The part worker on a Node worker thread: the same job code the program's
// browser worker runs, for tests and benchmarks that run in Node.

import { parentPort } from 'node:worker_threads';

import { answerPartJob, type PartJob, type WarmUpJob } from '../partEncoder';

parentPort?.on('message', async (job: PartJob | WarmUpJob) => {
  const [answer, transfer] = await answerPartJob(job);
  parentPort?.postMessage(answer, transfer);
});
