// Markdown is parsed in a worker, one text at a time in the order asked, so no
// text can hold the page: each parse has a deadline that grows with the text's
// length, and a worker that misses it is ended and another started for the
// next text, while the text it held is drawn as plain text. A short text is
// parsed on the page's thread, a share of them a task. Where the page has no
// workers (tests, static drawing) texts are parsed on its thread.
import { isTopBlocksJob, parseMarkdown, type Cut, type ParseJob, type Parsed, type WorkerAnswer, type WorkerJob } from './parsed';
import type { TopBlocks } from './topBlocks';

/** To the worker: a text to parse (or to find the units of, or to cut into parts), answered under `id`. */
export type ParseRequest = { id: number; job: WorkerJob };
/** From the worker: the text's tree (or units, or parts), null where it is to be drawn as plain text. */
export type ParseAnswer = { id: number; parsed: WorkerAnswer | null };
/** From the worker once it has loaded: a parse's deadline counts from then, not from the worker's start. */
export const READY = 'ready';

/**
 * A parse's deadline: DEADLINE_MS, and DEADLINE_MS_PER_KIB for each KiB of
 * text. Ordinary text parses at 10 to 20 µs a character, and no slower than
 * 200 on a machine busy with other work, so only a text whose shape costs the
 * parser far more than its length misses it; the page goes on meanwhile.
 */
export const DEADLINE_MS = 2000;
export const DEADLINE_MS_PER_KIB = 200;

export const deadline = (length: number) => DEADLINE_MS + (DEADLINE_MS_PER_KIB * length) / 1024;

/**
 * Where the texts go: a worker, or a stand-in in tests. `ready`: it takes
 * texts from now on; `failed`: no answer is to come for the text it holds.
 */
export interface ParsePort {
  post(request: ParseRequest): void;
  listen(answer: (answer: ParseAnswer) => void, failed: () => void, ready: () => void): void;
  /** Ends it; a new port takes the next text. */
  end(): void;
}

function workerPort(): ParsePort {
  const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
  return {
    post: (request) => worker.postMessage(request),
    listen(answer, failed, ready) {
      worker.onmessage = (event: MessageEvent<ParseAnswer | typeof READY>) => (event.data === READY ? ready() : answer(event.data));
      worker.onerror = (event) => {
        event.preventDefault();
        console.error('[markdown] the parse worker failed', event.message);
        worker.terminate();
        failed();
      };
    },
    end: () => worker.terminate(),
  };
}

let makePort: (() => ParsePort) | null = typeof Worker === 'function' ? workerPort : null;

interface Waiting {
  id: number;
  job: WorkerJob;
  done: (parsed: WorkerAnswer | null) => void;
  cancelled: boolean;
}

let port: ParsePort | null = null;
let portReady = false;
let running: Waiting | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
const queue: Waiting[] = [];
let nextId = 0;

const jobLength = (job: WorkerJob) => job.text.length + (('carried' in job && job.carried?.text.length) || 0);

function finish(parsed: WorkerAnswer | null) {
  clearTimeout(timer);
  const job = running;
  running = null;
  if (job && !job.cancelled) job.done(parsed);
  startNext();
}

function openPort(make: () => ParsePort) {
  const opened = make();
  port = opened;
  portReady = false;
  opened.listen(
    (answer) => {
      if (port === opened && answer.id === running?.id) finish(answer.parsed);
    },
    () => {
      if (port !== opened) return;
      port = null;
      if (running) finish(null);
      else {
        // It never loaded: the texts waiting are drawn plain rather than wait for ever.
        for (const job of queue.splice(0)) if (!job.cancelled) job.done(null);
      }
    },
    () => {
      if (port !== opened) return;
      portReady = true;
      startNext();
    },
  );
}

function startNext() {
  if (running || !makePort) return;
  if (!port) openPort(makePort);
  if (!portReady) return;
  const job = queue.shift();
  if (!job) return;
  running = job;
  timer = setTimeout(() => {
    // The parse takes too long for its text: the worker is ended, and the next text goes to a new one.
    console.warn(`[markdown] a parse of ${jobLength(job.job)} characters missed its deadline; the text is drawn plain`);
    port?.end();
    port = null;
    finish(null);
  }, deadline(jobLength(job.job)));
  port!.post({ id: job.id, job: job.job });
}

/** Whether texts are parsed off the page's thread. */
export const parsesOffThread = () => makePort !== null;

/**
 * Parses the text in the worker; `done` gets its tree, or null for a text to
 * draw as plain text (past its deadline, or one the parser failed on).
 * Answers a function that takes the request back (a parse under way goes on
 * to its end, and its answer is dropped).
 */
export function parseOffThread(job: ParseJob, done: (parsed: Parsed | null) => void): () => void {
  return ask(job, done as (answer: WorkerAnswer | null) => void);
}

/**
 * Finds the text's units (markdown/topBlocks) in the worker, as parseOffThread
 * parses; null: none found in time. It goes before the parses waiting: its
 * answer decides which parts are parsed, and until it comes a growing text's
 * tail is parsed whole.
 */
export function topBlocksOffThread(text: string, done: (blocks: TopBlocks | null) => void): () => void {
  return ask({ topBlocks: true, text }, done as (answer: WorkerAnswer | null) => void, true);
}

/** Cuts the text into its parts (markdown/bounds) in the worker, as parseOffThread parses; null: draw it plain. */
export function cutOffThread(text: string, runs: boolean, done: (cut: Cut | null) => void): () => void {
  return ask({ cut: true, text, runs }, done as (answer: WorkerAnswer | null) => void);
}

function ask(job: WorkerJob, done: (answer: WorkerAnswer | null) => void, first = false): () => void {
  const waiting: Waiting = { id: ++nextId, job, done, cancelled: false };
  if (first) {
    const after = queue.findIndex((w) => !isTopBlocksJob(w.job));
    queue.splice(after < 0 ? queue.length : after, 0, waiting);
  } else queue.push(waiting);
  startNext();
  return () => {
    waiting.cancelled = true;
    const at = queue.indexOf(waiting);
    if (at >= 0) queue.splice(at, 1);
  };
}

/**
 * Characters of text the page parses in one task: a text asked for past them
 * is parsed in a later task, each with a share as large, in the order asked,
 * so a page of hundreds of short texts (a changelog's sections and headings,
 * each parsed at once where it stands) is parsed a share a task. A parse
 * counts at least HERE_PARSE_MIN: its setup costs about that much prose.
 */
export const HERE_TASK_CHARS = 8 * 1024;
export const HERE_PARSE_MIN = 256;

const parseCost = (job: ParseJob) => Math.max(HERE_PARSE_MIN, jobLength(job));
const waitingHere: Waiting[] = [];
let spentHere = 0;
let hereTimer: ReturnType<typeof setTimeout> | undefined;

function spendHere(cost: number) {
  spentHere += cost;
  hereTimer ??= setTimeout(nextHereTask, 0);
}

function nextHereTask() {
  hereTimer = undefined;
  spentHere = 0;
  while (waitingHere.length > 0 && (spentHere === 0 || spentHere + parseCost(waitingHere[0].job as ParseJob) <= HERE_TASK_CHARS)) {
    const next = waitingHere.shift()!;
    if (next.cancelled) continue;
    spendHere(parseCost(next.job as ParseJob));
    next.done(parseHere(next.job as ParseJob));
  }
  if (waitingHere.length > 0) hereTimer ??= setTimeout(nextHereTask, 0);
}

/**
 * Whether the page parses the job now, in this task (counted against its
 * share), or leaves it to parseHereLater; always now where nothing is parsed
 * off the page's thread (tests, static drawing).
 */
export function mayParseHereNow(job: ParseJob): boolean {
  if (!parsesOffThread()) return true;
  const cost = parseCost(job);
  if (waitingHere.length > 0 || (spentHere > 0 && spentHere + cost > HERE_TASK_CHARS)) return false;
  spendHere(cost);
  return true;
}

/** Parses the job on the page's thread in a later task, within its share; answers a function that takes the request back. */
export function parseHereLater(job: ParseJob, done: (parsed: Parsed | null) => void): () => void {
  const waiting: Waiting = { id: ++nextId, job, done: done as (answer: WorkerAnswer | null) => void, cancelled: false };
  waitingHere.push(waiting);
  hereTimer ??= setTimeout(nextHereTask, 0);
  return () => {
    waiting.cancelled = true;
  };
}

/** Parses on the page's thread; null for a text the parser failed on. */
export function parseHere(job: ParseJob): Parsed | null {
  try {
    return parseMarkdown(job);
  } catch (error) {
    console.error('[markdown] a parse failed', error);
    return null;
  }
}

/** Puts another port in the worker's place (null: parse on the page's thread), for tests; answers the one before. */
export function replaceParsePort(factory: (() => ParsePort) | null): (() => ParsePort) | null {
  const before = makePort;
  port?.end();
  port = null;
  portReady = false;
  clearTimeout(timer);
  running = null;
  queue.length = 0;
  clearTimeout(hereTimer);
  hereTimer = undefined;
  spentHere = 0;
  waitingHere.length = 0;
  makePort = factory;
  return before;
}
