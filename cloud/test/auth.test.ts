import { describe, expect, it } from "vitest";
import { PASSWORD, cloud, freshEmail, newClient, ownerPool, signedInUser } from "./service.js";

describe("password accounts through supabase-js", () => {
  it("signs up with a session at once while confirmation is off, a profile row and the display name", async () => {
    const pool = ownerPool();
    const client = newClient();
    const email = freshEmail("signup");
    await pool.query("update zemro_private.settings set value = 'false' where key = 'confirm_email'");
    const { data, error } = await client.auth
      .signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest`, data: { display_name: "Ada" } } })
      .finally(() => pool.query("update zemro_private.settings set value = 'true' where key = 'confirm_email'").then(() => pool.end()));
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect(data.user?.email).toBe(email);
    expect(data.user?.user_metadata.display_name).toBe("Ada");
    const profile = await client.from("profiles").select("display_name, inbox_auto_import_since").eq("user_id", data.user!.id).maybeSingle();
    expect(profile).toMatchObject({ error: null, data: { display_name: "Ada", inbox_auto_import_since: null } });
  });

  it.each([
    { name: "a known email", email: "taken", password: PASSWORD, status: 422, code: "user_already_exists" },
    { name: "a short password", email: "fresh", password: "1234567", status: 422, code: "weak_password" },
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

  it("rotates the refresh token, and a reused one ends the whole session", async () => {
    const { client } = await signedInUser("refresh");
    const first = (await client.auth.getSession()).data.session!;
    const { data, error } = await client.auth.refreshSession();
    expect(error).toBeNull();
    expect(data.session!.refresh_token).not.toBe(first.refresh_token);
    expect((await client.auth.getUser()).data.user).toBeTruthy();

    // Someone replays the first token: refused, and the newest token of that session dies with it.
    const thief = newClient();
    const replay = await thief.auth.refreshSession({ refresh_token: first.refresh_token });
    expect(replay.error).toMatchObject({ status: 400, code: "refresh_token_already_used" });
    const victim = newClient();
    const after = await victim.auth.refreshSession({ refresh_token: data.session!.refresh_token });
    expect(after.error).toMatchObject({ status: 400 });
    const check = await fetch(`${cloud().url}/auth/v1/user`, {
      headers: { authorization: `Bearer ${data.session!.access_token}`, apikey: "x" },
    });
    expect(check.status).toBe(403);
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
    const users = Number((await pool.query("select count(*) from auth.users")).rows[0].count);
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
});
