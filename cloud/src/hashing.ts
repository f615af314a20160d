/**
 * Password hashing off the event loop: bcrypt (the hosted platform's format) costs tens of
 * milliseconds of CPU a call, which on the service's one thread would hold every other request
 * (a sign-in, an upload, the health check) behind a run of password changes. The work runs in a
 * few worker threads instead, in the order it was asked; the limits on sign-ins and password
 * changes bound how much of it one caller can queue.
 */
import { createRequire } from "node:module";
import { availableParallelism } from "node:os";
import { pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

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

type Job = { id: number; op: "hash" | "compare"; password: string; salt?: number; hash?: string };
type Waiting = { job: Job; resolve: (value: unknown) => void; reject: (err: Error) => void };

const bcryptUrl = pathToFileURL(createRequire(import.meta.url).resolve("bcryptjs")).href;
// Two threads at most: hashing is to stay off the event loop, not to take the machine.
const THREADS = Math.max(1, Math.min(2, availableParallelism() - 1));

class HashingPool {
  private readonly idle: Worker[] = [];
  private readonly busy = new Map<Worker, Waiting>();
  private readonly queue: Waiting[] = [];
  private started = 0;
  private nextId = 0;

  run(job: Omit<Job, "id">): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.queue.push({ job: { ...job, id: this.nextId++ }, resolve, reject });
      this.pump();
    });
  }

  private pump(): void {
    while (this.queue.length > 0) {
      const worker = this.idle.pop() ?? (this.started < THREADS ? this.spawn() : null);
      if (!worker) return;
      const waiting = this.queue.shift()!;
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

/** A bcrypt hash of the password at `cost`, computed off the event loop. */
export const hashPassword = (password: string, cost: number) => pool.run({ op: "hash", password, salt: cost }) as Promise<string>;

/** Whether the password matches the bcrypt hash, checked off the event loop. */
export const passwordMatches = (password: string, hash: string) => pool.run({ op: "compare", password, hash }) as Promise<boolean>;
