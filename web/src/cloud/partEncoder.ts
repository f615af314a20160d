// Hashing and gzipping the parts of a push, here or on worker threads. A
// whole push of a large base spends most of its time on the canonical hash
// text; a pool of workers takes that (and the gzip) off the page's thread, so
// the page only writes each part's JSON text and uploads. Both ways give the
// same names and the same bytes.

import { encodePartText, gzipText, partHash } from './partCodec';

export interface EncodedPart {
  hash: string;
  /** The part's JSON text and its gzipped bytes, when encoding made them. */
  text?: string;
  body?: Uint8Array;
}

export interface PartEncoder {
  /** How many parts may be encoded at once; one keeps each part's work in turn. */
  readonly width: number;
  encode(part: object): Promise<EncodedPart>;
}

/** Hashes on this thread; the text and body are made when a part is uploaded. */
export const inThreadEncoder: PartEncoder = { width: 1, encode: async (part) => ({ hash: await partHash(part) }) };

export interface PartJob {
  id: number;
  text: string;
}

/** A job of no part: the worker writes a warm-up part of about `warm` characters and encodes it. */
export interface WarmUpJob {
  id: number;
  warm: number;
}

/**
 * Characters of the warm-up part. A fresh worker runs its first parts slower
 * while it loads and the engine compiles the parse, the hash text, the digest
 * and the gzip. In the program's engine a small part gets as much of that as
 * a large one, and what a warm-up leaves in a worker's heap stays there while
 * it idles, growing with the part (tens of megabytes per worker for parts of
 * megabytes); V8 would gain more from a large one.
 */
export const WARM_UP_CHARS = 64 * 1024;

/**
 * The text of a made-up part of about `size` characters, shaped as a shard
 * of pages (records of strings, numbers, lists and nulls), so a warm-up runs
 * the code paths of a real part.
 */
export function warmUpPartText(size: number): string {
  const nodes: object[] = [];
  const quizzes: object[] = [];
  const body = 'Text of a page for warming up the part workers. '.repeat(12);
  for (let i = 0, length = 0; length < size; i++) {
    const id = `n_${String(i).padStart(4, '0')}_warm`;
    const node = {
      id,
      title: `Page ${i}`,
      categoryPath: `Chapter ${i % 9}/Section ${i % 4}`,
      summary: `Summary ${i} \u00e9\u4e2d`,
      tags: ['warm', `t${i % 7}`],
      links: i > 0 ? [`n_${String(i - 1).padStart(4, '0')}_warm`] : [],
      treeId: 't_warm',
      locked: i % 2 === 0,
      R: i % 3,
      S: 1.5,
      lastReviewedAt: null,
      updatedAt: '2025-01-01T00:00:00.000Z',
      bodyMd: `# Page ${i}\n\n${body}`,
    };
    const quiz = { id: `${id}_q1`, nodeId: id, kind: 'truefalse', prompt: `Claim of ${i}`, answer: 'true' };
    nodes.push(node);
    quizzes.push(quiz);
    length += JSON.stringify(node).length + JSON.stringify(quiz).length + 2;
  }
  return JSON.stringify({ format: 1, treeId: 't_warm', k: 0, K: 1, nodes, quizzes, reviewLog: [], translations: [], annotations: [] });
}

export type PartJobAnswer = { id: number; hash: string; body: Uint8Array } | { id: number; error: string };

/** A worker's side of a job: the answer and the buffers to hand over with it. */
export async function answerPartJob(job: PartJob | WarmUpJob): Promise<[PartJobAnswer, ArrayBuffer[]]> {
  try {
    const { hash, body } = await encodePartText('warm' in job ? warmUpPartText(job.warm) : job.text);
    return [{ id: job.id, hash, body }, [body.buffer as ArrayBuffer]];
  } catch (error) {
    return [{ id: job.id, error: error instanceof Error ? error.message : String(error) }, []];
  }
}

/** One worker as the pool sees it, whatever runs it. */
export interface PartWorkerPort {
  post(job: PartJob | WarmUpJob): void;
  /** Answers to jobs; `failed` when the worker cannot run (it failed to load, or died). */
  listen(answer: (answer: PartJobAnswer) => void, failed: (reason: string) => void): void;
  terminate(): void;
}

export interface PartWorkerPool extends PartEncoder {
  /**
   * Starts the workers and has each encode a warm-up part first, so the next
   * push runs at their later speed. Idle workers that ran parts are started
   * afresh; warmed ones wait their idle time again; busy ones are left alone.
   * Never fails: a worker that cannot start leaves the pool on this thread,
   * as a job would.
   */
  warm(size?: number): Promise<void>;
  /** Ends the workers (a part they still held is done on this thread); a later job starts them again. */
  close(): void;
}

/** Workers for a machine of `processors`: one fewer, the page keeping one, and at most four. */
export const partWorkerCount = (processors: number): number => Math.min(4, Math.max(1, Math.floor(processors) - 1));

export const PART_WORKERS_FAILED = '[sync] part workers failed; hashing parts on this thread:';

const POOL_CLOSED = 'the part workers were closed';

interface Pending {
  resolve: (answer: PartJobAnswer) => void;
  fail: (reason: string) => void;
}

interface Slot {
  port: PartWorkerPort;
  pending: Map<number, Pending>;
}

/** How long idle workers are kept, by what they did last. */
export interface PartWorkerIdle {
  /** After a warm-up: until the push it was made for. */
  afterWarmUp: number;
  /** After parts: a push's worker heaps hold what its parts left, tens of megabytes each. */
  afterParts: number;
}

/**
 * A pool of `size` workers started on the first job (or a warm-up) and kept
 * while pushes are near: a worker's first large part takes it longer than
 * later ones. With `idle`, the workers end once they have had nothing to do
 * for that long. A job a worker answers with an error, or loses when its
 * worker fails, is done on this thread (which raises any real fault of the
 * part); after a worker failure every later job stays on this thread.
 */
export function partWorkerPool(spawn: () => PartWorkerPort, size: number, idle?: PartWorkerIdle): PartWorkerPool {
  const count = Math.max(1, Math.floor(size) || 1);
  let slots: Slot[] = [];
  let broken = false;
  let nextId = 1;
  let warming: Promise<void> | null = null;
  let idleTimer: ReturnType<typeof setTimeout> | null = null;
  let partsSent = false;

  const stopIdleTimer = () => {
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
  };
  // Called whenever a job ends: the last one starts the wait.
  const idleCheck = () => {
    if (idle === undefined || slots.length === 0 || slots.some((slot) => slot.pending.size > 0)) return;
    stopIdleTimer();
    idleTimer = setTimeout(
      () => {
        idleTimer = null;
        close();
      },
      partsSent ? idle.afterParts : idle.afterWarmUp,
    );
  };
  // Ends the workers; what they still held is handed back as lost.
  const end = (): Pending[] => {
    stopIdleTimer();
    const lost = slots.flatMap((slot) => [...slot.pending.values()]);
    for (const slot of slots) slot.port.terminate();
    slots = [];
    warming = null;
    partsSent = false;
    return lost;
  };
  const close = () => {
    for (const job of end()) job.fail(POOL_CLOSED);
  };
  const fail = (reason: string) => {
    if (!broken) console.warn(PART_WORKERS_FAILED, reason);
    broken = true;
    for (const job of end()) job.fail(reason);
  };
  const start = (): Slot[] => {
    if (slots.length === 0) {
      for (let i = 0; i < count; i++) {
        const slot: Slot = { port: spawn(), pending: new Map() };
        slot.port.listen((answer) => {
          const job = slot.pending.get(answer.id);
          slot.pending.delete(answer.id);
          job?.resolve(answer);
          idleCheck();
        }, fail);
        slots.push(slot);
      }
    }
    stopIdleTimer();
    return slots;
  };
  const onThisThread = async (part: object, text: string): Promise<EncodedPart> => {
    const [hash, body] = await Promise.all([partHash(part), gzipText(text)]);
    return { hash, text, body };
  };

  return {
    width: 2 * count,
    close,
    warm(size = WARM_UP_CHARS) {
      if (broken) return Promise.resolve();
      const busy = slots.some((slot) => slot.pending.size > 0);
      // Idle workers a push has used hold what its parts left: fresh ones, warmed, cost far less.
      if (partsSent && !busy) close();
      // Workers warming, or busy with a push (whose caller asks again after it), are left to it.
      if (slots.length > 0) {
        idleCheck();
        return warming ?? Promise.resolve();
      }
      try {
        // Each worker gets one, before any part a push sends it.
        warming = Promise.all(
          start().map(
            (slot) =>
              new Promise<void>((resolve) => {
                const id = nextId++;
                slot.pending.set(id, { resolve: () => resolve(), fail: () => resolve() });
                try {
                  slot.port.post({ id, warm: size });
                } catch (error) {
                  fail(error instanceof Error ? error.message : String(error));
                }
              }),
          ),
        ).then(() => undefined);
      } catch (error) {
        fail(error instanceof Error ? error.message : String(error));
        return Promise.resolve();
      }
      return warming;
    },
    async encode(part) {
      const text = JSON.stringify(part);
      if (broken) return onThisThread(part, text);
      let answer: PartJobAnswer | null;
      try {
        const slot = start().reduce((least, slot) => (slot.pending.size < least.pending.size ? slot : least));
        const id = nextId++;
        answer = await new Promise<PartJobAnswer>((resolve, reject) => {
          slot.pending.set(id, { resolve, fail: reject });
          partsSent = true;
          slot.port.post({ id, text });
        });
      } catch (error) {
        // A part its pool was closed under is done here; the workers are not at fault.
        if (error !== POOL_CLOSED) fail(error instanceof Error ? error.message : String(error));
        answer = null;
      }
      if (answer === null || 'error' in answer) return onThisThread(part, text);
      return { hash: answer.hash, text, body: answer.body };
    },
  };
}
