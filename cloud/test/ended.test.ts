import { randomUUID } from "node:crypto";
import { afterAll, describe, expect, it } from "vitest";
import { landAndSetPassword, waitForLetters } from "./mailbox.js";
import { adminClient, assistantToken, cloud, newClient, ownerPool, PASSWORD, signedInUser } from "./service.js";

// A session that ended (on this device or another) must stop reading and writing data at once,
// not when its access token expires; a removed account's tokens do nothing at all.
const pool = ownerPool();
afterAll(() => pool.end());

type User = Awaited<ReturnType<typeof signedInUser>>;

/** Every kind of data call with a token; answers each one's status. */
async function dataCalls(token: string, uid: string) {
  const headers = { apikey: cloud().anonKey, authorization: `Bearer ${token}`, "content-type": "application/json" };
  const call = (path: string, init: RequestInit = {}) => fetch(`${cloud().url}${path}`, { ...init, headers: { ...headers, ...(init.headers as object) } }).then((r) => r.status);
  return {
    read: await call(`/rest/v1/profiles?select=display_name&user_id=eq.${uid}`),
    write: await call("/rest/v1/client_seen", {
      method: "POST",
      headers: { prefer: "resolution=merge-duplicates" },
      body: JSON.stringify({ user_id: uid, device_id: "other", client_kind: "desktop", sync_protocol: 2 }),
    }),
    upload: await call(`/storage/v1/object/backups/${uid}/probe-${randomUUID()}.txt`, { method: "POST", headers: { "content-type": "text/plain" }, body: "probe" }),
    list: await call("/storage/v1/object/list/backups", { method: "POST", body: JSON.stringify({ prefix: uid }) }),
    sign: await call(`/storage/v1/object/sign/backups/${uid}/kept.txt`, { method: "POST", body: JSON.stringify({ expiresIn: 60 }) }),
  };
}

const WORKING = { read: 200, write: 201, upload: 200, list: 200, sign: 200 };
const REFUSED = { read: 401, write: 401, upload: 400, list: 400, sign: 400 };

/** Another device of the account, and an assistant it connected; both work before the end. */
async function devices() {
  const user = await signedInUser("ended");
  await user.client.storage.from("backups").upload(`${user.id}/kept.txt`, "kept", { contentType: "text/plain" });
  const other = newClient();
  const { data } = await other.auth.signInWithPassword({ email: user.email, password: PASSWORD });
  const otherToken = data.session!.access_token;
  const assistant = await assistantToken(user);
  expect(await dataCalls(otherToken, user.id)).toEqual(WORKING);
  expect(await dataCalls(assistant, user.id)).toEqual(WORKING);
  return { user, otherToken, assistant };
}

const ENDINGS = [
  { how: "a password change on the first device", end: async (u: User) => void (await u.client.auth.updateUser({ password: "another good password" })) },
  { how: "a sign-out of every device", end: async (u: User) => void (await u.client.auth.signOut({ scope: "global" })) },
  {
    how: "a followed reset link",
    end: async (u: User) => {
      await newClient().auth.resetPasswordForEmail(u.email);
      const [letter] = await waitForLetters(cloud().outbox, u.email);
      await landAndSetPassword(letter!.link!, "the owner's new password");
    },
  },
  { how: "the account's removal", end: async (u: User) => void expect((await adminClient().auth.admin.deleteUser(u.id)).error).toBeNull() },
];

describe("data calls of an ended session", () => {
  it.each(ENDINGS)("are refused after $how, for the other device and the assistant alike", async ({ end }) => {
    const { user, otherToken, assistant } = await devices();
    await end(user);
    const stored = () => pool.query("select count(*)::int as n from storage.objects where name like $1", [`${user.id}/%`]).then((r) => r.rows[0].n);
    const before = await stored();
    expect(await dataCalls(otherToken, user.id)).toEqual(REFUSED);
    expect(await dataCalls(assistant, user.id)).toEqual(REFUSED);
    expect(await stored()).toBe(before);
  });

  it("are refused for the assistant once its grant is revoked, while the user's own device goes on", async () => {
    const { user, otherToken, assistant } = await devices();
    expect((await user.client.auth.oauth.revokeGrant({ clientId: cloud().assistant.id })).error).toBeNull();
    expect(await dataCalls(assistant, user.id)).toEqual(REFUSED);
    expect(await dataCalls(otherToken, user.id)).toEqual(WORKING);
    expect(await dataCalls(user.token, user.id)).toEqual(WORKING);
  });
});
