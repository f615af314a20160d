// Parses Markdown off the page's thread (see parsing.ts).
import { doJob } from './parsed';
import { READY, type ParseAnswer, type ParseRequest } from './parsing';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(message: ParseAnswer | typeof READY): void;
};

scope.onmessage = ({ data: { id, job } }) => {
  let parsed: ParseAnswer['parsed'] = null;
  try {
    parsed = doJob(job);
  } catch (error) {
    // A text the parser cannot take (its nesting past the stack) is drawn as plain text.
    console.error('[markdown] a parse failed', error);
  }
  scope.postMessage({ id, parsed });
};
scope.postMessage(READY);
