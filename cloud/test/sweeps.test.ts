// What accounts leave behind (expired sign-ups, used refresh tokens) goes beside the requests, in
// small batches outside the sign-up lock: however much of it there is, a sign-up, a sign-in and the
// health check answer as they do without it, and a used token is still known for as long as reuse
// detection needs it.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { hashToken } from "../src/auth.js";
import { USED_TOKEN_KEPT_SECONDS } from "../src/sweeps.js";
import { PASSWORD, adminClient, fetchFrom, freshEmail, ownDatabase, ownerPool, ownService, type OwnService } from "./service.js";

describe("what accounts leave behind", () => {
  let database: Awaited<ReturnType<typeof ownDatabase>>;
  let service: OwnService;
  beforeAll(async () => {
    // The rows would weigh on every later file: a database of their own.
    database = await ownDatabase("zemro_sweeps");
    service = await ownService({}, "sweeps", undefined, database.name);
  });
  afterAll(async () => {
    await service?.close();
    await database?.drop();
  });

  const post = (address: string, path: string, body: unknown) =>
    fetchFrom(address)(`${service.url}/auth/v1/${path}`, { method: "POST", headers: { apikey: service.anonKey, "content-type": "application/json" }, body: JSON.stringify(body) });

  /**
   * Six sign-ups from six addresses at once and an honest sign-in beside them, with the health
   * check asked every 100 ms meanwhile: how long the sign-ups took together and the sign-in alone,
   * and every status.
   */
  async function burst(round: string, email: string) {
    const health: number[] = [];
    let asking = true;
    const probes = (async () => {
      while (asking) {
        health.push((await fetch(`${service.url}/auth/v1/health`)).status);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })();
    const started = performance.now();
    const signUps = Promise.all(
      Array.from({ length: 6 }, async (_, i) => {
        const response = await post(`127.0.36.${1 + i}`, "signup", { email: freshEmail(`new-${round}`), password: PASSWORD });
        return { status: response.status, at: performance.now() };
      }),
    );
    const signInStarted = performance.now();
    const signIn = await post("127.0.36.100", "token?grant_type=password", { email, password: PASSWORD });
    const signInMs = performance.now() - signInStarted;
    const made = await signUps;
    asking = false;
    await probes;
    return { signUpsMs: Math.max(...made.map((m) => m.at)) - started, signInMs, statuses: [...made.map((m) => m.status), signIn.status], health };
  }

  it("weighs on no sign-up: beside a million refresh tokens and 400 expired sign-ups, sign-ups and a sign-in answer within a few times quiet and the health check stays 200, while the expired ones are removed beside them", async () => {
    const email = freshEmail("honest");
    expect((await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true })).error).toBeNull();
    await burst("warm", email);
    const quiet = await burst("quiet", email);

    const pool = ownerPool(database.name);
    try {
      // One account's sessions as one address makes them within the limits: 10,000 sessions of a
      // hundred tokens each, all but the newest used just now (so kept for reuse detection).
      const abuser = (await pool.query("insert into auth.users (email, email_confirmed_at) values ($1, now()) returning id", [freshEmail("abuser")])).rows[0].id;
      await pool.query("insert into auth.sessions (user_id) select $1 from generate_series(1, 10000)", [abuser]);
      // Made at once, their rows' checks off (each of a million names its session and account rightly).
      const client = await pool.connect();
      try {
        await client.query("begin");
        await client.query("set local session_replication_role = replica");
        await client.query(
          `insert into auth.refresh_tokens (token_hash, session_id, user_id, revoked)
           select 'made-' || lpad(g::text, 7, '0'), s.id, s.user_id, g % 100 < 99
             from generate_series(0, 999999) g
             join (select id, user_id, row_number() over (order by id) - 1 as k from auth.sessions where user_id = $1) s on s.k = g / 100`,
          [abuser],
        );
        await client.query("commit");
      } finally {
        client.release();
      }
      // 400 sign-ups whose links expired unconfirmed.
      await pool.query(
        `with made as (insert into auth.users (email, raw_app_meta_data) select 'expired-' || n || '@example.com', '{"provider": "email"}'
                         from generate_series(1, 400) n returning id)
         insert into auth.one_time_tokens (user_id, kind, token_hash, redirect_to, expires_at, created_at)
         select id, 'confirmation', md5(id::text), 'http://127.0.0.1/ingest', now() - interval '1 hour', now() - interval '25 hours' from made`,
      );
      await pool.query("analyze auth.refresh_tokens, auth.sessions, auth.users, auth.one_time_tokens");
      const expired = async () => (await pool.query("select count(*)::int as n from auth.users where email like 'expired-%'")).rows[0].n as number;
      expect(await expired()).toBe(400);

      const loaded = await burst("loaded", email);
      expect(loaded.statuses).toEqual(Array(7).fill(200));
      expect(loaded.health.every((status) => status === 200)).toBe(true);
      expect(loaded.signUpsMs).toBeLessThan(5 * quiet.signUpsMs + 1000);
      expect(loaded.signInMs).toBeLessThan(5 * quiet.signInMs + 1000);
      await vi.waitFor(async () => expect(await expired()).toBe(0), { timeout: 30_000, interval: 200 });
      // Tokens used within the day are kept.
      expect((await pool.query("select count(*)::int as n from auth.refresh_tokens where user_id = $1", [abuser])).rows[0].n).toBe(1_000_000);
    } finally {
      await pool.end();
    }
  }, 180_000);

  it("remove refresh tokens used longer ago than reuse detection needs them, and keep the newer ones and every token in use", async () => {
    const email = freshEmail("refreshing");
    expect((await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true })).error).toBeNull();
    const signIn = async () => (await (await post("127.0.37.1", "token?grant_type=password", { email, password: PASSWORD })).json()) as { refresh_token: string; access_token: string };
    const refresh = async (token: string) => {
      const response = await post("127.0.37.1", "token?grant_type=refresh_token", { refresh_token: token });
      const body = (await response.json()) as { refresh_token?: string; error_code?: string };
      return { status: response.status, token: body.refresh_token, code: body.error_code };
    };
    const first = await signIn();
    const second = (await refresh(first.refresh_token)).token!;
    const third = (await refresh(second)).token!;
    // Another device's session, signed in long ago and not refreshed since.
    const idle = await signIn();
    const pool = ownerPool(database.name);
    try {
      const aged = async (token: string, seconds: number) =>
        pool.query("update auth.refresh_tokens set updated_at = now() - make_interval(secs => $2), created_at = now() - make_interval(secs => $2) where token_hash = $1", [hashToken(token), seconds]);
      await aged(first.refresh_token, USED_TOKEN_KEPT_SECONDS + 60);
      await aged(second, USED_TOKEN_KEPT_SECONDS - 600);
      await aged(idle.refresh_token, 30 * 86400);
      const kept = async (token: string) => (await pool.query("select 1 from auth.refresh_tokens where token_hash = $1", [hashToken(token)])).rowCount;
      // A sign-up starts a sweep.
      await post("127.0.37.2", "signup", { email: freshEmail("kick"), password: PASSWORD });
      await vi.waitFor(async () => expect(await kept(first.refresh_token)).toBe(0), { timeout: 10_000, interval: 100 });
      expect([await kept(second), await kept(third), await kept(idle.refresh_token)]).toEqual([1, 1, 1]);
    } finally {
      await pool.end();
    }
    // Used past the time kept, a token is unknown and ends nothing; the session goes on.
    expect(await refresh(first.refresh_token)).toMatchObject({ status: 400, code: "refresh_token_not_found" });
    const fourth = await refresh(third);
    expect(fourth.status).toBe(200);
    // Used within it, it was copied: its whole session ends.
    expect(await refresh(second)).toMatchObject({ status: 400, code: "refresh_token_already_used" });
    expect(await refresh(fourth.token!)).toMatchObject({ status: 400, code: "refresh_token_not_found" });
    // A token in use is never removed, however old.
    expect((await refresh(idle.refresh_token)).status).toBe(200);
  });
});
