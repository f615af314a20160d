// The service outlives the database ending its idle connections (a restart of PostgreSQL, an
// administrator), and one caller's requests held in the database leave the others theirs.
import { describe, expect, it, vi } from "vitest";
import { CallerBusy, CallerTurns, ClientGone, ServiceStopping, type Turn } from "../src/db.js";
import { PASSWORD, assistantToken, cloud, fetchFrom, newClient, ownerPool, signedInUser } from "./service.js";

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
   * What entered or was refused, in order, as each of `steps` happens: a member entering, leaving
   * once, the client of its newest request going away, or the turns closing. A member is written
   * "caller.member" ("a" alone is caller a's member a); its share and waiting are `members`' or
   * the caller's share and 8.
   */
  async function run(turns: CallerTurns, steps: string[], members: Record<string, [number, number]>, perCaller: number): Promise<string[]> {
    const entered: string[] = [];
    const clients = new Map<string, AbortController[]>();
    const turnOf = (who: string): Turn => {
      const [caller, member = caller] = who.split(".") as [string, string?];
      const [share, waiting] = members[who] ?? [perCaller, 8];
      return { caller, member, share, waiting };
    };
    for (const step of steps) {
      const [what, who] = step.split(" ") as [string, string];
      if (what === "enter") {
        const client = new AbortController();
        clients.set(who, [...(clients.get(who) ?? []), client]);
        void turns.enter(turnOf(who), client.signal).then(() => entered.push(who), (err) => entered.push(`${who} ${refusal(err)}`));
      } else if (what === "gone") clients.get(who)!.pop()!.abort();
      else if (what === "close") turns.close();
      else turns.leave(turnOf(who));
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
      name: "a member with as many waiting as it may is refused at once, and the others wait on",
      turns: [1, 1, 8],
      members: { a: [1, 2] },
      steps: ["enter a", "enter a", "enter a", "enter a", "enter b", "leave a"],
      entered: ["a", "a busy", "a"],
    },
    {
      name: "a member at its share leaves the rest of its caller's to the caller's other members",
      turns: [8, 4, 8],
      members: { "a.1": [2, 8] },
      steps: ["enter a.1", "enter a.1", "enter a.1", "enter a.2", "enter a.2", "leave a.1"],
      entered: ["a.1", "a.1", "a.2", "a.2", "a.1"],
    },
    {
      name: "members of a caller take turns, each its oldest, one served going to the end",
      turns: [1, 1, 8],
      steps: ["enter x", "enter a.1", "enter a.1", "enter a.1", "enter a.2", "enter b", "leave x", "leave a.1", "leave b", "leave a.2", "leave a.1"],
      entered: ["x", "a.1", "b", "a.2", "a.1", "a.1"],
    },
    {
      name: "a member refused as busy leaves its caller's other members waiting",
      turns: [1, 1, 8],
      members: { "a.1": [1, 2] },
      steps: ["enter a.1", "enter a.1", "enter a.1", "enter a.1", "enter a.2", "leave a.1", "leave a.1"],
      entered: ["a.1", "a.1 busy", "a.1", "a.2"],
    },
    {
      name: "past what a caller's members may have waiting together, the member waiting with the most gives up its newest",
      turns: [1, 1, 3],
      steps: ["enter a.1", "enter a.1", "enter a.1", "enter a.1", "enter a.2", "enter a.3", "enter a.3", "leave a.1", "leave a.1", "leave a.2"],
      entered: ["a.1", "a.1 busy", "a.1 busy", "a.3 busy", "a.1", "a.2", "a.3"],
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
      steps: ["enter a", "enter a", "enter b.1", "enter b.2", "close", "enter c", "leave a", "leave b.1"],
      entered: ["a", "b.1", "a stopping", "b.2 stopping", "c stopping"],
    },
  ])("$name", async ({ turns: [most, perCaller, waiting], members, steps, entered }) => {
    expect(await run(new CallerTurns(most!, perCaller!, waiting!), steps, (members ?? {}) as Record<string, [number, number]>, perCaller!)).toEqual(entered);
  });

  // Requests held in the database (here by a lock, as by a read of every published row) take at
  // most their share of the connections, their caller's and within it their member's: another
  // account's are answered meanwhile.
  it.each([
    { holder: "anonymous readers from many addresses", account: false, share: 4 },
    { holder: "one session's reads", account: true, share: 2 },
  ])("are taken so that $holder held in the database leave another account answered", async ({ account, share }) => {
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
      await vi.waitFor(async () => expect(await waitingOnLock()).toBeGreaterThanOrEqual(share), LONG_WAIT);
      const answered = await honest.client.from("kb_head").select("version").eq("user_id", honest.id);
      expect(answered.error).toBeNull();
      expect(await waitingOnLock()).toBe(share);
    } finally {
      await locker.query("commit");
      locker.release();
      await pool.end();
    }
    expect(await held).toEqual(Array(16).fill(200));
  }, 60_000);

  /**
   * Runs `work` while the published versions are locked and the reads of `flood` wait for them,
   * once `held` of those reach the database and `refused` are refused as busy; answers what `work`
   * answered and the statuses of the flood's reads, whose wait ends with the lock.
   */
  async function besideHeldReads<T>(flood: () => Promise<number>[], held: number, refused: number, work: () => Promise<T>): Promise<{ answered: T; flooded: number[] }> {
    const pool = ownerPool();
    const locker = await pool.connect();
    let reads: Promise<number>[] = [];
    let answered: T;
    try {
      await locker.query("begin");
      await locker.query("lock table public.volume_versions in access exclusive mode");
      let busy = 0;
      reads = flood().map((read) => read.then((status) => ((busy += status === 429 ? 1 : 0), status)));
      await vi.waitFor(async () => expect([await readsWaitingOnLock(pool), busy]).toEqual([held, refused]), LONG_WAIT);
      answered = await work();
    } finally {
      await locker.query("commit");
      locker.release();
      await pool.end();
    }
    return { answered, flooded: await Promise.all(reads) };
  }

  /** A read of the published versions, which the lock holds, from `address` with the anon key and `token`'s session if given. */
  const heldRead = async (address: string, token?: string) => {
    const response = await fetchFrom(address)(`${cloud().url}/rest/v1/volume_versions?select=id&limit=1`, {
      headers: { apikey: cloud().anonKey, ...(token ? { authorization: `Bearer ${token}` } : {}) },
    });
    await response.arrayBuffer();
    return response.status;
  };
  const times = (n: number, read: (i: number) => Promise<number>) => Array.from({ length: n }, (_, i) => read(i));

  it("leave the owner's uploads and reads answered as fast as alone while another session and an assistant of the account hold reads in the database", async () => {
    const owner = await signedInUser("owner");
    const other = newClient();
    const otherToken = (await other.auth.signInWithPassword({ email: owner.email, password: PASSWORD })).data.session!.access_token;
    const assistant = await assistantToken(owner);
    // The owner's sync: a part uploaded, the head read, as each round does; ten of each, timed as a whole.
    const sync = async () => {
      const started = performance.now();
      const errors: string[] = [];
      for (let i = 0; i < 10; i++) {
        const stored = await owner.client.storage.from("backups").upload(`${owner.id}/part-${i}.bin`, new Uint8Array(2048), { upsert: true, contentType: "application/octet-stream" });
        if (stored.error) errors.push(`upload: ${stored.error.message}`);
        const head = await owner.client.from("kb_head").select("version").eq("user_id", owner.id);
        if (head.error) errors.push(`read: ${head.error.message}`);
      }
      return { errors, ms: performance.now() - started };
    };
    await sync();
    const alone = await sync();
    // The other session holds its share (two) and has as many waiting as it may (64): four more
    // are refused; the assistant holds its one, with its 64 waiting, and six more are refused.
    const { answered, flooded } = await besideHeldReads(
      () => [...times(70, () => heldRead("127.0.33.1", otherToken)), ...times(71, () => heldRead("127.0.33.2", assistant))],
      3,
      10,
      sync,
    );
    expect(answered.errors).toEqual([]);
    expect(answered.ms).toBeLessThan(4 * alone.ms + 500);
    expect(flooded.filter((status) => status === 200)).toHaveLength(131);
  }, 60_000);

  // An assistant reads a page list and then each page at once; its one connection serves them in turn.
  it("serve an assistant's burst of reads in turn, refusing none, beside its owner's sync", async () => {
    const owner = await signedInUser("bursting-owner");
    const assistant = await assistantToken(owner);
    const { answered, flooded } = await besideHeldReads(() => times(65, () => heldRead("127.0.33.3", assistant)), 1, 0, async () => {
      const head = await owner.client.from("kb_head").select("version").eq("user_id", owner.id);
      return head.error;
    });
    expect(answered).toBeNull();
    expect(flooded).toEqual(Array(65).fill(200));
  }, 60_000);

  it.each([
    { name: "one address", addresses: 1, reads: 70, held: 2, refused: 4 },
    { name: "40 addresses", addresses: 40, reads: 80, held: 4, refused: 0 },
  ])("leave an anonymous reader from another address its turn beside slow anonymous reads from $name", async ({ addresses, reads, held, refused }) => {
    const reader = fetchFrom("127.0.34.250");
    const read = async () => {
      const response = await reader(`${cloud().url}/rest/v1/volumes?select=id&limit=1`, { headers: { apikey: cloud().anonKey } });
      await response.arrayBuffer();
      return response.status;
    };
    const { answered, flooded } = await besideHeldReads(() => times(reads, (i) => heldRead(`127.0.34.${1 + (i % addresses)}`)), held, refused, async () => {
      const answer = read();
      // Beside one address's reads the reader finds a connection free at once; beside many
      // addresses' it waits for one turn of each (here, until the lock goes), and is never refused.
      if (addresses === 1) await answer;
      return { answer };
    });
    expect(await answered.answer).toBe(200);
    expect(flooded.filter((status) => status === 429)).toHaveLength(refused);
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
      // A session holds two of its account's connections at most.
      held = Promise.all(Array.from({ length: 2 }, async () => (await read()).status));
      await vi.waitFor(async () => expect(await waitingOnLock()).toBe(2), LONG_WAIT);
      // One more than the session may have waiting: whichever arrives last is refused at once, and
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
      // Their places are free again: as many as the session may have waiting wait, and one more is refused.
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
    expect(await held).toEqual([200, 200]);
  }, 60_000);
});
