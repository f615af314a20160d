// The service outlives the database ending its idle connections (a restart of PostgreSQL, an
// administrator), and one caller's requests held in the database leave the others theirs.
import { describe, expect, it, vi } from "vitest";
import { CallerBusy, CallerTurns, ClientGone, ServiceStopping } from "../src/db.js";
import { cloud, fetchFrom, ownerPool, signedInUser } from "./service.js";

describe("the database pools", () => {
  it("drop connections the server ended and keep serving", async () => {
    // Two requests leave idle connections in both pools.
    expect((await fetch(`${cloud().url}/community`)).status).toBe(200);
    expect((await fetch(`${cloud().url}/rest/v1/volumes?select=id`, { headers: { apikey: cloud().anonKey } })).status).toBe(200);
    const pool = ownerPool();
    try {
      const { rows } = await pool.query(
        `select pg_terminate_backend(pid) as ended from pg_stat_activity
          where pid <> pg_backend_pid() and usename in ('postgres', 'authenticator') and backend_type = 'client backend'`,
      );
      expect(rows.length).toBeGreaterThan(0);
    } finally {
      await pool.end();
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect((await fetch(`${cloud().url}/community`)).status).toBe(200);
    expect((await fetch(`${cloud().url}/rest/v1/volumes?select=id`, { headers: { apikey: cloud().anonKey } })).status).toBe(200);
  });
});

// Dozens of requests reach the service's line only as fast as a loaded two-core machine lets them.
const LONG_WAIT = { timeout: 10_000, interval: 100 };

/** How many reads of the versions wait for the lock a test holds on their table. */
const readsWaitingOnLock = async (pool: ReturnType<typeof ownerPool>) =>
  (await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock' and query like '%volume_versions%'")).rows[0].n as number;

describe("turns at the database", () => {
  const refusal = (err: unknown) => (err instanceof CallerBusy ? "busy" : err instanceof ServiceStopping ? "stopping" : err instanceof ClientGone ? "gone" : String(err));

  /**
   * What entered or was refused, in order, as each of `steps` happens: a caller entering, leaving
   * once, the client of its newest request going away, or the turns closing.
   */
  async function run(turns: CallerTurns, steps: string[]): Promise<string[]> {
    const entered: string[] = [];
    const clients = new Map<string, AbortController[]>();
    for (const step of steps) {
      const [what, caller] = step.split(" ") as [string, string];
      if (what === "enter") {
        const client = new AbortController();
        clients.set(caller, [...(clients.get(caller) ?? []), client]);
        void turns.enter(caller, client.signal).then(() => entered.push(caller), (err) => entered.push(`${caller} ${refusal(err)}`));
      } else if (what === "gone") clients.get(caller)!.pop()!.abort();
      else if (what === "close") turns.close();
      else turns.leave(caller);
      await new Promise((resolve) => setImmediate(resolve));
    }
    return entered;
  }

  it.each([
    {
      name: "a caller at its share waits while another runs",
      turns: [3, 2, 8],
      steps: ["enter a", "enter a", "enter a", "enter b", "leave a"],
      entered: ["a", "a", "b", "a"],
    },
    {
      name: "waiting callers take turns, each its oldest, one served going to the end",
      turns: [1, 1, 8],
      steps: ["enter x", "enter a", "enter a", "enter b", "enter c", "leave x", "leave a", "leave b", "leave c"],
      entered: ["x", "a", "b", "c", "a"],
    },
    {
      name: "a caller with as many waiting as it may is refused at once, and the others wait on",
      turns: [1, 1, 2],
      steps: ["enter a", "enter a", "enter a", "enter a", "enter b", "leave a"],
      entered: ["a", "a busy", "a"],
    },
    {
      name: "a waiting request whose client went away leaves the line, its turn going to the next",
      turns: [1, 1, 8],
      steps: ["enter a", "enter a", "enter b", "gone a", "leave a", "enter a", "leave b"],
      entered: ["a", "a gone", "b", "a"],
    },
    {
      name: "a client that goes away once its request runs changes nothing",
      turns: [1, 1, 8],
      steps: ["enter a", "gone a", "enter b", "leave a"],
      entered: ["a", "b"],
    },
    {
      name: "closed turns refuse every waiting request and every later one, whatever leaves",
      turns: [2, 1, 8],
      steps: ["enter a", "enter a", "enter b", "enter b", "close", "enter c", "leave a", "leave b"],
      entered: ["a", "b", "a stopping", "b stopping", "c stopping"],
    },
  ])("$name", async ({ turns: [most, perCaller, waiting], steps, entered }) => {
    expect(await run(new CallerTurns(most!, perCaller!, waiting!), steps)).toEqual(entered);
  });

  // Requests held in the database (here by a lock, as by a read of every published row) take at
  // most their caller's share of the connections: another account's are answered meanwhile.
  it.each([
    { holder: "anonymous readers from many addresses", account: false },
    { holder: "one account's reads", account: true },
  ])("are taken so that $holder held in the database leave another account answered", async ({ account }) => {
    const honest = await signedInUser("honest");
    const stranger = account ? await signedInUser("holder") : null;
    const pool = ownerPool();
    const locker = await pool.connect();
    const waitingOnLock = () => readsWaitingOnLock(pool);
    let held: Promise<number[]> = Promise.resolve([]);
    try {
      await locker.query("begin");
      await locker.query("lock table public.volume_versions in access exclusive mode");
      held = Promise.all(
        Array.from({ length: 16 }, async (_, i) => {
          const response = await fetchFrom(`127.0.30.${1 + i}`)(`${cloud().url}/rest/v1/volume_versions?select=id&limit=1`, {
            headers: { apikey: cloud().anonKey, ...(stranger ? { authorization: `Bearer ${stranger.token}` } : {}) },
          });
          await response.arrayBuffer();
          return response.status;
        }),
      );
      await vi.waitFor(async () => expect(await waitingOnLock()).toBeGreaterThanOrEqual(4), LONG_WAIT);
      const answered = await honest.client.from("kb_head").select("version").eq("user_id", honest.id);
      expect(answered.error).toBeNull();
      expect(await waitingOnLock()).toBe(4);
    } finally {
      await locker.query("commit");
      locker.release();
      await pool.end();
    }
    expect(await held).toEqual(Array(16).fill(200));
  }, 60_000);

  it("let a request whose client gave up while it waited leave its caller's line, so the caller is not refused as busy for it", async () => {
    const user = await signedInUser("gave-up");
    const pool = ownerPool();
    const locker = await pool.connect();
    const read = (signal?: AbortSignal) =>
      fetch(`${cloud().url}/rest/v1/volume_versions?select=id&limit=1`, { headers: { apikey: cloud().anonKey, authorization: `Bearer ${user.token}` }, signal });
    const waitingOnLock = () => readsWaitingOnLock(pool);
    let held: Promise<number[]> = Promise.resolve([]);
    try {
      await locker.query("begin");
      await locker.query("lock table public.volume_versions in access exclusive mode");
      held = Promise.all(Array.from({ length: 4 }, async () => (await read()).status));
      await vi.waitFor(async () => expect(await waitingOnLock()).toBe(4), LONG_WAIT);
      // One more than the account may have waiting: whichever arrives last is refused at once, and
      // the clients of the others give up on them.
      const givenUp = new AbortController();
      const refusedFirst: number[] = [];
      const abandoned = Array.from({ length: 65 }, () =>
        read(givenUp.signal).then(
          ({ status }) => (refusedFirst.push(status), status),
          () => "given up",
        ),
      );
      await vi.waitFor(() => expect(refusedFirst).toEqual([429]), LONG_WAIT);
      givenUp.abort();
      expect((await Promise.all(abandoned)).sort()).toEqual([429, ...Array(64).fill("given up")]);
      // Their places are free again: as many as the account may have waiting wait, and one more is refused.
      const refused: number[] = [];
      const after = Array.from({ length: 65 }, async () => {
        const { status } = await read();
        if (status !== 200) refused.push(status);
        return status;
      });
      await vi.waitFor(() => expect(refused).toEqual([429]), LONG_WAIT);
      await locker.query("commit");
      expect((await Promise.all(after)).filter((status) => status === 200)).toHaveLength(64);
    } finally {
      await locker.query("rollback").catch(() => undefined);
      locker.release();
      await pool.end();
    }
    expect(await held).toEqual([200, 200, 200, 200]);
  }, 60_000);
});
