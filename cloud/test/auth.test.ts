import { createHash, randomUUID } from "node:crypto";
import bcrypt from "bcryptjs";
import pg from "pg";
import { describe, expect, it, vi } from "vitest";
import { landAndSetPassword, sessionFromLink, waitForLetters } from "./mailbox.js";
import { createClient } from "@supabase/supabase-js";
import { REFRESH_REUSE_SECONDS, hashToken } from "../src/auth.js";
import { NoRealtime, PASSWORD, adminClient, cloud, freshEmail, lockWaits, newClient, ownerPool, removeUnderHold, signedInUser } from "./service.js";

describe("password accounts through supabase-js", () => {
  it("signs up with a session at once while confirmation is off, a profile row and the display name, and says so in its settings", async () => {
    const pool = ownerPool();
    const client = newClient();
    const email = freshEmail("signup");
    const settings = async () => ((await (await fetch(`${cloud().url}/auth/v1/settings`, { headers: { apikey: cloud().anonKey } })).json()) as { mailer_autoconfirm: boolean }).mailer_autoconfirm;
    expect(await settings()).toBe(false);
    await pool.query("update zemro_private.settings set value = 'false' where key = 'confirm_email'");
    const { data, error, short, autoconfirm } = await (async () => {
      // Without confirmation the sign-up keeps its password, so a short one is refused.
      const short = await client.auth.signUp({ email: freshEmail("short"), password: "1234567" });
      return { ...(await client.auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest`, data: { display_name: "Ada" } } })), short, autoconfirm: await settings() };
    })().finally(() => pool.query("update zemro_private.settings set value = 'true' where key = 'confirm_email'").then(() => pool.end()));
    expect(autoconfirm).toBe(true);
    expect(short.error).toMatchObject({ status: 422, code: "weak_password" });
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect(data.user?.email).toBe(email);
    expect(data.user?.user_metadata.display_name).toBe("Ada");
    const profile = await client.from("profiles").select("display_name, inbox_auto_import_since").eq("user_id", data.user!.id).maybeSingle();
    expect(profile).toMatchObject({ error: null, data: { display_name: "Ada", inbox_auto_import_since: null } });
  });

  it.each([
    { name: "a known email", email: "taken", password: PASSWORD, status: 422, code: "user_already_exists" },
    { name: "no email at all", email: "not-an-email", password: PASSWORD, status: 400, code: "validation_failed" },
  ])("refuses a sign-up with $name", async ({ email, password, status, code }) => {
    const existing = await signedInUser("existing");
    const address = email === "taken" ? existing.email : email === "fresh" ? freshEmail() : email;
    const { data, error } = await newClient().auth.signUp({ email: address, password });
    expect(data.session).toBeNull();
    expect(error).toMatchObject({ status, code });
  });

  it("signs in with the password, reads the user and refuses a wrong password", async () => {
    const { email, id } = await signedInUser("signin");
    const client = newClient();
    const wrong = await client.auth.signInWithPassword({ email, password: "not the password" });
    expect(wrong.error).toMatchObject({ status: 400, code: "invalid_credentials", message: "Invalid login credentials" });
    const unknown = await client.auth.signInWithPassword({ email: freshEmail("nobody"), password: PASSWORD });
    expect(unknown.error).toMatchObject({ status: 400, code: "invalid_credentials" });
    const right = await client.auth.signInWithPassword({ email: email.toUpperCase(), password: PASSWORD });
    expect(right.error).toBeNull();
    const user = await client.auth.getUser();
    expect(user.data.user?.id).toBe(id);
  });

  // A followed confirmation link leaves the account without a password until its follower
  // chooses one, and an account a provider or the service role made may never have one.
  it.each([
    {
      name: "confirmed by its link, its password not chosen yet",
      async make(email: string) {
        expect((await newClient().auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest` } })).error).toBeNull();
        const [letter] = await waitForLetters(cloud().outbox, email);
        expect((await sessionFromLink(letter!.link!)).access_token).toBeTruthy();
      },
    },
    {
      name: "made by the service role without one",
      async make(email: string) {
        expect((await adminClient().auth.admin.createUser({ email, email_confirm: true })).error).toBeNull();
      },
    },
  ])("signs in to no account without a password, whatever the password: $name", async ({ make }) => {
    const email = freshEmail("passwordless");
    await make(email);
    // The first is what the unknown-account check was once compared against.
    for (const password of ["no account has this password", PASSWORD, "", " "]) {
      expect((await newClient().auth.signInWithPassword({ email, password })).error, password).toMatchObject({ status: 400, code: "invalid_credentials" });
    }
  });

  it("rotates the refresh token; a used one answers the session's unused token its use gave, and any other reuse ends the whole session", async () => {
    const { client } = await signedInUser("refresh");
    const first = (await client.auth.getSession()).data.session!;
    const { data, error } = await client.auth.refreshSession();
    expect(error).toBeNull();
    expect(data.session!.refresh_token).not.toBe(first.refresh_token);
    expect((await client.auth.getUser()).data.user).toBeTruthy();

    // Each case refreshes a fresh session along a chain of tokens, then presents its first token
    // again once its use is past the moment another window's refresh could have crossed it.
    const cases = [
      // The answer to the first use never arrived (lid closed, connection dropped): the program
      // sends the token again later and must get the token that use gave, its session alive.
      { name: "the answer to its use was lost", uses: 1, childUsedJustNow: false, kept: true },
      { name: "two generations old", uses: 2, childUsedJustNow: false, kept: false },
      // Whoever used the child had received it, however recently it was used.
      { name: "its child was used a moment ago", uses: 2, childUsedJustNow: true, kept: false },
    ];
    const pool = ownerPool();
    try {
      for (const { name, uses, childUsedJustNow, kept } of cases) {
        const signedIn = (await (await signedInUser("refresh")).client.auth.getSession()).data.session!;
        const chain = [signedIn.refresh_token];
        for (let i = 0; i < uses; i++) chain.push(await refreshed(chain[i]!));
        const aged = chain.slice(0, childUsedJustNow ? 1 : uses).map(hashToken);
        await pool.query("update auth.refresh_tokens set updated_at = updated_at - make_interval(secs => $2) where token_hash = any($1)", [aged, REFRESH_REUSE_SECONDS + 1]);
        const current = chain[uses]!;
        const replay = await newClient().auth.refreshSession({ refresh_token: chain[0] });
        if (kept) {
          // Given again as often as it is lost, and nothing rotates: the token still works once.
          expect(replay.error, name).toBeNull();
          expect(replay.data.session!.refresh_token, name).toBe(current);
          expect((await newClient().auth.refreshSession({ refresh_token: chain[0] })).data.session?.refresh_token, name).toBe(current);
          expect((await newClient().auth.getUser(replay.data.session!.access_token)).data.user, name).toBeTruthy();
          expect(await refreshed(current), name).not.toBe(current);
        } else {
          // Refused, and the newest token of that session dies with it.
          expect(replay.error, name).toMatchObject({ status: 400, code: "refresh_token_already_used" });
          expect((await newClient().auth.refreshSession({ refresh_token: current })).error, name).toMatchObject({ status: 400 });
          const check = await fetch(`${cloud().url}/auth/v1/user`, { headers: { authorization: `Bearer ${signedIn.access_token}`, apikey: "x" } });
          expect(check.status, name).toBe(403);
        }
      }
    } finally {
      await pool.end();
    }
  });

  it("keeps the session of two windows that refresh it at once after the night, each as the program's library does", async () => {
    const { email, id } = await signedInUser("windows");
    // The windows of one program keep one session in one storage, each with its own client and
    // the library's defaults (it refreshes on its own, coordinating with nobody).
    const stored = new Map<string, string>();
    const storage = { getItem: async (k: string) => stored.get(k) ?? null, setItem: async (k: string, v: string) => void stored.set(k, v), removeItem: async (k: string) => void stored.delete(k) };
    let refreshes = 0;
    const counted: typeof fetch = (input, init) => {
      if (String(input).includes("grant_type=refresh_token")) refreshes++;
      return fetch(input, init);
    };
    const window = () =>
      createClient(cloud().url, cloud().anonKey, { auth: { storage, autoRefreshToken: false }, global: { fetch: counted }, realtime: { transport: NoRealtime as never } });
    const [main, other] = [window(), window()];
    expect((await main.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    for (let night = 0; night < 3; night++) {
      // The access token expired overnight; both windows shown again ask for it together.
      const [key] = stored.keys();
      stored.set(key!, JSON.stringify({ ...JSON.parse(stored.get(key!)!), expires_at: Math.floor(Date.now() / 1000) - 60 }));
      refreshes = 0;
      const woke = await Promise.all([main.auth.getSession(), other.auth.getSession()]);
      expect(refreshes).toBe(2);
      // The library keeps whichever answer reached the storage first (the other it discards); each
      // window then holds the session, which the service still knows.
      for (const { error } of woke) if (error) expect(error.name).toBe("AuthRefreshDiscardedError");
      for (const w of [main, other]) {
        const { data, error } = await w.auth.getSession();
        expect(error).toBeNull();
        expect((await newClient().auth.getUser(data.session!.access_token)).data.user?.id).toBe(id);
      }
    }
    expect((await main.from("kb_head").select("version").eq("user_id", id)).error).toBeNull();
  });

  it("signs out this device only: the other session keeps working", async () => {
    const { client, email } = await signedInUser("signout");
    const other = newClient();
    await other.auth.signInWithPassword({ email, password: PASSWORD });
    const token = (await client.auth.getSession()).data.session!.access_token;
    expect((await client.auth.signOut({ scope: "local" })).error).toBeNull();
    expect((await client.auth.getSession()).data.session).toBeNull();
    // The service answers 403 session_not_found, which the library reports as a missing session.
    const ended = await newClient().auth.getUser(token);
    expect(ended.error?.name).toBe("AuthSessionMissingError");
    expect((await other.auth.getUser()).data.user?.email).toBe(email);
    expect((await other.auth.refreshSession()).error).toBeNull();
  });

  it("changes the password", async () => {
    const { client, email } = await signedInUser("password");
    expect((await client.auth.updateUser({ password: "a new long password" })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toMatchObject({ code: "invalid_credentials" });
    expect((await newClient().auth.signInWithPassword({ email, password: "a new long password" })).error).toBeNull();
  });

  it("closes sign-up at the user cap: signup_open answers false and sign-up is refused as full", async () => {
    const pool = ownerPool();
    const users = Number((await pool.query("select count(*) from auth.users where email_confirmed_at is not null")).rows[0].count);
    try {
      await pool.query("update zemro_private.settings set value = $1 where key = 'user_cap'", [JSON.stringify(users)]);
      const client = newClient();
      expect(await client.rpc("signup_open")).toMatchObject({ data: false, error: null });
      const { data, error } = await client.auth.signUp({ email: freshEmail("late"), password: PASSWORD });
      expect(data.session).toBeNull();
      expect(error?.status).toBe(403);
      expect(error?.message.toLowerCase()).toContain("zemro is full right now");
    } finally {
      await pool.query("update zemro_private.settings set value = '1000' where key = 'user_cap'");
      await pool.end();
    }
    expect((await newClient().rpc("signup_open")).data).toBe(true);
  });

  it("lets sign-ups wait for the sign-up lock one at a time, so a burst of them leaves sign-ins and the health check answered", async () => {
    const { email } = await signedInUser("beside-signups");
    const pool = ownerPool();
    const holder = await pool.connect();
    const waitingOnLock = async () =>
      (await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock' and wait_event = 'advisory'")).rows[0].n as number;
    let signUps: Promise<unknown>[] = [];
    try {
      // As a sign-up that holds the lock long (one slow to count its cap) would.
      await holder.query("select pg_advisory_lock(hashtextextended('auth:signup', 0))");
      signUps = Array.from({ length: 8 }, () => newClient().auth.signUp({ email: freshEmail("burst"), password: PASSWORD }));
      await vi.waitFor(async () => expect(await waitingOnLock()).toBeGreaterThan(0), { timeout: 10_000, interval: 100 });
      // The owner pool's other work goes on while they wait.
      expect((await fetch(`${cloud().url}/auth/v1/health`)).status).toBe(200);
      expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
      expect(await waitingOnLock()).toBe(1);
    } finally {
      await holder.query("select pg_advisory_unlock(hashtextextended('auth:signup', 0))");
      holder.release();
      await pool.end();
    }
    for (const { error } of (await Promise.all(signUps)) as { error: unknown }[]) expect(error).toBeNull();
  });

  it("counts only confirmed accounts toward the cap, reading no other: a thousand unconfirmed sign-ups leave a real one possible, and those whose link expired go", async () => {
    const pool = ownerPool();
    const tag = `fake-${randomUUID().slice(0, 8)}`;
    const fakes = () => pool.query("select count(*)::int as n from auth.users where email like $1", [`${tag}-%`]).then((r) => r.rows[0].n as number);
    try {
      const confirmed = Number((await pool.query("select count(*) from auth.users where email_confirmed_at is not null")).rows[0].count);
      await pool.query("update zemro_private.settings set value = $1 where key = 'user_cap'", [JSON.stringify(confirmed + 1)]);
      // As sign-ups with made-up addresses leave them: unconfirmed, each with its mailed link, half of them expired.
      await pool.query(
        `with made as (
           insert into auth.users (email, encrypted_password, raw_app_meta_data)
           select $1 || '-' || n || '@example.com', 'x', '{"provider": "email"}' from generate_series(1, 1000) n returning id, email)
         insert into auth.one_time_tokens (user_id, kind, token_hash, redirect_to, expires_at)
         select id, 'confirmation', md5(email), 'http://x/', case when split_part(split_part(email, '-', 3), '@', 1)::int % 2 = 0
                then now() + interval '1 day' else now() - interval '1 second' end from made`,
        [tag],
      );
      expect(await fakes()).toBe(1000);
      const client = newClient();
      expect(await client.rpc("signup_open")).toMatchObject({ data: true, error: null });
      // Every sign-up asks this under the sign-up lock: it reads the confirmed accounts alone, so
      // strangers' sign-ups (a million a day from one IPv6 range within the limits) never lengthen it.
      await pool.query("analyze auth.users");
      // A connection of its own, whose counts of rows read are this transaction's alone.
      const reader = new pg.Client({ host: cloud().socketDir, user: "postgres" });
      await reader.connect();
      try {
        await reader.query("begin");
        await reader.query("select public.signup_open()");
        const { rows } = await reader.query("select seq_tup_read + coalesce(idx_tup_fetch, 0) as n from pg_stat_xact_user_tables where relid = 'auth.users'::regclass");
        expect(Number(rows[0].n)).toBeLessThanOrEqual(confirmed);
      } finally {
        await reader.end();
      }

      const email = freshEmail("real");
      const signedUp = await client.auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest` } });
      expect(signedUp.error).toBeNull();
      // Beside the sign-up, not inside it: the sweep it starts removes them.
      await vi.waitFor(async () => expect(await fakes()).toBe(500), { timeout: 10_000, interval: 100 });

      // Once the real one confirms, the cap is reached.
      const link = (await waitForLetters(cloud().outbox, email))[0]!.link!;
      await landAndSetPassword(link, PASSWORD);
      expect((await client.rpc("signup_open")).data).toBe(false);
      expect((await client.auth.signUp({ email: freshEmail("late"), password: PASSWORD })).error).toMatchObject({ status: 403 });
    } finally {
      await pool.query("update zemro_private.settings set value = '1000' where key = 'user_cap'");
      await pool.query("delete from auth.users where email like $1", [`${tag}-%`]);
      await pool.end();
    }
  });
});

describe("what ends an account's other sessions", () => {
  /** A session's access token still opens the account, and its refresh token still turns. */
  async function lives(session: { access_token: string; refresh_token: string }): Promise<boolean> {
    const read = await fetch(`${cloud().url}/auth/v1/user`, { headers: { authorization: `Bearer ${session.access_token}`, apikey: cloud().anonKey } });
    const refreshed = await newClient().auth.refreshSession({ refresh_token: session.refresh_token });
    expect(read.ok).toBe(!refreshed.error);
    return read.ok;
  }

  // Each row acts from a session of its own and says whether that session outlives the act.
  it.each([
    {
      name: "a password change",
      async act(email: string) {
        const client = newClient();
        await client.auth.signInWithPassword({ email, password: PASSWORD });
        expect((await client.auth.updateUser({ password: "a new long password" })).error).toBeNull();
        return { actor: (await client.auth.getSession()).data.session!, actorLives: true };
      },
    },
    {
      name: "following a reset link",
      async act(email: string) {
        expect((await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
        const [letter] = await waitForLetters(cloud().outbox, email);
        return { actor: await sessionFromLink(letter!.link!), actorLives: true };
      },
    },
    {
      name: "signing out everywhere",
      async act(email: string) {
        const client = newClient();
        await client.auth.signInWithPassword({ email, password: PASSWORD });
        const actor = (await client.auth.getSession()).data.session!;
        expect((await client.auth.signOut({ scope: "global" })).error).toBeNull();
        return { actor, actorLives: false };
      },
    },
  ])("$name ends the account's other sessions, whoever holds them", async ({ act }) => {
    const { client: other, email } = await signedInUser("sessions");
    const kept = (await other.auth.getSession()).data.session!;
    const { actor, actorLives } = await act(email);
    expect(await lives(kept)).toBe(false);
    expect(await lives(actor)).toBe(actorLives);
  });

  // The ending request is made to wait on the refreshing session's row and the refresh comes in
  // behind it, so both go on at once when the row is let go: the order in which the two crossed
  // and deadlocked in the database, which failed one of them with 500.
  it.each([
    { name: "signing out, in one window", path: "/auth/v1/logout?scope=local", otherDevice: false, answers: 204 },
    { name: "signing out everywhere", path: "/auth/v1/logout?scope=global", otherDevice: false, answers: 204 },
    { name: "signing out the other devices", path: "/auth/v1/logout?scope=others", otherDevice: true, answers: 204 },
    { name: "removing the account", path: "/api/delete-account", otherDevice: false, answers: 200 },
  ])("$name while another window or device refreshes the session answers both", async ({ path, otherDevice, answers }) => {
    const { client, email } = await signedInUser("crossing");
    const actor = (await client.auth.getSession()).data.session!;
    const refreshing = otherDevice ? (await newClient().auth.signInWithPassword({ email, password: PASSWORD })).data.session! : actor;
    const post = (to: string, body: unknown, token?: string) =>
      fetch(`${cloud().url}${to}`, {
        method: "POST",
        headers: { "content-type": "application/json", apikey: cloud().anonKey, ...(token ? { authorization: `Bearer ${token}` } : {}) },
        body: JSON.stringify(body),
      }).then(async (response) => ({ status: response.status, body: await response.text() }));
    const pool = ownerPool();
    const holder = await pool.connect();
    const waiting = async () => (await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock'")).rows[0].n as number;
    try {
      await holder.query("begin");
      await holder.query("select from auth.sessions where id = (select session_id from auth.refresh_tokens where token_hash = $1) for share", [hashToken(refreshing.refresh_token)]);
      const ending = post(path, {}, actor.access_token);
      await vi.waitFor(async () => expect(await waiting()).toBe(1), { timeout: 10_000, interval: 20 });
      const refresh = post("/auth/v1/token?grant_type=refresh_token", { refresh_token: refreshing.refresh_token });
      await vi.waitFor(async () => expect(await waiting()).toBe(2), { timeout: 10_000, interval: 20 });
      await holder.query("commit");
      expect(await ending).toMatchObject({ status: answers });
      // The session went with the ending, before its token could turn.
      expect(await refresh).toMatchObject({ status: 400, body: expect.stringContaining("refresh_token_not_found") });
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });
});

describe("a sign-in crossing a change of its account", () => {
  // The sign-in's write is made to wait on the account's row while the account is removed, or its
  // password changed, under that lock: the password it checked is no longer the account's, unless
  // it was set again to the same one (a reset, or another device, choosing what it was).
  it.each([
    { name: "removed", change: "delete from auth.users where id = $1", signsIn: false, sessions: 0 },
    { name: "given another password", change: "update auth.users set encrypted_password = 'x' where id = $1", signsIn: false, sessions: 1 },
    { name: "given the same password again", change: `update auth.users set encrypted_password = '${bcrypt.hashSync(PASSWORD, 4)}' where id = $1`, signsIn: true, sessions: 2 },
  ])("when the account was $name meanwhile, signs in only with the account's password", async ({ change, signsIn, sessions }) => {
    const { email, id } = await signedInUser("signin-crossing");
    const pool = ownerPool();
    const holder = await pool.connect();
    try {
      await holder.query("begin");
      await holder.query("select from auth.users where id = $1 for update", [id]);
      const signIn = newClient().auth.signInWithPassword({ email, password: PASSWORD });
      await vi.waitFor(async () => expect((await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock'")).rows[0].n).toBe(1), {
        timeout: 10_000,
        interval: 20,
      });
      await holder.query(change, [id]);
      await holder.query("commit");
      const { data, error } = await signIn;
      if (signsIn) {
        expect(error).toBeNull();
        expect(data.session?.access_token).toBeTruthy();
      } else {
        expect(error).toMatchObject({ status: 400, code: "invalid_credentials" });
        expect(data.session).toBeNull();
      }
      expect((await pool.query("select count(*)::int as n from auth.sessions where user_id = $1", [id])).rows[0].n).toBe(sessions);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });
});

describe("an account change crossing the end of its session", () => {
  // The change is made to wait on the account's row, its session checked, and the session is ended
  // (or the account removed) under that lock: the change had set the password all the same.
  it.each([
    { name: "a password change", body: { password: "another password" }, end: "signed out" },
    { name: "a password change", body: { password: "another password" }, end: "removed" },
    { name: "a metadata change", body: { data: { theme: "dark" } }, end: "removed" },
  ])("refuses $name whose session was $end meanwhile, changing nothing", async ({ body, end }) => {
    const { email, id, token } = await signedInUser("change-crossing");
    const session = JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString()).session_id as string;
    const pool = ownerPool();
    const holder = await pool.connect();
    try {
      await holder.query("begin");
      await holder.query("select from auth.users where id = $1 for update", [id]);
      const changing = fetch(`${cloud().url}/auth/v1/user`, {
        method: "PUT",
        headers: { "content-type": "application/json", apikey: cloud().anonKey, authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
      }).then(async (r) => ({ status: r.status, body: await r.text() }));
      await vi.waitFor(async () => expect(await lockWaits(pool)).toBe(1), { timeout: 10_000, interval: 20 });
      if (end === "signed out") await holder.query("delete from auth.sessions where id = $1", [session]);
      else await holder.query("delete from auth.users where id = $1", [id]);
      await holder.query("commit");
      expect(await changing).toMatchObject({ status: 403, body: expect.stringContaining("session_not_found") });
      if (end === "signed out") expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });
});

describe("revoking an assistant crossing the account's removal", () => {
  // The removal is made to wait on the assistant's session and the revocation comes in behind it:
  // the removal cascades to the session before the grant, the revocation took the grant first.
  it("answers both, the account gone", async () => {
    const { id, token } = await signedInUser("revoke-crossing");
    const pool = ownerPool();
    const holder = await pool.connect();
    const send = (method: string, to: string) =>
      fetch(`${cloud().url}${to}`, { method, headers: { apikey: cloud().anonKey, authorization: `Bearer ${token}` } }).then((r) => r.status);
    const waiting = async () => (await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock'")).rows[0].n as number;
    try {
      const client = cloud().assistant.id;
      const session = (await pool.query("insert into auth.sessions (user_id, oauth_client_id) values ($1, $2) returning id", [id, client])).rows[0].id;
      await pool.query("insert into auth.oauth_consents (user_id, client_id, scopes) values ($1, $2, 'x')", [id, client]);
      await holder.query("begin");
      await holder.query("select from auth.sessions where id = $1 for share", [session]);
      const removal = send("POST", "/api/delete-account");
      await vi.waitFor(async () => expect(await waiting()).toBe(1), { timeout: 10_000, interval: 20 });
      const revocation = send("DELETE", `/auth/v1/user/oauth/grants?client_id=${client}`);
      await vi.waitFor(async () => expect(await waiting()).toBe(2), { timeout: 10_000, interval: 20 });
      await holder.query("commit");
      expect([await removal, await revocation]).toEqual([200, 204]);
      expect((await pool.query("select count(*)::int as n from auth.users where id = $1", [id])).rows[0].n).toBe(0);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });

  // The exchange is made to wait on the connection's row, the code taken and the grant looked at,
  // and the removal or revocation comes in behind it. Crossing the removal, the exchange then
  // wanted the account's row, the removal the code's (deadlock); crossing the revocation, the
  // revocation removed the grant and the sessions it saw, then the exchange put in its session.
  it.each([
    { name: "the account's removal", send: () => ({ method: "POST", to: "/api/delete-account" }), answers: [200, 200] },
    { name: "its revocation", send: (client: string) => ({ method: "DELETE", to: `/auth/v1/user/oauth/grants?client_id=${client}` }), answers: [200, 204] },
  ])("lets an assistant's code exchange crossing $name answer, and the other too, leaving the assistant no session", async ({ send, answers }) => {
    const { id, token } = await signedInUser("exchange-crossing");
    const pool = ownerPool();
    const holder = await pool.connect();
    try {
      const { id: client, name, redirectUri } = cloud().assistant;
      const code = randomUUID();
      const verifier = "v".repeat(43);
      await pool.query(
        `insert into auth.oauth_authorizations (client_id, redirect_uri, code_challenge, user_id, status, code_hash, code_expires_at, expires_at)
         values ($1, $2, $3, $4, 'approved', $5, now() + interval '5 minutes', now() + interval '5 minutes')`,
        [client, redirectUri, createHash("sha256").update(verifier).digest("base64url"), id, hashToken(code)],
      );
      await pool.query("insert into auth.oauth_consents (user_id, client_id, scopes) values ($1, $2, '')", [id, client]);
      await pool.query("insert into zemro_private.mcp_connections (user_id, client_name) values ($1, $2)", [id, name]);
      await holder.query("begin");
      await holder.query("select from zemro_private.mcp_connections where user_id = $1 for share", [id]);
      const exchange = fetch(`${cloud().url}/auth/v1/oauth/token`, {
        method: "POST",
        headers: { "content-type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams({ grant_type: "authorization_code", client_id: client, code, code_verifier: verifier, redirect_uri: redirectUri }),
      }).then((r) => r.status);
      await vi.waitFor(async () => expect(await lockWaits(pool)).toBe(1), { timeout: 10_000, interval: 20 });
      const { method, to } = send(client);
      const other = fetch(`${cloud().url}${to}`, { method, headers: { apikey: cloud().anonKey, authorization: `Bearer ${token}` } }).then((r) => r.status);
      await vi.waitFor(async () => expect(await lockWaits(pool)).toBe(2), { timeout: 10_000, interval: 20 });
      await holder.query("commit");
      expect([await exchange, await other]).toEqual(answers);
      expect((await pool.query("select count(*)::int as n from auth.sessions where user_id = $1 and oauth_client_id is not null", [id])).rows[0].n).toBe(0);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });
});

describe("a grant crossing the account's removal", () => {
  // The grant's rows are put in first; then the account's row is held while the grant runs into
  // it, and the account is removed under that hold: a grant that had taken its request's or code's row first deadlocked with the removal's
  // cascade (or, just after the removal, failed on the rows it put in).
  const verifier = "w".repeat(43);
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const post = (to: string, body: unknown, bearer?: string) =>
    fetch(`${cloud().url}${to}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "content-type": "application/json", apikey: cloud().anonKey, ...(bearer ? { authorization: `Bearer ${bearer}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((r) => r.status);
  const request = (pool: pg.Pool, id: string | null) =>
    pool.query(
      `insert into auth.oauth_authorizations (client_id, redirect_uri, code_challenge, user_id, expires_at)
       values ($1, $2, $3, $4, now() + interval '10 minutes') returning id`,
      [cloud().assistant.id, cloud().assistant.redirectUri, challenge, id],
    );
  it.each([
    {
      name: "an assistant's approval on the consent page",
      grant: async (pool: pg.Pool, id: string, token: string) => {
        const asked = (await request(pool, id)).rows[0].id;
        return () => post(`/auth/v1/oauth/authorizations/${asked}/consent`, { action: "approve" }, token);
      },
    },
    {
      name: "the first opening of an assistant's request",
      grant: async (pool: pg.Pool, _id: string, token: string) => {
        const asked = (await request(pool, null)).rows[0].id;
        return () => post(`/auth/v1/oauth/authorizations/${asked}`, undefined, token);
      },
    },
    {
      name: "a provider sign-in's code exchange",
      grant: async (pool: pg.Pool, id: string) => {
        const code = randomUUID();
        await pool.query(
          `insert into auth.flow_state (provider, state_hash, nonce, provider_verifier, code_challenge, redirect_to, auth_code_hash, user_id, code_expires_at)
           values ('github', $1, '', '', $2, 'http://127.0.0.1:9/auth/callback', $3, $4, now() + interval '5 minutes')`,
          [hashToken(randomUUID()), challenge, hashToken(code), id],
        );
        return () => post("/auth/v1/token?grant_type=pkce", { auth_code: code, code_verifier: verifier });
      },
    },
  ])("answers $name 404 and lets the removal through", async ({ grant }) => {
    const { id, token } = await signedInUser("grant-crossing");
    const pool = ownerPool();
    const send = await grant(pool, id, token);
    const holder = await pool.connect();
    try {
      await holder.query("begin");
      await holder.query("select from auth.users where id = $1 for update", [id]);
      const granted = send();
      expect([await removeUnderHold(pool, holder, id), await granted]).toEqual(["removed", 404]);
      expect((await pool.query("select count(*)::int as n from auth.sessions where user_id = $1", [id])).rows[0].n).toBe(0);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      await pool.end();
    }
  });
});

/** The refresh token that refreshing with `token` answers, through the service's own path. */
async function refreshed(token: string): Promise<string> {
  const answer = await fetch(`${cloud().url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: cloud().anonKey },
    body: JSON.stringify({ refresh_token: token }),
  });
  expect(answer.status).toBe(200);
  return ((await answer.json()) as { refresh_token: string }).refresh_token;
}
