import { createHash } from "node:crypto";
import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, describe, expect, it } from "vitest";
import { landAndSetPassword, lettersTo, openLink, openLinkPage, redeemLanding, waitForLetters } from "./mailbox.js";
import { PASSWORD, adminClient, cloud, fetchFrom, freshEmail, newClient, ownerPool, signedInUser, withSetting } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

/** Lets the account's interval between two mails of the kind pass, as if its last one went out an hour ago. */
const letIntervalPass = (email: string, kind: "confirmation" | "recovery") =>
  pool.query(`update auth.users set ${kind}_sent_at = now() - interval '1 hour' where email = $1`, [email]);

/** What a link changed so far: the account's confirmation and password, its sessions, its live links. */
const stateOf = async (email: string) =>
  (
    await pool.query(
      `select u.email_confirmed_at is not null as confirmed, u.encrypted_password, u.raw_user_meta_data,
              (select count(*)::int from auth.sessions s where s.user_id = u.id) as sessions,
              (select count(*)::int from auth.one_time_tokens t where t.user_id = u.id) as links
         from auth.users u where u.email = $1`,
      [email],
    )
  ).rows[0];

/** The account's own id, which no sign-up answer carries while it waits for its link. */
const accountId = async (email: string) => (await pool.query("select id from auth.users where email = $1", [email])).rows[0].id as string;

/** A sign-up as an earlier program sent it, with a password, which the service does not read; the program sends none. */
const signUpAs = (client: SupabaseClient, email: string, name: string, extra: Record<string, unknown> = {}, emailRedirectTo = `${cloud().url}/ingest`, password: string | undefined = PASSWORD) =>
  client.auth.signUp({ email, password: password as string, options: { emailRedirectTo, data: { display_name: name, ...extra } } });

describe("sign-up with a confirmation mail", () => {
  it("takes no password, mails a link that lands on the confirmation page, and confirms once its follower chooses the password there", async () => {
    const email = freshEmail("confirm");
    const ingest = `${cloud().url}/ingest`;
    const { data, error } = await signUpAs(newClient(), email, "Ada", {}, ingest, undefined);
    expect(error).toBeNull();
    expect(data.session).toBeNull();
    expect(data.user).toMatchObject({ email, email_confirmed_at: null, user_metadata: { display_name: "Ada" } });
    const id = await accountId(email);
    expect(data.user!.id).not.toBe(id);
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toMatchObject({ status: 400, code: "email_not_confirmed" });

    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(1);
    expect(letters[0]!.text).toContain("choose the password you will sign in to Zemro with");
    const link = letters[0]!.link!;
    expect(link.startsWith(`${cloud().url}/auth/v1/verify?`)).toBe(true);
    // Only the hash of the token is kept.
    const token = new URL(link).searchParams.get("token")!;
    const kept = await pool.query("select token_hash from auth.one_time_tokens where user_id = $1", [id]);
    expect(kept.rows).toHaveLength(1);
    expect(kept.rows[0].token_hash).not.toContain(token);

    const landing = await openLink(link);
    expect(landing.status).toBe(303);
    expect(`${landing.to.origin}${landing.to.pathname}`).toBe(ingest);
    expect(Object.fromEntries(landing.fragment)).toEqual({ token_hash: token, type: "signup" });
    const chosen = await redeemLanding(landing, "the password Ada chose");
    expect(chosen.status).toBe(200);
    expect(chosen.body).toMatchObject({ id, email, user_metadata: { display_name: "Ada" } });
    expect(chosen.body).not.toHaveProperty("access_token");
    expect(await stateOf(email)).toMatchObject({ confirmed: true, sessions: 0, links: 0 });
    expect((await newClient().auth.signInWithPassword({ email, password: "the password Ada chose" })).error).toBeNull();

    expect((await openLink(link)).fragment.get("error_code")).toBe("otp_expired");
    expect(await redeemLanding(landing, "another password")).toMatchObject({ status: 403, body: { error_code: "otp_expired" } });
  });

  it("gives the library's verifyOtp a session whose holder sets the password after, as before", async () => {
    const email = freshEmail("verify-otp");
    expect((await signUpAs(newClient(), email, "Ada")).error).toBeNull();
    const token = new URL(lettersTo(cloud().outbox, email)[0]!.link!).searchParams.get("token")!;
    const client = newClient();
    const { data, error } = await client.auth.verifyOtp({ token_hash: token, type: "signup" });
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect((await client.auth.updateUser({ password: PASSWORD })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
  });

  it("refuses a short password on the page without using the link up", async () => {
    const email = freshEmail("short");
    expect((await signUpAs(newClient(), email, "Ada")).error).toBeNull();
    const landing = await openLink(lettersTo(cloud().outbox, email)[0]!.link!);
    expect(await redeemLanding(landing, "1234567")).toMatchObject({ status: 422, body: { error_code: "weak_password" } });
    expect(await stateOf(email)).toMatchObject({ confirmed: false, links: 1 });
    expect((await redeemLanding(landing, PASSWORD)).status).toBe(200);
  });

  // Sent at once, more times than the hashing threads take waiting: had each send been hashed,
  // those past that would be answered "busy", after many seconds (the longer timeout leaves room
  // to fail on that, not to pass).
  it.each([
    {
      name: "a link that cannot confirm while sign-ups are closed, which stays for later",
      send: (send: () => Promise<unknown>) => withSetting(pool, "user_cap", 0, send),
      answers: ["403 signup_disabled"],
      after: { confirmed: false, links: 1 },
    },
    { name: "a link that works, which one send takes", send: (send: () => Promise<unknown>) => send(), answers: ["200 undefined", "403 otp_expired"], after: { confirmed: true, links: 0 } },
  ])("hashes no password for each of 400 sends of $name", async ({ send, answers, after }) => {
    const email = freshEmail("burst");
    expect((await signUpAs(newClient(), email, "Ada")).error).toBeNull();
    const landing = await openLink(lettersTo(cloud().outbox, email)[0]!.link!);
    let sent: { status: number; body: Record<string, unknown> }[] = [];
    await send(async () => (sent = await Promise.all(Array.from({ length: 400 }, () => redeemLanding(landing, "the password Ada chose")))));
    expect(new Set(sent.map(({ status, body }) => `${status} ${body.error_code}`))).toEqual(new Set(answers));
    expect(sent.filter(({ status }) => status === 200).length).toBeLessThanOrEqual(1);
    expect(await stateOf(email)).toMatchObject(after);
    if (!after.confirmed) expect((await redeemLanding(landing, "the password Ada chose")).status).toBe(200);
    expect((await newClient().auth.signInWithPassword({ email, password: "the password Ada chose" })).error).toBeNull();
  }, 60_000);

  // The stranger signs up the owner's address, watches its own sign-in answer, and signs up again
  // after the owner has; the owner then follows one of the three mails the address got. The
  // sign-ups asked for different display names, so whichever it follows gives the account none.
  it.each([
    { name: "the owner's own", follows: 1 },
    { name: "the newest, the stranger's second", follows: 2 },
    { name: "the stranger's first", follows: 0 },
  ])("leaves a stranger who signed up the address first nothing, whichever mail the owner follows: $name", async ({ follows }) => {
    const email = freshEmail("pre-registered");
    const strangers = "the stranger's password";
    const stranger = newClient(cloud(), fetchFrom("127.0.0.21"));
    const signUp = (client: SupabaseClient, password: string, name: string) =>
      client.auth.signUp({ email, password, options: { emailRedirectTo: `${cloud().url}/ingest`, data: { display_name: name } } });
    const watch = async () => {
      const { error } = await stranger.auth.signInWithPassword({ email, password: strangers });
      return { status: error?.status, code: error?.code, message: error?.message };
    };
    expect((await signUp(stranger, strangers, "Mallory")).error).toBeNull();
    expect(lettersTo(cloud().outbox, email)[0]!.text).toContain("If you did not sign up for Zemro, ignore this mail");
    const before = await watch();

    // The owner is not told the address is taken, and the stranger's answer does not move.
    await letIntervalPass(email, "confirmation");
    expect((await signUp(newClient(cloud(), fetchFrom("127.0.0.22")), PASSWORD, "Ada")).error).toBeNull();
    expect(await watch()).toEqual(before);
    await letIntervalPass(email, "confirmation");
    expect((await signUp(newClient(cloud(), fetchFrom("127.0.0.27")), strangers, "Mallory")).error).toBeNull();
    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(3);

    const landing = await landAndSetPassword(letters[follows]!.link!, "the owner's chosen password");
    expect(landing.get("type")).toBe("signup");
    const owner = newClient();
    expect((await owner.auth.signInWithPassword({ email, password: "the owner's chosen password" })).error).toBeNull();
    expect((await owner.auth.getUser()).data.user!.user_metadata).toEqual({});

    // Nothing the stranger holds opens the account: its password, the other links, a new sign-up.
    expect((await watch()).code).toBe("invalid_credentials");
    for (const other of letters.filter((_, i) => i !== follows)) expect((await openLink(other.link!)).fragment.get("error_code")).toBe("otp_expired");
    const later = newClient(cloud(), fetchFrom("127.0.0.28"));
    expect((await signUp(later, strangers, "Mallory")).error).toMatchObject({ status: 422, code: "user_already_exists" });
  });

  // Someone made the account a day ago and never confirmed it; another sign-up's answer is a first one's.
  it.each([
    { name: "a stranger's sign-up", make: (email: string) => signUpAs(newClient(cloud(), fetchFrom("127.0.0.29")), email, "Mallory") },
    { name: "the service role, with app metadata of its own", make: (email: string) => adminClient().auth.admin.createUser({ email, app_metadata: { plan: "gold" }, user_metadata: { display_name: "Mallory" } }) },
  ])("answers a sign-up of an address waiting for its link with nothing of the account's making: $name", async ({ make }) => {
    const email = freshEmail("waiting");
    expect((await make(email)).error).toBeNull();
    const made = (await pool.query("update auth.users set created_at = now() - interval '1 day', updated_at = now() - interval '1 day' where email = $1 returning created_at", [email])).rows[0].created_at as Date;
    const { data, error } = await signUpAs(newClient(), email, "Ada");
    expect(error).toBeNull();
    expect(data.user).toMatchObject({ email, email_confirmed_at: null, user_metadata: { display_name: "Ada" }, app_metadata: { provider: "email", providers: ["email"] } });
    expect(data.user!.app_metadata).not.toHaveProperty("plan");
    for (const time of [data.user!.created_at, data.user!.updated_at!]) expect(Date.parse(time)).toBeGreaterThan(made.getTime() + 3600_000);
  });

  it("refuses an expired link and leaves the account unconfirmed", async () => {
    const email = freshEmail("late");
    await signUpAs(newClient(), email, "Ada");
    const landing = await openLink(lettersTo(cloud().outbox, email)[0]!.link!);
    await pool.query("update auth.one_time_tokens set expires_at = now() - interval '1 second' where user_id = $1", [await accountId(email)]);
    const gone = await openLink(lettersTo(cloud().outbox, email)[0]!.link!);
    expect(gone.to.pathname).toBe("/ingest");
    expect(gone.fragment.get("error_code")).toBe("otp_expired");
    expect(await redeemLanding(landing, PASSWORD)).toMatchObject({ status: 403, body: { error_code: "otp_expired" } });
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("email_not_confirmed");
  });
});

describe("opening a mail link", () => {
  // A mail scanner opens every link it finds (and may load the page it lands on) before the person does.
  it.each([
    {
      name: "a confirmation link",
      async make() {
        const email = freshEmail("scanned-signup");
        expect((await signUpAs(newClient(), email, "Ada")).error).toBeNull();
        return { email, link: lettersTo(cloud().outbox, email)[0]!.link!, page: `${cloud().url}/ingest` };
      },
    },
    {
      name: "a reset link",
      async make() {
        const { email } = await signedInUser("scanned-reset");
        expect((await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
        return { email, link: (await waitForLetters(cloud().outbox, email))[0]!.link!, page: `${cloud().url}/` };
      },
    },
  ])("changes nothing, however often: $name works for the person who opens it after a scanner", async ({ make }) => {
    const { email, link, page } = await make();
    const before = await stateOf(email);
    for (let i = 0; i < 3; i++) {
      const scanned = await openLink(link);
      expect(`${scanned.to.origin}${scanned.to.pathname}`).toBe(page);
      expect((await fetch(scanned.to)).status).toBe(200);
    }
    expect(await stateOf(email)).toEqual(before);

    await landAndSetPassword(link, "chosen after the scanner");
    expect((await newClient().auth.signInWithPassword({ email, password: "chosen after the scanner" })).error).toBeNull();
  });
});

describe("password reset by mail", () => {
  it("mails a link whose page sets a new password; the old one works until then and stops working after", async () => {
    const { email } = await signedInUser("reset");
    expect(await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).toMatchObject({ error: null });
    const [letter] = await waitForLetters(cloud().outbox, email);
    const landing = await openLink(letter!.link!);
    expect(`${landing.to.origin}${landing.to.pathname}`).toBe(`${cloud().url}/`);
    expect(landing.fragment.get("type")).toBe("recovery");
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();

    expect((await redeemLanding(landing, "a brand new password")).status).toBe(200);
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
    expect((await newClient().auth.signInWithPassword({ email, password: "a brand new password" })).error).toBeNull();
    expect((await openLink(letter!.link!)).fragment.get("error_code")).toBe("otp_expired");
  });

  it("drops the password an account was made with when a reset link is what confirms it", async () => {
    // Someone signed up with this address and never confirmed it; the mailbox's owner resets.
    const email = freshEmail("taken-first");
    const made = await adminClient().auth.admin.createUser({ email, password: "the stranger's password" });
    expect(made.error).toBeNull();
    expect((await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
    const landing = await landAndSetPassword((await waitForLetters(cloud().outbox, email))[0]!.link!, "the owner's own password");
    expect(landing.get("type")).toBe("recovery");
    expect((await newClient().auth.signInWithPassword({ email, password: "the stranger's password" })).error?.code).toBe("invalid_credentials");
    expect((await newClient().auth.signInWithPassword({ email, password: "the owner's own password" })).error).toBeNull();
  });

  it("keeps the owner's reset link whatever a stranger asks for the same address, and ends every link once one is followed", async () => {
    const { email } = await signedInUser("reset-spoiled");
    const owner = newClient(cloud(), fetchFrom("127.0.0.23"));
    const stranger = newClient(cloud(), fetchFrom("127.0.0.24"));
    expect((await stranger.auth.resetPasswordForEmail(email)).error).toBeNull();
    await waitForLetters(cloud().outbox, email, 1);
    // Asked again within the interval (here from the owner's other device): answered alike, no mail going, the mailbox holding the link of a moment ago.
    expect((await newClient(cloud(), fetchFrom("127.0.0.22")).auth.resetPasswordForEmail(email)).error).toBeNull();
    await new Promise((r) => setTimeout(r, 200));
    expect(lettersTo(cloud().outbox, email)).toHaveLength(1);
    await letIntervalPass(email, "recovery");
    expect((await owner.auth.resetPasswordForEmail(email)).error).toBeNull();
    const ownersLink = (await waitForLetters(cloud().outbox, email, 2))[1]!.link!;
    // A stranger asking again, past the interval each time, from more addresses, leaves the owner's link working.
    for (const address of ["127.0.0.25", "127.0.0.26", "127.0.0.27", "127.0.0.28", "127.0.0.29", "127.0.0.30"]) {
      await letIntervalPass(email, "recovery");
      expect((await newClient(cloud(), fetchFrom(address)).auth.resetPasswordForEmail(email)).error).toBeNull();
      await waitForLetters(cloud().outbox, email, lettersTo(cloud().outbox, email).length + 1);
    }
    const all = lettersTo(cloud().outbox, email);
    expect(all).toHaveLength(8);
    await landAndSetPassword(ownersLink, "the owner's new password");
    // Once one link set the password's fate, the others are spent.
    for (const other of all.filter((l) => l.link !== ownersLink)) expect((await openLink(other.link!)).fragment.get("error_code")).toBe("otp_expired");
  });

  it("answers a reset for an unknown email exactly like one for a known email, and mails nobody", async () => {
    const known = (await signedInUser("known")).email;
    const unknown = freshEmail("unknown");
    const ask = (email: string) =>
      fetch(`${cloud().url}/auth/v1/recover?redirect_to=${encodeURIComponent(cloud().url)}`, {
        method: "POST",
        headers: { apikey: cloud().anonKey, "content-type": "application/json" },
        body: JSON.stringify({ email }),
      });
    const [a, b] = await Promise.all([ask(known), ask(unknown)]);
    expect([a.status, await a.text()]).toEqual([b.status, await b.text()]);
    expect(a.status).toBe(200);
    expect(await waitForLetters(cloud().outbox, known)).toHaveLength(1);
    expect(lettersTo(cloud().outbox, unknown)).toEqual([]);
  });
});

describe("strangers' requests beside an owner's", () => {
  const IGNORED = "https://tracker.example/pixel.png";

  it("leave the owner's reset and a newcomer's sign-up mailed after sign-ups of 20 other spellings of their mailboxes from 20 addresses", async () => {
    const { email: owner } = await signedInUser("owner");
    const newcomer = freshEmail("newcomer");
    for (const [who, box] of [owner, newcomer].entries()) {
      const [local, domain] = box.split("@") as [string, string];
      for (let k = 1; k <= 20; k++) expect((await signUpAs(newClient(cloud(), fetchFrom(`127.0.${10 + who}.${k}`)), `${local}+${k}@${domain}`, "Mallory")).error).toBeNull();
    }
    expect((await newClient(cloud(), fetchFrom("127.0.12.1")).auth.resetPasswordForEmail(owner)).error).toBeNull();
    expect((await signUpAs(newClient(cloud(), fetchFrom("127.0.12.2")), newcomer, "Newcomer")).error).toBeNull();
    // The sub-addresses' letters are addressed to other spellings, so these are the owners' own.
    const [reset] = await waitForLetters(cloud().outbox, owner);
    await landAndSetPassword(reset!.link!, "the owner's new password");
    expect((await newClient().auth.signInWithPassword({ email: owner, password: "the owner's new password" })).error).toBeNull();
    const [confirmation] = lettersTo(cloud().outbox, newcomer);
    await landAndSetPassword(confirmation!.link!, "the newcomer's password");
    expect((await newClient().auth.signInWithPassword({ email: newcomer, password: "the newcomer's password" })).error).toBeNull();
  });

  // The newcomer signs up; 19 strangers sign up the same address after it, from addresses of
  // their own, spread out past the interval, with a display name and a picture of their choosing,
  // every other one asking for the program's loopback listener as the return address. The
  // service cannot tell whose sign-up came first, so the disagreeing names give the account none.
  it.each([
    { name: "its own link", follows: "own" },
    { name: "the newest mail, a stranger's", follows: "newest" },
  ])("leave a newcomer who follows $name its link working, on the service's page, with nothing of theirs", async ({ follows }) => {
    const email = freshEmail("newcomer");
    expect((await signUpAs(newClient(cloud(), fetchFrom("127.0.13.1")), email, "Newcomer")).error).toBeNull();
    const refused = [];
    for (let i = 1; i <= 19; i++) {
      await letIntervalPass(email, "confirmation");
      const loopback = i % 2 === 1 ? "http://127.0.0.1:4444/auth/callback" : undefined;
      const { error } = await signUpAs(newClient(cloud(), fetchFrom(`127.0.14.${i}`)), email, "Mallory", { avatar_url: IGNORED }, loopback);
      if (error) refused.push(error.status);
    }
    expect(refused).toEqual(Array(10).fill(400));
    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(10);

    const link = follows === "own" ? letters[0]!.link! : letters.at(-1)!.link!;
    const landing = await openLink(link);
    expect(`${landing.to.origin}${landing.to.pathname}`).toBe(`${cloud().url}/ingest`);
    expect((await redeemLanding(landing, "the newcomer's password")).status).toBe(200);
    const signedIn = newClient();
    expect((await signedIn.auth.signInWithPassword({ email, password: "the newcomer's password" })).error).toBeNull();
    expect((await signedIn.auth.getUser()).data.user!.user_metadata).toEqual({});
    // The reset stays the newcomer's to ask for.
    expect((await newClient(cloud(), fetchFrom("127.0.13.2")).auth.resetPasswordForEmail(email)).error).toBeNull();
    expect(await waitForLetters(cloud().outbox, email, 11)).toHaveLength(11);
  });
});

describe("sign-ups of an address waiting for its link", () => {
  // The first sign-up's mail is the only one the mailbox gets: the second comes within the
  // interval. Its follower may be either; when they asked for different names it takes none.
  it.each([
    { name: "a stranger's first, the owner's within the interval", first: "Mallory", metadata: {}, profile: null },
    { name: "the owner's twice, alike", first: "Ada", metadata: { display_name: "Ada" }, profile: "Ada" },
  ])("give the account a display name only when they all asked for it: $name", async ({ first, metadata, profile }) => {
    const email = freshEmail("interval");
    expect((await signUpAs(newClient(cloud(), fetchFrom("127.0.15.1")), email, first)).error).toBeNull();
    expect((await signUpAs(newClient(cloud(), fetchFrom("127.0.15.2")), email, "Ada")).error).toBeNull();
    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(1);
    await landAndSetPassword(letters[0]!.link!, "the owner's password");
    const owner = newClient();
    expect((await owner.auth.signInWithPassword({ email, password: "the owner's password" })).error).toBeNull();
    expect((await owner.auth.getUser()).data.user!.user_metadata).toEqual(metadata);
    expect((await pool.query("select display_name from public.profiles where user_id = $1", [await accountId(email)])).rows[0].display_name).toBe(profile);
  });

  it("answer each under an id of its own, never the account's, whether it made the account or mailed a link", async () => {
    const email = freshEmail("hidden-id");
    const ids = [];
    for (const [i, pass] of [null, null, "interval"].entries()) {
      if (pass) await letIntervalPass(email, "confirmation");
      const { data, error } = await signUpAs(newClient(cloud(), fetchFrom(`127.0.15.${10 + i}`)), email, "Ada");
      expect(error).toBeNull();
      ids.push(data.user!.id);
    }
    expect(lettersTo(cloud().outbox, email)).toHaveLength(2);
    const id = await accountId(email);
    expect(new Set([...ids, id]).size).toBe(4);
    for (const answered of ids) expect(answered).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("the pages mail links land on", () => {
  /** A new account's confirmation link, or a reset link of a confirmed account; the address it was mailed to. */
  const mailedLink = async (kind: "confirmation" | "recovery") => {
    if (kind === "confirmation") {
      const email = freshEmail("page");
      expect((await signUpAs(newClient(), email, "Ada")).error).toBeNull();
      return { email, link: lettersTo(cloud().outbox, email)[0]!.link! };
    }
    const { email } = await signedInUser("page");
    expect((await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
    return { email, link: (await waitForLetters(cloud().outbox, email))[0]!.link! };
  };
  const onPage = async <T>(link: string, visit: (page: Awaited<ReturnType<typeof openLinkPage>>) => Promise<T>) => {
    const page = await openLinkPage(link);
    try {
      return await visit(page);
    } finally {
      page.close();
    }
  };

  // Its follower comes back to a link they used (the mail opened again, a second tab of it, another
  // mail of the address), or reloads the page: it says what to do in Zemro, which is sign in when a
  // password was chosen.
  it.each([
    { kind: "confirmation" as const, says: "If you chose your password with a link of this address, sign in to Zemro with it" },
    { kind: "recovery" as const, says: "If you chose a new password with it, sign in to Zemro with that" },
  ])("leads whoever follows a used $kind link again back to Zemro to sign in", async ({ kind, says }) => {
    const { email, link } = await mailedLink(kind);
    const id = `gone-${kind}`;
    await onPage(link, async (second) => {
      await onPage(link, async (first) => {
        await first.choose("the chosen password");
        expect(first.shown()).toEqual([kind === "confirmation" ? "set" : "updated"]);
      });
      // The tab opened before stays; its form finds the link used.
      await second.choose("another password");
      expect(second.shown()).toEqual([id]);
      expect(second.text()).toContain(says);
    });
    await onPage(link, async (again) => {
      expect(again.shown()).toEqual([id]);
      expect(again.text()).toContain(says);
    });
    expect((await newClient().auth.signInWithPassword({ email, password: "the chosen password" })).error).toBeNull();
    // Reloaded, the page has no token left in its address: it says where the link is.
    await onPage((await openLink(link)).to.href.replace(/#.*$/, ""), async (reloaded) => {
      expect(reloaded.shown()).toEqual(["plain"]);
      expect(reloaded.text()).toContain("If a link in a mail from Zemro brought you here, open it from the mail again.");
    });
  });

  it("says, when new accounts are closed, that the confirmation link works later, and it does", async () => {
    const { email, link } = await mailedLink("confirmation");
    await withSetting(pool, "user_cap", 0, () =>
      onPage(link, async (page) => {
        await page.choose("the chosen password");
        expect(page.shown()).toEqual(["confirming", "problem"]);
        expect(page.text()).toContain("Zemro takes no new accounts right now, so your address is not confirmed yet. This link keeps working for a day after it was mailed: open it again later.");
      }),
    );
    await onPage(link, (page) => page.choose("the chosen password"));
    expect((await newClient().auth.signInWithPassword({ email, password: "the chosen password" })).error).toBeNull();
  });

  it.each(["/", "/ingest"])("serves %s with a policy that allows exactly its own script and style", async (path) => {
    const response = await fetch(`${cloud().url}${path}`);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toContain("text/html");
    expect(response.headers.get("referrer-policy")).toBe("no-referrer");
    const page = await response.text();
    const policy = response.headers.get("content-security-policy")!;
    const hashOf = (tag: string) => `'sha256-${createHash("sha256").update(new RegExp(`<${tag}>([^]*?)</${tag}>`).exec(page)![1]!).digest("base64")}'`;
    expect(policy).toContain(`script-src ${hashOf("script")};`);
    expect(policy).toContain(`style-src ${hashOf("style")};`);
    expect(policy).toContain("default-src 'none'");
    // The form hands the link's token and the chosen password to the service's own verify path.
    expect(page).toContain('fetch("/auth/v1/verify"');
  });
});
