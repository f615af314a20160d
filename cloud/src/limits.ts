/**
 * Throttling of the calls a stranger can repeat at the service's cost (a password check, a mail),
 * through @fastify/rate-limit and its in-memory store, which serves one service process: per client
 * address as the request arrives, before its body is read; per account (failed password sign-ins)
 * and per mail recipient once the body names them. An exceeded limit throws `Throttled`, which the
 * server answers with 429, `Retry-After` and the auth error shape; its message is what the program
 * shows the user.
 */
import rateLimit from "@fastify/rate-limit";
import type { FastifyInstance, FastifyRequest } from "fastify";
import type { RateLimit } from "./settings.js";

export class Throttled extends Error {
  readonly statusCode = 429;
  constructor(
    message: string,
    readonly errorCode: "over_request_rate_limit" | "over_email_send_rate_limit",
    /** Seconds until the limit's window ends. */
    readonly retryAfter: number,
  ) {
    super(message);
  }
}

/** How a limit's refusal reads, given the seconds left until its window ends. */
export type Refusal = (seconds: number) => Throttled;

export const tooManyRequests = (what: string): Refusal => (seconds) =>
  new Throttled(`Too many ${what}. Try again in ${seconds} seconds.`, "over_request_rate_limit", seconds);
export const tooManyMails: Refusal = (seconds) =>
  new Throttled(`For security purposes, you can only request this after ${seconds} seconds.`, "over_email_send_rate_limit", seconds);

// Counters kept per store; past this the least recently used go, so a spray of made-up keys
// must be this large to push out the counter of the account it aims at.
const KEYS_KEPT = 100_000;

export async function registerRateLimit(app: FastifyInstance): Promise<void> {
  await app.register(rateLimit, { global: false, cache: KEYS_KEPT });
}

const windowOf = (limit: RateLimit) => ({ max: limit.max, timeWindow: limit.windowSeconds * 1000, cache: KEYS_KEPT });

/**
 * Route options counting every request of one client address at arrival, before the body is
 * read; `exempt` lets a request of the same route pass uncounted (a token refresh beside the
 * password sign-ins). No options when the limit is off.
 */
export function perAddress(limit: RateLimit | undefined, refuse: Refusal, exempt?: (request: FastifyRequest) => boolean) {
  if (!limit) return {};
  return {
    config: {
      rateLimit: {
        ...windowOf(limit),
        errorResponseBuilder: (_request: FastifyRequest, context: { ttl: number }) => refuse(Math.ceil(context.ttl / 1000)),
        ...(exempt ? { allowList: (request: FastifyRequest) => exempt(request) } : {}),
      },
    },
  };
}

/** A limit on a key the handler names (an account, a mail recipient). */
export type KeyedLimit = {
  /** Counts one request for the key; throws `Throttled` past the limit. */
  take(request: FastifyRequest, key: string): Promise<void>;
  /** Gives a counted request back (a sign-in that succeeded). */
  refund(request: FastifyRequest, key: string): Promise<void>;
};

export function keyedLimit(app: FastifyInstance, limit: RateLimit | undefined, refuse: Refusal): KeyedLimit {
  if (!limit) return { take: async () => undefined, refund: async () => undefined };
  // The limiter reads its key from the request; the handler names it just before.
  const keys = new WeakMap<FastifyRequest, string>();
  const check = app.createRateLimit({ ...windowOf(limit), keyGenerator: (request) => keys.get(request) ?? "" });
  return {
    async take(request, key) {
      keys.set(request, key);
      const result = await check(request);
      if (!result.isAllowed && result.isExceeded) throw refuse(result.ttlInSeconds);
    },
    async refund(request, key) {
      keys.set(request, key);
      await check(request, { refund: true });
    },
  };
}
