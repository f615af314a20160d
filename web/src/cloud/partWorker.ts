// The program's part worker: hashes and gzips the parts the page sends it.

import { answerPartJob, type PartJob, type WarmUpJob } from './partEncoder';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PartJob | WarmUpJob>) => void) | null;
  postMessage(message: unknown, transfer: ArrayBuffer[]): void;
};

scope.onmessage = async (event) => {
  const [answer, transfer] = await answerPartJob(event.data);
  scope.postMessage(answer, transfer);
};
