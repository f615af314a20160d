/**
 * Shared pieces of the HTTP side: reading the caller's key or token, and the error bodies of the
 * three interfaces (auth, rest, storage), each in the shape its supabase-js client reads.
 */
import type { FastifyReply, FastifyRequest } from "fastify";
import { requestClaims, type Claims } from "./keys.js";

export function bearer(request: FastifyRequest): string | null {
  const header = request.headers.authorization;
  if (typeof header === "string" && /^bearer\s+/i.test(header)) return header.replace(/^bearer\s+/i, "").trim();
  return null;
}

/** The claims of the request's bearer token, else of its `apikey`; null when neither checks out. */
export async function callerClaims(secret: string, request: FastifyRequest): Promise<Claims | null> {
  const token = bearer(request) ?? (typeof request.headers.apikey === "string" ? request.headers.apikey : null);
  if (!token) return null;
  return requestClaims(secret, token);
}

export function authError(reply: FastifyReply, status: number, errorCode: string, msg: string) {
  return reply.code(status).send({ code: status, error_code: errorCode, msg });
}

export function storageError(reply: FastifyReply, status: number, error: string, message: string, statusCode = String(status)) {
  return reply.code(status).send({ statusCode, error, message });
}

export type PgLikeError = { code?: string; message: string; detail?: string; hint?: string };

export function isPgError(err: unknown): err is PgLikeError {
  return typeof err === "object" && err !== null && typeof (err as PgLikeError).code === "string" && typeof (err as PgLikeError).message === "string";
}
