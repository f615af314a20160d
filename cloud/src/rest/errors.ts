/**
 * Database errors as PostgREST answers them: the body {code, message, details, hint} with the
 * SQLSTATE as code, and the HTTP status PostgREST gives that class of error.
 */
import type { FastifyReply } from "fastify";
import { isPgError } from "../http.js";
import { QueryError } from "./query.js";

export function statusOf(code: string, role: string): number {
  if (code === "23505" || code === "23503") return 409;
  if (code === "42501") return role === "anon" ? 401 : 403;
  if (code === "42P01" || code === "42883" || code === "PGRST205" || code === "PGRST202") return 404;
  if (code === "PGRST116") return 406;
  if (code === "P0001") return 400;
  if (/^(08|53)/.test(code)) return 503;
  if (/^(09|25|2D|38|39|3B|40|54|55|57|58|F0|HV|XX)/.test(code)) return 500;
  if (/^P0/.test(code)) return 500;
  return 400;
}

/** Sends the error of a failed request; answers false when `err` is not one of ours to describe. */
export function sendRestError(reply: FastifyReply, err: unknown, role: string): boolean {
  if (err instanceof QueryError) {
    reply.code(err.status).send({ code: err.code, message: err.message, details: err.details, hint: null });
    return true;
  }
  if (isPgError(err)) {
    const code = err.code!;
    reply.code(statusOf(code, role)).send({ code, message: err.message, details: err.detail ?? null, hint: err.hint ?? null });
    return true;
  }
  return false;
}
