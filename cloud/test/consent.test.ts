import { createHash, randomBytes } from "node:crypto";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { describe, expect, it } from "vitest";
import { browse } from "./browser.js";
import { cloud, ownerPool, signedInUser } from "./service.js";

// An outside assistant registered with the service, asking to file into a user's cloud inbox.
const assistant = () => cloud().assistant;

/** The assistant sends the user's browser to the authorization address; answers where it was sent. */
async function startAuthorization(overrides: Record<string, string> = {}, client: { id: string; redirectUri: string } = assistant()) {
  const verifier = randomBytes(32).toString("base64url");
  const params = new URLSearchParams({
    response_type: "code",
    client_id: client.id,
    redirect_uri: client.redirectUri,
    state: randomBytes(8).toString("hex"),
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
    code_challenge_method: "S256",
    scope: "inbox",
    ...overrides,
  });
  const response = await fetch(`${cloud().url}/auth/v1/oauth/authorize?${params}`, { redirect: "manual" });
  const location = response.headers.get("location");
  const to = location ? new URL(location) : null;
  return { status: response.status, to, id: to?.searchParams.get("authorization_id") ?? null, verifier, state: params.get("state")! };
}

/** The assistant's token request, as a form. */
const token = (fields: Record<string, string>, clientId = assistant().id) =>
  fetch(`${cloud().url}/auth/v1/oauth/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ client_id: clientId, ...fields }),
  }).then(async (r) => ({ status: r.status, body: (await r.json()) as Record<string, string> }));

async function approved(user: { client: SupabaseClient }) {
  const started = await startAuthorization();
  const { data, error } = await user.client.auth.oauth.approveAuthorization(started.id!, { skipBrowserRedirect: true });
  expect(error).toBeNull();
  const back = new URL(data!.redirect_url);
  return { ...started, code: back.searchParams.get("code")!, back };
}

const connections = async (client: SupabaseClient) => {
  const { access_token } = (await client.auth.getSession()).data.session!;
  const response = await fetch(`${cloud().url}/api/mcp-connections`, { headers: { authorization: `Bearer ${access_token}` } });
  return ((await response.json()) as { connections: { clientName: string; connected: boolean; lastActiveAt: string | null }[] }).connections;
};

describe("the consent page's authorization server", () => {
  it("sends the browser to the consent page, shows the request, and on approval gives the assistant a code for a session that files into the inbox", async () => {
    const user = await signedInUser("consent");
    const started = await startAuthorization();
    expect(started.status).toBe(302);
    expect(`${started.to!.origin}${started.to!.pathname}`).toBe(`${cloud().url}/oauth/consent`);

    const details = await user.client.auth.oauth.getAuthorizationDetails(started.id!);
    expect(details.error).toBeNull();
    expect(details.data).toMatchObject({
      authorization_id: started.id,
      redirect_uri: assistant().redirectUri,
      client: { id: assistant().id, name: "Claude" },
      user: { id: user.id, email: user.email },
      scope: "inbox",
    });

    const approval = await user.client.auth.oauth.approveAuthorization(started.id!, { skipBrowserRedirect: true });
    const back = new URL(approval.data!.redirect_url);
    expect(`${back.origin}${back.pathname}`).toBe(assistant().redirectUri);
    expect(back.searchParams.get("state")).toBe(started.state);
    const code = back.searchParams.get("code")!;

    const granted = await token({ grant_type: "authorization_code", code, redirect_uri: assistant().redirectUri, code_verifier: started.verifier });
    expect(granted.status).toBe(200);
    expect(granted.body).toMatchObject({ token_type: "bearer", scope: "inbox" });
    const asAssistant = createClient(cloud().url, cloud().anonKey, {
      global: { headers: { Authorization: `Bearer ${granted.body.access_token}` } },
      auth: { persistSession: false, autoRefreshToken: false },
      realtime: { transport: class {} as never },
    });
    expect((await asAssistant.from("ingest_inbox").insert({ user_id: user.id, source: "claude", payload: { nodes: [] } })).error).toBeNull();
    expect((await user.client.from("ingest_inbox").select("source").eq("user_id", user.id)).data).toEqual([{ source: "claude" }]);

    // The account itself stays the user's: the assistant's session cannot change or remove it.
    const bearer = { authorization: `Bearer ${granted.body.access_token}`, apikey: cloud().anonKey, "content-type": "application/json" };
    expect((await fetch(`${cloud().url}/api/delete-account`, { method: "POST", headers: bearer })).status).toBe(401);
    expect((await fetch(`${cloud().url}/auth/v1/user`, { method: "PUT", headers: bearer, body: JSON.stringify({ password: "taken over!!" }) })).status).toBe(403);

    // The code works once.
    expect((await token({ grant_type: "authorization_code", code, redirect_uri: assistant().redirectUri, code_verifier: started.verifier })).body.error).toBe("invalid_grant");

    const grants = await user.client.auth.oauth.listGrants();
    expect(grants.data).toEqual([{ client: { id: assistant().id, name: "Claude", uri: "", logo_uri: "" }, scopes: ["inbox"], granted_at: expect.any(String) }]);
    expect(await connections(user.client)).toEqual([{ clientName: "Claude", connected: true, lastActiveAt: expect.any(String) }]);

    // Asked again for what was allowed already: decided, the page only passes the browser on.
    const again = await startAuthorization();
    const decided = await user.client.auth.oauth.getAuthorizationDetails(again.id!);
    expect(new URL((decided.data as { redirect_url: string }).redirect_url).searchParams.get("code")).toBeTruthy();
  });

  it("sends the browser back with access_denied on denial, and the request cannot be approved afterwards", async () => {
    const user = await signedInUser("denier");
    const started = await startAuthorization();
    const denial = await user.client.auth.oauth.denyAuthorization(started.id!, { skipBrowserRedirect: true });
    const back = new URL(denial.data!.redirect_url);
    expect(`${back.origin}${back.pathname}`).toBe(assistant().redirectUri);
    expect(back.searchParams.get("error")).toBe("access_denied");
    expect(back.searchParams.get("state")).toBe(started.state);
    expect(back.searchParams.get("code")).toBeNull();
    expect((await user.client.auth.oauth.approveAuthorization(started.id!, { skipBrowserRedirect: true })).error?.status).toBe(404);
    expect((await user.client.auth.oauth.listGrants()).data).toEqual([]);
  });

  it("answers a HEAD of a request or of its details (a link checker's) 404, storing, binding and deciding nothing", async () => {
    const pool = ownerPool();
    try {
      const requests = async () => (await pool.query("select count(*)::int as n from auth.oauth_authorizations")).rows[0].n as number;
      const before = await requests();
      const params = new URLSearchParams({ response_type: "code", client_id: assistant().id, redirect_uri: assistant().redirectUri, code_challenge: "a".repeat(43), code_challenge_method: "S256" });
      expect((await fetch(`${cloud().url}/auth/v1/oauth/authorize?${params}`, { method: "HEAD", redirect: "manual" })).status).toBe(404);
      expect(await requests()).toBe(before);

      // Allowed before, so reading the details would decide the request.
      const user = await signedInUser("checked");
      await approved(user);
      const started = await startAuthorization();
      const { access_token } = (await user.client.auth.getSession()).data.session!;
      const details = `${cloud().url}/auth/v1/oauth/authorizations/${started.id}`;
      expect((await fetch(details, { method: "HEAD", headers: { authorization: `Bearer ${access_token}` } })).status).toBe(404);
      expect((await pool.query("select status, user_id from auth.oauth_authorizations where id = $1", [started.id])).rows[0]).toEqual({ status: "pending", user_id: null });
      const { data } = await user.client.auth.oauth.getAuthorizationDetails(started.id!);
      expect(new URL((data as { redirect_url: string }).redirect_url).searchParams.get("code")).toBeTruthy();
    } finally {
      await pool.end();
    }
  });

  it("keeps a request to the user who opened it first", async () => {
    const first = await signedInUser("first");
    const second = await signedInUser("second");
    const started = await startAuthorization();
    expect((await first.client.auth.oauth.getAuthorizationDetails(started.id!)).error).toBeNull();
    expect((await second.client.auth.oauth.getAuthorizationDetails(started.id!)).error?.status).toBe(404);
    expect((await second.client.auth.oauth.approveAuthorization(started.id!, { skipBrowserRedirect: true })).error?.status).toBe(404);
  });

  it.each([
    { name: "a wrong verifier", fields: (a: Awaited<ReturnType<typeof approved>>) => ({ code: a.code, code_verifier: randomBytes(32).toString("base64url"), redirect_uri: assistant().redirectUri }) },
    { name: "another redirect address", fields: (a: Awaited<ReturnType<typeof approved>>) => ({ code: a.code, code_verifier: a.verifier, redirect_uri: "https://elsewhere.example/" }) },
    { name: "a made-up code", fields: (a: Awaited<ReturnType<typeof approved>>) => ({ code: "made-up", code_verifier: a.verifier, redirect_uri: assistant().redirectUri }) },
  ])("refuses a code exchange with $name", async ({ fields }) => {
    const user = await signedInUser("exchange");
    const a = await approved(user);
    expect(await token({ grant_type: "authorization_code", ...fields(a) })).toMatchObject({ status: 400, body: { error: "invalid_grant" } });
  });

  it.each([
    { name: "the connected assistants list", revoke: async (client: SupabaseClient) => {
      const { access_token } = (await client.auth.getSession()).data.session!;
      const r = await fetch(`${cloud().url}/api/mcp-connections`, { method: "DELETE", headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify({ clientName: "Claude" }) });
      expect(r.status).toBe(200);
    } },
    { name: "the library's grant revocation", revoke: async (client: SupabaseClient) => {
      expect((await client.auth.oauth.revokeGrant({ clientId: assistant().id })).error).toBeNull();
    } },
  ])("revokes the grant through $name: the assistant's tokens stop working and the list shows it disconnected", async ({ revoke }) => {
    const user = await signedInUser("revoker");
    const a = await approved(user);
    const granted = await token({ grant_type: "authorization_code", code: a.code, redirect_uri: assistant().redirectUri, code_verifier: a.verifier });
    const refreshed = await token({ grant_type: "refresh_token", refresh_token: granted.body.refresh_token! });
    expect(refreshed.status).toBe(200);
    const whoAmI = () => fetch(`${cloud().url}/auth/v1/user`, { headers: { authorization: `Bearer ${refreshed.body.access_token}`, apikey: cloud().anonKey } });
    expect((await whoAmI()).status).toBe(200);
    await revoke(user.client);
    expect((await token({ grant_type: "refresh_token", refresh_token: refreshed.body.refresh_token! })).body.error).toBe("invalid_grant");
    expect((await whoAmI()).status).toBe(403);
    expect((await user.client.auth.oauth.listGrants()).data).toEqual([]);
    expect((await connections(user.client)).map((c) => [c.clientName, c.connected])).toEqual([["Claude", false]]);
  });

  it("connects a client registered without a name under its id, which also disconnects it", async () => {
    const user = await signedInUser("nameless");
    const { nameless } = cloud();
    const started = await startAuthorization({}, nameless);
    const details = await user.client.auth.oauth.getAuthorizationDetails(started.id!);
    expect(details.data).toMatchObject({ client: { id: nameless.id, name: "" } });
    const approval = await user.client.auth.oauth.approveAuthorization(started.id!, { skipBrowserRedirect: true });
    expect(approval.error).toBeNull();
    const back = new URL(approval.data!.redirect_url);
    expect(back.searchParams.get("state")).toBe(started.state);
    const granted = await token({ grant_type: "authorization_code", code: back.searchParams.get("code")!, redirect_uri: nameless.redirectUri, code_verifier: started.verifier }, nameless.id);
    expect(granted.status).toBe(200);
    expect(await connections(user.client)).toEqual([{ clientName: nameless.id, connected: true, lastActiveAt: expect.any(String) }]);

    const { access_token } = (await user.client.auth.getSession()).data.session!;
    const revoked = await fetch(`${cloud().url}/api/mcp-connections`, {
      method: "DELETE",
      headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" },
      body: JSON.stringify({ clientName: nameless.id }),
    });
    expect(revoked.status).toBe(200);
    expect((await user.client.auth.oauth.listGrants()).data).toEqual([]);
    expect((await token({ grant_type: "refresh_token", refresh_token: granted.body.refresh_token! }, nameless.id)).body.error).toBe("invalid_grant");
  });

  it("serves a consent page that hands the request to the program's consent page, and refuses a malformed request id", async () => {
    const started = await startAuthorization();
    const landed = await browse(started.to!.href);
    expect(landed.status).toBe(200);
    const handOver = `zemro://localhost/oauth/consent?authorization_id=${started.id}`;
    expect(landed.body).toContain(`<a id="open" class="button" href="${handOver}">Open Zemro</a>`);
    const page = await fetch(started.to!.href);
    expect(page.headers.get("content-security-policy")).toMatch(/^default-src 'none'; script-src 'sha256-[^']+'; style-src 'sha256-[^']+';/);

    for (const id of ["", "not-a-request", `${started.id}"><script>alert(1)</script>`]) {
      const refused = await fetch(`${cloud().url}/oauth/consent?authorization_id=${encodeURIComponent(id)}`);
      expect(refused.status).toBe(400);
      const body = await refused.text();
      expect(body).toContain("This authorization link is invalid or has expired.");
      expect(body).not.toContain("zemro://");
    }
  });

  it.each([
    { name: "an unknown client", params: { client_id: "nobody" } as Record<string, string> },
    { name: "an unregistered redirect address", params: { redirect_uri: "https://elsewhere.example/" } },
  ])("answers $name itself and sends the browser nowhere", async ({ params }) => {
    const started = await startAuthorization(params);
    expect(started.status).toBe(400);
    expect(started.to).toBeNull();
  });

  it.each([
    { name: "no code challenge", params: { code_challenge: "" } as Record<string, string>, error: "invalid_request" },
    { name: "a plain code challenge", params: { code_challenge_method: "plain" }, error: "invalid_request" },
    { name: "a token response type", params: { response_type: "token" }, error: "unsupported_response_type" },
  ])("sends the browser back to the registered address with an error for $name", async ({ params, error }) => {
    const started = await startAuthorization(params);
    expect(started.status).toBe(302);
    expect(`${started.to!.origin}${started.to!.pathname}`).toBe(assistant().redirectUri);
    expect(started.to!.searchParams.get("error")).toBe(error);
  });
});
