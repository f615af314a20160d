/**
 * `/api`: the web service's own paths the program calls with plain requests: feedback, account
 * deletion, the waiting list and the assistants connected to an account. Signed-in paths take the
 * session's access token as bearer and check that its session is still live.
 */
import type { FastifyInstance, FastifyReply } from "fastify";
import { removeAccount } from "./accounts.js";
import { perAddress, tooManyRequests } from "./limits.js";
import { revokeClient } from "./oauth.js";
import { isEmail, sessionOf, type AuthContext } from "./auth.js";
import type { ObjectFiles } from "./storage/files.js";

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
/** Control characters but line breaks and tabs: a message is typed text. */
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;
const ANY_CONTROL = /\p{Cc}/u;
const refuse = (reply: FastifyReply, status: number, error: string) => reply.code(status).send({ error });

export function registerApi(app: FastifyInstance, ctx: AuthContext, files: ObjectFiles): void {
  const limits = ctx.settings.rateLimits;
  const feedback = perAddress(limits?.feedbackPerAddress, tooManyRequests("feedback messages from this address"));
  app.post("/api/feedback", feedback, async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const message = text(body.message);
    const email = text(body.email);
    if (!message || message.length > 5000 || CONTROL.test(message)) return refuse(reply, 400, "a message of 1 to 5000 characters, without control characters, is needed");
    if (email.length > 320 || ANY_CONTROL.test(email)) return refuse(reply, 400, "the email is too long or malformed");
    // The form's hidden field stays empty for people; whatever fills it is thanked and ignored.
    if (text(body.website)) return reply.send({ ok: true });
    const session = await sessionOf(ctx, request);
    await ctx.db.owner.query("insert into zemro_private.feedback (user_id, message, email) values ($1, $2, $3)", [
      session?.user.id ?? null,
      message,
      email || null,
    ]);
    return reply.send({ ok: true });
  });

  const waitlist = perAddress(limits?.waitlistPerAddress, tooManyRequests("waiting-list requests from this address"));
  app.post("/api/waitlist", waitlist, async (request, reply) => {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const email = text(body.email).toLowerCase();
    if (!isEmail(email)) return refuse(reply, 400, "a valid email is needed");
    await ctx.db.owner.query(
      "insert into zemro_private.waitlist (email, locale, source) values ($1, $2, $3) on conflict (email) do nothing",
      [email, text(body.locale).slice(0, 8) || null, text(body.source).slice(0, 32) || null],
    );
    return reply.send({ ok: true });
  });

  app.post("/api/delete-account", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return refuse(reply, 401, "not signed in");
    await removeAccount(ctx.db, files, session.user.id);
    ctx.sessions.ended();
    return reply.send({ ok: true });
  });

  app.get("/api/mcp-connections", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return refuse(reply, 401, "not signed in");
    const { rows } = await ctx.db.owner.query(
      `select client_name, connected, last_active_at from zemro_private.mcp_connections
        where user_id = $1 order by connected desc, last_active_at desc nulls last, client_name`,
      [session.user.id],
    );
    return reply.send({
      connections: rows.map((r) => ({ clientName: r.client_name, connected: r.connected, lastActiveAt: r.last_active_at?.toISOString() ?? null })),
    });
  });

  app.delete("/api/mcp-connections", async (request, reply) => {
    const session = await sessionOf(ctx, request);
    if (!session) return refuse(reply, 401, "not signed in");
    const clientName = text(((request.body ?? {}) as Record<string, unknown>).clientName);
    if (!clientName || clientName.length > 200) return refuse(reply, 400, "clientName is needed");
    await revokeClient(ctx, session.user.id, { name: clientName });
    return reply.send({ ok: true });
  });
}
