// Test helpers: stand-ins for the parse worker that take requests and answer
// none until the test says so.
import { doJob } from '../markdown/parsed';
import type { ParseAnswer, ParsePort, ParseRequest } from '../markdown/parsing';

export interface HeldPort {
  requests: ParseRequest[];
  answer: (answer: ParseAnswer) => void;
  ended: boolean;
}

/** Ports that each take requests and answer none until told; `ended` when the queue gives one up. */
export function heldPorts() {
  const made: HeldPort[] = [];
  const factory = (): ParsePort => {
    const port: HeldPort = { requests: [], answer: () => {}, ended: false };
    made.push(port);
    return {
      post: (request) => port.requests.push(request),
      listen: (answer, _failed, ready) => {
        port.answer = answer;
        ready();
      },
      end: () => void (port.ended = true),
    };
  };
  /** Answers each request of the live port as the worker would, and the requests those answers bring, until none waits. */
  const answered = new WeakMap<HeldPort, number>();
  const answerAll = () => {
    const port = made.at(-1);
    if (!port) return;
    for (let i = answered.get(port) ?? 0; i < port.requests.length; i++) {
      answered.set(port, i + 1);
      const { id, job } = port.requests[i];
      port.answer({ id, parsed: doJob(job) });
    }
  };
  return { made, factory, answerAll };
}
