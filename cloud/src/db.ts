/**
 * The two ways the service reaches PostgreSQL. Data requests run through `asCaller`: one
 * transaction as the caller's role with `request.jwt.claims` set, so the row rules and procedures
 * of the migrations decide. Account bookkeeping (users, sessions, refresh tokens) runs through the
 * owner pool, which no request can steer.
 */
import pg from "pg";
import type { Claims } from "./keys.js";
import { Throttled } from "./limits.js";

export type Db = { owner: pg.Pool; requests: pg.Pool; turns: CallerTurns; close: () => Promise<void> };

/** A caller has as many data requests waiting for the database as it may; it may try again in a second. */
export class CallerBusy extends Throttled {
  constructor() {
    super("Too many requests of this caller wait for the database. Try again in a moment.", "over_request_rate_limit", 1);
  }
}

/** The service is stopping: a data request that had not reached the database is answered 503. */
export class ServiceStopping extends Error {
  readonly statusCode = 503;
  constructor() {
    super("The service is stopping. Try again in a moment.");
  }
}

/** The client went away while its request waited for the database; nobody reads the answer. */
export class ClientGone extends Error {
  readonly statusCode = 400;
  constructor() {
    super("The client went away before its request reached the database.");
  }
}

type Waiter = { resolve: () => void; reject: (err: Error) => void };

/**
 * The data requests' transactions, handed out in turns by caller: at most `most` at once, of which
 * at most `perCaller` are one caller's; the rest wait, each caller's oldest first and the callers
 * in turn (in the order they came, one that was served going to the end), so a caller whose
 * requests hold the database long (a read of every published row) waits behind its own and
 * leaves the others theirs. A caller with `waitingPerCaller` waiting has its next refused at once
 * (`CallerBusy`). A waiting request whose client went away leaves the line, so a client that
 * hangs up on many holds no places; once `close` is called every waiting request is refused
 * (`ServiceStopping`), and so is every one that comes after.
 */
export class CallerTurns {
  private running = 0;
  private closed = false;
  private readonly held = new Map<string, number>();
  private readonly waiting = new Map<string, Waiter[]>();

  constructor(
    private readonly most: number,
    private readonly perCaller: number,
    private readonly waitingPerCaller: number,
  ) {}

  /**
   * Resolves once `caller` may run a transaction; `leave` must follow. Rejects with `CallerBusy`,
   * `ServiceStopping`, or `ClientGone` once `gone` aborts while it waits.
   */
  async enter(caller: string, gone?: AbortSignal): Promise<void> {
    if (this.closed) throw new ServiceStopping();
    if (gone?.aborted) throw new ClientGone();
    if (!this.waiting.has(caller) && this.mayRun(caller)) return this.start(caller);
    const line = this.waiting.get(caller) ?? [];
    if (line.length >= this.waitingPerCaller) throw new CallerBusy();
    await new Promise<void>((resolve, reject) => {
      const left = () => {
        this.drop(caller, waiter);
        reject(new ClientGone());
      };
      const waiter: Waiter = {
        resolve: () => {
          gone?.removeEventListener("abort", left);
          resolve();
        },
        reject: (err) => {
          gone?.removeEventListener("abort", left);
          reject(err);
        },
      };
      gone?.addEventListener("abort", left, { once: true });
      line.push(waiter);
      if (line.length === 1) this.waiting.set(caller, line);
    });
  }

  /** `caller`'s transaction ended: its place goes to the next in turn. */
  leave(caller: string): void {
    this.running--;
    const held = this.held.get(caller)! - 1;
    if (held === 0) this.held.delete(caller);
    else this.held.set(caller, held);
    // Callers in turn; one served goes to the end of the round, a caller at its share keeps its place.
    for (const [next, line] of this.waiting) {
      if (this.running >= this.most) return;
      if (!this.mayRun(next)) continue;
      this.waiting.delete(next);
      if (line.length > 1) this.waiting.set(next, line);
      this.start(next);
      line.shift()!.resolve();
    }
  }

  /** Refuses every waiting request and every later one; the running ones end as they do. */
  close(): void {
    this.closed = true;
    const lines = [...this.waiting.values()];
    this.waiting.clear();
    for (const line of lines) for (const waiter of line) waiter.reject(new ServiceStopping());
  }

  private drop(caller: string, waiter: Waiter): void {
    const line = this.waiting.get(caller);
    const at = line?.indexOf(waiter) ?? -1;
    if (at < 0) return;
    line!.splice(at, 1);
    if (line!.length === 0) this.waiting.delete(caller);
  }

  private mayRun(caller: string): boolean {
    return this.running < this.most && (this.held.get(caller) ?? 0) < this.perCaller;
  }

  private start(caller: string): void {
    this.running++;
    this.held.set(caller, (this.held.get(caller) ?? 0) + 1);
  }
}

/** Connections of the data requests' pool; one more is kept for the health check, outside the turns. */
const REQUEST_CONNECTIONS = 12;
/**
 * What one caller may hold of them at once and have waiting: every anonymous caller together is
 * one caller (the program makes one anonymous call, at sign-up, and takes a refusal as "open"),
 * an account another. Three callers at their share fill the pool; an account's sync (four
 * devices sending four parts each) waits within its own line.
 */
const PER_CALLER = 4;
const WAITING_PER_CALLER = 64;

// Numbers too large for a double stay text in pg's default; counts and versions here fit.
pg.types.setTypeParser(20, (v) => Number(v));

export function openDb(socketDir: string, database = "postgres"): Db {
  const owner = new pg.Pool({ host: socketDir, user: "postgres", database, max: 4 });
  const requests = new pg.Pool({ host: socketDir, user: "authenticator", database, max: REQUEST_CONNECTIONS });
  // An idle connection the server ends (a restart, a shutdown) is dropped from its pool; unheard, it would end the process.
  for (const pool of [owner, requests]) pool.on("error", (err) => console.warn(`[db] idle connection ended: ${err.message}`));
  const turns = new CallerTurns(REQUEST_CONNECTIONS - 1, PER_CALLER, WAITING_PER_CALLER);
  return {
    owner,
    requests,
    turns,
    close: async () => {
      turns.close();
      await Promise.all([owner.end(), requests.end()]);
    },
  };
}

async function inTransaction<T>(pool: pg.Pool, setup: ((c: pg.PoolClient) => Promise<unknown>) | null, work: (c: pg.PoolClient) => Promise<T>, end = "commit"): Promise<T> {
  const client = await pool.connect();
  try {
    await client.query("begin");
    if (setup) await setup(client);
    const result = await work(client);
    await client.query(end);
    return result;
  } catch (err) {
    await client.query("rollback").catch(() => undefined);
    throw err;
  } finally {
    client.release();
  }
}

const becomeCaller = (claims: Claims) => (c: pg.PoolClient) =>
  c.query(
    `select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),
            set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true)`,
    [claims.role, JSON.stringify(claims), claims.sub ?? ""],
  );

/** How long the health check waits for the database before it counts as gone. */
const HEALTH_WAIT_MS = 3000;

/** Whether both pools get an answer from the database in time (new connections are made as needed, so this is also how a pool comes back after the server did). */
export async function databaseAnswers(db: Db): Promise<boolean> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<false>((resolve) => (timer = setTimeout(() => resolve(false), HEALTH_WAIT_MS)));
  const asked = Promise.all([db.owner.query("select 1"), db.requests.query("select 1")]).then(
    () => true,
    () => false,
  );
  try {
    return await Promise.race([asked, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** Whose turn a transaction takes: an account's, the service role's, or the anonymous callers'. */
const callerOf = (claims: Claims) => (claims.role === "authenticated" ? `account ${claims.sub}` : claims.role);

async function inTurn<T>(db: Db, claims: Claims, run: () => Promise<T>, gone?: AbortSignal): Promise<T> {
  const caller = callerOf(claims);
  await db.turns.enter(caller, gone);
  try {
    return await run();
  } finally {
    db.turns.leave(caller);
  }
}

/**
 * Runs `work` in one transaction as the caller, in its turn; commits when it returns, rolls back
 * when it throws. `gone` (the request's `clientGone`) takes it out of the line if it aborts first.
 */
export function asCaller<T>(db: Db, claims: Claims, work: (c: pg.PoolClient) => Promise<T>, gone?: AbortSignal): Promise<T> {
  return inTurn(db, claims, () => inTransaction(db.requests, becomeCaller(claims), work), gone);
}

/** The same, always rolled back: what the rules and triggers answer a write, without making it. */
export function rehearseAsCaller<T>(db: Db, claims: Claims, work: (c: pg.PoolClient) => Promise<T>, gone?: AbortSignal): Promise<T> {
  return inTurn(db, claims, () => inTransaction(db.requests, becomeCaller(claims), work, "rollback"), gone);
}

/** The same for the owner pool: one transaction, nothing set. */
export function asOwner<T>(db: Db, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTransaction(db.owner, null, work);
}
