/**
 * Shared pieces of the HTTP side: reading the caller's key or token, checking it before a body is
 * read, the body limits, and the error bodies of the three interfaces (auth, rest, storage), each
 * in the shape its supabase-js client reads.
 */
import { STATUS_CODES } from "node:http";
import { Transform, type Readable } from "node:stream";
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import { parse as parseSearch } from "fast-querystring";
import { allowSlowBody } from "./connections.js";
import type { Asked } from "./db.js";
import { requestClaims, type Claims } from "./keys.js";
import { clientKey, Throttled, type KeyedLimit } from "./limits.js";
import type { LiveSessions } from "./sessions.js";

/** Every JSON or form body is read only up to this: auth, `/api` and anonymous data calls are a few KB. */
export const JSON_BODY_LIMIT = 64 * 1024;

const KiB = 1024;
const MiB = 1024 * KiB;
/**
 * The data calls of a session (or the service role) that carry more than `JSON_BODY_LIMIT`, each
 * with what the program sends at most and room to spare: a commit's part list and outline (an
 * active volume at the 500-page cap with the longest titles, summaries and aliases comes to about
 * 470 KB, and the service keeps an outline only up to 1 MiB), the older copy's outline, a
 * published volume's outline, an inbox envelope with its original (256 KiB each), and a hundred
 * object names to sign or remove. Keyed by method and route, with the table or procedure named.
 */
const LARGE_BODIES = new Map<string, number>([
  ["POST /rest/v1/rpc/kb_commit", 2 * MiB],
  ["POST /rest/v1/wiki_outline", 2 * MiB],
  ["PATCH /rest/v1/wiki_outline", 2 * MiB],
  ["POST /rest/v1/volume_versions", 2 * MiB],
  ["POST /rest/v1/ingest_inbox", 1 * MiB],
  ["PATCH /rest/v1/ingest_inbox", 1 * MiB],
  ["POST /storage/v1/object/sign/:bucket", 128 * KiB],
  ["DELETE /storage/v1/object/:bucket", 128 * KiB],
]);
const LARGEST_BODY = Math.max(...LARGE_BODIES.values());
/** Uploads stream to disk under the bucket's and the account's limits; nothing here reads them. */
const STREAMED = new Set(["POST /storage/v1/object/:bucket/*", "PUT /storage/v1/object/:bucket/*"]);

/** The most the call's body may hold, or null for an upload, which is not read here. */
function bodyLimitOf(request: FastifyRequest): number | null {
  const route = `${request.method} ${request.routeOptions.url}`;
  if (STREAMED.has(route)) return null;
  const params = request.params as { table?: string; fn?: string };
  const named = route === "POST /rest/v1/rpc/:fn" ? `POST /rest/v1/rpc/${params.fn}` : route.endsWith(" /rest/v1/:table") ? `${request.method} /rest/v1/${params.table}` : route;
  return LARGE_BODIES.get(named) ?? JSON_BODY_LIMIT;
}

declare module "fastify" {
  interface FastifyRequest {
    /** The caller, once `checkCallerFirst` let the request in. */
    claims: Claims | null;
  }
  interface FastifyInstance {
    /** Data calls of one account with a body over `JSON_BODY_LIMIT` (or of no stated length). */
    heavyCalls: KeyedLimit;
    /** Data calls made with the anon key alone, per client address. */
    anonymousCalls: KeyedLimit;
    /** Whether a token's session still exists. */
    liveSessions: LiveSessions;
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

const goneSignals = new WeakMap<FastifyReply, AbortSignal>();

/**
 * Aborts once the request's client went away before its answer was sent: whatever the request
 * still waits for is then work for nobody. One signal a request, however often asked.
 */
export function clientGone(reply: FastifyReply): AbortSignal {
  const known = goneSignals.get(reply);
  if (known) return known;
  const res = reply.raw;
  const controller = new AbortController();
  const check = () => void (res.writableFinished || controller.abort());
  if (res.socket === null || res.socket.destroyed) check();
  else res.once("close", check);
  goneSignals.set(reply, controller.signal);
  return controller.signal;
}

/** The request as its data transactions take their turn: its caller, its client, and whether the client is still there. */
export const askedBy = (request: FastifyRequest, reply: FastifyReply): Asked => ({ claims: request.claims!, client: clientKey(request), gone: clientGone(reply) });

/** An error body in fastify's own shape (`{statusCode, code?, error, message}`), the status's name as `error`. */
export const plainError = (reply: FastifyReply, status: number, message: string, code?: string) =>
  reply.code(status).send({ statusCode: status, ...(code ? { code } : {}), error: STATUS_CODES[status], message });

/** A body that passes `limit` as it arrives fails the request with 413. */
function limited(payload: Readable, limit: number): Readable {
  let seen = 0;
  const counted = new Transform({
    transform(chunk: Buffer, _encoding, done) {
      seen += chunk.length;
      if (seen <= limit) return done(null, chunk);
      // The rest is read and dropped, so the caller gets the answer rather than a reset.
      payload.unpipe(counted);
      payload.resume();
      done(Object.assign(new Error(`this call's body may hold at most ${limit} bytes`), { statusCode: 413 }));
    },
  });
  payload.once("error", (err) => counted.destroy(err));
  return payload.pipe(counted);
}

/**
 * Checks each request of the scope's routes as it arrives, before its body is read: the caller's
 * claims go on the request, or `refuse` answers and nothing more is read. An account's token
 * counts only while its session exists (ended sessions and removed accounts read nothing). Then the body is held to
 * its route's limit (`bodyLimitOf`): a stated length past it is refused at once, an unstated one as
 * soon as it passes it. An anonymous caller must state its length and stays within
 * `JSON_BODY_LIMIT`; an account's calls above that count against its `heavyCalls` before any of
 * the body is read. Calls with the anon key alone count against their client address
 * (`anonymousCalls`). An upload may take as long as it keeps the upload rate.
 */
export function checkCallerFirst(scope: FastifyInstance, secret: string, refuse: (reply: FastifyReply) => FastifyReply): void {
  scope.addHook("onRoute", (route) => {
    route.bodyLimit ??= LARGEST_BODY;
  });
  scope.addHook("onRequest", async (request, reply) => {
    request.claims = await callerClaims(secret, request);
    if (!request.claims) return refuse(reply);
    if (request.claims.role === "authenticated") {
      const { sub, session_id: session } = request.claims;
      if (typeof session !== "string" || !(await scope.liveSessions.isLive(sub!, session))) {
        request.claims = null;
        return refuse(reply);
      }
    }
    if (request.claims.role === "anon") {
      const refused = await throttled(() => scope.anonymousCalls.take(request, clientKey(request)), reply);
      if (refused) return refused;
    }
    if (!hasBody(request)) return;
    const length = declaredLength(request);
    if (request.claims.role === "anon") {
      if (length === null) return plainError(reply, 411, "an anonymous call must give its body's length");
      if (length > JSON_BODY_LIMIT) return plainError(reply, 413, `an anonymous call's body may hold at most ${JSON_BODY_LIMIT} bytes`);
    }
    const limit = bodyLimitOf(request);
    if (limit === null) return allowSlowBody(request.raw);
    if (length !== null && length > limit) return plainError(reply, 413, `this call's body may hold at most ${limit} bytes`);
    if (request.claims.role === "authenticated" && request.claims.sub && (length === null || length > JSON_BODY_LIMIT)) {
      return throttled(() => scope.heavyCalls.take(request, heavyCaller(request.claims!)), reply);
    }
  });
  scope.addHook("preParsing", async (request, _reply, payload) => {
    const limit = bodyLimitOf(request);
    return limit === null || !hasBody(request) ? payload : limited(payload, limit);
  });
}

/**
 * Whose large calls a session's are counted with: the account's own sessions together, and each
 * assistant it connected apart, so an assistant filing many large envelopes never holds the
 * owner's sync commits at 429, nor the owner's own large calls the assistant's filing.
 */
const heavyCaller = (claims: Claims) => (typeof claims.client_id === "string" ? `${claims.sub} assistant ${claims.client_id}` : `${claims.sub}`);

/** Runs a limit's `take`; answers its refusal (429 with `Retry-After`) when it refused, else nothing. */
async function throttled(take: () => Promise<void>, reply: FastifyReply): Promise<FastifyReply | undefined> {
  try {
    await take();
    return undefined;
  } catch (err) {
    if (!(err instanceof Throttled)) throw err;
    return plainError(reply.header("retry-after", String(err.retryAfter)), 429, err.message, err.errorCode);
  }
}

/** The body length the request states, or null when it states none or none a safe integer can hold. */
export function declaredLength(request: FastifyRequest): number | null {
  const length = Number(request.headers["content-length"]);
  return Number.isSafeInteger(length) ? length : null;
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

/**
 * How deep a JSON body may nest: far past anything the program sends (an outline's chapter tree
 * included), and short of what copying or storing it recursively can take.
 */
const MAX_JSON_DEPTH = 512;

/** The deepest nesting of arrays and objects in JSON, as text or as its UTF-8 bytes, strings skipped; one pass, no parse. */
function nestingDepth(json: string | Buffer): number {
  const at = typeof json === "string" ? (i: number) => json.charCodeAt(i) : (i: number) => json[i]!;
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < json.length; i++) {
    const ch = at(i);
    if (inString) {
      if (ch === 92) i++; // a backslash escapes the next character
      else if (ch === 34) inString = false;
    } else if (ch === 34) inString = true;
    else if (ch === 91 || ch === 123) deepest = Math.max(deepest, ++depth);
    else if (ch === 93 || ch === 125) depth--;
  }
  return deepest;
}

const badBody = (message: string) => Object.assign(new Error(message), { statusCode: 400 });

/** A JSON body's value, an empty body being an empty object; the caller's 400 when it is not JSON. */
function parseJson(text: string): unknown {
  if (text.trim() === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    throw badBody("the body is not valid JSON");
  }
}

/**
 * A JSON body as it was read, not yet parsed. Parsed, a body can take twenty times its size
 * (`[{"a":[{},{},…]}]`); a call that waits for its turn holds only these bytes, bounded by its
 * route's limit. Bytes, not text: one character past U+00FF makes every character of a text take
 * two bytes, and a byte that is not UTF-8 becomes a two-byte U+FFFD.
 */
export class JsonText {
  constructor(readonly bytes: Buffer) {}

  parse(): unknown {
    return parseJson(this.bytes.toString("utf8"));
  }
}

/**
 * How the scope reads JSON bodies, up to its routes' limits: each one's nesting is checked as it
 * arrives (no parse needed), then it is `parsed` at once, or kept as `text` (a `JsonText` of its
 * bytes) for the route to parse when it is ready to use it.
 */
export function readJsonBodies(scope: FastifyInstance, as: "parsed" | "text"): void {
  scope.removeContentTypeParser("application/json");
  scope.addContentTypeParser("application/json", { parseAs: as === "text" ? "buffer" : "string" }, (_request, body: string | Buffer, done) => {
    if (nestingDepth(body) > MAX_JSON_DEPTH) return done(badBody(`the body nests deeper than ${MAX_JSON_DEPTH} levels`), undefined);
    try {
      done(null, typeof body === "string" ? parseJson(body) : new JsonText(body));
    } catch (err) {
      done(err as Error, undefined);
    }
  });
}

/**
 * A request's query as the router hands it over, parsed only once a route first reads it.
 * Parsed, a query of many short keys (`k0=&k1=&…`, 12 KiB of them) takes about 100 KB, which a
 * data call waiting for its turn for the database would hold all the while; its routes read the
 * query only in the caller's turn, so a waiting call holds the text alone. Parsed as the router
 * would (fast-querystring), and as a plain object to every reader.
 */
export function deferredQuery(search: string): Record<string, unknown> {
  if (search.length === 0) return {};
  let parsed: Record<string, unknown> | undefined;
  const query = () => (parsed ??= parseSearch(search) as Record<string, unknown>);
  return new Proxy(Object.create(null) as Record<string, unknown>, {
    get: (_target, key) => Reflect.get(query(), key),
    has: (_target, key) => Reflect.has(query(), key),
    ownKeys: () => Reflect.ownKeys(query()),
    getOwnPropertyDescriptor: (_target, key) => Reflect.getOwnPropertyDescriptor(query(), key),
    set: (_target, key, value) => Reflect.set(query(), key, value),
    defineProperty: (_target, key, descriptor) => Reflect.defineProperty(query(), key, descriptor),
    deleteProperty: (_target, key) => Reflect.deleteProperty(query(), key),
  });
}
