/**
 * Shared pieces of the HTTP side: reading the caller's key or token, checking it before a body is
 * read, the body limits, and the error bodies of the three interfaces (auth, rest, storage), each
 * in the shape its supabase-js client reads.
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import { requestClaims, type Claims } from "./keys.js";

/** Every JSON or form body is read only up to this: auth, `/api` and anonymous data calls are a few KB. */
export const JSON_BODY_LIMIT = 64 * 1024;
/**
 * Data and storage calls of a session (or the service role) may carry more: a commit's part list
 * and outline, an inbox envelope with its original, a thousand object names.
 */
export const SESSION_BODY_LIMIT = 8 * 1024 * 1024;

declare module "fastify" {
  interface FastifyRequest {
    /** The caller, once `checkCallerFirst` let the request in. */
    claims: Claims | null;
  }
}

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

/**
 * Checks each request of the scope's routes as it arrives, before its body is read: the caller's
 * claims go on the request, or `refuse` answers and nothing more is read. A session's calls take
 * bodies up to `SESSION_BODY_LIMIT`; an anonymous caller's stay within `JSON_BODY_LIMIT` and must
 * say their length.
 */
export function checkCallerFirst(scope: FastifyInstance, secret: string, refuse: (reply: FastifyReply) => FastifyReply): void {
  scope.addHook("onRoute", (route) => {
    route.bodyLimit ??= SESSION_BODY_LIMIT;
  });
  scope.addHook("onRequest", async (request, reply) => {
    request.claims = await callerClaims(secret, request);
    if (!request.claims) return refuse(reply);
    if (request.claims.role !== "anon" || !hasBody(request)) return;
    const length = Number(request.headers["content-length"]);
    if (!Number.isSafeInteger(length)) return reply.code(411).send({ statusCode: 411, error: "Length Required", message: "an anonymous call must give its body's length" });
    if (length > JSON_BODY_LIMIT) return reply.code(413).send({ statusCode: 413, error: "Payload Too Large", message: `an anonymous call's body may hold at most ${JSON_BODY_LIMIT} bytes` });
  });
}

const hasBody = (request: FastifyRequest) =>
  request.headers["transfer-encoding"] !== undefined || (request.headers["content-length"] !== undefined && request.headers["content-length"] !== "0");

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
