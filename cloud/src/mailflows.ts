/**
 * The mailed links: confirming a new account and resetting a password. A link's token is
 * single-use (taken in the same transaction that honours it), stored only as a hash and expires;
 * following it lands on the return address given when it was sent, with a session in the address
 * fragment as the library reads it. The answer to a reset request is the same whether or not the
 * email has an account. A link proves the mailbox and nothing else: a reset ends the account's
 * other sessions, and whichever link first confirms the address leaves nothing of what was
 * attached to it unproven (`claimAddress`): the follower chooses the password on the page the link
 * lands on, and a confirmation takes the metadata of the sign-up it was mailed for.
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import type pg from "pg";
import { asOwner } from "./db.js";
import { authError } from "./http.js";
import { perAddress, tooManyRequests } from "./limits.js";
import { linkMail } from "./mail.js";
import { isAllowedRedirect, withParams } from "./redirects.js";
import {
  SIGNUP_CAP_MESSAGE,
  claimAddress,
  confirmationOpen,
  countConfirmation,
  endOtherSessions,
  hashToken,
  isEmail,
  lockSignUps,
  mailLink,
  newSession,
  refuseRedirect,
  returnAddress,
  sessionFragment,
  sessionJson,
  text,
  type AuthContext,
  type UserRow,
} from "./auth.js";

const KIND_OF_TYPE: Record<string, "confirmation" | "recovery"> = { signup: "confirmation", email: "confirmation", recovery: "recovery" };

type Redeemed =
  | { user: UserRow; sessionId: string; refreshToken: string; redirectTo: string; type: string }
  | { expiredTo: string | null }
  | { fullTo: string };

/**
 * Takes the token (whatever happens next it cannot be used again) and opens a session. A link that
 * would confirm a new account while sign-ups are closed (the cap, this hour's pace of new accounts,
 * or the follower's range's share of it) is left unused, to be followed once they open again. The account's row is locked
 * before the token's (after the sign-up lock when it may confirm), so two links of one account
 * followed at once take turns, and the second finds itself ended by the first.
 */
async function redeem(ctx: AuthContext, request: FastifyRequest, token: string, type: string): Promise<Redeemed> {
  const kind = KIND_OF_TYPE[type];
  if (!token || !kind) return { expiredTo: null };
  return asOwner(ctx.db, async (c: pg.PoolClient) => {
    const owner = (
      await c.query(
        "select t.user_id, u.email_confirmed_at is null as unconfirmed from auth.one_time_tokens t join auth.users u on u.id = t.user_id where t.token_hash = $1 and t.kind = $2",
        [hashToken(token), kind],
      )
    ).rows[0];
    if (!owner) return { expiredTo: null };
    if (owner.unconfirmed) await lockSignUps(c);
    const user = (await c.query("select email_confirmed_at is null as confirms from auth.users where id = $1 for update", [owner.user_id])).rows[0];
    const row = (
      await c.query("select id, redirect_to, user_data, expires_at > now() as live from auth.one_time_tokens where token_hash = $1 and kind = $2 and user_id = $3 for update", [
        hashToken(token),
        kind,
        owner.user_id,
      ])
    ).rows[0];
    if (!user || !row) return { expiredTo: null };
    // An address once confirmed stays so: whenever this confirms, the sign-up lock is held.
    const confirms = row.live && user.confirms;
    if (confirms) {
      if (!(await confirmationOpen(c, ctx, request))) return { fullTo: row.redirect_to as string };
      await countConfirmation(c, request);
    }
    await c.query("delete from auth.one_time_tokens where id = $1", [row.id]);
    if (!row.live) return { expiredTo: row.redirect_to as string };
    if (confirms) await claimAddress(c, owner.user_id, (kind === "confirmation" && row.user_data) || {});
    if (kind === "recovery") {
      await endOtherSessions(c, owner.user_id, null);
      // The password is the follower's now; the other reset links of the account end with it.
      await c.query("delete from auth.one_time_tokens where user_id = $1 and kind = 'recovery'", [owner.user_id]);
    }
    const signedIn = (await c.query("update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1 returning *", [owner.user_id])).rows[0] as UserRow;
    return { user: signedIn, ...(await newSession(c, signedIn.id)), redirectTo: row.redirect_to as string, type: kind === "confirmation" ? "signup" : "recovery" };
  });
}

/**
 * Where a stored return address may still send a browser: itself while the allow-list takes it,
 * else the service's own site (a link made before the list changed is never followed off it).
 */
const landingOf = (ctx: AuthContext, stored: string) => (isAllowedRedirect(stored, ctx.settings) ? stored : ctx.settings.siteUrl);

const LINK_GONE = { error: "access_denied", error_code: "otp_expired", error_description: "Email link is invalid or has expired" };
const SIGNUPS_CLOSED = { error: "access_denied", error_code: "signup_disabled", error_description: SIGNUP_CAP_MESSAGE };

export function registerMailFlows(app: FastifyInstance, ctx: AuthContext): void {
  // The link in the mail, opened in a browser. A HEAD of it (a link checker's) uses nothing up.
  app.get("/auth/v1/verify", { exposeHeadRoute: false }, async (request, reply: FastifyReply) => {
    const query = request.query as Record<string, unknown>;
    const outcome = await redeem(ctx, request, text(query.token), text(query.type));
    if ("type" in outcome && outcome.type === "recovery") ctx.sessions.ended();
    if ("expiredTo" in outcome) return reply.redirect(withParams(landingOf(ctx, outcome.expiredTo ?? ctx.settings.siteUrl), LINK_GONE, "fragment"), 303);
    if ("fullTo" in outcome) return reply.redirect(withParams(landingOf(ctx, outcome.fullTo), SIGNUPS_CLOSED, "fragment"), 303);
    const session = await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "otp");
    return reply.redirect(withParams(landingOf(ctx, outcome.redirectTo), sessionFragment(session, { type: outcome.type }), "fragment"), 303);
  });

  // The same token handed over by a page (`auth.verifyOtp({token_hash, type})`).
  app.post("/auth/v1/verify", async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const outcome = await redeem(ctx, request, text(body.token_hash), text(body.type));
    if ("type" in outcome && outcome.type === "recovery") ctx.sessions.ended();
    if ("expiredTo" in outcome) return authError(reply, 403, "otp_expired", "Email link is invalid or has expired");
    if ("fullTo" in outcome) return authError(reply, 403, "signup_disabled", SIGNUP_CAP_MESSAGE);
    return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "otp"));
  });

  const resets = perAddress(ctx.settings.rateLimits?.recoverPerAddress, tooManyRequests("password reset requests from this address"));
  app.post("/auth/v1/recover", resets, async (request, reply) => {
    const redirectTo = returnAddress(ctx, request);
    if (redirectTo === null) return refuseRedirect(reply);
    const email = text(((request.body ?? {}) as Record<string, unknown>).email).trim().toLowerCase();
    if (!isEmail(email)) return authError(reply, 400, "validation_failed", "Unable to validate email address: invalid format");
    // Counted whether or not the address has an account, so the answer tells nothing either way
    // (until the mailbox's ceiling, which only mails that go out reach, refuses).
    await ctx.mailLimit.take(request, email);
    const user = (await ctx.db.owner.query("select id from auth.users where email = $1", [email])).rows[0];
    if (user) await ctx.mailLimit.send(request, email);
    // The answer goes out before any mail work, so its timing says nothing about the account either.
    void (async () => {
      if (!user) return;
      const { link } = await asOwner(ctx.db, (c) => mailLink(ctx, c, user.id as string, "recovery", redirectTo));
      await ctx.mailer.send(linkMail(email, "Reset your Zemro password", "Follow this link to choose a new password.", "Reset my password", link));
    })().catch((err) => {
      console.error(`[mail] reset mail failed: ${(err as Error).message}`);
      return ctx.mailLimit.refund(request, email).catch(() => undefined);
    });
    return reply.send({});
  });
}
