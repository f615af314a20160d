/**
 * `/auth/v1`: password accounts. Sign-up answers a session at once (no confirmation mail), sign-in
 * checks a bcrypt hash, refresh tokens are stored only as SHA-256 hashes and rotate on every use;
 * presenting a used one ends its whole session (the token was copied). Sign-out ends one session,
 * all of them, or all others.
 */
import { createHash, randomBytes } from "node:crypto";
import bcrypt from "bcryptjs";
import type { FastifyInstance, FastifyRequest } from "fastify";
import type pg from "pg";
import { asOwner, type Db } from "./db.js";
import { ACCESS_TOKEN_SECONDS, signToken, verifyToken } from "./keys.js";
import { authError, bearer } from "./http.js";

export const SIGNUP_CAP_MESSAGE = "zemro is full right now";
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD = 8;
const MAX_PASSWORD = 72; // bcrypt reads no further
const BCRYPT_COST = 10;
// Compared against when the email is unknown, so both failures take the same time.
const ABSENT_HASH = bcrypt.hashSync("no account has this password", BCRYPT_COST);

type UserRow = {
  id: string;
  aud: string;
  role: string;
  email: string | null;
  encrypted_password: string | null;
  email_confirmed_at: Date | null;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  last_sign_in_at: Date | null;
  created_at: Date;
  updated_at: Date;
};

export type AuthContext = { db: Db; secret: string; issuer: string };

const iso = (d: Date | null) => (d ? d.toISOString() : null);

export function userJson(u: UserRow) {
  return {
    id: u.id,
    aud: u.aud,
    role: u.role,
    email: u.email ?? "",
    email_confirmed_at: iso(u.email_confirmed_at),
    phone: "",
    confirmed_at: iso(u.email_confirmed_at),
    last_sign_in_at: iso(u.last_sign_in_at),
    app_metadata: u.raw_app_meta_data,
    user_metadata: u.raw_user_meta_data,
    identities: [],
    created_at: u.created_at.toISOString(),
    updated_at: u.updated_at.toISOString(),
    is_anonymous: false,
  };
}

const hashToken = (token: string) => createHash("sha256").update(token).digest("hex");

async function issueRefreshToken(c: pg.ClientBase, sessionId: string, userId: string): Promise<string> {
  const token = randomBytes(32).toString("base64url");
  await c.query("insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2, $3)", [hashToken(token), sessionId, userId]);
  return token;
}

async function sessionJson(ctx: AuthContext, user: UserRow, sessionId: string, refreshToken: string) {
  const now = Math.floor(Date.now() / 1000);
  const expiresAt = now + ACCESS_TOKEN_SECONDS;
  const accessToken = await signToken(ctx.secret, {
    aud: "authenticated",
    exp: expiresAt,
    iat: now,
    iss: ctx.issuer,
    sub: user.id,
    email: user.email ?? "",
    phone: "",
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    role: "authenticated",
    aal: "aal1",
    amr: [{ method: "password", timestamp: now }],
    session_id: sessionId,
    is_anonymous: false,
  });
  return {
    access_token: accessToken,
    token_type: "bearer",
    expires_in: ACCESS_TOKEN_SECONDS,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: userJson(user),
  };
}

async function newSession(c: pg.ClientBase, userId: string) {
  const { rows } = await c.query("insert into auth.sessions (user_id) values ($1) returning id", [userId]);
  const sessionId = rows[0].id as string;
  return { sessionId, refreshToken: await issueRefreshToken(c, sessionId, userId) };
}

/** The user and session of a live access token, or null (bad token, ended session, deleted user). */
export async function sessionOf(ctx: AuthContext, request: FastifyRequest): Promise<{ user: UserRow; sessionId: string } | null> {
  const token = bearer(request);
  if (!token) return null;
  const claims = await verifyToken(ctx.secret, token);
  if (!claims || claims.role !== "authenticated" || typeof claims.sub !== "string" || typeof claims.session_id !== "string") return null;
  const { rows } = await ctx.db.owner.query(
    "select u.* from auth.users u join auth.sessions s on s.user_id = u.id where u.id = $1 and s.id = $2",
    [claims.sub, claims.session_id],
  );
  return rows[0] ? { user: rows[0] as UserRow, sessionId: claims.session_id } : null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const metadata = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) && JSON.stringify(v).length <= 16384 ? (v as Record<string, unknown>) : {};

function passwordFault(password: string): string | null {
  if (password.length < MIN_PASSWORD) return `Password should be at least ${MIN_PASSWORD} characters.`;
  if (Buffer.byteLength(password) > MAX_PASSWORD) return `Password cannot be longer than ${MAX_PASSWORD} bytes.`;
  return null;
}

export function registerAuth(app: FastifyInstance, ctx: AuthContext): void {
  app.get("/auth/v1/health", async () => ({ name: "zemro-auth", description: "password accounts" }));

  app.get("/auth/v1/settings", async () => ({
    external: { email: true },
    disable_signup: false,
    mailer_autoconfirm: true,
    phone_autoconfirm: false,
  }));

  app.post("/auth/v1/signup", async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const email = text(body.email).trim().toLowerCase();
    const password = text(body.password);
    if (!EMAIL.test(email) || email.length > 320) return authError(reply, 400, "validation_failed", "Unable to validate email address: invalid format");
    const fault = passwordFault(password);
    if (fault) return authError(reply, 422, "weak_password", fault);
    const hash = await bcrypt.hash(password, BCRYPT_COST);
    const outcome = await asOwner(ctx.db, async (c) => {
      // One sign-up at a time, so the cap cannot be overrun by a burst.
      await c.query("select pg_advisory_xact_lock(hashtextextended('auth:signup', 0))");
      const open = (await c.query("select public.signup_open() as open")).rows[0].open as boolean;
      if (!open) return "full" as const;
      const taken = await c.query("select 1 from auth.users where email = $1", [email]);
      if (taken.rowCount) return "taken" as const;
      const { rows } = await c.query(
        `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data, last_sign_in_at)
         values ($1, $2, now(), $3, $4, now()) returning *`,
        [email, hash, { provider: "email", providers: ["email"] }, metadata(body.data)],
      );
      const user = rows[0] as UserRow;
      return { user, ...(await newSession(c, user.id)) };
    });
    if (outcome === "full") return authError(reply, 403, "signup_disabled", SIGNUP_CAP_MESSAGE);
    if (outcome === "taken") return authError(reply, 422, "user_already_exists", "User already registered");
    return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken));
  });

  app.post("/auth/v1/token", async (request, reply) => {
    const grant = (request.query as Record<string, string | undefined>).grant_type;
    const body = (request.body ?? {}) as Record<string, unknown>;
    if (grant === "password") {
      const email = text(body.email).trim().toLowerCase();
      const password = text(body.password);
      const { rows } = await ctx.db.owner.query("select * from auth.users where email = $1", [email]);
      const user = rows[0] as UserRow | undefined;
      const ok = await bcrypt.compare(password, user?.encrypted_password ?? ABSENT_HASH);
      if (!user || !ok || !password) return authError(reply, 400, "invalid_credentials", "Invalid login credentials");
      const session = await asOwner(ctx.db, async (c) => {
        const updated = await c.query("update auth.users set last_sign_in_at = now() where id = $1 returning *", [user.id]);
        return { user: updated.rows[0] as UserRow, ...(await newSession(c, user.id)) };
      });
      return reply.send(await sessionJson(ctx, session.user, session.sessionId, session.refreshToken));
    }
    if (grant === "refresh_token") {
      const token = text(body.refresh_token);
      const outcome = await asOwner(ctx.db, async (c) => {
        const { rows } = await c.query("select * from auth.refresh_tokens where token_hash = $1 for update", [hashToken(token)]);
        const row = rows[0];
        if (!token || !row) return "unknown" as const;
        if (row.revoked) {
          // A used token came back: whoever holds it copied it, so the whole session ends.
          await c.query("delete from auth.sessions where id = $1", [row.session_id]);
          return "reused" as const;
        }
        await c.query("update auth.refresh_tokens set revoked = true where id = $1", [row.id]);
        await c.query("update auth.sessions set refreshed_at = now() where id = $1", [row.session_id]);
        const user = (await c.query("select * from auth.users where id = $1", [row.user_id])).rows[0] as UserRow;
        return { user, sessionId: row.session_id as string, refreshToken: await issueRefreshToken(c, row.session_id, row.user_id) };
      });
      if (outcome === "unknown") return authError(reply, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      if (outcome === "reused") return authError(reply, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken));
    }
    return authError(reply, 400, "unsupported_grant_type", "unsupported_grant_type");
  });

  app.get("/auth/v1/user", async (request, reply) => {
    if (!bearer(request)) return authError(reply, 401, "no_authorization", "This endpoint requires a Bearer token");
    const found = await sessionOf(ctx, request);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return reply.send(userJson(found.user));
  });

  app.put("/auth/v1/user", async (request, reply) => {
    const found = await sessionOf(ctx, request);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const body = (request.body ?? {}) as Record<string, unknown>;
    let hash: string | null = null;
    if (body.password !== undefined) {
      const fault = passwordFault(text(body.password));
      if (fault) return authError(reply, 422, "weak_password", fault);
      hash = await bcrypt.hash(text(body.password), BCRYPT_COST);
    }
    const data = body.data === undefined ? null : metadata(body.data);
    const { rows } = await ctx.db.owner.query(
      `update auth.users set encrypted_password = coalesce($2, encrypted_password),
              raw_user_meta_data = case when $3::jsonb is null then raw_user_meta_data else raw_user_meta_data || $3::jsonb end,
              updated_at = now()
        where id = $1 returning *`,
      [found.user.id, hash, data],
    );
    return reply.send(userJson(rows[0] as UserRow));
  });

  app.post("/auth/v1/logout", async (request, reply) => {
    const found = await sessionOf(ctx, request);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const scope = (request.query as Record<string, string | undefined>).scope ?? "global";
    if (scope === "local") await ctx.db.owner.query("delete from auth.sessions where id = $1", [found.sessionId]);
    else if (scope === "others") await ctx.db.owner.query("delete from auth.sessions where user_id = $1 and id <> $2", [found.user.id, found.sessionId]);
    else await ctx.db.owner.query("delete from auth.sessions where user_id = $1", [found.user.id]);
    return reply.code(204).send();
  });
}
