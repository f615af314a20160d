import { randomUUID } from "node:crypto";
import nodemailer from "nodemailer";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { isEmail } from "../src/auth.js";
import { mailbox } from "../src/limits.js";
import { DEFAULT_RATE_LIMITS, ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";
import { landAndSetPassword, lettersTo, waitForLetters } from "./mailbox.js";
import { PASSWORD, adminClient, assistantToken, fetchFrom, freshEmail, newClient, ownService, type OwnService } from "./service.js";

// Short windows, so that a row can wait one out; each row's clients connect from loopback
// addresses of their own, so the service tells them apart as it tells apart users' machines.
const WINDOW = 5;
const ASSISTANT = { id: "limited-assistant", name: "Limited", redirectUris: ["https://assistant.example/callback"] };
let service: OwnService;
beforeAll(async () => {
  service = await ownService(
    {
      rateLimits: {
        ...DEFAULT_RATE_LIMITS,
        signInPerAddress: { max: 4, windowSeconds: WINDOW },
        signInPerAccount: { max: 2, windowSeconds: WINDOW },
        signUpPerAddress: { max: 2, windowSeconds: WINDOW },
        recoverPerAddress: { max: 2, windowSeconds: WINDOW },
        mailPerRecipient: { max: 1, windowSeconds: WINDOW },
        // Each row asks for its own accounts; the interval between one account's mails is the mail suite's.
        mailIntervalPerAccount: 0,
        metadataChangesPerAccount: { max: 2, windowSeconds: WINDOW },
        feedbackPerAddress: { max: 2, windowSeconds: WINDOW },
        waitlistPerAddress: { max: 2, windowSeconds: WINDOW },
        authorizePerAddress: { max: 2, windowSeconds: WINDOW },
        // The whole suite's new accounts come from loopback, one range.
        confirmationsPerRange: ONE_ADDRESS_RATE_LIMITS.confirmationsPerRange,
        anonymousDataPerAddress: { max: 2, windowSeconds: WINDOW },
      },
      oauthClients: [ASSISTANT],
    },
    "limits",
  );
});
afterAll(() => service.close());

/** A client of the service from `address`, keeping each answer's Retry-After. */
function clientFrom(address: string): { client: SupabaseClient; retryAfter: () => number | null } {
  const from = fetchFrom(address);
  let last: string | null = null;
  const fetch: typeof globalThis.fetch = async (input, init) => {
    const response = await from(input, init);
    last = response.headers.get("retry-after");
    return response;
  };
  return { client: newClient(service, fetch), retryAfter: () => (last === null ? null : Number(last)) };
}

async function account(): Promise<string> {
  const email = freshEmail("limited");
  const made = await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true });
  if (made.error) throw made.error;
  return email;
}

const signIn = (client: SupabaseClient, email: string, password = PASSWORD) => client.auth.signInWithPassword({ email, password });
type Outcome = { error: { status?: number; code?: string; message: string } | null };

/** A plain request to the service from `address`, read back as the library reports an auth error; keeps its Retry-After. */
function requesterFrom(address: string) {
  const from = fetchFrom(address);
  let last: string | null = null;
  const ask = async (path: string, body?: unknown): Promise<Outcome> => {
    const response = await from(`${service.url}${path}`, body === undefined ? { redirect: "manual" } : { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
    last = response.headers.get("retry-after");
    if (response.status < 400) return { error: null };
    const answer = (await response.json()) as { error_code?: string; msg?: string };
    return { error: { status: response.status, code: answer.error_code, message: answer.msg ?? "" } };
  };
  return { ask, retryAfter: () => (last === null ? null : Number(last)) };
}

const authorizeAddress = () =>
  `/auth/v1/oauth/authorize?${new URLSearchParams({ response_type: "code", client_id: ASSISTANT.id, redirect_uri: ASSISTANT.redirectUris[0]!, code_challenge: "a".repeat(43), code_challenge_method: "S256" })}`;

describe("throttling", () => {
  it.concurrent.each([
    {
      name: "password sign-ins from one address, whatever the account",
      code: "over_request_rate_limit",
      message: /^Too many sign-in attempts from this address\. Try again in \d+ seconds\.$/,
      async run(email: string) {
        const { client, retryAfter } = clientFrom("127.0.0.2");
        const tries: Outcome[] = [];
        for (let i = 0; i < 4; i++) tries.push(await signIn(client, freshEmail("nobody")));
        expect(tries.map((t) => t.error?.code)).toEqual(Array(4).fill("invalid_credentials"));
        // A session's refresh is not a guess and is not counted.
        expect((await client.auth.refreshSession({ refresh_token: "made-up" })).error?.status).toBe(400);
        return { refused: await signIn(client, email), retryAfter: retryAfter(), again: () => signIn(client, email) };
      },
    },
    {
      name: "wrong passwords for one account from one address",
      code: "over_request_rate_limit",
      message: /^Too many sign-in attempts for this account\. Try again in \d+ seconds\.$/,
      async run(email: string) {
        const { client, retryAfter } = clientFrom("127.0.0.3");
        expect((await signIn(client, email, "wrong password 1")).error?.code).toBe("invalid_credentials");
        expect((await signIn(client, email, "wrong password 2")).error?.code).toBe("invalid_credentials");
        // With the right password now: it waits too.
        return { refused: await signIn(client, email), retryAfter: retryAfter(), again: () => signIn(client, email) };
      },
    },
    {
      name: "password reset requests from one address",
      code: "over_request_rate_limit",
      message: /^Too many password reset requests from this address\. Try again in \d+ seconds\.$/,
      async run(email: string) {
        const { client, retryAfter } = clientFrom("127.0.0.6");
        for (let i = 0; i < 2; i++) expect((await client.auth.resetPasswordForEmail(freshEmail("someone"))).error).toBeNull();
        return { refused: await client.auth.resetPasswordForEmail(email), retryAfter: retryAfter(), again: () => client.auth.resetPasswordForEmail(email) };
      },
    },
    {
      name: "mails to one address from one address, a reset and a sign-up counted together",
      code: "over_email_send_rate_limit",
      message: /^For security purposes, you can only request this after \d+ seconds\.$/,
      async run() {
        const fresh = freshEmail("mailed");
        const { client, retryAfter } = clientFrom("127.0.0.8");
        expect((await client.auth.resetPasswordForEmail(fresh)).error).toBeNull();
        const refused = await client.auth.signUp({ email: fresh, password: PASSWORD });
        expect(lettersTo(service.outbox, fresh)).toEqual([]);
        // Another address asking for the same recipient has a window of its own: a stranger's
        // request does not take the owner's.
        expect((await clientFrom("127.0.0.7").client.auth.signUp({ email: fresh, password: PASSWORD })).error).toBeNull();
        expect(lettersTo(service.outbox, fresh)).toHaveLength(1);
        return {
          refused,
          retryAfter: retryAfter(),
          again: async () => {
            const signedUp = await client.auth.signUp({ email: fresh, password: PASSWORD });
            expect(lettersTo(service.outbox, fresh)).toHaveLength(2);
            return signedUp;
          },
        };
      },
    },
    {
      name: "changes of an account's details, from any of its sessions",
      code: "over_request_rate_limit",
      message: /^Too many changes of this account's details\. Try again in \d+ seconds\.$/,
      async run(email: string) {
        const first = clientFrom("127.0.0.16").client;
        expect((await signIn(first, email)).error).toBeNull();
        for (let i = 0; i < 2; i++) expect((await first.auth.updateUser({ data: { theme: i } })).error).toBeNull();
        const { client, retryAfter } = clientFrom("127.0.0.17");
        expect((await signIn(client, email)).error).toBeNull();
        const refused = await client.auth.updateUser({ data: { theme: "again" } });
        const waited = retryAfter();
        // A password change is counted apart.
        expect((await client.auth.updateUser({ password: "another good password" })).error).toBeNull();
        return { refused, retryAfter: waited, again: () => client.auth.updateUser({ data: { theme: "at last" } }) };
      },
    },
    {
      name: "sign-ups from one address",
      code: "over_request_rate_limit",
      message: /^Too many sign-ups from this address\. Try again in \d+ seconds\.$/,
      async run() {
        const { client, retryAfter } = clientFrom("127.0.0.9");
        for (let i = 0; i < 2; i++) expect((await client.auth.signUp({ email: freshEmail("joiner"), password: PASSWORD })).error).toBeNull();
        const joiner = () => client.auth.signUp({ email: freshEmail("joiner"), password: PASSWORD });
        return { refused: await joiner(), retryAfter: retryAfter(), again: joiner };
      },
    },
    {
      name: "data and storage calls with the anon key alone from one address",
      code: "over_request_rate_limit",
      message: /^Too many data requests without an account from this address\. Try again in \d+ seconds\.$/,
      async run(email: string) {
        const { client, retryAfter } = clientFrom("127.0.0.14");
        const read = async (): Promise<Outcome> => {
          const { error, status } = await client.from("volumes").select("id").limit(1);
          return { error: error && { status, code: error.code, message: error.message } };
        };
        expect((await read()).error).toBeNull();
        expect((await client.storage.from("volumes").list("nothing-here")).error).toBeNull();
        // A session from the same address, and the anon key from another, are not held back.
        const signedIn = clientFrom("127.0.0.14").client;
        expect((await signIn(signedIn, email)).error).toBeNull();
        expect((await signedIn.from("volumes").select("id").limit(1)).error).toBeNull();
        expect((await clientFrom("127.0.0.15").client.from("volumes").select("id").limit(1)).error).toBeNull();
        return { refused: await read(), retryAfter: retryAfter(), again: read };
      },
    },
    ...[
      { name: "feedback from one address", what: "feedback messages", path: "/api/feedback", body: () => ({ message: "Lovely." }), address: "127.0.0.10" },
      { name: "the waiting list from one address", what: "waiting-list requests", path: "/api/waitlist", body: () => ({ email: freshEmail("waiting") }), address: "127.0.0.11" },
      { name: "an assistant's authorizations from one address", what: "authorization requests", path: authorizeAddress(), body: () => undefined, address: "127.0.0.12" },
    ].map(({ name, what, path, body, address }) => ({
      name,
      code: "over_request_rate_limit",
      message: new RegExp(`^Too many ${what} from this address\\. Try again in \\d+ seconds\\.$`),
      async run() {
        const { ask, retryAfter } = requesterFrom(address);
        for (let i = 0; i < 2; i++) expect((await ask(path, body())).error).toBeNull();
        // Another address is not held back.
        expect((await requesterFrom("127.0.0.13").ask(path, body())).error).toBeNull();
        return { refused: await ask(path, body()), retryAfter: retryAfter(), again: () => ask(path, body()) };
      },
    })),
  ])("answers 429 with Retry-After past the limit on $name, and takes the request after the window", async ({ code, message, run }) => {
    const email = await account();
    const { refused, retryAfter, again } = await run(email);
    expect(refused.error).toMatchObject({ status: 429, code });
    expect(refused.error?.message).toMatch(message);
    expect(retryAfter).toBeGreaterThan(0);
    expect(retryAfter).toBeLessThanOrEqual(WINDOW);
    await new Promise((r) => setTimeout(r, retryAfter! * 1000));
    const after = await again();
    expect(after.error).toBeNull();
  });
});

describe("changes of an account's details", () => {
  // Tokens the service refuses for the change: they must not spend the changes its own sessions make.
  it.each([
    { name: "an assistant the owner connected", token: (owner: SupabaseClient) => assistantToken({ client: owner }, service, { id: ASSISTANT.id, redirectUri: ASSISTANT.redirectUris[0]! }) },
    {
      name: "a session that ended",
      async token(_owner: SupabaseClient, email: string) {
        const ended = clientFrom("127.0.0.19").client;
        const { data } = await signIn(ended, email);
        expect((await ended.auth.signOut({ scope: "local" })).error).toBeNull();
        return data.session!.access_token;
      },
    },
  ])("are not spent by the token of $name", async ({ token }) => {
    const email = await account();
    const owner = clientFrom("127.0.0.18").client;
    expect((await signIn(owner, email)).error).toBeNull();
    const other = await token(owner, email);
    const change = (i: number) =>
      fetch(`${service.url}/auth/v1/user`, { method: "PUT", headers: { "content-type": "application/json", authorization: `Bearer ${other}` }, body: JSON.stringify({ data: { theme: i } }) });
    for (let i = 0; i < 4; i++) expect((await change(i)).status).toBe(403);
    for (let i = 0; i < 2; i++) expect((await owner.auth.updateUser({ data: { theme: `mine ${i}` } })).error).toBeNull();
  });
});

describe("one requester's mails to one mailbox", () => {
  // One spelling of a mailbox is mailed; every other spelling asked from the same address is refused, from another address mailed.
  it.each([
    { name: "sub-addresses and the domain's closing dot", from: 60, spellings: ["box+a@example.com", "box@example.com.", "box+b@example.com..", "box@example.com"] },
    { name: "the dots Gmail ignores", from: 64, spellings: ["a.b.c@gmail.com", "ab.c+x@googlemail.com", "a.bc@gmail.com", "abc@gmail.com"] },
    { name: "a domain in Unicode and in ASCII", from: 68, spellings: ["box@bücher.example", "box+a@xn--bcher-kva.example", "box@BÜCHER.example", "box@xn--bcher-kva.example"] },
  ])("counts one requester's mails to one mailbox together however its address is spelled: $name", async ({ from, spellings }) => {
    const tag = randomUUID().slice(0, 8);
    // Sign-ups and resets asked by turns, each within its own limit per address.
    const ask = (spelling: string, address: number, i = 0) => {
      const { auth } = clientFrom(`127.0.0.${address}`).client;
      return i % 2 ? auth.resetPasswordForEmail(`${tag}${spelling}`) : auth.signUp({ email: `${tag}${spelling}`, password: PASSWORD });
    };
    const [first, ...others] = spellings;
    expect((await ask(first!, from)).error).toBeNull();
    for (const [i, spelling] of others.entries()) expect((await ask(spelling, from, i + 1)).error, spelling).toMatchObject({ status: 429, code: "over_email_send_rate_limit" });
    expect((await ask(others[0]!, from + 1)).error).toBeNull();
  });

  it("refuses every address the mailer reads as another one, each of which went past the ceiling, and mails nobody", async () => {
    const box = freshEmail("box");
    const [local, domain] = box.split("@") as [string, string];
    // Each reached the mailbox as box@example.com under a ceiling of its own.
    const spellings = [`a<${box}>`, `<${box}>`, `a,${box}`, `a;${box}`, `a:${box}`, `"${local}"@${domain}`, `${local}(a)@${domain}`, `${local}@exa(a)mple.com`];
    for (const [i, email] of spellings.entries()) {
      const { client } = clientFrom(`127.0.0.${80 + i}`);
      expect((await client.auth.signUp({ email, password: PASSWORD })).error, email).toMatchObject({ status: 400, code: "validation_failed" });
      expect((await client.auth.resetPasswordForEmail(email)).error, email).toMatchObject({ status: 400, code: "validation_failed" });
    }
    expect(lettersTo(service.outbox, box)).toEqual([]);
  });

  it("counts every address it takes under the mailbox the mailer sends to, over generated addresses, and takes ordinary ones", async () => {
    const mailer = nodemailer.createTransport({ streamTransport: true, buffer: true });
    const expectOneMailbox = async (email: string) => {
      const { to } = (await mailer.sendMail({ from: "z@example.com", to: email, text: "" })).envelope;
      expect(to, email).toHaveLength(1);
      expect(mailbox(to[0]!), email).toBe(mailbox(email));
    };
    for (const email of ["ada@example.com", "o'neil+news@mail.example.org", "first.last@sub.bücher.example", "jörg_ü-9@xn--bcher-kva.example", "a/b=c?d{e}~!#$%&*^`|@example.com"]) {
      expect(isEmail(email), email).toBe(true);
      await expectOneMailbox(email);
    }
    // Pieces that the mailer or the mailbox's spelling reads specially, between letters.
    const pieces = ["a", "b", "box", ".", "@", "+", "<", ">", "(", ")", ",", ";", ":", '"', "\\", "[", "]", " ", "'", "-", "_", "é", "。", "ｇ", "\u00ad", "gmail.com", "example.com"];
    let seed = 121;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const piecesOf = (most: number) => Array.from({ length: 1 + random(most) }, () => pieces[random(pieces.length)]).join("");
    let taken = 0;
    for (let i = 0; i < 10_000; i++) {
      const email = `${piecesOf(4)}@${piecesOf(4)}`.toLowerCase();
      if (!isEmail(email)) continue;
      taken++;
      await expectOneMailbox(email);
    }
    expect(taken).toBeGreaterThan(300);
  });
});

describe("failed sign-ins of one account", () => {
  it("shut out only the address they came from, say the whole wait at every refused try, and are forgotten once the password is reset", async () => {
    const email = await account();
    const stranger = clientFrom("127.0.0.30");
    for (let i = 0; i < 2; i++) expect((await signIn(stranger.client, email, `guess ${i}`)).error?.code).toBe("invalid_credentials");
    expect((await signIn(stranger.client, email)).error).toMatchObject({ status: 429 });
    expect(stranger.retryAfter()).toBe(WINDOW);

    // The owner, from an address with no failures, is let in.
    expect((await signIn(clientFrom("127.0.0.31").client, email)).error).toBeNull();

    // A later refused try names the whole wait again, so nothing tells when a new round would open.
    await new Promise((r) => setTimeout(r, 1500));
    expect((await signIn(stranger.client, email, "another guess")).error).toMatchObject({ status: 429 });
    expect(stranger.retryAfter()).toBe(WINDOW);

    // The owner's own mistakes shut out their address too, until the reset is done.
    const owner = clientFrom("127.0.0.32");
    for (let i = 0; i < 2; i++) await signIn(owner.client, email, `forgotten ${i}`);
    expect((await signIn(owner.client, email, "forgotten again")).error).toMatchObject({ status: 429 });
    expect((await clientFrom("127.0.0.33").client.auth.resetPasswordForEmail(email, { redirectTo: service.url })).error).toBeNull();
    const link = (await waitForLetters(service.outbox, email))[0]!.link!;
    await landAndSetPassword(link, "remembered at last");
    expect((await signIn(owner.client, email, "remembered at last")).error).toBeNull();
  });
});

describe("the client address behind a reverse proxy", () => {
  const PROXY = "127.0.0.40";
  let proxied: OwnService;
  let direct: OwnService;
  let counted: OwnService;
  beforeAll(async () => {
    const rateLimits = { ...DEFAULT_RATE_LIMITS, signInPerAddress: { max: 2, windowSeconds: 60 } };
    proxied = await ownService({ rateLimits, trustedProxies: [PROXY, "10.0.0.0/8"] }, "proxied");
    direct = await ownService({ rateLimits }, "direct");
    const perClient = { ...DEFAULT_RATE_LIMITS, signInPerAccount: { max: 2, windowSeconds: 60 }, anonymousDataPerAddress: { max: 2, windowSeconds: 60 } };
    counted = await ownService({ rateLimits: perClient, trustedProxies: [PROXY] }, "counted");
  });
  afterAll(() => Promise.all([proxied.close(), direct.close(), counted.close()]));

  /** A password sign-in arriving from `peer` with the X-Forwarded-For it carries; answers its status. */
  const signInVia = async (to: OwnService, peer: string, forwarded: string) => {
    const response = await fetchFrom(peer)(`${to.url}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: to.anonKey, "x-forwarded-for": forwarded },
      body: JSON.stringify({ email: freshEmail("nobody"), password: PASSWORD }),
    });
    await response.arrayBuffer();
    return response.status;
  };

  // Each row's tries in order, with the status each gets; the limit is two per client address.
  it.each([
    {
      name: "tells the proxy's clients apart by the forwarded address",
      to: () => proxied,
      tries: [[PROXY, "198.51.100.1", 400], [PROXY, "198.51.100.1", 400], [PROXY, "198.51.100.1", 429], [PROXY, "198.51.100.2", 400]],
    },
    {
      name: "takes the right-most address no trusted proxy holds, whatever the client wrote before it",
      to: () => proxied,
      tries: [[PROXY, "203.0.113.9, 198.51.100.3, 10.1.2.3", 400], [PROXY, "198.51.100.3", 400], [PROXY, "203.0.113.10, 198.51.100.3", 429]],
    },
    {
      name: "ignores the header from a peer that is no trusted proxy",
      to: () => proxied,
      tries: [["127.0.0.41", "198.51.100.4", 400], ["127.0.0.41", "198.51.100.5", 400], ["127.0.0.41", "198.51.100.6", 429]],
    },
    {
      name: "ignores the header when no proxy is trusted",
      to: () => direct,
      tries: [[PROXY, "198.51.100.7", 400], [PROXY, "198.51.100.8", 400], [PROXY, "198.51.100.9", 429]],
    },
  ] as { name: string; to: () => OwnService; tries: [string, string, number][] }[])("$name", async ({ to, tries }) => {
    const statuses = [];
    for (const [peer, forwarded] of tries) statuses.push(await signInVia(to(), peer, forwarded));
    expect(statuses).toEqual(tries.map(([, , status]) => status));
  });

  // Each row's tries in order from the forwarded address, with the status each gets: two failed
  // sign-ins of one account and two anonymous data calls per client, one mail of a requester to a
  // mailbox. An IPv6 host holds a whole /64 and takes any address of it.
  it.each([
    {
      name: "failed sign-ins of one account",
      ask: (email: string) => ({ path: "/auth/v1/token?grant_type=password", body: { email, password: "a guess" } }),
      tries: [["2001:db8:1:2::1", 400], ["2001:db8:1:2:ffff::9", 400], ["2001:db8:1:2::3", 429], ["2001:db8:1:3::1", 400], ["198.51.100.20", 400], ["::ffff:198.51.100.20", 400], ["::ffff:c633:6414", 429]],
    },
    {
      name: "anonymous data calls",
      ask: () => ({ path: "/rest/v1/volumes?select=id&limit=1", body: undefined }),
      tries: [["2001:db8:2:2::1", 200], ["2001:db8:2:2::2", 200], ["2001:db8:2:2:1:2:3:4", 429], ["2001:db8:2:3::1", 200]],
    },
    {
      name: "a requester's mails to one mailbox",
      ask: (email: string) => ({ path: "/auth/v1/recover", body: { email } }),
      tries: [["2001:db8:3:2::1", 200], ["2001:db8:3:2::2", 429], ["2001:db8:3:3::1", 200]],
    },
  ] as { name: string; ask: (email: string) => { path: string; body?: unknown }; tries: [string, number][] }[])(
    "counts an IPv6 client by its /64 and an IPv4 address mapped into IPv6 as itself: $name",
    async ({ ask, tries }) => {
      const email = freshEmail("counted");
      expect((await adminClient(counted).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true })).error).toBeNull();
      const statuses = [];
      for (const [forwarded] of tries) {
        const { path, body } = ask(email);
        const response = await fetchFrom(PROXY)(`${counted.url}${path}`, {
          method: body === undefined ? "GET" : "POST",
          headers: { "content-type": "application/json", apikey: counted.anonKey, "x-forwarded-for": forwarded },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        await response.arrayBuffer();
        statuses.push(response.status);
      }
      expect(statuses).toEqual(tries.map(([, status]) => status));
    },
  );
});
