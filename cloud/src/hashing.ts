/**
 * Password hashing off the event loop: bcrypt (the hosted platform's format) costs tens of
 * milliseconds of CPU a call, which on the service's one thread would hold every other request
 * (a sign-in, an upload, the health check) behind a run of password changes. The work runs in a
 * few worker threads instead. Callers (client address ranges) take turns, so a caller that asks
 * for much, from however many of its addresses, waits behind its own work, and anyone else waits
 * for one turn of each caller ahead. What waits is bounded: past it a job is refused at once as
 * busy (`HashingBusy`, a 429 with a short Retry-After): the newest of the caller waiting with the
 * most, or the new one when every caller waits with as much as its own would.
 */
import { createRequire } from "node:module";
import { availableParallelism } from "node:os";
import { pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";
import { Throttled } from "./limits.js";
import { Turns } from "./turns.js";

const WORKER_CODE = `
const { parentPort, workerData } = require("node:worker_threads");
import(workerData.bcrypt).then(({ default: bcrypt }) => {
  parentPort.on("message", ({ id, op, password, salt, hash }) => {
    try {
      const result = op === "hash" ? bcrypt.hashSync(password, salt) : bcrypt.compareSync(password, hash);
      parentPort.postMessage({ id, result });
    } catch (err) {
      parentPort.postMessage({ id, error: String(err && err.message || err) });
    }
  });
});
`;

/** The service is hashing as much as it waits for; the caller may try again in a second. */
export class HashingBusy extends Throttled {
  constructor() {
    super("The service is busy checking passwords. Try again in a moment.", "over_request_rate_limit", 1);
  }
}

type Job = { id: number; op: "hash" | "compare"; password: string; salt?: number; hash?: string };
type Waiting = { job: Job; resolve: (value: unknown) => void; reject: (err: Error) => void };

const bcryptUrl = pathToFileURL(createRequire(import.meta.url).resolve("bcryptjs")).href;
// Two threads at most: hashing is to stay off the event loop, not to take the machine.
const THREADS = Math.max(1, Math.min(2, availableParallelism() - 1));
/**
 * Jobs waiting for a thread: a spray of guesses waits (rather than being answered at once and
 * asking again) until it holds this many, while a caller new to the queue waits only for one turn
 * of each caller ahead.
 */
const QUEUED = 256;

class HashingPool {
  private readonly idle: Worker[] = [];
  private readonly busy = new Map<Worker, Waiting>();
  private readonly waiting = new Turns<Waiting>(QUEUED);
  private started = 0;
  private nextId = 0;

  run(caller: string, job: Omit<Job, "id">): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.waiting.add(caller, { job: { ...job, id: this.nextId++ }, resolve, reject })?.reject(new HashingBusy());
      this.pump();
    });
  }

  private pump(): void {
    while (this.waiting.size > 0) {
      const worker = this.idle.pop() ?? (this.started < THREADS ? this.spawn() : null);
      if (!worker) return;
      const waiting = this.waiting.next()!;
      this.busy.set(worker, waiting);
      worker.ref();
      worker.postMessage(waiting.job);
    }
  }

  private spawn(): Worker {
    this.started++;
    const worker = new Worker(WORKER_CODE, { eval: true, workerData: { bcrypt: bcryptUrl } });
    worker.unref();
    worker.on("message", (answer: { result?: unknown; error?: string }) => {
      const waiting = this.busy.get(worker);
      this.busy.delete(worker);
      // An idle thread does not keep the process alive.
      worker.unref();
      this.idle.push(worker);
      if (waiting) {
        if (answer.error !== undefined) waiting.reject(new Error(answer.error));
        else waiting.resolve(answer.result);
      }
      this.pump();
    });
    let gone = false;
    const lost = (err: Error) => {
      if (gone) return;
      gone = true;
      const waiting = this.busy.get(worker);
      this.busy.delete(worker);
      const at = this.idle.indexOf(worker);
      if (at >= 0) this.idle.splice(at, 1);
      this.started--;
      waiting?.reject(err);
      this.pump();
    };
    worker.on("error", lost);
    worker.on("exit", (code) => lost(new Error(`the hashing thread ended (${code})`)));
    return worker;
  }
}

const pool = new HashingPool();

/** A bcrypt hash of the password at `cost`, computed off the event loop in `caller`'s turn; rejects with `HashingBusy`. */
export const hashPassword = (caller: string, password: string, cost: number) => pool.run(caller, { op: "hash", password, salt: cost }) as Promise<string>;

/** Whether the password matches the bcrypt hash, checked off the event loop in `caller`'s turn; rejects with `HashingBusy`. */
export const passwordMatches = (caller: string, password: string, hash: string) => pool.run(caller, { op: "compare", password, hash }) as Promise<boolean>;

/** `work`, and when it is refused as busy, `giveBack` first (what counting the attempt took: it cost nothing). */
export async function givenBackIfBusy<T>(work: Promise<T>, giveBack: () => unknown): Promise<T> {
  try {
    return await work;
  } catch (err) {
    if (err instanceof HashingBusy) await giveBack();
    throw err;
  }
}
