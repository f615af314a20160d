/**
 * `/auth/v1/admin/users`: the accounts as the service role sees them: list, read, create (confirmed
 * or not, at the caller's word; no mail is sent) and delete, which removes the account with its
 * objects and rows exactly as the user's own deletion does.
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import { removeAccount } from "./accounts.js";
import { BCRYPT_COST, isEmail, metadata, passwordFault, text, userJson, type AuthContext, type UserRow } from "./auth.js";
import { hashPassword } from "./hashing.js";
import { authError, bearer } from "./http.js";
import { requestClaims } from "./keys.js";
import { addressRange } from "./limits.js";
import type { ObjectFiles } from "./storage/files.js";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

async function isServiceRole(ctx: AuthContext, request: FastifyRequest): Promise<boolean> {
  const token = bearer(request);
  return !!token && (await requestClaims(ctx.secret, token))?.role === "service_role";
}

const forbidden = (reply: FastifyReply) => authError(reply, 403, "not_admin", "User not allowed");
const notFound = (reply: FastifyReply) => authError(reply, 404, "user_not_found", "User not found");

export function registerAdmin(app: FastifyInstance, ctx: AuthContext, files: ObjectFiles): void {
  app.get("/auth/v1/admin/users", async (request, reply) => {
    if (!(await isServiceRole(ctx, request))) return forbidden(reply);
    const query = request.query as Record<string, string | undefined>;
    const page = Math.max(1, Number.parseInt(query.page ?? "1", 10) || 1);
    const perPage = Math.min(1000, Math.max(1, Number.parseInt(query.per_page ?? "50", 10) || 50));
    const total = Number((await ctx.db.owner.query("select count(*) from auth.users")).rows[0].count);
    const { rows } = await ctx.db.owner.query("select * from auth.users order by created_at, id limit $1 offset $2", [perPage, (page - 1) * perPage]);
    const last = Math.max(1, Math.ceil(total / perPage));
    const base = `${ctx.issuer}/admin/users?per_page=${perPage}`;
    const links = [`<${base}&page=${last}>; rel="last"`, ...(page < last ? [`<${base}&page=${page + 1}>; rel="next"`] : [])];
    return reply.header("x-total-count", String(total)).header("link", links.join(", ")).send({ users: rows.map((r) => userJson(r as UserRow)), aud: "authenticated" });
  });

  app.get("/auth/v1/admin/users/:id", async (request, reply) => {
    if (!(await isServiceRole(ctx, request))) return forbidden(reply);
    const id = (request.params as { id: string }).id;
    if (!UUID.test(id)) return notFound(reply);
    const { rows } = await ctx.db.owner.query("select * from auth.users where id = $1", [id]);
    return rows[0] ? reply.send(userJson(rows[0] as UserRow)) : notFound(reply);
  });

  app.post("/auth/v1/admin/users", async (request, reply) => {
    if (!(await isServiceRole(ctx, request))) return forbidden(reply);
    const body = (request.body ?? {}) as Record<string, unknown>;
    const email = text(body.email).trim().toLowerCase();
    if (!isEmail(email)) return authError(reply, 400, "validation_failed", "Unable to validate email address: invalid format");
    let hash: string | null = null;
    if (body.password !== undefined) {
      const fault = passwordFault(text(body.password));
      if (fault) return authError(reply, 422, "weak_password", fault);
      hash = await hashPassword(addressRange(request.ip), text(body.password), BCRYPT_COST);
    }
    const { rows } = await ctx.db.owner.query(
      `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
       values ($1, $2, case when $3 then now() end, $4, $5) on conflict (email) do nothing returning *`,
      [email, hash, body.email_confirm === true, { provider: "email", providers: ["email"], ...metadata(body.app_metadata) }, metadata(body.user_metadata)],
    );
    if (!rows[0]) return authError(reply, 422, "email_exists", "A user with this email address has already been registered");
    return reply.send(userJson(rows[0] as UserRow));
  });

  app.delete("/auth/v1/admin/users/:id", async (request, reply) => {
    if (!(await isServiceRole(ctx, request))) return forbidden(reply);
    const id = (request.params as { id: string }).id;
    if (!UUID.test(id)) return notFound(reply);
    const { rows } = await ctx.db.owner.query("select * from auth.users where id = $1", [id]);
    if (!rows[0] || !(await removeAccount(ctx.db, files, id))) return notFound(reply);
    ctx.sessions.ended();
    return reply.send(userJson(rows[0] as UserRow));
  });
}
