import { createHash, randomBytes } from "node:crypto";
import { createClient } from "@supabase/supabase-js";
import { OAuth2Server } from "oauth2-mock-server";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { browse, loopbackListener, type Listener } from "./browser.js";
import { sessionFromLink, waitForLetters } from "./mailbox.js";
import { DEFAULT_RATE_LIMITS } from "../src/settings.js";
import { PASSWORD, cloud, fetchFrom, freshEmail, newClient, ownService, ownerPool, removeUnderHold, signedInUser } from "./service.js";

// The two providers, each played by a mock server: Google with ID tokens, GitHub with its user API.
const google = new OAuth2Server();
const github = new OAuth2Server();
const pool = ownerPool();
let listener: Listener;

type Person = { sub: string; email: string; verified: boolean; name: string };
let atGoogle: Person;
let atGithub: Person;

beforeAll(async () => {
  await google.issuer.keys.generate("RS256");
  await github.issuer.keys.generate("RS256");
  google.issuer.url = `http://127.0.0.1:${cloud().googlePort}`;
  await google.start(cloud().googlePort, "127.0.0.1");
  await github.start(cloud().githubPort, "127.0.0.1");
  google.service.on("beforeTokenSigning", (token) => {
    Object.assign(token.payload, { sub: atGoogle.sub, email: atGoogle.email, email_verified: atGoogle.verified, name: atGoogle.name });
  });
  // GitHub sends no ID token; its user and email addresses come from its API.
  github.service.on("beforeResponse", (response) => {
    delete (response.body as Record<string, unknown>).id_token;
  });
  github.service.on("beforeUserinfo", (response, req) => {
    const part = new URL(req.url ?? "/", "http://x").searchParams.get("part");
    response.body = (part === "emails"
      ? [{ email: atGithub.email, primary: true, verified: atGithub.verified }, { email: "other@example.com", primary: false, verified: true }]
      : { id: Number(atGithub.sub), login: atGithub.name.toLowerCase(), name: atGithub.name, avatar_url: "https://avatars.example/1" }) as never;
  });
  listener = await loopbackListener();
});

afterEach(() => {
  listener.hits.length = 0;
});

afterAll(async () => {
  await Promise.all([google.stop(), github.stop(), listener.close(), pool.end()]);
});

const person = (tag: string, email = freshEmail(tag), verified = true): Person => ({ sub: String(100000 + Math.floor(Math.random() * 1e6)), email, verified, name: tag });
const callbackAddress = () => `http://127.0.0.1:${listener.port}/auth/callback?s=${randomBytes(16).toString("hex")}`;

/** The throwaway client the program makes for one browser sign-in. */
const signInClient = () =>
  createClient(cloud().url, cloud().anonKey, {
    auth: { flowType: "pkce", persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, storageKey: "zemro-desktop-browser-sign-in" },
    realtime: { transport: class {} as never },
  });

/** What the program does: ask for the address, let the browser run it to the loopback listener, exchange the code. */
async function signIn(provider: "google" | "github") {
  const client = signInClient();
  const redirectTo = callbackAddress();
  const { data, error } = await client.auth.signInWithOAuth({ provider, options: { redirectTo, skipBrowserRedirect: true } });
  expect(error).toBeNull();
  const trip = await browse(data.url!);
  const landed = listener.hits.at(-1)!;
  expect(trip.visited.at(-1)!.startsWith(redirectTo)).toBe(true);
  expect(landed.searchParams.get("s")).toBe(new URL(redirectTo).searchParams.get("s"));
  const code = landed.searchParams.get("code");
  const exchanged = code ? await client.auth.exchangeCodeForSession(code) : null;
  return { trip, landed, code, exchanged };
}

/** The same round trip by hand, with a verifier the test knows, ending at the code. */
async function codeFor(provider: "google" | "github", verifier: string): Promise<string> {
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const start = `${cloud().url}/auth/v1/authorize?provider=${provider}&redirect_to=${encodeURIComponent(callbackAddress())}&code_challenge=${challenge}&code_challenge_method=s256`;
  await browse(start);
  return listener.hits.at(-1)!.searchParams.get("code")!;
}

const exchange = (code: string, verifier: string) =>
  fetch(`${cloud().url}/auth/v1/token?grant_type=pkce`, {
    method: "POST",
    headers: { apikey: cloud().anonKey, "content-type": "application/json" },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  }).then(async (r) => ({ status: r.status, body: (await r.json()) as Record<string, unknown> }));

describe("provider sign-in through the browser", () => {
  it.each([
    { provider: "google" as const, host: () => `127.0.0.1:${cloud().googlePort}` },
    { provider: "github" as const, host: () => `127.0.0.1:${cloud().githubPort}` },
  ])("signs in with $provider: the provider's page, our callback, the loopback listener, then a session", async ({ provider, host }) => {
    const who = person(provider);
    if (provider === "google") atGoogle = who;
    else atGithub = who;
    const { trip, code, exchanged } = await signIn(provider);
    expect(trip.visited.map((a) => new URL(a).host + new URL(a).pathname)).toEqual([
      `127.0.0.1:${new URL(cloud().url).port}/auth/v1/authorize`,
      `${host()}/authorize`,
      `127.0.0.1:${new URL(cloud().url).port}/auth/v1/callback`,
      `127.0.0.1:${listener.port}/auth/callback`,
    ]);
    // The provider leg carries our own state, PKCE challenge and (OpenID Connect) nonce.
    const atProvider = new URL(trip.visited[1]!).searchParams;
    expect(atProvider.get("state")).toBeTruthy();
    expect(atProvider.get("code_challenge_method")).toBe("S256");
    expect(atProvider.has("nonce")).toBe(provider === "google");
    expect(code).toBeTruthy();
    expect(exchanged!.error).toBeNull();
    const user = exchanged!.data.user!;
    expect(user.email).toBe(who.email);
    expect(user.app_metadata.providers).toContain(provider);
    expect(user.user_metadata.full_name).toBe(who.name);
    // A second sign-in of the same provider account is the same user.
    expect((await signIn(provider)).exchanged!.data.user!.id).toBe(user.id);
  });

  it("links Google and GitHub to the password account that has the same verified email, and keeps an unverified one apart", async () => {
    const existing = await signedInUser("linked");
    atGoogle = person("Linked", existing.email);
    atGithub = person("Linked", existing.email.toUpperCase());
    expect((await signIn("google")).exchanged!.data.user!.id).toBe(existing.id);
    expect((await signIn("github")).exchanged!.data.user!.id).toBe(existing.id);
    const identities = await pool.query("select provider from auth.identities where user_id = $1 order by provider", [existing.id]);
    expect(identities.rows.map((r) => r.provider)).toEqual(["github", "google"]);

    atGithub = person("Stranger", existing.email, false);
    const apart = (await signIn("github")).exchanged!.data.user!;
    expect(apart.id).not.toBe(existing.id);
    expect(apart.email).toBe("");
  });

  it("takes over an address someone signed up with but never confirmed: their password stops working", async () => {
    const email = freshEmail("squatted");
    await newClient().auth.signUp({ email, password: "squatter's password" });
    atGoogle = person("Owner", email);
    const owner = (await signIn("google")).exchanged!.data.user!;
    expect(owner.email).toBe(email);
    expect((await newClient().auth.signInWithPassword({ email, password: "squatter's password" })).error?.code).toBe("invalid_credentials");
  });

  // A stranger signs in with a provider that asserts the owner's address without vouching for it;
  // then the owner signs up and proves the mailbox by one of its mails. In the last row the
  // stranger's identity was linked to the address as an earlier service did.
  it.each([
    { name: "the confirmation of the owner's sign-up", mail: "confirmation", linkedBefore: false },
    { name: "a reset mail", mail: "reset", linkedBefore: false },
    { name: "the confirmation, the identity linked to the address before", mail: "confirmation", linkedBefore: true },
  ])("keeps an unverified provider identity out of the owner's account, proven by $name", async ({ mail, linkedBefore }) => {
    const email = freshEmail("unvouched");
    atGoogle = person("Stranger", email, false);
    if (linkedBefore) {
      const made = await pool.query(`insert into auth.users (email, raw_app_meta_data) values ($1, '{"provider": "google", "providers": ["google"]}') returning id`, [email]);
      await pool.query("insert into auth.identities (user_id, provider, provider_id, email) values ($1, 'google', $2, $3)", [made.rows[0].id, atGoogle.sub, email]);
    }
    const stranger = (await signIn("google")).exchanged!.data;
    expect(stranger.user!.email).toBe(linkedBefore ? email : "");

    const owner = newClient(cloud(), fetchFrom("127.0.0.51"));
    expect((await owner.auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: `${cloud().url}/ingest` } })).error).toBeNull();
    // Asked from another address: one window holds a mail a minute for each pair.
    if (mail === "reset") expect((await newClient(cloud(), fetchFrom("127.0.0.52")).auth.resetPasswordForEmail(email, { redirectTo: cloud().url })).error).toBeNull();
    const letters = await waitForLetters(cloud().outbox, email, mail === "reset" ? 2 : 1);
    await owner.auth.setSession(await sessionFromLink(letters.at(-1)!.link!));
    expect((await owner.auth.updateUser({ password: "the owner's chosen password" })).error).toBeNull();
    const ownerId = (await owner.auth.getUser()).data.user!.id;

    // The stranger's session from before reads nothing of the owner's, and its provider signs in elsewhere.
    const before = newClient();
    await before.auth.setSession({ access_token: stranger.session!.access_token, refresh_token: stranger.session!.refresh_token });
    const read = await before.from("profiles").select("user_id").eq("user_id", ownerId);
    expect(read.data ?? []).toEqual([]);
    expect((await signIn("google")).exchanged!.data.user!.id).not.toBe(ownerId);
    expect((await pool.query("select provider from auth.identities where user_id = $1", [ownerId])).rows).toEqual([]);
  });

  it("passes the provider's refusal to the program as access_denied and opens no session", async () => {
    atGoogle = person("refuser");
    google.service.once("beforeAuthorizeRedirect", ({ url }) => {
      url.searchParams.delete("code");
      url.searchParams.set("error", "access_denied");
      url.searchParams.set("error_description", "The user denied access");
    });
    const { landed, code } = await signIn("google");
    expect(code).toBeNull();
    expect(landed.searchParams.get("error")).toBe("access_denied");
    expect(landed.searchParams.get("error_description")).toBe("The user denied access");
  });

  it("refuses an ID token whose nonce is not the one sent, with an error and no code", async () => {
    atGoogle = person("replayed");
    // The ID token is the second token of the answer; only it carries the nonce.
    const tamper = (token: { payload: Record<string, unknown> }) => {
      if (token.payload.aud !== "google-client") return;
      token.payload.nonce = "someone else's";
      google.service.off("beforeTokenSigning", tamper);
    };
    google.service.on("beforeTokenSigning", tamper);
    const { landed, code } = await signIn("google");
    expect(code).toBeNull();
    expect(landed.searchParams.get("error")).toBe("server_error");
  });

  it.each([
    { name: "a wrong verifier, after which the right one finds the code gone", attempts: ["wrong", "right"], answers: [[400, "bad_code_verifier"], [404, "flow_state_not_found"]] },
    { name: "a code used twice", attempts: ["right", "right"], answers: [[200, null], [404, "flow_state_not_found"]] },
    { name: "a code older than five minutes", attempts: ["expire", "right"], answers: [[400, "flow_state_expired"], [404, "flow_state_not_found"]] },
  ])("refuses $name", async ({ attempts, answers }) => {
    atGithub = person("pkce");
    const verifier = randomBytes(32).toString("base64url");
    const code = await codeFor("github", verifier);
    const got: [number, unknown][] = [];
    for (const attempt of attempts) {
      if (attempt === "expire") await pool.query("update auth.flow_state set code_expires_at = now() - interval '1 second' where code_expires_at is not null and user_id = (select user_id from auth.identities where provider_id = $1)", [atGithub.sub]);
      const r = await exchange(code, attempt === "wrong" ? randomBytes(32).toString("base64url") : verifier);
      got.push([r.status, r.status === 200 ? null : r.body.error_code]);
      if (r.status === 200) expect(r.body.access_token).toBeTruthy();
    }
    expect(got).toEqual(answers);
  });

  it("without a code challenge hands the session over in the address fragment, which never reaches a server", async () => {
    atGithub = person("implicit");
    const back = `${cloud().url}/ingest`;
    const { visited } = await browse(`${cloud().url}/auth/v1/authorize?provider=github&redirect_to=${encodeURIComponent(back)}`);
    const landed = new URL(visited.at(-1)!);
    expect(`${landed.origin}${landed.pathname}${landed.search}`).toBe(back);
    const fragment = new URLSearchParams(landed.hash.slice(1));
    const client = newClient();
    await client.auth.setSession({ access_token: fragment.get("access_token")!, refresh_token: fragment.get("refresh_token")! });
    expect((await client.auth.getUser()).data.user?.email).toBe(atGithub.email);
  });

  it.each([
    { name: "an unknown state", query: () => "code=abc&state=nobody-made-this" },
    { name: "no state", query: () => "code=abc" },
  ])("answers a callback with $name itself and sends the browser nowhere", async ({ query }) => {
    const response = await fetch(`${cloud().url}/auth/v1/callback?${query()}`, { redirect: "manual" });
    expect(response.status).toBe(400);
    expect(response.headers.get("location")).toBeNull();
  });

  it("answers a HEAD of the start or of the provider's return (a link checker's) 404, storing and taking nothing", async () => {
    atGithub = person("checked");
    const redirectTo = callbackAddress();
    const challenge = createHash("sha256").update(randomBytes(32).toString("base64url")).digest("base64url");
    const start = `${cloud().url}/auth/v1/authorize?provider=github&redirect_to=${encodeURIComponent(redirectTo)}&code_challenge=${challenge}&code_challenge_method=s256`;
    const flows = async () => (await pool.query("select count(*)::int as n from auth.flow_state")).rows[0].n as number;
    const before = await flows();
    expect((await fetch(start, { method: "HEAD", redirect: "manual" })).status).toBe(404);
    expect(await flows()).toBe(before);
    const atProvider = (await fetch(start, { redirect: "manual" })).headers.get("location")!;
    const callback = (await fetch(atProvider, { redirect: "manual" })).headers.get("location")!;
    expect(callback.startsWith(`${cloud().url}/auth/v1/callback?`)).toBe(true);
    expect((await fetch(callback, { method: "HEAD", redirect: "manual" })).status).toBe(404);
    const { visited } = await browse(callback);
    expect(visited.at(-1)!.startsWith(redirectTo)).toBe(true);
    expect(listener.hits.at(-1)!.searchParams.get("code")).toBeTruthy();
  });

  it("takes the provider's answer once: the same callback again is refused", async () => {
    atGoogle = person("once");
    const { trip } = await signIn("google");
    const callback = trip.visited[2]!;
    const again = await fetch(callback, { redirect: "manual" });
    expect(again.status).toBe(400);
    expect(again.headers.get("location")).toBeNull();
  });

  it.each(["gitlab", "", "GOOGLE"])("answers provider %j as not enabled", async (provider) => {
    const { data } = await signInClient().auth.signInWithOAuth({ provider: provider as never, options: { redirectTo: callbackAddress(), skipBrowserRedirect: true } });
    const response = await fetch(data.url!, { redirect: "manual" });
    expect(response.status).toBe(400);
    expect(((await response.json()) as { msg: string }).msg).toBe("Unsupported provider: provider is not enabled");
  });
});

describe("a provider sign-in crossing the account's removal", () => {
  // The linked account's row is held while the sign-in's callback runs into it, and the account is
  // removed under that hold: the callback had taken the identity's row first and deadlocked with
  // the removal's cascade (500).
  it("lets the removal through and signs the provider account in afresh", async () => {
    atGithub = person("removed-linked");
    const first = (await signIn("github")).exchanged!.data.user!;
    const holder = await pool.connect();
    try {
      await holder.query("begin");
      await holder.query("select from auth.users where id = $1 for update", [first.id]);
      const again = signIn("github");
      expect(await removeUnderHold(pool, holder, first.id)).toBe("removed");
      const { exchanged } = await again;
      expect(exchanged?.error ?? null).toBeNull();
      expect(exchanged!.data.user!.email).toBe(atGithub.email);
      expect(exchanged!.data.user!.id).not.toBe(first.id);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
    }
  });
});

describe("provider sign-in starts", () => {
  it("are limited per client address as an assistant's authorizations are: the 31st from one address in five minutes is a 429, and stores nothing", async () => {
    const github = { clientId: "github-client", clientSecret: "github-secret", authorizationUrl: `http://127.0.0.1:${cloud().githubPort}/authorize` };
    const service = await ownService({ rateLimits: DEFAULT_RATE_LIMITS, providers: { github } }, "starts");
    const flows = async () => (await pool.query("select count(*)::int as n from auth.flow_state")).rows[0].n as number;
    const start = async (from: string) => {
      const response = await fetchFrom(from)(`${service.url}/auth/v1/authorize?provider=github&redirect_to=${encodeURIComponent(callbackAddress())}`, { redirect: "manual" });
      await response.arrayBuffer();
      return response.status;
    };
    try {
      const before = await flows();
      const statuses = [];
      for (let i = 0; i < 31; i++) statuses.push(await start("127.0.0.61"));
      expect(statuses).toEqual([...Array(30).fill(302), 429]);
      expect(await start("127.0.0.62")).toBe(302);
      expect((await flows()) - before).toBe(31);
    } finally {
      await service.close();
    }
  });
});
