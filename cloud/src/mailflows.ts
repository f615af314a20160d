/**
 * The mailed links: confirming a new account and resetting a password. A link's token is
 * single-use, stored only as a hash and expires. Opening the link (a GET, as a mail scanner's
 * check does as well as a person's click) changes nothing: it lands on the service's page of its
 * kind with the token in the address fragment, and that page redeems it when the person acts,
 * posting it with the password they chose (`POST /verify`, the token taken in the transaction
 * that honours it). The answer to a reset request is the same whether or not the email has an
 * account. A link proves the mailbox and nothing else: a reset ends the account's sessions, and
 * whichever link first confirms the address leaves nothing of what was attached to it unproven
 * (`claimAddress`); a confirmation takes the display name the address's sign-ups all asked for,
 * and none when they differ (`agreeOnSignUpData`).
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import type pg from "pg";
import { asOwner } from "./db.js";
import { hashPassword } from "./hashing.js";
import { authError } from "./http.js";
import { addressRange, perAddress, tooManyRequests } from "./limits.js";
import { linkMail } from "./mail.js";
import { mailLanding, withParams } from "./redirects.js";
import {
  BCRYPT_COST,
  SIGNUP_CAP_MESSAGE,
  claimAddress,
  confirmationOpen,
  countConfirmation,
  endOtherSessions,
  hashToken,
  isEmail,
  mailLink,
  mailReturnAddress,
  markMailed,
  newSession,
  passwordFault,
  refuseRedirect,
  sessionJson,
  signUpData,
  takeBackLink,
  text,
  userJson,
  underSignUpLock,
  type AuthContext,
  type LinkKind,
  type UserRow,
} from "./auth.js";

const KIND_OF_TYPE: Record<string, LinkKind> = { signup: "confirmation", email: "confirmation", recovery: "recovery" };
const kindOf = (type: string): LinkKind | undefined => (Object.hasOwn(KIND_OF_TYPE, type) ? KIND_OF_TYPE[type] : undefined);

type Redeemed = { user: UserRow; session: { sessionId: string; refreshToken: string } | null; kind: LinkKind } | "expired" | "full";

/**
 * Takes the token (whatever happens next it cannot be used again) and, given a password's hash,
 * makes it the account's; without one it opens a session whose holder sets the password after.
 * A link that would confirm a new account while sign-ups are closed (the cap, this hour's pace of
 * new accounts, or the follower's range's share of it) is left unused, to be followed once they
 * open again. The account's row is locked before the token's (after the sign-up lock when it may
 * confirm), so two links of one account redeemed at once take turns, and the second finds itself
 * ended by the first.
 */
async function redeem(ctx: AuthContext, request: FastifyRequest, token: string, kind: LinkKind, password: string | null): Promise<Redeemed> {
  const owner = (
    await ctx.db.owner.query(
      "select t.user_id, u.email_confirmed_at is null as unconfirmed from auth.one_time_tokens t join auth.users u on u.id = t.user_id where t.token_hash = $1 and t.kind = $2",
      [hashToken(token), kind],
    )
  ).rows[0];
  if (!owner) return "expired";
  const take = async (c: pg.PoolClient): Promise<Redeemed> => {
    const user = (await c.query("select email_confirmed_at is null as confirms from auth.users where id = $1 for update", [owner.user_id])).rows[0];
    const row = (
      await c.query("select id, user_data, expires_at > now() as live from auth.one_time_tokens where token_hash = $1 and kind = $2 and user_id = $3 for update", [
        hashToken(token),
        kind,
        owner.user_id,
      ])
    ).rows[0];
    if (!user || !row) return "expired";
    // Whenever this confirms, the sign-up lock is held.
    const confirms = row.live && user.confirms;
    if (confirms) {
      if (!(await confirmationOpen(c, ctx, request))) return "full";
      await countConfirmation(c, request);
    }
    await c.query("delete from auth.one_time_tokens where id = $1", [row.id]);
    if (!row.live) return "expired";
    // A link mailed before sign-ups kept only a display name may carry more: it is read as today's are.
    if (confirms) await claimAddress(c, owner.user_id, kind === "confirmation" ? signUpData(row.user_data) : {});
    if (kind === "recovery") {
      await endOtherSessions(c, owner.user_id, null);
      // The password is the follower's now; the other reset links of the account end with it.
      await c.query("delete from auth.one_time_tokens where user_id = $1 and kind = 'recovery'", [owner.user_id]);
    }
    const { rows } = await c.query(
      `update auth.users set encrypted_password = coalesce($2, encrypted_password), updated_at = now(),
              last_sign_in_at = case when $2::text is null then now() else last_sign_in_at end
        where id = $1 returning *`,
      [owner.user_id, password],
    );
    const redeemed = rows[0] as UserRow;
    return { user: redeemed, session: password ? null : await newSession(c, redeemed.id), kind };
  };
  // A link of an unconfirmed account may confirm it, so it is taken under the sign-up lock; an
  // address once confirmed stays so.
  return owner.unconfirmed ? underSignUpLock(ctx, take) : asOwner(ctx.db, take);
}

/** A link of this kind that still works, and whether following it would confirm its account; reads only. */
async function liveLink(ctx: AuthContext, token: string, kind: LinkKind): Promise<{ confirms: boolean } | null> {
  if (!token) return null;
  const { rows } = await ctx.db.owner.query(
    `select u.email_confirmed_at is null as confirms from auth.one_time_tokens t join auth.users u on u.id = t.user_id
      where t.token_hash = $1 and t.kind = $2 and t.expires_at > now()`,
    [hashToken(token), kind],
  );
  return rows[0] ? { confirms: rows[0].confirms as boolean } : null;
}

/**
 * The sends of one link take turns, in this process: only one can take it, so each after the
 * first looks again once the one ahead is done (and finds it used) rather than all of them
 * hashing a password at once for nothing; a burst of one link costs one hash, not one a send.
 */
const redeeming = new Map<string, Promise<unknown>>();
async function oneAtATime<T>(token: string, work: () => Promise<T>): Promise<T> {
  for (let ahead = redeeming.get(token); ahead; ahead = redeeming.get(token)) await ahead.catch(() => undefined);
  const running = work();
  redeeming.set(token, running);
  try {
    return await running;
  } finally {
    if (redeeming.get(token) === running) redeeming.delete(token);
  }
}

const LINK_GONE = { error: "access_denied", error_code: "otp_expired", error_description: "Email link is invalid or has expired" };

export function registerMailFlows(app: FastifyInstance, ctx: AuthContext): void {
  // The link in the mail, opened in a browser or by a scanner: it only lands on the page of its
  // kind, which redeems it when the person acts. A HEAD of it answers 404, as before.
  app.get("/auth/v1/verify", { exposeHeadRoute: false }, async (request, reply: FastifyReply) => {
    const query = request.query as Record<string, unknown>;
    const token = text(query.token);
    const kind = kindOf(text(query.type));
    const landing = mailLanding(kind ?? "recovery", ctx.settings);
    if (!kind || !(await liveLink(ctx, token, kind))) return reply.redirect(withParams(landing, LINK_GONE, "fragment"), 303);
    return reply.redirect(withParams(landing, { token_hash: token, type: kind === "confirmation" ? "signup" : "recovery" }, "fragment"), 303);
  });

  // The token handed over by the page the link landed on, with the password its follower chose,
  // or by the library (`auth.verifyOtp({token_hash, type})`), which gets a session instead.
  app.post("/auth/v1/verify", async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const token = text(body.token_hash);
    const kind = kindOf(text(body.type));
    if (!kind) return authError(reply, 403, "otp_expired", "Email link is invalid or has expired");
    const password = body.password === undefined ? null : text(body.password);
    const fault = password === null ? null : passwordFault(password);
    if (fault) return authError(reply, 422, "weak_password", fault);
    return oneAtATime(token, async () => {
      // Only a link that would be taken now is worth a transaction, or a password hash's work: a
      // made-up or used one is not, and neither is one that would confirm while sign-ups are
      // closed to this request, which stays for later and could be sent again and again. Looked
      // at again as it is taken.
      const link = await liveLink(ctx, token, kind);
      if (!link) return authError(reply, 403, "otp_expired", "Email link is invalid or has expired");
      if (link.confirms && !(await confirmationOpen(ctx.db.owner, ctx, request))) return authError(reply, 403, "signup_disabled", SIGNUP_CAP_MESSAGE);
      const hash = password === null ? null : await hashPassword(addressRange(request.ip), password, BCRYPT_COST);
      const outcome = await redeem(ctx, request, token, kind, hash);
      if (outcome === "expired") return authError(reply, 403, "otp_expired", "Email link is invalid or has expired");
      if (outcome === "full") return authError(reply, 403, "signup_disabled", SIGNUP_CAP_MESSAGE);
      // A reset, or a link that confirmed an address, ended sessions.
      ctx.sessions.ended();
      if (hash && outcome.user.email) ctx.failedSignIns.clear(outcome.user.email);
      if (!outcome.session) return reply.send(userJson(outcome.user));
      return reply.send(await sessionJson(ctx, outcome.user, outcome.session.sessionId, outcome.session.refreshToken, "otp"));
    });
  });

  const resets = perAddress(ctx.settings.rateLimits?.recoverPerAddress, tooManyRequests("password reset requests from this address"));
  app.post("/auth/v1/recover", resets, async (request, reply) => {
    if (mailReturnAddress(ctx, request) === null) return refuseRedirect(reply);
    const email = text(((request.body ?? {}) as Record<string, unknown>).email).trim().toLowerCase();
    if (!isEmail(email)) return authError(reply, 400, "validation_failed", "Unable to validate email address: invalid format");
    // Counted whether or not the address has an account, so the answer tells nothing either way.
    await ctx.mailLimit.take(request, email);
    // The answer goes out before anything is looked up, so neither its timing nor its content says
    // whether the address has an account, or was mailed a link a moment ago (then none goes now).
    void (async () => {
      const sent = await asOwner(ctx.db, async (c) => {
        const user = (await c.query("select id from auth.users where email = $1 for update", [email])).rows[0];
        const mailed = user && (await markMailed(ctx, c, user.id as string, "recovery"));
        return mailed ? { userId: user.id as string, before: mailed.before, ...(await mailLink(ctx, c, user.id as string, "recovery")) } : null;
      });
      if (!sent) return;
      try {
        await ctx.mailer.send(linkMail(email, "Reset your Zemro password", "Follow this link to choose a new password.", "Reset my password", sent.link));
      } catch (err) {
        await takeBackLink(ctx, sent.userId, "recovery", sent.tokenId, sent.before);
        throw err;
      }
    })().catch((err) => {
      console.error(`[mail] reset mail failed: ${(err as Error).message}`);
      return ctx.mailLimit.refund(request, email).catch(() => undefined);
    });
    return reply.send({});
  });
}
