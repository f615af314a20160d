import type { IncomingMessage } from "node:http";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { Agent, fetch as undiciFetch } from "undici";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeSecrets } from "../src/config.js";
import { openDb } from "../src/db.js";
import { buildServer } from "../src/server.js";
import { DEFAULT_RATE_LIMITS, defaultSettings } from "../src/settings.js";
import { assistantToken, cloud, fetchFrom, longestStall, newClient, ownerPool, ownService, signedInUser, type OwnService } from "./service.js";

// The service runs in this test's process, so that its memory is the one measured here.
let service: OwnService;
beforeAll(async () => {
  service = await ownService({}, "bodies");
});
afterAll(() => service.close());

const MB = 1024 * 1024;
/** What a body may grow the service by while it is refused. */
const GROWTH_BOUND = 64 * MB;

/** 100 MB of `[{},{},…]`, made as it is sent, never held whole; `sent` counts what left. */
function hugeJson(bytes = 100 * MB) {
  const piece = new TextEncoder().encode("{},".repeat(21_845));
  let sent = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent === 0) controller.enqueue(new TextEncoder().encode("["));
      if (sent >= bytes) {
        controller.enqueue(new TextEncoder().encode("{}]"));
        return controller.close();
      }
      sent += piece.length;
      controller.enqueue(piece);
    },
  });
  return { stream, sent: () => sent };
}

describe("bodies from nobody", () => {
  it("refuses 100 MB bodies to every interface without reading them whole, and answers another client meanwhile", async () => {
    const json = { "content-type": "application/json" };
    const targets = [
      { path: "/rest/v1/kb_head", headers: json, status: 401 },
      { path: "/rest/v1/rpc/kb_commit", headers: { ...json, apikey: service.anonKey }, status: 411 },
      { path: "/storage/v1/object/backups/someone/kb.json", headers: json, status: 400 },
      { path: "/auth/v1/signup", headers: json, status: 413 },
      { path: "/auth/v1/token?grant_type=password", headers: json, status: 413 },
      { path: "/api/feedback", headers: json, status: 413 },
      { path: "/auth/v1/oauth/token", headers: { "content-type": "application/x-www-form-urlencoded" }, status: 413 },
    ];
    // Another client's call without the bodies, the reference for the same call beside them.
    const timedSignupOpen = async () => {
      const started = Date.now();
      const answer = await newClient(service).rpc("signup_open");
      return { answer, waited: Date.now() - started };
    };
    const alone = (await timedSignupOpen()).waited;
    const before = process.memoryUsage().rss;
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, process.memoryUsage().rss)), 10);
    try {
      const bodies = targets.map(() => hugeJson());
      const abuse = Promise.all(
        targets.map((t, i) =>
          fetch(`${service.url}${t.path}`, { method: "POST", headers: t.headers, body: bodies[i]!.stream, duplex: "half" } as RequestInit).then(async (r) => {
            await r.arrayBuffer();
            return r.status;
          }),
        ),
      );
      const { answer, waited } = await timedSignupOpen();
      expect(await abuse).toEqual(targets.map((t) => t.status));
      expect(answer).toMatchObject({ error: null, data: true });
      // Not held until the bodies are read: a few times the call alone, with room for a busy machine.
      expect(waited).toBeLessThanOrEqual(10 * alone + 1000);
    } finally {
      clearInterval(sampler);
    }
    expect(peak - before).toBeLessThan(GROWTH_BOUND);
  });
});

const KiB = 1024;
/** `[{},{},…]` of exactly `bytes` bytes (at least 2): the shape whose parsing costs most per byte. */
const emptyObjects = (bytes: number) => {
  const n = Math.max(0, Math.floor((bytes - 2 + 1) / 3));
  const list = `[${Array(n).fill("{}").join(",")}]`;
  return Buffer.from(list.padEnd(bytes, " "));
};
/** `{"note": "…"}` of exactly `bytes` bytes: as large, nothing to take apart. */
const oneText = (bytes: number) => Buffer.from(`{"note":"${"x".repeat(bytes - 11)}"}`);

/** Sends `body` with its length stated, or as a stream of no stated length; answers the status. */
async function send(url: string, method: string, token: string, body: Buffer, stated: boolean): Promise<number> {
  const headers = { "content-type": "application/json", apikey: cloud().anonKey, authorization: `Bearer ${token}` };
  const payload = stated ? body : new ReadableStream<Uint8Array>({ start: (c) => (c.enqueue(new Uint8Array(body)), c.close()) });
  const response = await fetch(url, { method, headers, body: payload, duplex: "half" } as RequestInit);
  await response.arrayBuffer();
  return response.status;
}

describe("bodies from an account", () => {
  // What the program sends on each route, with room to spare; the rest of the data routes take 64 KiB.
  it.each([
    { route: "POST /rest/v1/client_seen", limit: 64 * KiB },
    { route: "POST /rest/v1/rpc/kb_commit", limit: 2 * MB },
    { route: "PATCH /rest/v1/ingest_inbox?id=eq.00000000-0000-0000-0000-000000000000", limit: 1 * MB },
    { route: "POST /storage/v1/object/sign/backups/{uid}/kb.json", limit: 64 * KiB },
    { route: "POST /storage/v1/object/sign/backups", limit: 128 * KiB },
  ])("holds $route to $limit bytes, stated or not, before reading more", async ({ route, limit }) => {
    const { id, token } = await signedInUser("bodies");
    const [method, path] = route.replace("{uid}", id).split(" ") as [string, string];
    const url = `${cloud().url}${path}`;
    for (const stated of [true, false]) {
      expect(await send(url, method, token, emptyObjects(limit + 1), stated)).toBe(413);
      expect(await send(url, method, token, oneText(limit), stated)).not.toBe(413);
    }
  });

  it("looks at no row of a write that carries more than a thousand", async () => {
    const { client } = await signedInUser("rows");
    const answer = await client.from("client_seen").insert(Array.from({ length: 1001 }, () => ({})));
    expect(answer).toMatchObject({ status: 413, error: { code: "PGRST102" } });
  });

  it("counts an account's large calls and refuses them past its limit, leaving its small calls and other accounts alone", async () => {
    const limited = await ownService({ rateLimits: { ...DEFAULT_RATE_LIMITS, heavyCallsPerAccount: { max: 2, windowSeconds: 60 } } }, "heavy");
    try {
      const [heavy, other] = [await signedInUser("heavy", limited), await signedInUser("heavy", limited)];
      const commitUrl = `${limited.url}/rest/v1/rpc/kb_commit`;
      const large = emptyObjects(100 * KiB);
      expect(await send(commitUrl, "POST", heavy.token, large, true)).not.toBe(429);
      expect(await send(commitUrl, "POST", heavy.token, emptyObjects(100), false)).not.toBe(429);
      const refused = await fetch(commitUrl, { method: "POST", headers: { "content-type": "application/json", apikey: limited.anonKey, authorization: `Bearer ${heavy.token}` }, body: large });
      expect(refused.status).toBe(429);
      expect(Number(refused.headers.get("retry-after"))).toBeGreaterThan(0);
      expect(((await refused.json()) as { message: string }).message).toMatch(/^Too many large requests from this account\. Try again in \d+ seconds\.$/);
      expect((await heavy.client.from("client_seen").select("device_id")).error).toBeNull();
      expect(await send(commitUrl, "POST", other.token, large, true)).not.toBe(429);
    } finally {
      await limited.close();
    }
  });
});

describe("large calls of one account", () => {
  // The owner's assistant files conversations of its own pace (each envelope past 64 KiB); the
  // owner's program commits its sync with a large outline meanwhile.
  it("are counted for its own sessions and each of its assistants apart, so an assistant's filing never refuses the owner's sync", async () => {
    const ASSISTANT = { id: "filing-assistant", name: "Filing", redirectUri: "https://assistant.example/filing" };
    const limited = await ownService(
      { rateLimits: { ...DEFAULT_RATE_LIMITS, heavyCallsPerAccount: { max: 3, windowSeconds: 60 } }, oauthClients: [{ id: ASSISTANT.id, name: ASSISTANT.name, redirectUris: [ASSISTANT.redirectUri] }] },
      "heavy-members",
    );
    // Connections of their own, ended before the service stops: a refused call's body stays unread on its connection.
    const connections = new Agent();
    try {
      const owner = await signedInUser("filed-for", limited);
      const assistant = await assistantToken(owner, limited, ASSISTANT);
      const post = (token: string, path: string, body: unknown) =>
        undiciFetch(`${limited.url}${path}`, {
          dispatcher: connections,
          method: "POST",
          headers: { "content-type": "application/json", apikey: limited.anonKey, authorization: `Bearer ${token}`, prefer: "return=minimal" },
          body: JSON.stringify(body),
        }).then(async (response) => (await response.arrayBuffer(), response.status));
      const envelope = (i: number) => ({ user_id: owner.id, source: "assistant", payload: { type: "ingest", nodes: [], text: `${i} ${"x".repeat(100 * KiB)}` } });
      const filed = [];
      for (let i = 0; i < 5; i++) filed.push(await post(assistant, "/rest/v1/ingest_inbox", envelope(i)));
      expect(filed).toEqual([201, 201, 201, 429, 429]);
      // The owner's own large calls still have their whole count, and only theirs end it (the commit's
      // parts are made up here: the commit itself answers, not the limit).
      const outline = { chapters: [], pages: Array.from({ length: 800 }, (_, i) => ({ id: `p${i}`, title: "x".repeat(100) })) };
      const commit = { p_expected_uid: owner.id, p_base_version: 0, p_parts: [], p_active_tree_id: "t", p_outline: outline };
      const owners = [];
      for (let i = 0; i < 4; i++) owners.push(await post(owner.token, "/rest/v1/rpc/kb_commit", { ...commit, p_base_version: i }));
      expect(owners.slice(0, 3).every((status) => status !== 429)).toBe(true);
      expect(owners[3]).toBe(429);
      expect(await post(assistant, "/rest/v1/ingest_inbox", envelope(5))).toBe(429);
    } finally {
      await connections.destroy();
      await limited.close();
    }
  }, 60_000);
});

describe("an address past its length", () => {
  it("is refused as a short malformed one is, on every route that takes one, without holding the service's thread", async () => {
    const routes = [
      { path: "/auth/v1/signup", body: (email: string) => ({ email, password: "a long enough password" }), key: service.anonKey },
      { path: "/auth/v1/recover", body: (email: string) => ({ email }), key: service.anonKey },
      { path: "/api/waitlist", body: (email: string) => ({ email }), key: service.anonKey },
      { path: "/auth/v1/admin/users", body: (email: string) => ({ email }), key: service.serviceRoleKey },
    ];
    let statuses: number[] = [];
    const ask = (email: string) => async () => {
      statuses = await Promise.all(
        routes.map(({ path, body, key }) =>
          fetch(`${service.url}${path}`, { method: "POST", headers: { "content-type": "application/json", apikey: key, authorization: `Bearer ${key}` }, body: JSON.stringify(body(email)) }).then(
            (r) => r.status,
          ),
        ),
      );
    };
    const reference = await longestStall(ask("x@y"));
    expect(statuses).toEqual([400, 400, 400, 400]);
    // A run of dots is what costs the address's pattern most.
    const long = await longestStall(ask(`x@${".".repeat(20_000)}@`));
    expect(statuses).toEqual([400, 400, 400, 400]);
    expect(long).toBeLessThanOrEqual(3 * reference + 60);
  });
});

describe("deeply nested JSON", () => {
  const deep = (depth: number, leaf = "1") => "[".repeat(depth) + leaf + "]".repeat(depth);
  it("is refused with 400 wherever it comes, before anything copies or stores it", async () => {
    const { token } = await signedInUser("nested", service);
    const headers = (bearer?: string) => ({ apikey: service.anonKey, "content-type": "application/json", ...(bearer ? { authorization: `Bearer ${bearer}` } : {}) });
    const send = (method: string, path: string, body: string, bearer?: string) => fetch(`${service.url}${path}`, { method, headers: headers(bearer), body }).then((r) => r.status);
    expect(await send("POST", "/auth/v1/signup", `{"email":"deep@example.com","password":"${"p".repeat(10)}","data":{"x":${deep(30_000)}}}`)).toBe(400);
    expect(await send("PUT", "/auth/v1/user", `{"data":{"x":${deep(30_000)}}}`, token)).toBe(400);
    expect(await send("POST", "/rest/v1/rpc/kb_commit", `{"p_outline":${deep(900_000)}}`, token)).toBe(400);
    // Brackets inside strings are text, and ordinary nesting is taken.
    expect(await send("PUT", "/auth/v1/user", JSON.stringify({ data: { note: "[".repeat(5000), tree: JSON.parse(deep(40)) } }), token)).toBe(200);
  });
});

describe("a fault of the service", () => {
  it("answers 500 without its cause and writes the cause to the service's output", async () => {
    const secrets = await makeSecrets();
    // A database that is not there: every query fails as nothing the routes expect.
    const db = openDb("/nonexistent/zemro-socket");
    const app = await buildServer({ db, secrets, storageRoot: service.outbox, origins: [], publicUrl: "http://127.0.0.1", settings: defaultSettings("http://127.0.0.1", service.outbox) });
    const said = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const response = await app.inject({ method: "POST", url: "/api/waitlist?secret=abc", payload: { email: "ada@example.com" } });
      expect(response.statusCode).toBe(500);
      expect(response.body).not.toMatch(/nonexistent|ENOENT|connect/);
      expect(said).toHaveBeenCalledTimes(1);
      const line = String(said.mock.calls[0]![0]);
      expect(line).toMatch(/^\[cloud\] POST \/api\/waitlist failed: .*(ENOENT|nonexistent)/s);
      expect(line).not.toContain("secret=abc");
    } finally {
      said.mockRestore();
      await app.close();
      await db.close();
    }
  });
});

describe("data calls waiting for their turn", () => {
  setFlagsFromString("--expose-gc");
  const gc = runInNewContext("gc") as () => void;
  /** What the process holds of its own: the heap and the buffers outside it. */
  const held = () => {
    gc();
    gc();
    const { heapUsed, arrayBuffers } = process.memoryUsage();
    return heapUsed + arrayBuffers;
  };
  /** A session's share runs and its whole line waits: nothing ends while the table is locked. */
  const CALLS = 2 + 64;

  // Each route twice with the same bytes: one long text, and twenty thousand empty objects, which parse to twenty times as much.
  const fill = (open: string, close: string) => {
    const objects = Array((65_500 - open.length - close.length + 1) / 3).fill("{}").join(",");
    return { flat: `${open.slice(0, -1)}"${"x".repeat(65_500 - open.length - close.length)}"${close.slice(1)}`, objects: `${open}${objects}${close}` };
  };
  const rest = { path: "/rest/v1/volume_versions", locked: "public.volume_versions", answer: 400 };
  const list = { path: "/storage/v1/object/list/backups", locked: "storage.objects", answer: 200 };
  // A query of 12 KiB twice (the request line and headers stay within 16 KiB): one value, and three thousand distinct keys, which parse to twelve times as much.
  const oneValue = `a=${"x".repeat(12 * 1024 - 2)}`;
  let manyKeys = "";
  for (let k = 0; manyKeys.length < oneValue.length; k++) manyKeys += `k${k.toString(36)}=&`;
  manyKeys = manyKeys.slice(0, oneValue.length);
  // The same bytes of UTF-8 as text: all ASCII, and one character past U+00FF, which makes every character of the text take two bytes.
  const ascii = fill(`[{"id":[`, "]}]").flat;
  const wide = `${ascii.slice(0, -5)}\u0100"}]`;
  const cases = [
    // The two calls that run hold their bodies parsed: twenty times over.
    { kind: "a body", route: "a rest write", ...rest, reference: { body: fill(`[{"id":[`, "]}]").flat }, heavy: { body: fill(`[{"id":[`, "]}]").objects }, slack: 8 * MB, from: "127.0.43" },
    { kind: "a body", route: "a storage list", ...list, reference: { body: fill(`{"sort":[`, "]}").flat }, heavy: { body: fill(`{"sort":[`, "]}").objects }, slack: 8 * MB, from: "127.0.44" },
    { kind: "a body's bytes", route: "a rest write", ...rest, reference: { body: ascii }, heavy: { body: wide }, slack: 2 * MB, from: "127.0.45" },
    { kind: "a query", route: "a rest write", ...rest, reference: { body: `[{"id":"x"}]`, search: oneValue }, heavy: { body: `[{"id":"x"}]`, search: manyKeys }, slack: 2 * MB, from: "127.0.46" },
    { kind: "a query", route: "a storage list", ...list, reference: { body: "{}", search: oneValue }, heavy: { body: "{}", search: manyKeys }, slack: 2 * MB, from: "127.0.47" },
  ];
  it.each(cases)("hold $kind as read, not parsed, however much it parses to: $route", async ({ path, locked, reference, heavy, slack, answer, from }) => {
    const { token } = await signedInUser(`waiting-${from}`, service);
    const pool = ownerPool();
    expect(Buffer.byteLength(heavy.body)).toBe(Buffer.byteLength(reference.body));
    expect(heavy.search?.length).toBe(reference.search?.length);
    let read = 0;
    const counted = (request: IncomingMessage) => void (request.method === "POST" && request.once("end", () => read++));
    service.server.on("request", counted);
    /** How much more `CALLS` calls with this body and query hold while they wait, once every body was read; and their answers. */
    async function waitingWith({ body, search }: { body: string; search?: string }, address: string): Promise<{ growth: number; statuses: number[] }> {
      const locker = await pool.connect();
      try {
        await locker.query("begin");
        await locker.query(`lock table ${locked} in access exclusive mode`);
        read = 0;
        const before = held();
        const fetch = fetchFrom(address);
        const url = `${service.url}${path}${search ? `?${search}` : ""}`;
        const answers = Array.from({ length: CALLS }, () =>
          fetch(url, { method: "POST", headers: { apikey: service.anonKey, authorization: `Bearer ${token}`, "content-type": "application/json" }, body })
            .then(async (r) => (await r.arrayBuffer(), r.status)));
        await vi.waitFor(async () => {
          expect(read).toBe(CALLS);
          expect((await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock' and query like $1", [`%${locked.split(".")[1]}%`])).rows[0].n).toBe(2);
        }, { timeout: 15_000, interval: 50 });
        const growth = held() - before;
        await locker.query("rollback");
        return { growth, statuses: await Promise.all(answers) };
      } finally {
        locker.release();
      }
    }
    try {
      const light = await waitingWith(reference, `${from}.1`);
      const weighty = await waitingWith(heavy, `${from}.2`);
      // Neither is refused for the line: every call waited at once, and each is answered for its body.
      for (const { statuses } of [light, weighty]) expect(statuses.filter((s) => s !== answer)).toEqual([]);
      expect(weighty.growth - light.growth).toBeLessThan(slack);
    } finally {
      service.server.off("request", counted);
      await pool.end();
    }
  }, 60_000);
});
