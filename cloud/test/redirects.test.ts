import { createHash } from "node:crypto";
import { afterAll, describe, expect, it } from "vitest";
import { lettersTo } from "./mailbox.js";
import { cloud, freshEmail, newClient, ownerPool, PASSWORD, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

// Where no browser may be sent: other sites, look-alikes of ours, the loopback outside the
// listener's address, and any page of the service's origin but the two mail links land on (a
// stored object there is a page its uploader wrote).
const REFUSED: { label: string; address: () => string; exceptAt?: string; onlyAt?: string }[] = [
  { label: "another site", address: () => "https://elsewhere.example/" },
  { label: "another site's callback path", address: () => "https://elsewhere.example/auth/callback" },
  { label: "the loopback off the listener's path", address: () => "http://127.0.0.1:5555/elsewhere" },
  { label: "the loopback with a user name", address: () => "http://someone@127.0.0.1:5555/auth/callback" },
  { label: "a look-alike of the service", address: () => `${cloud().url}.elsewhere.example/ingest` },
  { label: "a scheme-relative address", address: () => "//elsewhere.example/ingest" },
  { label: "a script address", address: () => "javascript:alert(1)" },
  { label: "a signed object of the service", address: () => `${cloud().url}/storage/v1/object/sign/backups/someone/page.html?token=abc` },
  { label: "another path of the service", address: () => `${cloud().url}/auth/v1/settings` },
  { label: "a path below the inbox page", address: () => `${cloud().url}/ingest/elsewhere` },
  { label: "the inbox page with a query", address: () => `${cloud().url}/ingest?then=elsewhere` },
  { label: "the listener's path on another host name", address: () => "http://localhost:4444/auth/callback" },
  { label: "the listener with another query", address: () => "http://127.0.0.1:4444/auth/callback?next=elsewhere" },
  // A registered assistant's address takes that assistant's codes after consent, never a session of
  // the user's own (a reset link landing there would hand the assistant's page the account).
  { label: "a registered assistant's address", address: () => cloud().assistant.redirectUri, exceptAt: "an assistant's authorization" },
];
// A mail's link lands on the service's page of its kind: whoever asks for a mail never sends the
// mailbox's owner to a listener (the program's, or one a stranger keeps on the owner's machine).
const LISTENERS = [
  { label: "the listener on one port", address: () => "http://127.0.0.1:4444/auth/callback?s=abc" },
  { label: "the listener on another", address: () => "http://127.0.0.1:1/auth/callback" },
];
const MAILS = ["sign-up", "password reset"];
REFUSED.push(...LISTENERS.flatMap((row) => MAILS.map((mail) => ({ ...row, label: `${row.label}, for a mail`, onlyAt: mail }))));
const ALLOWED = [
  ...LISTENERS.map((row) => ({ ...row, exceptAt: MAILS })),
  { label: "the service's inbox page", address: () => `${cloud().url}/ingest` },
  { label: "the service's site", address: () => cloud().url },
  { label: "the service's site with its slash", address: () => `${cloud().url}/` },
];

type Entry = { name: string; ask: (address: string) => Promise<{ status: number; location: string | null; left: () => Promise<boolean> }> };

// Each place a return address comes in; `left` tells whether anything was done for the request.
const ENTRIES: Entry[] = [
  {
    name: "sign-up",
    ask: async (address) => {
      const email = freshEmail("redirect");
      const { error } = await newClient().auth.signUp({ email, password: PASSWORD, options: { emailRedirectTo: address } });
      return {
        status: error?.status ?? 200,
        location: null,
        left: async () => (await pool.query("select 1 from auth.users where email = $1", [email])).rowCount! > 0 || lettersTo(cloud().outbox, email).length > 0,
      };
    },
  },
  {
    name: "password reset",
    ask: async (address) => {
      const { email } = await signedInUser("reset-redirect");
      const { error } = await newClient().auth.resetPasswordForEmail(email, { redirectTo: address });
      return {
        status: error?.status ?? 200,
        location: null,
        left: async () => (await pool.query("select 1 from auth.one_time_tokens t join auth.users u on u.id = t.user_id where u.email = $1", [email])).rowCount! > 0,
      };
    },
  },
  {
    name: "provider sign-in",
    ask: async (address) => {
      const url = `${cloud().url}/auth/v1/authorize?provider=github&redirect_to=${encodeURIComponent(address)}&code_challenge=${"a".repeat(43)}&code_challenge_method=s256`;
      const response = await fetch(url, { redirect: "manual" });
      return {
        status: response.status,
        location: response.headers.get("location"),
        left: async () => (await pool.query("select 1 from auth.flow_state where redirect_to = $1", [address])).rowCount! > 0,
      };
    },
  },
  {
    name: "an assistant's authorization",
    ask: async (address) => {
      const params = new URLSearchParams({ response_type: "code", client_id: cloud().assistant.id, redirect_uri: address, code_challenge: "a".repeat(43), code_challenge_method: "S256" });
      const response = await fetch(`${cloud().url}/auth/v1/oauth/authorize?${params}`, { redirect: "manual" });
      return {
        status: response.status,
        location: response.headers.get("location"),
        left: async () => (await pool.query("select 1 from auth.oauth_authorizations where redirect_uri = $1", [address])).rowCount! > 0,
      };
    },
  },
];

describe("return addresses", () => {
  it.each(
    ENTRIES.flatMap((entry) =>
      REFUSED.filter((row) => row.exceptAt !== entry.name && (row.onlyAt ?? entry.name) === entry.name).map(({ label, address }) => ({ entry, address, label: `${entry.name} to ${label}` })),
    ),
  )(
    "refuses $label",
    async ({ entry, address }) => {
      const answer = await entry.ask(address());
      expect(answer.status).toBe(400);
      expect(answer.location).toBeNull();
      expect(await answer.left()).toBe(false);
    },
  );

  // An assistant's addresses are its registered ones exactly; the consent tests cover those.
  it.each(
    ENTRIES.slice(0, 3).flatMap((entry) =>
      ALLOWED.filter((row) => !("exceptAt" in row) || !row.exceptAt!.includes(entry.name)).map(({ label, address }) => ({ entry, address, label: `${entry.name} to ${label}` })),
    ),
  )(
    "takes $label",
    async ({ entry, address }) => {
      const answer = await entry.ask(address());
      expect(answer.status).toBe(entry.name === "provider sign-in" ? 302 : 200);
      if (entry.name === "provider sign-in") expect(new URL(answer.location!).port).toBe(String(cloud().githubPort));
    },
  );
});

describe("return addresses stored before the list changed", () => {
  const offList = () => `${cloud().url}/storage/v1/object/sign/backups/someone/page.html?token=abc`;

  it("sends a mail link's browser to the service's site instead", async () => {
    const { id } = await signedInUser("stale-link");
    const token = "a-link-made-before-the-list-changed";
    await pool.query(
      "insert into auth.one_time_tokens (user_id, kind, token_hash, redirect_to, expires_at) values ($1, 'recovery', $2, $3, now() + interval '1 hour')",
      [id, createHash("sha256").update(token).digest("hex"), offList()],
    );
    const response = await fetch(`${cloud().url}/auth/v1/verify?token=${token}&type=recovery`, { redirect: "manual" });
    const to = new URL(response.headers.get("location")!);
    expect(`${to.origin}${to.pathname}`).toBe(`${cloud().url}/`);
    expect(new URLSearchParams(to.hash.slice(1)).get("type")).toBe("recovery");
  });

  it("answers a provider's return for such a flow with 400 and follows nothing", async () => {
    const state = "a-flow-begun-before-the-list-changed";
    await pool.query(
      "insert into auth.flow_state (provider, state_hash, nonce, provider_verifier, code_challenge, redirect_to) values ('github', $1, '', 'verifier', $2, $3)",
      [createHash("sha256").update(state).digest("hex"), "a".repeat(43), offList()],
    );
    const response = await fetch(`${cloud().url}/auth/v1/callback?state=${state}&code=whatever`, { redirect: "manual" });
    expect(response.status).toBe(400);
    expect(response.headers.get("location")).toBeNull();
  });
});
