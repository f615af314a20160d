import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_RATE_LIMITS } from "../src/settings.js";
import { PASSWORD, newClient, ownService, signedInUser, type OwnService } from "./service.js";

// What one account can make the service do with its own session: store metadata, refresh, change
// its password. Each is bounded, and the costly part (a password hash) runs beside the service's
// thread, not on it. The service runs in this process, so its thread is the one measured here.
let service: OwnService;
beforeAll(async () => {
  service = await ownService(
    {
      rateLimits: {
        ...DEFAULT_RATE_LIMITS,
        refreshesPerSession: { max: 3, windowSeconds: 60 },
        passwordChangesPerAccount: { max: 12, windowSeconds: 60 },
      },
    },
    "account-load",
  );
});
afterAll(() => service.close());

/** The longest time this process's event loop went without running a timer while `work` ran. */
async function longestStall(work: () => Promise<unknown>): Promise<number> {
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 1);
  try {
    await work();
  } finally {
    clearInterval(timer);
  }
  return longest;
}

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
  it("hash beside the service's thread: a burst stalls it no more than as many plain calls do", async () => {
    const { client, token } = await signedInUser("rehashing", service);
    const user = () => fetch(`${service.url}/auth/v1/user`, { headers: { authorization: `Bearer ${token}`, apikey: service.anonKey } });
    const reference = await longestStall(() => Promise.all(Array.from({ length: 8 }, user)));
    const burst = await longestStall(() => Promise.all(Array.from({ length: 8 }, (_, i) => client.auth.updateUser({ password: `${PASSWORD} ${i}` }))));
    expect(burst).toBeLessThanOrEqual(3 * reference + 60);
  });

  it("are limited per account like sign-ins", async () => {
    const { client } = await signedInUser("changing", service);
    const changes = await Promise.all(Array.from({ length: 14 }, (_, i) => client.auth.updateUser({ password: `${PASSWORD} ${i}` })));
    const refused = changes.filter((c) => c.error);
    expect(refused).toHaveLength(2);
    expect(refused[0]!.error).toMatchObject({ status: 429, code: "over_request_rate_limit" });
    expect(refused[0]!.error!.message).toMatch(/^Too many password changes for this account\. Try again in \d+ seconds\.$/);
  });
});
