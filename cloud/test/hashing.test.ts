import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";
import { PASSWORD, adminClient, fetchFrom, freshEmail, ownService, type OwnService } from "./service.js";

describe("password sign-ins beside a flood of them", () => {
  let service: OwnService;
  beforeAll(async () => {
    service = await ownService({ rateLimits: ONE_ADDRESS_RATE_LIMITS }, "hashing");
  });
  afterAll(() => service.close());

  const signIn = async (from: string, email: string, password: string) => {
    const sent = performance.now();
    const response = await fetchFrom(from)(`${service.url}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { apikey: service.anonKey, "content-type": "application/json" },
      body: JSON.stringify({ email, password }),
    });
    const body = (await response.json()) as { msg?: string };
    return { status: response.status, msg: body.msg, sent, at: performance.now() };
  };

  it("take another address range's sign-in in its turn, not behind a flood of them from one range", async () => {
    const email = freshEmail("honest");
    expect((await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true })).error).toBeNull();
    // Addresses of one range guess at many accounts at once.
    const FLOOD = 40;
    let answered = 0;
    const flood = Array.from({ length: FLOOD }, (_, i) => signIn(`127.0.0.${70 + (i % 8)}`, freshEmail("guessed"), "spring2026!").finally(() => answered++));
    while (answered < 2) await new Promise((r) => setTimeout(r, 5));
    const honest = await signIn("127.0.1.71", email, PASSWORD);
    const guesses = await Promise.all(flood);
    expect(guesses.map((g) => g.status)).toEqual(Array(FLOOD).fill(400));
    expect(honest.status).toBe(200);
    // The honest sign-in waited for the checks running when it came and a turn of the flood's (and
    // those that ran while its session was made), not for the rest of the flood, all of which went
    // first when every check waited in one line.
    expect(guesses.filter((g) => g.at > honest.sent && g.at < honest.at).length).toBeLessThan(12);
  });
});
