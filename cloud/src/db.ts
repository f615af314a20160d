/**
 * The two ways the service reaches PostgreSQL. Data requests run through `asCaller`: one
 * transaction as the caller's role with `request.jwt.claims` set, so the row rules and procedures
 * of the migrations decide. Account bookkeeping (users, sessions, refresh tokens) runs through the
 * owner pool, which no request can steer.
 */
import pg from "pg";
import type { Claims } from "./keys.js";
import { Throttled } from "./limits.js";
import { Turns } from "./turns.js";

export type Db = { owner: pg.Pool; requests: pg.Pool; turns: CallerTurns; ownerLine: OneAtATime; close: () => Promise<void> };

/** Work that runs one at a time, each once the one before it ended, in the order it came. */
export class OneAtATime {
  private last: Promise<unknown> = Promise.resolve();

  run<T>(work: () => Promise<T>): Promise<T> {
    const run = this.last.then(work);
    this.last = run.catch(() => undefined);
    return run;
  }
}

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

/**
 * Whom a data request's transaction is for: `caller` takes turns with the other callers for its
 * share of the connections (an account, the service role, every anonymous client together), and
 * within it `member` with the caller's other members (a session, an assistant's session, a client
 * address), which runs at most `share` of the caller's at once and has at most `waiting` wait.
 */
export type Turn = { caller: string; member: string; share: number; waiting: number };

type Waiter = { turn: Turn; resolve: () => void; reject: (err: Error) => void };

/**
 * The data requests' transactions, handed out in turns: at most `most` at once, of which at most
 * `perCaller` are one caller's and at most its `share` one member's. The rest wait: the callers in
 * turn (in the order they came, one that was served going to the end), and within a caller its
 * members in turn, each member's oldest first; a caller or member at its share keeps its place. So
 * requests that hold the database long (a read of every published row) wait behind their own
 * member's and leave the others theirs: another account, another session of the same account,
 * another anonymous client. A member with its `waiting` waiting has its next refused at once
 * (`CallerBusy`); a caller's members wait `waitingPerCaller` together at most, past it the member
 * waiting with the most giving up its newest (or the new one refused when every member waits with
 * as much as its own would). A waiting request whose client went away leaves the line, so a client
 * that hangs up on many holds no places; once `close` is called every waiting request is refused
 * (`ServiceStopping`), and so is every one that comes after.
 */
export class CallerTurns {
  private running = 0;
  private closed = false;
  /** Transactions running per caller, and per member under `memberKey`. */
  private readonly held = new Map<string, number>();
  private readonly waiting = new Map<string, Turns<Waiter>>();

  constructor(
    private readonly most: number,
    private readonly perCaller: number,
    private readonly waitingPerCaller: number,
  ) {}

  /**
   * Resolves once the turn's member may run a transaction; `leave` must follow. Rejects with
   * `CallerBusy`, `ServiceStopping`, or `ClientGone` once `gone` aborts while it waits.
   */
  async enter(turn: Turn, gone?: AbortSignal): Promise<void> {
    if (this.closed) throw new ServiceStopping();
    if (gone?.aborted) throw new ClientGone();
    const waits = this.waiting.get(turn.caller)?.count(turn.member) ?? 0;
    if (waits === 0 && this.mayRun(turn)) return this.start(turn);
    if (waits >= turn.waiting) throw new CallerBusy();
    await new Promise<void>((resolve, reject) => {
      const left = () => {
        this.drop(waiter);
        reject(new ClientGone());
      };
      const waiter: Waiter = {
        turn,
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
      let line = this.waiting.get(turn.caller);
      if (!line) this.waiting.set(turn.caller, (line = new Turns<Waiter>(this.waitingPerCaller)));
      line.add(turn.member, waiter)?.reject(new CallerBusy());
      if (line.size === 0) this.waiting.delete(turn.caller);
    });
  }

  /** The turn's transaction ended: its place goes to the next in turn. */
  leave(turn: Turn): void {
    this.running--;
    this.release(turn.caller);
    this.release(memberKey(turn));
    // Callers in turn; one served goes to the end of the round, a caller at its share keeps its place.
    for (const [caller, line] of this.waiting) {
      if (this.running >= this.most) return;
      if ((this.held.get(caller) ?? 0) >= this.perCaller) continue;
      const next = line.next((waiter) => this.mayRun(waiter.turn));
      if (!next) continue;
      this.waiting.delete(caller);
      if (line.size > 0) this.waiting.set(caller, line);
      this.start(next.turn);
      next.resolve();
    }
  }

  /** Refuses every waiting request and every later one; the running ones end as they do. */
  close(): void {
    this.closed = true;
    const lines = [...this.waiting.values()];
    this.waiting.clear();
    for (const line of lines) for (const waiter of line.drain()) waiter.reject(new ServiceStopping());
  }

  private drop(waiter: Waiter): void {
    const line = this.waiting.get(waiter.turn.caller);
    if (line?.remove(waiter.turn.member, waiter) && line.size === 0) this.waiting.delete(waiter.turn.caller);
  }

  private mayRun(turn: Turn): boolean {
    return this.running < this.most && (this.held.get(turn.caller) ?? 0) < this.perCaller && (this.held.get(memberKey(turn)) ?? 0) < turn.share;
  }

  private start(turn: Turn): void {
    this.running++;
    for (const key of [turn.caller, memberKey(turn)]) this.held.set(key, (this.held.get(key) ?? 0) + 1);
  }

  private release(key: string): void {
    const held = this.held.get(key)! - 1;
    if (held === 0) this.held.delete(key);
    else this.held.set(key, held);
  }
}

/** A member's count beside its caller's: callers never hold a line break. */
const memberKey = (turn: Turn) => `${turn.caller}\n${turn.member}`;

/** Connections of the data requests' pool; one more is kept for the health check, outside the turns. */
const REQUEST_CONNECTIONS = 12;
/**
 * What one caller may hold of them at once: three callers at their share fill the pool; an
 * account's sync (four devices sending four parts each) waits within its own line. Its members
 * together wait at most `WAITING_PER_CALLER`.
 */
const PER_CALLER = 4;
const WAITING_PER_CALLER = 1024;
/**
 * What one member may hold of its caller's share, and have waiting. A session takes half its
 * account's share, so beside another session's heavy reads (another device's, or a copied token's)
 * and an assistant's the owner's calls find a connection free; an assistant, which acts for the
 * account and may loop, a smaller share, but as long a line as a session: an honest assistant
 * sends its reads in bursts (dozens at once), which wait for its one connection in turn rather
 * than being refused, and waiting holds no connection. Each anonymous client address is a member
 * of its own: the program makes one anonymous call, at sign-up, and slow reads from one address
 * must not refuse it from another.
 */
const SESSION = { share: 2, waiting: 64 };
const ASSISTANT = { share: 1, waiting: 64 };
const CLIENT = { share: 2, waiting: 64 };
const SERVICE_ROLE = { share: PER_CALLER, waiting: 64 };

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
    ownerLine: new OneAtATime(),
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

/**
 * The request a transaction serves: its caller's claims, its client (`clientKey`), and the signal
 * that the client went away; `held` once it holds its turn already (`inCallersTurn`).
 */
export type Asked = { claims: Claims; client: string; gone?: AbortSignal; held?: boolean };

/** Whose turn a transaction takes: a session or an assistant's session of its account, an anonymous client, the service role. */
export function turnOf({ claims, client }: Asked): Turn {
  if (claims.role === "authenticated") {
    const assistant = typeof claims.client_id === "string";
    return { caller: `account ${claims.sub}`, member: `${assistant ? "assistant" : "session"} ${claims.session_id}`, ...(assistant ? ASSISTANT : SESSION) };
  }
  if (claims.role === "anon") return { caller: "anon", member: `client ${client}`, ...CLIENT };
  return { caller: claims.role, member: claims.role, ...SERVICE_ROLE };
}

async function inTurn<T>(db: Db, asked: Asked, run: () => Promise<T>): Promise<T> {
  if (asked.held) return run();
  const turn = turnOf(asked);
  await db.turns.enter(turn, asked.gone);
  try {
    return await run();
  } finally {
    db.turns.leave(turn);
  }
}

/**
 * Runs `work` once the request has its turn, which it holds until `work` ends: the transactions
 * `work` runs with the request it is given (`held`) take no other. For what a request should not
 * do while it waits, such as parse its body.
 */
export function inCallersTurn<T>(db: Db, asked: Asked, work: (held: Asked) => Promise<T>): Promise<T> {
  return inTurn(db, asked, () => work({ ...asked, held: true }));
}

/**
 * Runs `work` in one transaction as the caller, in its turn; commits when it returns, rolls back
 * when it throws. `asked.gone` (the request's `clientGone`) takes it out of the line if it aborts first.
 */
export function asCaller<T>(db: Db, asked: Asked, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTurn(db, asked, () => inTransaction(db.requests, becomeCaller(asked.claims), work));
}

/** The same, always rolled back: what the rules and triggers answer a write, without making it. */
export function rehearseAsCaller<T>(db: Db, asked: Asked, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTurn(db, asked, () => inTransaction(db.requests, becomeCaller(asked.claims), work, "rollback"));
}

/** The same for the owner pool: one transaction, nothing set. */
export function asOwner<T>(db: Db, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTransaction(db.owner, null, work);
}

/**
 * The same, for transactions that would wait for one another in the database anyway (each takes
 * the same lock first): they wait here instead, one at a time, before they take a connection, so
 * their waiting holds none of the owner pool.
 */
export function asOwnerInLine<T>(db: Db, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return db.ownerLine.run(() => asOwner(db, work));
}
