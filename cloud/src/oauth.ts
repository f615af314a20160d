/**
 * The authorization server for outside assistants (OAuth 2.1, public clients with PKCE S256):
 * clients are registered in the service's settings with their exact redirect addresses.
 * `/oauth/authorize` checks the client and its address and sends the browser to the program's
 * consent page; the page reads the request, then approves (the client gets a single-use code,
 * 5 minutes) or denies (`error=access_denied`); `/oauth/token` trades the code and verifier for a
 * session of the client's own. The user's grants are listed and revoked here and through
 * `/api/mcp-connections`; revoking ends the client's sessions at once.
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import { asOwner } from "./db.js";
import { authError } from "./http.js";
import { perAddress, tooManyRequests } from "./limits.js";
import { CODE_SECONDS, s256 } from "./providers.js";
import { withParams } from "./redirects.js";
import type { OAuthClient } from "./settings.js";
import { hashToken, newSession, randomToken, rotateRefreshToken, sessionJson, sessionOf, text, type AuthContext, type UserRow } from "./auth.js";

/** How long a request waits for the user's answer on the consent page. */
const DECISION_SECONDS = 600;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/**
 * How a client is listed among the account's connected assistants: its name, or its id when it
 * was registered without one (the list needs a name of 1 to 200 characters).
 */
export const connectionName = (c: OAuthClient) => c.name.trim().slice(0, 200) || c.id.slice(0, 200);

const clientJson = (c: OAuthClient) => ({ id: c.id, name: c.name, uri: "", logo_uri: "" });
const oauthError = (reply: FastifyReply, status: number, error: string, description: string) => reply.code(status).send({ error, error_description: description });

/** Ends what the user allowed the named client(s): the grant, their sessions, and the connection shown in the settings. */
export async function revokeClient(ctx: AuthContext, userId: string, which: { id: string } | { name: string }): Promise<void> {
  const clients = ctx.settings.oauthClients.filter((c) => ("id" in which ? c.id === which.id : connectionName(c) === which.name));
  const ids = "id" in which ? [which.id] : clients.map((c) => c.id);
  const names = "name" in which ? [which.name] : clients.map(connectionName);
  await asOwner(ctx.db, async (c) => {
    // The account's row first, as a refresh does: its removal cascades to the sessions before the
    // grants, so taking the grants first, a revocation crossing the removal deadlocked (500).
    await c.query("select from auth.users where id = $1 for key share", [userId]);
    await c.query("delete from auth.oauth_consents where user_id = $1 and client_id = any($2)", [userId, ids]);
    await c.query("delete from auth.sessions where user_id = $1 and oauth_client_id = any($2)", [userId, ids]);
    await c.query("update zemro_private.mcp_connections set connected = false where user_id = $1 and client_name = any($2)", [userId, names]);
  });
  ctx.sessions.ended();
}

/** The fields of a form or JSON body. */
function fields(body: unknown): Record<string, string> {
  if (Buffer.isBuffer(body)) return Object.fromEntries(new URLSearchParams(body.toString("utf8")));
  if (body && typeof body === "object") return Object.fromEntries(Object.entries(body).map(([k, v]) => [k, text(v)]));
  return {};
}

export function registerOAuthServer(app: FastifyInstance, ctx: AuthContext): void {
  const clientOf = (id: string) => ctx.settings.oauthClients.find((c) => c.id === id);

  // Each request keeps a row until it expires. Neither this nor the request's details (which bind
  // it, or decide it when already allowed) answers a HEAD, which would do so unseen and count apart.
  const authorizations = perAddress(ctx.settings.rateLimits?.authorizePerAddress, tooManyRequests("authorization requests from this address"));
  app.get("/auth/v1/oauth/authorize", { ...authorizations, exposeHeadRoute: false }, async (request, reply) => {
    const q = request.query as Record<string, unknown>;
    const client = clientOf(text(q.client_id));
    if (!client) return oauthError(reply, 400, "invalid_client", "unknown client_id");
    const asked = text(q.redirect_uri);
    const redirectUri = asked || (client.redirectUris.length === 1 ? client.redirectUris[0]! : "");
    // An address the client did not register is never followed, not even with an error.
    if (!client.redirectUris.includes(redirectUri)) return oauthError(reply, 400, "invalid_request", "redirect_uri is not registered for this client");
    const state = text(q.state).slice(0, 1000);
    const back = (error: string, description: string) =>
      reply.redirect(withParams(redirectUri, { error, error_description: description, ...(state ? { state } : {}) }, "query"), 302);
    if (text(q.response_type) !== "code") return back("unsupported_response_type", "only response_type=code is supported");
    const challenge = text(q.code_challenge);
    if (!/^[A-Za-z0-9_-]{43,128}$/.test(challenge) || text(q.code_challenge_method) !== "S256") return back("invalid_request", "a code_challenge with code_challenge_method S256 is required");
    const { rows } = await ctx.db.owner.query(
      `insert into auth.oauth_authorizations (client_id, redirect_uri, state, scope, code_challenge, expires_at)
       values ($1, $2, $3, $4, $5, now() + make_interval(secs => $6)) returning id`,
      [client.id, redirectUri, state || null, text(q.scope).slice(0, 500), challenge, DECISION_SECONDS],
    );
    await ctx.db.owner.query("delete from auth.oauth_authorizations where expires_at < now() - interval '1 day'");
    return reply.redirect(withParams(ctx.settings.consentUrl, { authorization_id: rows[0].id }, "query"), 302);
  });

  /** The pending request for the caller, bound to the first user who opens it; null when gone (or the caller's account). */
  async function pendingFor(request: FastifyRequest, user: UserRow) {
    const id = (request.params as { id: string }).id;
    if (!UUID.test(id)) return null;
    const row = await asOwner(ctx.db, async (c) => {
      // The account's row before the request's, as its removal takes them: a first opening
      // crossing the removal bound the request to the account gone and failed on it (500).
      if (!(await c.query("select from auth.users where id = $1 for key share", [user.id])).rowCount) return undefined;
      const { rows } = await c.query(
        `update auth.oauth_authorizations set user_id = coalesce(user_id, $2)
          where id = $1 and status = 'pending' and expires_at > now() and (user_id is null or user_id = $2) returning *`,
        [id, user.id],
      );
      return rows[0];
    });
    const client = row && clientOf(row.client_id);
    return row && client ? { row, client } : null;
  }

  /** Where the browser goes with the user's answer; null when the account went meanwhile (its requests with it). */
  async function decide(row: Record<string, unknown>, client: OAuthClient, userId: string, approve: boolean): Promise<string | null> {
    const state: Record<string, string> = row.state ? { state: String(row.state) } : {};
    if (!approve) {
      await ctx.db.owner.query("update auth.oauth_authorizations set status = 'denied' where id = $1", [row.id]);
      return withParams(String(row.redirect_uri), { error: "access_denied", error_description: "The user denied the request", ...state }, "query");
    }
    const code = randomToken();
    const approved = await asOwner(ctx.db, async (c) => {
      // The account's row before the request's, as its removal takes them (the row, then its
      // cascade): taking the request first, an approval crossing the removal deadlocked (500), and
      // one just after it failed on the grant's insert (500).
      if (!(await c.query("select from auth.users where id = $1 for key share", [userId])).rowCount) return false;
      await c.query("update auth.oauth_authorizations set status = 'approved', code_hash = $2, code_expires_at = now() + make_interval(secs => $3) where id = $1", [
        row.id,
        hashToken(code),
        CODE_SECONDS,
      ]);
      await c.query(
        `insert into auth.oauth_consents (user_id, client_id, scopes) values ($1, $2, $3)
         on conflict (user_id, client_id) do update set scopes = excluded.scopes, granted_at = now()`,
        [userId, client.id, row.scope],
      );
      await c.query(
        `insert into zemro_private.mcp_connections (user_id, client_name, connected) values ($1, $2, true)
         on conflict (user_id, client_name) do update set connected = true`,
        [userId, connectionName(client)],
      );
      return true;
    });
    return approved ? withParams(String(row.redirect_uri), { code, ...state }, "query") : null;
  }

  const gone = (reply: FastifyReply) => authError(reply, 404, "oauth_authorization_not_found", "authorization not found");

  app.get("/auth/v1/oauth/authorizations/:id", { exposeHeadRoute: false }, async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return authError(reply, 401, "no_authorization", "This endpoint requires a valid session");
    const found = await pendingFor(request, session.user);
    if (!found) return gone(reply);
    const { row, client } = found;
    // Already allowed with these scopes: decided, the page only passes the browser on.
    const consent = await ctx.db.owner.query("select 1 from auth.oauth_consents where user_id = $1 and client_id = $2 and scopes = $3", [session.user.id, client.id, row.scope]);
    if (consent.rowCount) {
      const redirect = await decide(row, client, session.user.id, true);
      return redirect ? reply.send({ redirect_url: redirect }) : gone(reply);
    }
    return reply.send({
      authorization_id: row.id,
      redirect_uri: row.redirect_uri,
      client: clientJson(client),
      user: { id: session.user.id, email: session.user.email ?? "" },
      scope: row.scope,
    });
  });

  app.post("/auth/v1/oauth/authorizations/:id/consent", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return authError(reply, 401, "no_authorization", "This endpoint requires a valid session");
    const action = text(((request.body ?? {}) as Record<string, unknown>).action);
    if (action !== "approve" && action !== "deny") return authError(reply, 400, "validation_failed", "action must be approve or deny");
    const found = await pendingFor(request, session.user);
    if (!found) return gone(reply);
    const redirect = await decide(found.row, found.client, session.user.id, action === "approve");
    return redirect ? reply.send({ redirect_url: redirect }) : gone(reply);
  });

  app.post("/auth/v1/oauth/token", async (request, reply) => {
    const f = fields(request.body);
    const client = clientOf(f.client_id ?? "");
    if (!client) return oauthError(reply, 401, "invalid_client", "unknown client_id");
    if (f.grant_type === "authorization_code") {
      const outcome = await asOwner(ctx.db, async (c) => {
        // The account's row before the code's, as its removal takes them (the row, then its
        // cascade): taking the code first, an exchange crossing the removal deadlocked (500).
        await c.query("select from auth.users where id = (select user_id from auth.oauth_authorizations where code_hash = $1) for key share", [hashToken(f.code ?? "")]);
        const { rows } = await c.query(
          `update auth.oauth_authorizations set status = 'used', code_hash = null where code_hash = $1 and status = 'approved'
           returning client_id, redirect_uri, code_challenge, user_id, scope, code_expires_at > now() as live`,
          [hashToken(f.code ?? "")],
        );
        const row = rows[0];
        if (!f.code || !row || row.client_id !== client.id || !row.live) return "invalid" as const;
        if ((f.redirect_uri ?? row.redirect_uri) !== row.redirect_uri || !f.code_verifier || s256(f.code_verifier) !== row.code_challenge) return "invalid" as const;
        // A grant revoked between approval and exchange stays revoked. Its row is held until the
        // session is in: a revocation crossing the exchange waits, then ends that session too (read
        // only, a revocation between the look and the session's insert left the session live).
        if (!(await c.query("select from auth.oauth_consents where user_id = $1 and client_id = $2 for share", [row.user_id, client.id])).rowCount) return "invalid" as const;
        const user = (await c.query("select * from auth.users where id = $1", [row.user_id])).rows[0] as UserRow;
        await c.query("update zemro_private.mcp_connections set last_active_at = now() where user_id = $1 and client_name = $2", [user.id, connectionName(client)]);
        return { user, scope: row.scope as string, ...(await newSession(c, user.id, client.id)) };
      });
      if (outcome === "invalid") return oauthError(reply, 400, "invalid_grant", "the code is invalid, used, expired or does not match the verifier");
      const s = await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "oauth", client.id);
      return reply.header("cache-control", "no-store").send({ access_token: s.access_token, token_type: "bearer", expires_in: s.expires_in, refresh_token: s.refresh_token, scope: outcome.scope });
    }
    if (f.grant_type === "refresh_token") {
      const outcome = await rotateRefreshToken(ctx, request, f.refresh_token ?? "");
      if (typeof outcome === "string" || outcome.clientId !== client.id) return oauthError(reply, 400, "invalid_grant", "the refresh token is invalid");
      await ctx.db.owner.query("update zemro_private.mcp_connections set last_active_at = now() where user_id = $1 and client_name = $2", [outcome.user.id, connectionName(client)]);
      const s = await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "oauth", client.id);
      return reply.header("cache-control", "no-store").send({ access_token: s.access_token, token_type: "bearer", expires_in: s.expires_in, refresh_token: s.refresh_token });
    }
    return oauthError(reply, 400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
  });

  app.get("/auth/v1/user/oauth/grants", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return authError(reply, 401, "no_authorization", "This endpoint requires a valid session");
    const { rows } = await ctx.db.owner.query("select client_id, scopes, granted_at from auth.oauth_consents where user_id = $1 order by granted_at", [session.user.id]);
    return reply.send(
      rows.flatMap((r) => {
        const client = clientOf(r.client_id);
        return client ? [{ client: clientJson(client), scopes: String(r.scopes).split(/\s+/).filter(Boolean), granted_at: r.granted_at.toISOString() }] : [];
      }),
    );
  });

  app.delete("/auth/v1/user/oauth/grants", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return authError(reply, 401, "no_authorization", "This endpoint requires a valid session");
    const clientId = text((request.query as Record<string, unknown>).client_id);
    if (!clientId) return authError(reply, 400, "validation_failed", "client_id is required");
    await revokeClient(ctx, session.user.id, { id: clientId });
    return reply.code(204).send();
  });
}
