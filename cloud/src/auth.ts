/**
 * `/auth/v1`: password accounts. Sign-up answers a session at once, or, while the deployment asks
 * for confirmation, mails a link and answers the user alone (under an id made for the answer,
 * so the account's stays unknown until it is claimed): such a sign-up takes no password,
 * since whoever follows the link (the mailbox's owner, who may not be who signed up) chooses the
 * account's password on the page it lands on, as after a reset. Sign-in checks a bcrypt hash,
 * refresh tokens are stored only as SHA-256 hashes and rotate on every use; presenting a used one
 * ends its whole session (the token was copied), unless the token its use gave is still unused
 * (the answer to that use was lost) or it was used a moment ago (another window of the program
 * refreshed the same session at the same moment): then it answers what its use led to. Sign-out
 * ends one session, all of them, or all others. Grants beyond passwords and refresh tokens (a
 * provider's code) are handed in, so this module imports none of the flows built on it.
 */
import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import bcrypt from "bcryptjs";
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import type pg from "pg";
import { asOwner, asOwnerInLine, databaseAnswers, type Db } from "./db.js";
import { givenBackIfBusy, hashPassword, passwordMatches } from "./hashing.js";
import { ACCESS_TOKEN_SECONDS, signToken, verifyToken } from "./keys.js";
import { authError, bearer } from "./http.js";
import { addressRange, clientKey, perAddress, tooManyRequests, type FailedSignIns, type KeyedLimit, type MailLimit } from "./limits.js";
import { linkMail, type Mailer } from "./mail.js";
import { isAllowedRedirect, isSitePage, mailLanding } from "./redirects.js";
import type { LiveSessions } from "./sessions.js";
import type { ServiceSettings } from "./settings.js";
import { removeExpiredSignUp, type Sweeps } from "./sweeps.js";

export const SIGNUP_CAP_MESSAGE = "zemro is full right now";
// An address reaches one mailbox as the mailer reads it: its local part dot-separated runs of
// anything but spaces, controls and the characters that quote, comment, bracket or list addresses,
// its domain dot-separated labels of letters, digits, hyphens or characters past ASCII (a closing
// dot allowed). The mailer read `a<box@example.com>`, `a,box@example.com`, `"box"@example.com`
// and `box(a)@example.com` as box@example.com, each a spelling of its own past the mailbox's ceiling.
const ATOM = String.raw`[^\s\p{Cc}()<>[\]:;@\\,."]+`;
const LABEL = String.raw`(?:[a-z0-9-]|[^\x00-\x7f\s\p{Cc}])+`;
const EMAIL = new RegExp(`^${ATOM}(?:\\.${ATOM})*@${LABEL}(?:\\.${LABEL})+\\.*$`, "iu");
/**
 * Whether the text is an address of one mailbox (above): at most 320 characters, checked first,
 * since a pattern's time may grow with the square of the length (a 60 KB run of dots held the
 * service 8 s).
 */
export const isEmail = (email: string) => email.length <= 320 && EMAIL.test(email);
const MIN_PASSWORD = 8;
const MAX_PASSWORD = 72; // bcrypt reads no further
export const BCRYPT_COST = 10;
/** How long a mailed confirmation or reset link works. */
export const LINK_SECONDS = { confirmation: 24 * 3600, recovery: 3600 } as const;
/** What the confirmation mail tells whoever did not sign up: the address stays unused unless its owner acts. */
export const SIGNUP_UNASKED =
  "If you did not sign up for Zemro, ignore this mail: no account is made with your address unless you follow the link and choose a password there.";
// Compared against when the account has no password to check, so every failure takes the same
// time; of a random text, and its match is never taken as a right password.
const ABSENT_HASH = bcrypt.hashSync(randomBytes(32).toString("base64url"), BCRYPT_COST);

/** The app metadata of an account made by sign-up. */
const SIGNED_UP = { provider: "email", providers: ["email"] };

export type UserRow = {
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

export type AuthContext = {
  db: Db;
  secret: string;
  issuer: string;
  settings: ServiceSettings;
  mailer: Mailer;
  /** Confirmation and reset requests, counted together per requester and mailbox. */
  mailLimit: MailLimit;
  /** Failed password sign-ins per account and client address. */
  failedSignIns: FailedSignIns;
  /** Refresh-token exchanges per session. */
  refreshes: KeyedLimit;
  /** Password changes per session. */
  passwordChanges: KeyedLimit;
  /** Metadata changes per account. */
  metadataChanges: KeyedLimit;
  /** Told whenever sessions end, so data calls stop taking their tokens at once. */
  sessions: LiveSessions;
  /** Removes expired sign-ups and long-used refresh tokens beside the requests. */
  sweeps: Sweeps;
};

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

/**
 * A sign-up's answer while it waits for its link: the user as asked for, under an id made for
 * this answer, as the hosted service answers for an address it keeps to itself. The account's own
 * id would let whoever signs an address up learn it, and know the account again by it, though
 * only the mailbox's owner may make the account theirs.
 */
const unconfirmedJson = (u: UserRow) => userJson({ ...u, id: randomUUID() });

export const hashToken = (token: string) => createHash("sha256").update(token).digest("hex");

export const randomToken = () => randomBytes(32).toString("base64url");

async function issueRefreshToken(c: pg.ClientBase, sessionId: string, userId: string, token = randomToken()): Promise<string> {
  await c.query("insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2, $3)", [hashToken(token), sessionId, userId]);
  return token;
}

/**
 * How long after its use a refresh token still answers the session's token its use led to, even
 * once the token that use gave was used in turn. The program's windows share one session and
 * refresh it each on its own (the library coordinates nothing between them), so two windows
 * shown again at once after the night send the same token together; ending the session for the
 * second would sign the user out, every window still showing them signed in while each of its
 * calls is refused. The hosted auth service allows 10 seconds as well.
 */
export const REFRESH_REUSE_SECONDS = 10;

/**
 * The token that rotating `token` gives: made from it with the service's secret, so the token a
 * use gave can be answered again to whoever presents the used one, though only its hash is kept.
 */
const nextRefreshToken = (secret: string, token: string) => createHmac("sha256", secret).update(`refresh token after ${token}`).digest("base64url");

/**
 * The live token of the session that the use of the used `token` led to, or null when that use
 * is not to be answered again. The token its use gave, while still unused, is answered however
 * long ago the use was (while the used token is kept): the answer to that use never reached its
 * sender (a dropped connection, a closed lid, a killed program), who sends the token again once
 * it can. Once that token was used
 * too, whoever used it had received it, so only a token used within the last
 * `REFRESH_REUSE_SECONDS` is followed further (down uses as recent); any other is someone's copy.
 * As many steps as the session was refreshed within those seconds, which its refresh limit bounds.
 */
async function tokenItsUseGave(c: pg.ClientBase, secret: string, token: string, sessionId: string, justUsed: boolean): Promise<string | null> {
  for (let given = nextRefreshToken(secret, token); ; given = nextRefreshToken(secret, given)) {
    const { rows } = await c.query(
      "select revoked, updated_at > now() - make_interval(secs => $3) as just_used from auth.refresh_tokens where token_hash = $1 and session_id = $2",
      [hashToken(given), sessionId, REFRESH_REUSE_SECONDS],
    );
    if (!rows[0]) return null;
    if (!rows[0].revoked) return given;
    if (!justUsed || !rows[0].just_used) return null;
  }
}

export async function sessionJson(ctx: AuthContext, user: UserRow, sessionId: string, refreshToken: string, method = "password", clientId?: string) {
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
    user_metadata: tokenMetadata(user.raw_user_meta_data),
    role: "authenticated",
    aal: "aal1",
    amr: [{ method, timestamp: now }],
    session_id: sessionId,
    ...(clientId ? { client_id: clientId } : {}),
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

/** A session as the address fragment carries it to a page (the library's implicit hand-over). */
export function sessionFragment(session: Awaited<ReturnType<typeof sessionJson>>, extra: Record<string, string>): Record<string, string> {
  return {
    access_token: session.access_token,
    expires_at: String(session.expires_at),
    expires_in: String(session.expires_in),
    refresh_token: session.refresh_token,
    token_type: "bearer",
    ...extra,
  };
}

export async function newSession(c: pg.ClientBase, userId: string, clientId: string | null = null) {
  const { rows } = await c.query("insert into auth.sessions (user_id, oauth_client_id) values ($1, $2) returning id", [userId, clientId]);
  const sessionId = rows[0].id as string;
  return { sessionId, refreshToken: await issueRefreshToken(c, sessionId, userId) };
}

/**
 * The user and session of a live access token, or null (bad token, ended session, deleted user).
 * A session an outside client holds counts only where `clients` allows it: the account itself
 * (password, deletion, connected clients) is the user's own business.
 */
export async function sessionOf(ctx: AuthContext, request: FastifyRequest, clients = false): Promise<{ user: UserRow; sessionId: string } | null> {
  const token = bearer(request);
  if (!token) return null;
  const claims = await verifyToken(ctx.secret, token);
  if (!claims || claims.role !== "authenticated" || typeof claims.sub !== "string" || typeof claims.session_id !== "string") return null;
  const { rows } = await ctx.db.owner.query(
    "select u.*, s.oauth_client_id from auth.users u join auth.sessions s on s.user_id = u.id where u.id = $1 and s.id = $2",
    [claims.sub, claims.session_id],
  );
  if (!rows[0] || (rows[0].oauth_client_id && !clients)) return null;
  return { user: rows[0] as UserRow, sessionId: claims.session_id };
}

export const text = (v: unknown) => (typeof v === "string" ? v : "");
/** The most an account's user metadata holds, merged, as JSON text. */
export const METADATA_LIMIT = 16384;
export const metadata = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) && JSON.stringify(v).length <= METADATA_LIMIT ? (v as Record<string, unknown>) : {};
/**
 * What a sign-up's metadata gives the account: its display name alone (all the program sends).
 * Whoever signs an address up may not be its owner, whose account must not load what they chose
 * (an `avatar_url` the program shows).
 */
export function signUpData(v: unknown): Record<string, unknown> {
  const name = metadata(v).display_name;
  return typeof name === "string" && name.trim() ? { display_name: name } : {};
}
/** Metadata past this stays out of access tokens (the user record carries it whole): every data call sends its token. */
const TOKEN_METADATA_LIMIT = 2048;
const tokenMetadata = (v: Record<string, unknown>) => (JSON.stringify(v).length <= TOKEN_METADATA_LIMIT ? v : {});

export function passwordFault(password: string): string | null {
  if (password.length < MIN_PASSWORD) return `Password should be at least ${MIN_PASSWORD} characters.`;
  if (Buffer.byteLength(password) > MAX_PASSWORD) return `Password cannot be longer than ${MAX_PASSWORD} bytes.`;
  return null;
}

/**
 * The return address of a sign-in (or, with `allowed` the service's own pages, of a mail):
 * `redirect_to` when the allow-list takes it, the service's own site when none is given, null
 * when it must be refused.
 */
export function returnAddress(ctx: AuthContext, request: FastifyRequest, allowed = isAllowedRedirect): string | null {
  const asked = (request.query as Record<string, unknown>).redirect_to;
  if (asked === undefined || asked === "") return ctx.settings.siteUrl;
  return typeof asked === "string" && allowed(asked, ctx.settings) ? asked : null;
}

/** A mail's return address: one of the service's own pages or none; the link lands on its kind's page (`mailLanding`) either way. */
export const mailReturnAddress = (ctx: AuthContext, request: FastifyRequest) => returnAddress(ctx, request, isSitePage);

const tooMuchMetadata = (reply: FastifyReply) => authError(reply, 400, "validation_failed", `User metadata may hold at most ${METADATA_LIMIT} characters of JSON`);

export const refuseRedirect = (reply: FastifyReply) => authError(reply, 400, "validation_failed", "redirect_to is not an allowed address");

/** Ends every session of the account but `keep` (its other devices, its assistants), so their refresh tokens stop working. */
export async function endOtherSessions(c: pg.ClientBase | pg.Pool, userId: string, keep: string | null): Promise<void> {
  await c.query("delete from auth.sessions where user_id = $1 and id is distinct from $2", [userId, keep]);
}

export type LinkKind = "confirmation" | "recovery";
const SENT_AT = { confirmation: "confirmation_sent_at", recovery: "recovery_sent_at" } as const;

/**
 * Marks the account mailed a link of this kind now, unless one went out within the interval
 * (`mailIntervalPerAccount`), whoever asked: then the mailbox holds a link of a moment ago, and
 * null is answered. Otherwise answers when the account was mailed before, to be put back should
 * this mail fail. Requests about other accounts, another spelling of the mailbox among them,
 * never hold an account's mail back. Run with the account's row locked.
 */
export async function markMailed(ctx: AuthContext, c: pg.ClientBase, userId: string, kind: LinkKind): Promise<{ before: Date | null } | null> {
  const column = SENT_AT[kind];
  const interval = ctx.settings.rateLimits?.mailIntervalPerAccount ?? 0;
  const { rows } = await c.query(`select ${column} as before, ${column} > now() - make_interval(secs => $2) as recent from auth.users where id = $1`, [userId, interval]);
  if (!rows[0] || rows[0].recent) return null;
  await c.query(`update auth.users set ${column} = now() where id = $1`, [userId]);
  return { before: rows[0].before as Date | null };
}

/** Takes back a link whose mail could not be sent, and the mark it set, so the mail may be asked for again at once. */
export async function takeBackLink(ctx: AuthContext, userId: string, kind: LinkKind, tokenId: string, before: Date | null): Promise<void> {
  await asOwner(ctx.db, async (c) => {
    // The account's row before the link's, as its removal and a followed link take them: taking the
    // link first, a take-back crossing the removal deadlocked.
    await c.query(`update auth.users set ${SENT_AT[kind]} = $2 where id = $1`, [userId, before]);
    await c.query("delete from auth.one_time_tokens where id = $1", [tokenId]);
  });
}

/**
 * A single-use link token for the user, stored hashed, with the metadata of the sign-up it
 * confirms; answers the link the mail carries and the token's row. Every unexpired link of the
 * account stays valid beside it (one a kind and interval at most, `markMailed`): a link asked for
 * by someone else never voids the one its owner is about to follow. Following one ends the others
 * of its kind.
 */
export async function mailLink(ctx: AuthContext, c: pg.ClientBase, userId: string, kind: LinkKind, userData: Record<string, unknown> | null = null): Promise<{ link: string; tokenId: string }> {
  const token = randomToken();
  await c.query("delete from auth.one_time_tokens where user_id = $1 and kind = $2 and expires_at <= now()", [userId, kind]);
  const { rows } = await c.query(
    `insert into auth.one_time_tokens (user_id, kind, token_hash, redirect_to, expires_at, user_data)
     values ($1, $2, $3, $4, now() + make_interval(secs => $5), $6) returning id`,
    [userId, kind, hashToken(token), mailLanding(kind, ctx.settings), LINK_SECONDS[kind], userData],
  );
  const type = kind === "confirmation" ? "signup" : "recovery";
  return { link: `${ctx.issuer}/verify?${new URLSearchParams({ token, type })}`, tokenId: String(rows[0].id) };
}

/**
 * The account's address, which nobody had proven, is proven now (a followed mail link, a provider
 * that vouches for it): what anyone attached to it before goes, since whoever did never proved
 * the mailbox theirs: the password it was made with, the metadata and display name, the provider
 * identities linked to it, its sessions and its other confirmation links. The prover's metadata
 * (`data`: the confirmed sign-up's, the provider's) takes their place, and the prover chooses the
 * password (on the page a link lands on) or signs in with the provider that proved it. Run under
 * the sign-up lock with the account's row locked.
 */
export async function claimAddress(c: pg.ClientBase, userId: string, data: Record<string, unknown>): Promise<void> {
  await c.query("update auth.users set email_confirmed_at = now(), encrypted_password = null, raw_user_meta_data = $2, updated_at = now() where id = $1", [userId, data]);
  await c.query("update public.profiles set display_name = left(nullif(btrim(coalesce($2::jsonb ->> 'display_name', $2::jsonb ->> 'full_name', '')), ''), 200) where user_id = $1", [userId, data]);
  await c.query("delete from auth.identities where user_id = $1", [userId]);
  await endOtherSessions(c, userId, null);
  await c.query("delete from auth.one_time_tokens where user_id = $1 and kind = 'confirmation'", [userId]);
}

/**
 * What the account's confirmation links may give it, now that another sign-up of its address asks
 * for `data`: the sign-ups' display name while they all asked for the same, otherwise none, and
 * the live links mailed before lose theirs. Nobody proved the mailbox, so any of them may be a
 * stranger's, and its owner cannot tell one mail from another, nor gets one of its own when the
 * address was mailed a moment ago (`markMailed`). Run with the account's row locked.
 */
async function agreeOnSignUpData(c: pg.ClientBase, userId: string, data: Record<string, unknown>): Promise<Record<string, unknown>> {
  const { rows } = await c.query("select user_data from auth.one_time_tokens where user_id = $1 and kind = 'confirmation' and expires_at > now()", [userId]);
  if (rows.every((row) => signUpData(row.user_data).display_name === data.display_name)) return data;
  await c.query("update auth.one_time_tokens set user_data = '{}' where user_id = $1 and kind = 'confirmation'", [userId]);
  return {};
}

/** Takes the lock every change to the accounts' confirmations runs under, so the cap and pace cannot be overrun by a burst. */
export const lockSignUps = (c: pg.ClientBase) => c.query("select pg_advisory_xact_lock(hashtextextended('auth:signup', 0))");

/**
 * Runs `work` in one owner transaction holding the sign-up lock. Those of this process wait for
 * one another before they take a connection (`asOwnerInLine`): waiting for the lock in the
 * database held an owner connection each, so a burst of sign-ups from many addresses took the
 * whole owner pool from sign-ins, refreshes, the sessions' checks and the health check.
 */
export const underSignUpLock = <T>(ctx: AuthContext, work: (c: pg.PoolClient) => Promise<T>): Promise<T> =>
  asOwnerInLine(ctx.db, async (c) => {
    await lockSignUps(c);
    return work(c);
  });

/** The client's address as the database reads it: an IPv4 address a dual-stack socket maps into IPv6 counts as itself. */
const clientAddress = (request: FastifyRequest) => request.ip.replace(/^::ffff:(?=\d+\.\d+\.\d+\.\d+$)/i, "");

/**
 * Whether one more account may be confirmed for this request: the deployment's cap and hourly
 * pace (`signup_open`), and the share of them the request's address range may take
 * (`confirmationsPerRange`), so one requester never takes the whole pace and the waiting list
 * takes only the rest. Run under the sign-up lock.
 */
export async function confirmationOpen(c: pg.ClientBase | pg.Pool, ctx: AuthContext, request: FastifyRequest): Promise<boolean> {
  if (!(await c.query("select public.signup_open() as open")).rows[0].open) return false;
  const share = ctx.settings.rateLimits?.confirmationsPerRange;
  if (!share) return true;
  const { rows } = await c.query("select zemro_private.range_open($1, $2, $3) as open", [clientAddress(request), share.max, share.windowSeconds]);
  return rows[0].open as boolean;
}

/** Counts one confirmation against the pace and the request's address range. */
export const countConfirmation = (c: pg.ClientBase, request: FastifyRequest) => c.query("select zemro_private.count_confirmation($1)", [clientAddress(request)]);

/**
 * Takes a refresh token for a new one of the same session. A used one coming back ends the
 * session, unless the token its use gave is still unused or it was used within
 * `REFRESH_REUSE_SECONDS` (`tokenItsUseGave`): then it answers the session's token that use led
 * to, and nothing rotates. Two refreshes of one token at once take turns on its row.
 */
export async function rotateRefreshToken(ctx: AuthContext, request: FastifyRequest, token: string) {
  // Counted per session before anything is written: a session refreshing in a loop would
  // otherwise cost a transaction each time, without end.
  const session = (await ctx.db.owner.query("select session_id, user_id from auth.refresh_tokens where token_hash = $1", [hashToken(token)])).rows[0];
  if (session) await ctx.refreshes.take(request, session.session_id);
  const outcome = await asOwner(ctx.db, async (c) => {
    // The rows are locked in the order that removing an account or a session locks them (a
    // sign-out, a password change, an account's removal cascade down): the account's, the
    // session's, then the token's. Locking the token first, a refresh crossing a sign-out in
    // another window deadlocked, and one of the two failed.
    if (session) {
      await c.query("select from auth.users where id = $1 for key share", [session.user_id]);
      await c.query("select from auth.sessions where id = $1 for no key update", [session.session_id]);
    }
    const { rows } = await c.query(
      `select r.*, s.oauth_client_id, r.updated_at > now() - make_interval(secs => $2) as just_used
         from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id where r.token_hash = $1 for update of r`,
      [hashToken(token), REFRESH_REUSE_SECONDS],
    );
    const row = rows[0];
    if (!token || !row) return "unknown" as const;
    const given = row.revoked ? await tokenItsUseGave(c, ctx.secret, token, row.session_id, row.just_used) : null;
    if (row.revoked && !given) {
      // A used token came back: whoever holds it copied it, so the whole session ends.
      await c.query("delete from auth.sessions where id = $1", [row.session_id]);
      return "reused" as const;
    }
    if (!given) {
      await c.query("update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1", [row.id]);
      await c.query("update auth.sessions set refreshed_at = now() where id = $1", [row.session_id]);
    }
    const user = (await c.query("select * from auth.users where id = $1", [row.user_id])).rows[0] as UserRow;
    return {
      user,
      sessionId: row.session_id as string,
      clientId: row.oauth_client_id as string | null,
      refreshToken: given ?? (await issueRefreshToken(c, row.session_id, row.user_id, nextRefreshToken(ctx.secret, token))),
    };
  });
  if (outcome === "reused") ctx.sessions.ended();
  return outcome;
}

/** Whether a sign-up waits for its mailed link (the database setting `confirm_email`), rather than answering a session. */
const confirmsByMail = async (ctx: AuthContext) =>
  (await ctx.db.owner.query("select coalesce((select value = 'true' from zemro_private.settings where key = 'confirm_email'), false) as on")).rows[0].on as boolean;

/** A grant of `/token` beyond passwords and refresh tokens, given the request's body. */
export type Grant = (ctx: AuthContext, body: Record<string, unknown>, reply: FastifyReply) => Promise<unknown>;

export function registerAuth(app: FastifyInstance, ctx: AuthContext, grants: Record<string, Grant> = {}): void {
  // Healthy only while the database answers: a service that cannot reach it serves nothing.
  app.get("/auth/v1/health", async (_request, reply) => {
    if (!(await databaseAnswers(ctx.db))) return authError(reply, 503, "unexpected_failure", "The database cannot be reached");
    return { name: "zemro-auth", description: "password accounts" };
  });

  // The program asks for a password at sign-up only when `mailer_autoconfirm` says the sign-up keeps it.
  app.get("/auth/v1/settings", async () => ({
    external: { email: true, google: !!ctx.settings.providers.google, github: !!ctx.settings.providers.github },
    disable_signup: false,
    mailer_autoconfirm: !(await confirmsByMail(ctx)),
    phone_autoconfirm: false,
  }));

  const limits = ctx.settings.rateLimits;
  const signUps = perAddress(limits?.signUpPerAddress, tooManyRequests("sign-ups from this address"));
  app.post("/auth/v1/signup", signUps, async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const email = text(body.email).trim().toLowerCase();
    const redirectTo = mailReturnAddress(ctx, request);
    if (redirectTo === null) return refuseRedirect(reply);
    if (!isEmail(email)) return authError(reply, 400, "validation_failed", "Unable to validate email address: invalid format");
    const confirm = await confirmsByMail(ctx);
    // A sign-up that waits for its link takes no password (one given is not read): the link's
    // follower chooses it. One that does not wait keeps the password it gives.
    const password = text(body.password);
    const fault = confirm ? null : passwordFault(password);
    if (fault) return authError(reply, 422, "weak_password", fault);
    await ctx.mailLimit.take(request, email);
    const data = signUpData(body.data);
    const hash = confirm ? null : await givenBackIfBusy(hashPassword(addressRange(request.ip), password, BCRYPT_COST), () => ctx.mailLimit.refund(request, email));
    const outcome = await underSignUpLock(ctx, async (c) => {
      await removeExpiredSignUp(c, email);
      if (!(await confirmationOpen(c, ctx, request))) return "full" as const;
      const taken = (await c.query("select * from auth.users where email = $1 for update", [email])).rows[0] as UserRow | undefined;
      if (taken && (taken.email_confirmed_at || !confirm)) return "taken" as const;
      if (taken) {
        // Nobody proved this mailbox yet: another link for it, the account left as it is, so
        // neither this sign-up nor an earlier one tells the other anything or takes its link; the
        // answer is the one a first sign-up gets, with nothing of the earlier one (not its time),
        // also when the mailbox got a link a moment ago and this sign-up mails none.
        const now = new Date();
        const asked = { ...taken, raw_app_meta_data: SIGNED_UP, raw_user_meta_data: data, created_at: now, updated_at: now };
        const agreed = await agreeOnSignUpData(c, taken.id, data);
        const mailed = await markMailed(ctx, c, taken.id, "confirmation");
        if (!mailed) return { user: asked };
        return { user: asked, made: false, before: mailed.before, ...(await mailLink(ctx, c, taken.id, "confirmation", agreed)) };
      }
      const { rows } = await c.query(
        `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data, last_sign_in_at, confirmation_sent_at)
         values ($1, $2, case when $5 then null else now() end, $3, $4, case when $5 then null else now() end, case when $5 then now() end) returning *`,
        [email, hash, SIGNED_UP, data, confirm],
      );
      const user = rows[0] as UserRow;
      if (confirm) return { user, made: true, before: null, ...(await mailLink(ctx, c, user.id, "confirmation", data)) };
      await countConfirmation(c, request);
      return { user, ...(await newSession(c, user.id)) };
    });
    // The other expired sign-ups go beside the requests, outside the lock.
    ctx.sweeps.kick();
    if (outcome === "full") return authError(reply, 403, "signup_disabled", SIGNUP_CAP_MESSAGE);
    if (outcome === "taken") return authError(reply, 422, "user_already_exists", "User already registered");
    if ("link" in outcome) {
      try {
        await ctx.mailer.send(
          linkMail(email, "Confirm your Zemro account", "Follow this link to confirm your email address and choose the password you will sign in to Zemro with.", "Confirm and choose a password", outcome.link!, SIGNUP_UNASKED),
        );
      } catch {
        // Nobody can follow this link now; take it back (with the account, when this sign-up made
        // it) so the same sign-up can be tried again, and leave any earlier link working.
        if (outcome.made) await ctx.db.owner.query("delete from auth.users where id = $1", [outcome.user.id]);
        else await takeBackLink(ctx, outcome.user.id, "confirmation", outcome.tokenId!, outcome.before ?? null);
        await ctx.mailLimit.refund(request, email);
        return authError(reply, 500, "unexpected_failure", "Error sending confirmation email");
      }
      return reply.send(unconfirmedJson(outcome.user));
    }
    if (!("sessionId" in outcome)) {
      // No mail went (the address got one a moment ago): the answer comes no sooner than a sent
      // one would, or its speed would tell anyone that the address was signed up within the interval.
      await ctx.mailer.asLongAsASend();
      return reply.send(unconfirmedJson(outcome.user));
    }
    return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken));
  });

  const grantOf = (request: FastifyRequest) => (request.query as Record<string, string | undefined>).grant_type;
  // Refreshes and code exchanges carry a random secret: nothing to guess, nothing to count.
  const signIns = perAddress(limits?.signInPerAddress, tooManyRequests("sign-in attempts from this address"), (request) => grantOf(request) !== "password");
  app.post("/auth/v1/token", signIns, async (request, reply) => {
    const grant = grantOf(request);
    const body = (request.body ?? {}) as Record<string, unknown>;
    if (grant === "password") {
      const email = text(body.email).trim().toLowerCase();
      const password = text(body.password);
      // Counted before the password is checked, given back when it was right: an account takes
      // only so many wrong ones from one address, whether or not it exists.
      ctx.failedSignIns.take(email, clientKey(request));
      const { rows } = await ctx.db.owner.query("select * from auth.users where email = $1", [email]);
      const user = rows[0] as UserRow | undefined;
      // An account whose address nobody proved answers the same whatever the password (a password
      // it was made with says nothing), after the same work as any other.
      const pending = !!user && !user.email_confirmed_at;
      // An account without a password (a provider's, one whose link's follower has not chosen it
      // yet) takes none.
      const hash = (!pending && user?.encrypted_password) || null;
      const checked = passwordMatches(addressRange(request.ip), password, hash ?? ABSENT_HASH);
      const ok = await givenBackIfBusy(checked, () => ctx.failedSignIns.refund(email, clientKey(request)));
      if (pending) return authError(reply, 400, "email_not_confirmed", "Email not confirmed");
      if (!user || !hash || !ok || !password) return authError(reply, 400, "invalid_credentials", "Invalid login credentials");
      ctx.failedSignIns.refund(email, clientKey(request));
      // The password was checked against the row as read: an account removed, or its password
      // changed, since then gives no session (the session's insert failed with 500 on a removed one).
      // A password set meanwhile is checked in its turn, a few times at most: set again to the same
      // one (a reset, another device), the right password was answered invalid credentials.
      for (let checkedHash = hash, tries = 0; ; tries++) {
        const outcome = await asOwner(ctx.db, async (c) => {
          const updated = await c.query("update auth.users set last_sign_in_at = now() where id = $1 and encrypted_password = $2 returning *", [user.id, checkedHash]);
          if (updated.rows[0]) return { user: updated.rows[0] as UserRow, ...(await newSession(c, user.id)) };
          return ((await c.query("select encrypted_password from auth.users where id = $1", [user.id])).rows[0]?.encrypted_password as string | null | undefined) ?? null;
        });
        if (outcome !== null && typeof outcome === "object") return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken));
        if (outcome === null || tries === 2 || !(await passwordMatches(addressRange(request.ip), password, outcome))) {
          return authError(reply, 400, "invalid_credentials", "Invalid login credentials");
        }
        checkedHash = outcome;
      }
    }
    if (grant === "refresh_token") {
      const outcome = await rotateRefreshToken(ctx, request, text(body.refresh_token));
      if (outcome === "unknown") return authError(reply, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      if (outcome === "reused") return authError(reply, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "password", outcome.clientId ?? undefined));
    }
    const handed = grant === undefined ? undefined : Object.hasOwn(grants, grant) ? grants[grant] : undefined;
    if (handed) return handed(ctx, body, reply);
    return authError(reply, 400, "unsupported_grant_type", "unsupported_grant_type");
  });

  app.get("/auth/v1/user", async (request, reply) => {
    if (!bearer(request)) return authError(reply, 401, "no_authorization", "This endpoint requires a Bearer token");
    // An assistant may read whose account it acts for.
    const found = await sessionOf(ctx, request, true);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return reply.send(userJson(found.user));
  });

  app.put("/auth/v1/user", async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    let changes: string | null = null;
    // Each change is counted from the token before anything is asked of the database, so a
    // refused one costs next to nothing.
    const claims = body.password !== undefined || body.data !== undefined ? await verifyToken(ctx.secret, bearer(request) ?? "") : null;
    if (typeof claims?.sub === "string" && typeof claims.session_id === "string") {
      // A password change is counted as sign-ins are (each is a password hash's work), per
      // session, so the tries of another device, an assistant or an ended session's token never
      // hold back the owner's own session (a reset link's among them).
      if (body.password !== undefined) {
        changes = `${claims.sub}/${claims.session_id}`;
        await ctx.passwordChanges.take(request, changes);
      }
      // A metadata change rewrites up to its whole limit in the account's row: paced per account,
      // counted only for the tokens that may make one, the account's own live sessions (known
      // live for a few seconds at a time, so a loop of refused changes costs next to nothing
      // too): the token of an assistant or of an ended session, refused below, never spends the
      // owner's changes.
      if (body.data !== undefined && typeof claims.client_id !== "string" && (await ctx.sessions.isLive(claims.sub, claims.session_id))) {
        await ctx.metadataChanges.take(request, claims.sub);
      }
    }
    const found = await sessionOf(ctx, request);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const data = body.data === undefined ? null : body.data;
    if (data !== null && (typeof data !== "object" || Array.isArray(data) || JSON.stringify(data).length > METADATA_LIMIT)) return tooMuchMetadata(reply);
    let hash: string | null = null;
    if (body.password !== undefined) {
      const fault = passwordFault(text(body.password));
      if (fault) return authError(reply, 422, "weak_password", fault);
      hash = await givenBackIfBusy(hashPassword(addressRange(request.ip), text(body.password), BCRYPT_COST), () => changes && ctx.passwordChanges.refund(request, changes));
    }
    const user = await asOwner(ctx.db, async (c) => {
      // The account's row first, then the session, looked at again: one ended since it was checked
      // (signed out, its account removed, while the password was hashed) changes nothing, where a
      // change crossing a sign-out everywhere set its password all the same, and one crossing the
      // account's removal answered that the metadata was too long.
      await c.query("select from auth.users where id = $1 for no key update", [found.user.id]);
      if (!(await c.query("select from auth.sessions where id = $1", [found.sessionId])).rowCount) return "ended" as const;
      // The merged metadata stays within its limit, however many writes built it.
      const { rows } = await c.query(
        `update auth.users set encrypted_password = coalesce($2, encrypted_password),
                raw_user_meta_data = case when $3::jsonb is null then raw_user_meta_data else raw_user_meta_data || $3::jsonb end,
                updated_at = now()
          where id = $1 and ($3::jsonb is null or length((raw_user_meta_data || $3::jsonb)::text) <= $4) returning *`,
        [found.user.id, hash, data, METADATA_LIMIT],
      );
      if (!rows[0]) return null;
      // Whoever held the account before the new password holds it no longer.
      if (hash) await endOtherSessions(c, found.user.id, found.sessionId);
      return rows[0] as UserRow;
    });
    if (user === "ended") return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    if (!user) return tooMuchMetadata(reply);
    if (hash) ctx.sessions.ended();
    if (hash && user.email) ctx.failedSignIns.clear(user.email);
    return reply.send(userJson(user));
  });

  app.post("/auth/v1/logout", async (request, reply) => {
    const found = await sessionOf(ctx, request);
    if (!found) return authError(reply, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const scope = (request.query as Record<string, string | undefined>).scope ?? "global";
    if (scope === "local") await ctx.db.owner.query("delete from auth.sessions where id = $1", [found.sessionId]);
    else await endOtherSessions(ctx.db.owner, found.user.id, scope === "others" ? found.sessionId : null);
    ctx.sessions.ended();
    return reply.code(204).send();
  });
}
