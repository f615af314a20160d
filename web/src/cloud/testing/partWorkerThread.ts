// The part worker on a Node worker thread: the same job code the program's
// browser worker runs, for tests and benchmarks that run in Node.

import { parentPort } from 'node:worker_threads';

import { answerPartJob, type PartJob } from '../partEncoder';

parentPort?.on('message', async (job: PartJob) => {
  const [answer, transfer] = await answerPartJob(job);
  parentPort?.postMessage(answer, transfer);
});
