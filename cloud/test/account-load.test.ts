import bcrypt from "bcryptjs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BCRYPT_COST } from "../src/auth.js";
import { DEFAULT_RATE_LIMITS } from "../src/settings.js";
import { sessionFromLink, waitForLetters } from "./mailbox.js";
import { PASSWORD, assistantToken, longestStall, newClient, ownService, signedInUser, type OwnService } from "./service.js";

// What one account can make the service do with its own session: store metadata, refresh, change
// its password. Each is bounded, and the costly part (a password hash) runs beside the service's
// thread, not on it. The service runs in this process, so its thread is the one measured here.
const ASSISTANT = { id: "load-assistant", name: "Load", redirectUri: "https://assistant.example/load" };
const CHANGES = 12;
let service: OwnService;
beforeAll(async () => {
  service = await ownService(
    {
      rateLimits: {
        ...DEFAULT_RATE_LIMITS,
        refreshesPerSession: { max: 3, windowSeconds: 60 },
        passwordChangesPerSession: { max: CHANGES, windowSeconds: 60 },
      },
      oauthClients: [{ id: ASSISTANT.id, name: ASSISTANT.name, redirectUris: [ASSISTANT.redirectUri] }],
    },
    "account-load",
  );
});
afterAll(() => service.close());

describe("one account's metadata", () => {
  it("is bounded merged, not per write, and stays out of the access tokens past a few KB", async () => {
    const { client } = await signedInUser("metadata", service);
    const chunk = "x".repeat(7000);
    expect((await client.auth.updateUser({ data: { a: chunk } })).error).toBeNull();
    expect((await client.auth.updateUser({ data: { b: chunk } })).error).toBeNull();
    // A third write fits alone but not merged with what is stored.
    const third = await client.auth.updateUser({ data: { c: chunk } });
    expect(third.error).toMatchObject({ status: 400, code: "validation_failed" });
    const { data, error } = await client.auth.refreshSession();
    expect(error).toBeNull();
    expect(Object.keys(data.user!.user_metadata).sort()).toEqual(["a", "b", "display_name"]);
    expect(data.session!.access_token.length).toBeLessThan(4096);
    // A write that replaces a key within the bound is taken.
    expect((await client.auth.updateUser({ data: { b: "short" } })).error).toBeNull();
  });
});

describe("refreshes of one session", () => {
  it("are limited per session, another session of the account refreshing on", async () => {
    const { client, email } = await signedInUser("refreshing", service);
    for (let i = 0; i < 3; i++) expect((await client.auth.refreshSession()).error).toBeNull();
    const refused = await client.auth.refreshSession();
    expect(refused.error).toMatchObject({ status: 429, code: "over_request_rate_limit" });
    const other = newClient(service);
    expect((await other.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    expect((await other.auth.refreshSession()).error).toBeNull();
  });
});

describe("password changes of one account", () => {
  // The reference is what one hash on the thread would hold it, measured in the same run under the
  // same load: a burst of as many plain calls, taken before, stalled it for a shorter window than
  // the burst's, so a stall of the loaded machine in the longer window read as the service's.
  it("hash beside the service's thread: a burst never stalls it as long as one hash on it takes", async () => {
    const { client } = await signedInUser("rehashing", service);
    // Each path the burst takes has run once: what is measured is the service's running, not its warming.
    expect((await client.auth.updateUser({ password: `${PASSWORD} warm` })).error).toBeNull();
    const burst = await longestStall(() => Promise.all(Array.from({ length: 8 }, (_, i) => client.auth.updateUser({ password: `${PASSWORD} ${i}` }))));
    const oneHash = Math.min(...Array.from({ length: 3 }, () => {
      const start = performance.now();
      bcrypt.hashSync(PASSWORD, BCRYPT_COST);
      return performance.now() - start;
    }));
    expect(burst).toBeLessThan(oneHash);
  });

  it("are limited per session like sign-ins", async () => {
    const { client } = await signedInUser("changing", service);
    const changes = await Promise.all(Array.from({ length: CHANGES + 2 }, (_, i) => client.auth.updateUser({ password: `${PASSWORD} ${i}` })));
    const refused = changes.filter((c) => c.error);
    expect(refused).toHaveLength(2);
    expect(refused[0]!.error).toMatchObject({ status: 429, code: "over_request_rate_limit" });
    expect(refused[0]!.error!.message).toMatch(/^Too many password changes from this session\. Try again in \d+ seconds\.$/);
  });

  type User = Awaited<ReturnType<typeof signedInUser>>;
  /** Another device of the account, signed in with the password; its session. */
  const otherDevice = async (user: User) => {
    const other = newClient(service);
    expect((await other.auth.signInWithPassword({ email: user.email, password: PASSWORD })).error).toBeNull();
    return { other, token: (await other.auth.getSession()).data.session!.access_token };
  };

  // Each row's token tries changes that are refused (a live device's for the password's
  // weakness, the others' for their session), past the limit, before the owner resets.
  it.each([
    { name: "another device", tokenOf: async (user: User) => (await otherDevice(user)).token },
    { name: "an assistant", tokenOf: (user: User) => assistantToken(user, service, ASSISTANT) },
    {
      name: "an ended session",
      async tokenOf(user: User) {
        const { other, token } = await otherDevice(user);
        expect((await other.auth.signOut({ scope: "local" })).error).toBeNull();
        return token;
      },
    },
  ])("refused from $name leave the owner's recovery session able to set its password", async ({ tokenOf }) => {
    const user = await signedInUser("locked-out", service);
    const token = await tokenOf(user);
    const statuses = new Set<number>();
    for (let i = 0; i < CHANGES + 3; i++) {
      const answer = await fetch(`${service.url}/auth/v1/user`, {
        method: "PUT",
        headers: { authorization: `Bearer ${token}`, apikey: service.anonKey, "content-type": "application/json" },
        body: JSON.stringify({ password: "short" }),
      });
      statuses.add(answer.status);
    }
    expect(statuses.has(200)).toBe(false);
    expect(statuses.has(429)).toBe(true);

    expect((await newClient(service).auth.resetPasswordForEmail(user.email, { redirectTo: service.url })).error).toBeNull();
    const [letter] = await waitForLetters(service.outbox, user.email);
    const recovering = newClient(service);
    await recovering.auth.setSession(await sessionFromLink(letter!.link!));
    expect((await recovering.auth.updateUser({ password: "the owner's new password" })).error).toBeNull();
    expect((await newClient(service).auth.signInWithPassword({ email: user.email, password: "the owner's new password" })).error).toBeNull();
  });
});
