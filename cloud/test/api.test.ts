import { afterAll, describe, expect, it } from "vitest";
import { commit, uploadParts } from "./parts.js";
import { cloud, ownerPool, PASSWORD, newClient, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

const api = (path: string, init: RequestInit & { token?: string } = {}) =>
  fetch(`${cloud().url}${path}`, {
    ...init,
    headers: {
      ...(init.body ? { "content-type": "application/json" } : {}),
      ...(init.token ? { authorization: `Bearer ${init.token}` } : {}),
      origin: "zemro://localhost",
    },
  });
const tokenOf = async (client: Awaited<ReturnType<typeof signedInUser>>["client"]) => (await client.auth.getSession()).data.session!.access_token;

describe("the web service's paths", () => {
  it.each([
    { name: "a message", body: { message: "  Love it  ", email: "me@example.com", website: "" }, status: 200, kept: "Love it" },
    { name: "a filled hidden field", body: { message: "Buy now", email: "", website: "http://spam" }, status: 200, kept: null },
    { name: "a blank message", body: { message: "   ", email: "", website: "" }, status: 400, kept: null },
    { name: "an over-long message", body: { message: "x".repeat(5001), email: "", website: "" }, status: 400, kept: null },
    { name: "lines and tabs", body: { message: "First line\n\tindented\r\nlast", email: "", website: "" }, status: 200, kept: "First line\n\tindented\r\nlast" },
    { name: "a control character in the message", body: { message: "ring \u0007 the bell", email: "", website: "" }, status: 400, kept: null },
    { name: "an escape sequence in the message", body: { message: "\u001b[2Jcleared", email: "", website: "" }, status: 400, kept: null },
    { name: "a line break in the email", body: { message: "Hello", email: "me@example.com\r\nBcc: all@example.com", website: "" }, status: 400, kept: null },
  ])("takes feedback: $name", async ({ body, status, kept }) => {
    const { client, id } = await signedInUser("feedback");
    const response = await api("/api/feedback", { method: "POST", body: JSON.stringify(body), token: await tokenOf(client) });
    expect(response.status).toBe(status);
    const { rows } = await pool.query("select message from zemro_private.feedback where user_id = $1", [id]);
    expect(rows.map((r) => r.message)).toEqual(kept ? [kept] : []);
  });

  it("puts an email on the waiting list once and refuses a bad one", async () => {
    const email = `wait-${Date.now()}@example.com`;
    for (let i = 0; i < 2; i++) {
      const ok = await api("/api/waitlist", { method: "POST", body: JSON.stringify({ email: ` ${email} `, locale: "de", source: "app" }) });
      expect(ok.status).toBe(200);
    }
    expect((await pool.query("select locale, source from zemro_private.waitlist where email = $1", [email])).rows).toEqual([{ locale: "de", source: "app" }]);
    expect((await api("/api/waitlist", { method: "POST", body: JSON.stringify({ email: "nope", locale: "en", source: "app" }) })).status).toBe(400);
  });

  it("lists and disconnects the assistants of the signed-in account only", async () => {
    const { client, id } = await signedInUser("mcp");
    const other = await signedInUser("mcp-other");
    await pool.query(
      `insert into zemro_private.mcp_connections (user_id, client_name, connected, last_active_at) values
         ($1, 'Claude', true, '2026-05-01T00:00:00Z'), ($1, 'ChatGPT', false, null), ($2, 'Other', true, null)`,
      [id, other.id],
    );
    const token = await tokenOf(client);
    const list = await api("/api/mcp-connections", { token });
    expect(await list.json()).toEqual({
      connections: [
        { clientName: "Claude", connected: true, lastActiveAt: "2026-05-01T00:00:00.000Z" },
        { clientName: "ChatGPT", connected: false, lastActiveAt: null },
      ],
    });
    expect((await api("/api/mcp-connections", { method: "DELETE", token, body: JSON.stringify({ clientName: "Other" }) })).status).toBe(200);
    expect((await api("/api/mcp-connections", { method: "DELETE", token, body: JSON.stringify({ clientName: "Claude" }) })).status).toBe(200);
    expect(((await (await api("/api/mcp-connections", { token })).json()) as { connections: unknown[] }).connections[0]).toMatchObject({ clientName: "Claude", connected: false });
    expect((await pool.query("select connected from zemro_private.mcp_connections where user_id = $1", [other.id])).rows).toEqual([{ connected: true }]);
    expect((await api("/api/mcp-connections", { method: "DELETE", token, body: JSON.stringify({}) })).status).toBe(400);
    expect((await api("/api/mcp-connections")).status).toBe(401);
  });

  it("deletes the account with its rows and objects, and only after that the session is gone", async () => {
    const { client, id, email } = await signedInUser("leaving");
    const { parts, names } = await uploadParts(client, id, "bye");
    expect((await commit(client, id, 0, parts)).error).toBeNull();
    await client.from("ingest_inbox").insert({ user_id: id, payload: { type: "ingest", nodes: [] } });
    expect((await api("/api/delete-account", { method: "POST" })).status).toBe(401);
    const response = await api("/api/delete-account", { method: "POST", token: await tokenOf(client) });
    expect(response.status).toBe(200);
    for (const table of ["profiles", "kb_head", "ingest_inbox"]) {
      expect((await pool.query(`select count(*)::int as n from public.${table} where user_id = $1`, [id])).rows[0].n).toBe(0);
    }
    expect((await pool.query("select count(*)::int as n from storage.objects where name = any($1)", [names])).rows[0].n).toBe(0);
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
    expect((await client.auth.getUser()).error).toBeTruthy();
  });

  // Text holding a NUL, which the database cannot store, wherever a stranger may send one.
  it.each([
    { where: "a feedback message", path: "/api/feedback", body: { message: "hello\u0000there", email: "" } },
    { where: "a feedback email", path: "/api/feedback", body: { message: "hello", email: "me\u0000@example.com" } },
    { where: "a waiting-list email", path: "/api/waitlist", body: { email: "me\u0000@example.com", locale: "en", source: "app" } },
    { where: "a sign-up email", path: "/auth/v1/signup", body: { email: "me\u0000@example.com", password: PASSWORD } },
    { where: "a sign-up's display name", path: "/auth/v1/signup", body: { email: "nul-name@example.com", password: PASSWORD, data: { display_name: "A\u0000da" } } },
    { where: "a sign-in email", path: "/auth/v1/token?grant_type=password", body: { email: "me\u0000@example.com", password: PASSWORD } },
    { where: "a reset email", path: "/auth/v1/recover", body: { email: "me\u0000@example.com" } },
  ])("refuses a NUL in $where with 400", async ({ path, body }) => {
    const response = await fetch(`${cloud().url}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: cloud().anonKey },
      body: JSON.stringify(body),
    });
    expect(response.status).toBe(400);
  });

  it.each([
    { origin: "zemro://localhost", allowed: true },
    { origin: "https://evil.example", allowed: false },
  ])("answers a preflight from $origin", async ({ origin, allowed }) => {
    const response = await fetch(`${cloud().url}/rest/v1/kb_head`, {
      method: "OPTIONS",
      headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "authorization,apikey,content-type,prefer,x-client-info" },
    });
    expect(response.headers.get("access-control-allow-origin")).toBe(allowed ? origin : null);
    if (allowed) expect(response.headers.get("access-control-allow-headers")).toContain("prefer");
  });
});
