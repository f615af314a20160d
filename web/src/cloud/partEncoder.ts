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

export type PartJobAnswer = { id: number; hash: string; body: Uint8Array } | { id: number; error: string };

/** A worker's side of a job: the answer and the buffers to hand over with it. */
export async function answerPartJob(job: PartJob): Promise<[PartJobAnswer, ArrayBuffer[]]> {
  try {
    const { hash, body } = await encodePartText(job.text);
    return [{ id: job.id, hash, body }, [body.buffer as ArrayBuffer]];
  } catch (error) {
    return [{ id: job.id, error: error instanceof Error ? error.message : String(error) }, []];
  }
}

/** One worker as the pool sees it, whatever runs it. */
export interface PartWorkerPort {
  post(job: PartJob): void;
  /** Answers to jobs; `failed` when the worker cannot run (it failed to load, or died). */
  listen(answer: (answer: PartJobAnswer) => void, failed: (reason: string) => void): void;
  terminate(): void;
}

export interface PartWorkerPool extends PartEncoder {
  /** Ends the workers; a later job starts them again. */
  close(): void;
}

/** Workers for a machine of `processors`: one fewer, the page keeping one, and at most four. */
export const partWorkerCount = (processors: number): number => Math.min(4, Math.max(1, Math.floor(processors) - 1));

export const PART_WORKERS_FAILED = '[sync] part workers failed; hashing parts on this thread:';

interface Pending {
  resolve: (answer: PartJobAnswer) => void;
  fail: (reason: string) => void;
}

interface Slot {
  port: PartWorkerPort;
  pending: Map<number, Pending>;
}

/**
 * A pool of `size` workers started on the first job and kept: a worker's
 * first large part takes it several times as long as later ones, and pushes
 * come minutes apart. A job a worker answers with an error, or loses when its
 * worker fails, is done on this thread (which raises any real fault of the
 * part); after a worker failure every later job stays on this thread.
 */
export function partWorkerPool(spawn: () => PartWorkerPort, size: number): PartWorkerPool {
  const count = Math.max(1, Math.floor(size) || 1);
  let slots: Slot[] = [];
  let broken = false;
  let nextId = 1;

  const close = () => {
    for (const slot of slots) slot.port.terminate();
    slots = [];
  };
  const fail = (reason: string) => {
    if (!broken) console.warn(PART_WORKERS_FAILED, reason);
    broken = true;
    const lost = slots.flatMap((slot) => [...slot.pending.values()]);
    close();
    for (const job of lost) job.fail(reason);
  };
  const start = (): Slot[] => {
    if (slots.length === 0) {
      for (let i = 0; i < count; i++) {
        const slot: Slot = { port: spawn(), pending: new Map() };
        slot.port.listen((answer) => {
          const job = slot.pending.get(answer.id);
          slot.pending.delete(answer.id);
          job?.resolve(answer);
        }, fail);
        slots.push(slot);
      }
    }
    return slots;
  };
  const onThisThread = async (part: object, text: string): Promise<EncodedPart> => {
    const [hash, body] = await Promise.all([partHash(part), gzipText(text)]);
    return { hash, text, body };
  };

  return {
    width: 2 * count,
    close,
    async encode(part) {
      const text = JSON.stringify(part);
      if (broken) return onThisThread(part, text);
      let answer: PartJobAnswer | null;
      try {
        const slot = start().reduce((least, slot) => (slot.pending.size < least.pending.size ? slot : least));
        const id = nextId++;
        answer = await new Promise<PartJobAnswer>((resolve, reject) => {
          slot.pending.set(id, { resolve, fail: reject });
          slot.port.post({ id, text });
        });
      } catch (error) {
        fail(error instanceof Error ? error.message : String(error));
        answer = null;
      }
      if (answer === null || 'error' in answer) return onThisThread(part, text);
      return { hash: answer.hash, text, body: answer.body };
    },
  };
}
