import { createHash } from "node:crypto";
import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, describe, expect, it } from "vitest";
import { lettersTo, waitForLetters } from "./mailbox.js";
import { PASSWORD, adminClient, cloud, fetchFrom, freshEmail, newClient, ownerPool, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

/** Follows a mail link as a browser does: one request, the service's redirect read back. */
async function follow(link: string): Promise<{ status: number; to: URL; fragment: URLSearchParams }> {
  const response = await fetch(link, { redirect: "manual" });
  const to = new URL(response.headers.get("location") ?? "about:blank");
  return { status: response.status, to, fragment: new URLSearchParams(to.hash.slice(1)) };
}

describe("sign-up with a confirmation mail", () => {
  it("gives no session until the mailed link is followed once, and then signs in", async () => {
    const email = freshEmail("confirm");
    const client = newClient();
    const ingest = `${cloud().url}/ingest`;
    const { data, error } = await client.auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: ingest, data: { display_name: "Ada" } } });
    expect(error).toBeNull();
    expect(data.session).toBeNull();
    expect(data.user).toMatchObject({ email, email_confirmed_at: null });
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toMatchObject({ status: 400, code: "email_not_confirmed" });

    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(1);
    const link = letters[0]!.link!;
    expect(link.startsWith(`${cloud().url}/auth/v1/verify?`)).toBe(true);
    // Only the hash of the token is kept.
    const token = new URL(link).searchParams.get("token")!;
    const kept = await pool.query("select token_hash from auth.one_time_tokens where user_id = $1", [data.user!.id]);
    expect(kept.rows).toHaveLength(1);
    expect(kept.rows[0].token_hash).not.toContain(token);

    // A link checker's HEAD of the link uses nothing up.
    expect((await fetch(link, { method: "HEAD", redirect: "manual" })).status).toBe(404);
    const first = await follow(link);
    expect(first.status).toBe(303);
    expect(`${first.to.origin}${first.to.pathname}`).toBe(ingest);
    expect(first.fragment.get("type")).toBe("signup");
    const landed = newClient();
    const set = await landed.auth.setSession({ access_token: first.fragment.get("access_token")!, refresh_token: first.fragment.get("refresh_token")! });
    expect(set.error).toBeNull();
    expect((await landed.auth.getUser()).data.user).toMatchObject({ id: data.user!.id, email, user_metadata: { display_name: "Ada" } });
    // The password is chosen on the page the link lands on, with its session, as a reset's is.
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
    expect((await landed.auth.updateUser({ password: PASSWORD })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();

    const again = await follow(link);
    expect(again.fragment.get("error_code")).toBe("otp_expired");
    expect(again.fragment.get("access_token")).toBeNull();
  });

  // The stranger signs up the owner's address, watches its own sign-in answer, and signs up again
  // as soon as the owner has; the owner then follows one of the three mails the address got.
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
    expect((await signUp(newClient(cloud(), fetchFrom("127.0.0.22")), PASSWORD, "Ada")).error).toBeNull();
    expect(await watch()).toEqual(before);
    expect((await signUp(newClient(cloud(), fetchFrom("127.0.0.27")), strangers, "Mallory")).error).toBeNull();
    const letters = lettersTo(cloud().outbox, email);
    expect(letters).toHaveLength(3);

    const landing = await follow(letters[follows]!.link!);
    expect(landing.fragment.get("type")).toBe("signup");
    const owner = newClient();
    await owner.auth.setSession({ access_token: landing.fragment.get("access_token")!, refresh_token: landing.fragment.get("refresh_token")! });
    expect((await owner.auth.updateUser({ password: "the owner's chosen password" })).error).toBeNull();
    expect((await owner.auth.getUser()).data.user!.user_metadata).toEqual({ display_name: follows === 1 ? "Ada" : "Mallory" });

    // Nothing the stranger holds opens the account: its password, the other links, a new sign-up.
    expect((await watch()).code).toBe("invalid_credentials");
    for (const other of letters.filter((_, i) => i !== follows)) expect((await follow(other.link!)).fragment.get("error_code")).toBe("otp_expired");
    const later = newClient(cloud(), fetchFrom("127.0.0.28"));
    expect((await signUp(later, strangers, "Mallory")).error).toMatchObject({ status: 422, code: "user_already_exists" });
    expect((await newClient().auth.signInWithPassword({ email, password: "the owner's chosen password" })).error).toBeNull();
  });

  // Someone made the account a day ago and never confirmed it; another sign-up's answer is a first one's.
  it.each([
    { name: "a stranger's sign-up", make: (email: string) => newClient(cloud(), fetchFrom("127.0.0.29")).auth.signUp({ email, password: "the stranger's password", options: { data: { display_name: "Mallory" } } }) },
    { name: "the service role, with app metadata of its own", make: (email: string) => adminClient().auth.admin.createUser({ email, app_metadata: { plan: "gold" }, user_metadata: { display_name: "Mallory" } }) },
  ])("answers a sign-up of an address waiting for its link with nothing of the account's making: $name", async ({ make }) => {
    const email = freshEmail("waiting");
    expect((await make(email)).error).toBeNull();
    const made = (await pool.query("update auth.users set created_at = now() - interval '1 day', updated_at = now() - interval '1 day' where email = $1 returning created_at", [email])).rows[0].created_at as Date;
    const { data, error } = await newClient().auth.signUp({ email, password: PASSWORD, options: { data: { display_name: "Ada" } } });
    expect(error).toBeNull();
    expect(data.user).toMatchObject({ email, email_confirmed_at: null, user_metadata: { display_name: "Ada" }, app_metadata: { provider: "email", providers: ["email"] } });
    expect(data.user!.app_metadata).not.toHaveProperty("plan");
    for (const time of [data.user!.created_at, data.user!.updated_at!]) expect(Date.parse(time)).toBeGreaterThan(made.getTime() + 3600_000);
  });

  it("refuses an expired link and leaves the account unconfirmed", async () => {
    const email = freshEmail("late");
    const { data } = await newClient().auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest` } });
    await pool.query("update auth.one_time_tokens set expires_at = now() - interval '1 second' where user_id = $1", [data.user!.id]);
    const gone = await follow(lettersTo(cloud().outbox, email)[0]!.link!);
    expect(gone.to.pathname).toBe("/ingest");
    expect(gone.fragment.get("error_code")).toBe("otp_expired");
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("email_not_confirmed");
  });
});

describe("password reset by mail", () => {
  it("mails a link whose recovery session sets a new password; the old one stops working", async () => {
    const { email } = await signedInUser("reset");
    expect(await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).toMatchObject({ error: null });
    const [letter] = await waitForLetters(cloud().outbox, email);
    const landing = await follow(letter!.link!);
    expect(landing.to.origin).toBe(cloud().url);
    expect(landing.fragment.get("type")).toBe("recovery");

    const recovering = newClient();
    await recovering.auth.setSession({ access_token: landing.fragment.get("access_token")!, refresh_token: landing.fragment.get("refresh_token")! });
    expect((await recovering.auth.updateUser({ password: "a brand new password" })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
    expect((await newClient().auth.signInWithPassword({ email, password: "a brand new password" })).error).toBeNull();
    expect((await follow(letter!.link!)).fragment.get("error_code")).toBe("otp_expired");
  });

  it("drops the password an account was made with when a reset link is what confirms it", async () => {
    // Someone signed up with this address and never confirmed it; the mailbox's owner resets.
    const email = freshEmail("taken-first");
    const made = await adminClient().auth.admin.createUser({ email, password: "the stranger's password" });
    expect(made.error).toBeNull();
    expect((await newClient().auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
    const landing = await follow((await waitForLetters(cloud().outbox, email))[0]!.link!);
    expect(landing.fragment.get("type")).toBe("recovery");
    expect((await newClient().auth.signInWithPassword({ email, password: "the stranger's password" })).error?.code).toBe("invalid_credentials");

    const owner = newClient();
    await owner.auth.setSession({ access_token: landing.fragment.get("access_token")!, refresh_token: landing.fragment.get("refresh_token")! });
    expect((await owner.auth.updateUser({ password: "the owner's own password" })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: "the owner's own password" })).error).toBeNull();
  });

  it("keeps the owner's reset link and mail window whatever a stranger asks for the same address, and ends every link once one is followed", async () => {
    const { email } = await signedInUser("reset-spoiled");
    const owner = newClient(cloud(), fetchFrom("127.0.0.23"));
    const stranger = newClient(cloud(), fetchFrom("127.0.0.24"));
    expect((await stranger.auth.resetPasswordForEmail(email)).error).toBeNull();
    await waitForLetters(cloud().outbox, email, 1);
    // The stranger's request took the stranger's window, not the owner's.
    expect((await owner.auth.resetPasswordForEmail(email)).error).toBeNull();
    const ownersLink = (await waitForLetters(cloud().outbox, email, 2))[1]!.link!;
    // A stranger asking again from more addresses leaves the owner's link working.
    for (const address of ["127.0.0.25", "127.0.0.26"]) expect((await newClient(cloud(), fetchFrom(address)).auth.resetPasswordForEmail(email)).error).toBeNull();
    const all = await waitForLetters(cloud().outbox, email, 4);
    expect(all).toHaveLength(4);
    const landing = await follow(ownersLink);
    expect(landing.fragment.get("type")).toBe("recovery");
    // Once one link set the password's fate, the others are spent.
    for (const other of all.filter((l) => l.link !== ownersLink)) expect((await follow(other.link!)).fragment.get("error_code")).toBe("otp_expired");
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

describe("the pages mail links land on", () => {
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
    // The reset form sets the password through the service's own user path with the session of the link.
    expect(page).toContain('fetch("/auth/v1/user"');
  });
});
