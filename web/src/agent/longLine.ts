// An agent's line over a MiB (its last lines repeat a whole reply) comes from
// the host in pieces, each but the last marked `more`. No step of reading it
// may hold the page for the whole line: each piece goes on to a worker as it
// comes, the worker reads the joined line as JSON and answers it with its long
// texts left out, then sends each long text back a piece at a time, one
// message each, and the page puts them back in place. The host sends every
// piece of a line, at most 16 MiB in all, before the next line of its run.

import type { RunId } from './agentStore';

/** How long a piece of text one message carries may be, either way. */
export const PIECE = 1 << 20;

/** To the worker: a piece of a run's line; `end` with the last one, answered under `id`. */
export type LineJob = { run: RunId; piece: string; end?: number };
/**
 * From the worker: the line read (`message` absent for one that is no JSON), its
 * texts over PIECE left out, each as a Map of its number k (JSON never makes a
 * Map, so no value of the line looks like one); then the pieces of text k in
 * order, `last` on the last piece of each.
 */
export type LineAnswer = { id: number; message?: unknown; texts: number } | { id: number; text: number; piece: string; last?: true };

const textNumber = (k: number) => new Map([['text', k]]);

/** The worker's side: joins a run's pieces; at the end answers what to post, in order. */
export function createLineReader() {
  const held = new Map<RunId, string[]>();
  return ({ run, piece, end }: LineJob): LineAnswer[] => {
    const pieces = held.get(run) ?? [];
    pieces.push(piece);
    if (end === undefined) {
      held.set(run, pieces);
      return [];
    }
    held.delete(run);
    let message: unknown;
    try {
      message = JSON.parse(pieces.join(''));
    } catch {
      return [{ id: end, texts: 0 }];
    }
    const texts: string[] = [];
    const slim = (value: unknown): unknown => {
      if (typeof value === 'string') {
        if (value.length <= PIECE) return value;
        texts.push(value);
        return textNumber(texts.length - 1);
      }
      if (Array.isArray(value)) return value.map(slim);
      if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, slim(v)]));
      return value;
    };
    const answers: LineAnswer[] = [{ id: end, message: slim(message), texts: texts.length }];
    texts.forEach((text, k) => {
      for (let at = 0; at < text.length; at += PIECE) {
        answers.push({ id: end, text: k, piece: text.slice(at, at + PIECE), ...(at + PIECE >= text.length ? { last: true as const } : {}) });
      }
    });
    return answers;
  };
}

/** The page's side of one line's answers: the whole message once every text is back. */
function createAnswerJoiner(done: (message: unknown) => void) {
  let message: unknown;
  let missing = 0;
  const texts: string[][] = [];
  const restore = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(restore);
    if (value instanceof Map) return texts[value.get('text') as number]?.join('') ?? '';
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([key, v]) => [key, restore(v)]));
    return value;
  };
  return (answer: LineAnswer) => {
    if ('texts' in answer) {
      message = answer.message;
      missing = answer.texts;
    } else {
      (texts[answer.text] ??= []).push(answer.piece);
      if (answer.last) missing -= 1;
    }
    // Walked only when texts were left out: a wide message is not gone through again here.
    if (missing === 0) done(message === undefined || texts.length === 0 ? message : restore(message));
  };
}

/** Where the pieces go: a worker, or (without workers) a reader on this thread. `failed`: no answer is to come. */
export type LinePort = { post(job: LineJob): void; listen(answer: (answer: LineAnswer) => void, failed: () => void): void };

function programPort(): LinePort {
  if (typeof Worker !== 'function') return inThreadPort();
  const worker = new Worker(new URL('./lineWorker.ts', import.meta.url), { type: 'module' });
  return {
    post: (job) => worker.postMessage(job),
    listen(answer, failed) {
      worker.onmessage = (event: MessageEvent<LineAnswer>) => answer(event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        console.error('[agent] the line reader failed', event.message);
        worker.terminate();
        failed();
      };
    },
  };
}

/** The reader on this thread, its answers each in a task of its own as the worker's would come. */
export function inThreadPort(): LinePort {
  const read = createLineReader();
  let answer: (answer: LineAnswer) => void = () => {};
  return {
    post: (job) => {
      for (const a of read(job)) setTimeout(() => answer(a), 0);
    },
    listen: (to) => void (answer = to),
  };
}

export type LineEvent = { run: RunId; line: string; cut?: boolean; more?: boolean };
export interface LineSink {
  onLine(run: RunId, line: string, cut?: boolean): void;
  onMessage(run: RunId, message: unknown): void;
}

/**
 * Takes each "agent-line" event and answers what the event queue is to run for
 * it: a whole line goes to `onLine`; a line in pieces, once its last piece came,
 * goes to `onMessage` when read (nothing for a line that is no JSON). Null while
 * more pieces are to come. The port (the program's worker by default) starts
 * with the first line in pieces.
 */
export function createLineJoiner(sink: () => LineSink, port: () => LinePort = programPort) {
  const pieced = new Set<RunId>();
  const waiting = new Map<number, (answer: LineAnswer) => void>();
  let open: LinePort | null = null;
  let nextId = 0;
  const started = () => {
    if (open) return open;
    open = port();
    open.listen(
      (answer) => waiting.get(answer.id)?.(answer),
      () => {
        // The lines it held are lost; the queue goes on, and the next long line starts another.
        open = null;
        for (const [id, joiner] of waiting) joiner({ id, texts: 0 });
        pieced.clear();
      },
    );
    return open;
  };
  return ({ run, line, cut, more }: LineEvent): (() => void | Promise<void>) | null => {
    if (more) {
      pieced.add(run);
      started().post({ run, piece: line });
      return null;
    }
    if (!pieced.delete(run)) return () => sink().onLine(run, line, cut === true);
    const id = ++nextId;
    const read = new Promise<unknown>((resolve) => {
      waiting.set(
        id,
        createAnswerJoiner((message) => {
          waiting.delete(id);
          resolve(message);
        }),
      );
    });
    started().post({ run, piece: line, end: id });
    return async () => {
      const message = await read;
      if (message !== undefined) sink().onMessage(run, message);
    };
  };
}
