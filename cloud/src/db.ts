/**
 * The two ways the service reaches PostgreSQL. Data requests run through `asCaller`: one
 * transaction as the caller's role with `request.jwt.claims` set, so the row rules and procedures
 * of the migrations decide. Account bookkeeping (users, sessions, refresh tokens) runs through the
 * owner pool, which no request can steer.
 */
import pg from "pg";
import type { Claims } from "./keys.js";

export type Db = { owner: pg.Pool; requests: pg.Pool; close: () => Promise<void> };

// Numbers too large for a double stay text in pg's default; counts and versions here fit.
pg.types.setTypeParser(20, (v) => Number(v));

export function openDb(socketDir: string, database = "postgres"): Db {
  const owner = new pg.Pool({ host: socketDir, user: "postgres", database, max: 4 });
  const requests = new pg.Pool({ host: socketDir, user: "authenticator", database, max: 12 });
  // An idle connection the server ends (a restart, a shutdown) is dropped from its pool; unheard, it would end the process.
  for (const pool of [owner, requests]) pool.on("error", (err) => console.warn(`[db] idle connection ended: ${err.message}`));
  return { owner, requests, close: async () => void (await Promise.all([owner.end(), requests.end()])) };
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

/** Runs `work` in one transaction as the caller; commits when it returns, rolls back when it throws. */
export function asCaller<T>(db: Db, claims: Claims, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTransaction(db.requests, becomeCaller(claims), work);
}

/** The same, always rolled back: what the rules and triggers answer a write, without making it. */
export function rehearseAsCaller<T>(db: Db, claims: Claims, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTransaction(db.requests, becomeCaller(claims), work, "rollback");
}

/** The same for the owner pool: one transaction, nothing set. */
export function asOwner<T>(db: Db, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  return inTransaction(db.owner, null, work);
}
