// Reads long agent lines as JSON off the page's thread (see longLine.ts).

import { createLineReader, type LineJob } from './longLine';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<LineJob>) => void) | null;
  postMessage(message: unknown): void;
};

const read = createLineReader();
scope.onmessage = (event) => {
  for (const answer of read(event.data)) scope.postMessage(answer);
};
