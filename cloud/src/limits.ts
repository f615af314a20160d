/**
 * Throttling of the calls a stranger can repeat at the service's cost (a password check, a mail),
 * in memory, which serves one service process: per client address as the request arrives, before
 * its body is read, and per key the handler names (a mail recipient, an account's large calls),
 * through @fastify/rate-limit; failed password sign-ins per account and client address, counted
 * here (`FailedSignIns`). An exceeded limit throws `Throttled`, which the server answers with 429,
 * `Retry-After` and the auth error shape; its message is what the program shows the user.
 */
import { domainToASCII } from "node:url";
import rateLimit, { normalizeIP } from "@fastify/rate-limit";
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

/**
 * What a client address is counted under where a count is its own: itself, an IPv6 one by its /64
 * (which one host holds whole and takes addresses from at will), an IPv4 address a dual-stack
 * socket maps into IPv6 as itself; as the limits per address at arrival count it.
 */
export const clientOf = (address: string) => normalizeIP(address);

/**
 * What the request's client is counted under (`clientOf` its address). A request whose client went
 * away before it was counted has no address left (its socket is gone): all such share one key,
 * where reading the missing address failed the request with 500.
 */
export const clientKey = (request: FastifyRequest) => (request.ip === undefined ? "" : clientOf(request.ip));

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

// Addresses kept per account: a spray from more places pushes out its own oldest entries.
const ADDRESSES_KEPT = 1000;

/**
 * Failed password sign-ins, counted per account and client address: a stranger's failures shut
 * out the stranger's address, never the owner at another. Counted before the password is checked
 * (so guesses sent at once count too) and given back when it was right. A try refused starts the
 * wait anew, and the refusal names the whole wait: it tells nothing about when a new round of
 * guesses could begin. A completed password change clears the account's counts at every address.
 * Kept in memory, the least recently used accounts going first past `KEYS_KEPT`.
 */
export class FailedSignIns {
  private readonly accounts = new Map<string, Map<string, { count: number; since: number }>>();

  constructor(
    private readonly limit: RateLimit | undefined,
    private readonly refuse: Refusal,
  ) {}

  /** Counts one try of the account from the address; throws `Throttled` past the limit. */
  take(account: string, address: string): void {
    if (!this.limit) return;
    const { max, windowSeconds } = this.limit;
    const now = Date.now();
    const addresses = this.recent(account);
    let entry = addresses.get(address);
    if (!entry || now - entry.since >= windowSeconds * 1000) {
      entry = { count: 0, since: now };
      addresses.delete(address);
      if (addresses.size >= ADDRESSES_KEPT) addresses.delete(addresses.keys().next().value!);
      addresses.set(address, entry);
    }
    entry.count++;
    if (entry.count <= max) return;
    entry.since = now;
    throw this.refuse(windowSeconds);
  }

  /** Gives a counted try back (the password was right). */
  refund(account: string, address: string): void {
    const entry = this.accounts.get(account)?.get(address);
    if (entry && entry.count > 0) entry.count--;
  }

  /** Forgets the account's failures from everywhere. */
  clear(account: string): void {
    this.accounts.delete(account);
  }

  private recent(account: string): Map<string, { count: number; since: number }> {
    let addresses = this.accounts.get(account);
    if (addresses) this.accounts.delete(account);
    else {
      addresses = new Map();
      if (this.accounts.size >= KEYS_KEPT) this.accounts.delete(this.accounts.keys().next().value!);
    }
    this.accounts.set(account, addresses);
    return addresses;
  }
}

/** A limit on a key the handler names (an account, a mail recipient). */
export type KeyedLimit = {
  /** Counts one request for the key; throws `Throttled` past the limit. */
  take(request: FastifyRequest, key: string): Promise<void>;
  /** Gives a counted request back (a mail that could not be sent). */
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

/** A limit on the confirmation and reset mails one requester asks for a mailbox. */
export type MailLimit = {
  /** Counts one request of a mail to `email` from this requester; throws `Throttled` past its window. */
  take(request: FastifyRequest, email: string): Promise<void>;
  /** Gives the request's count back (its mail could not be sent). */
  refund(request: FastifyRequest, email: string): Promise<void>;
};

/**
 * The mailbox an address reaches, as far as the address tells: a sub-address (`+tag`), the
 * domain's closing dot or its Unicode spelling, and the dots Gmail ignores reach the same one.
 * Takes an address as sign-up keeps it (trimmed, lower case).
 */
export function mailbox(email: string): string {
  const at = email.lastIndexOf("@");
  const written = email.slice(at + 1).replace(/\.+$/, "");
  let domain = domainToASCII(written) || written;
  let local = email.slice(0, at).replace(/\+.*$/, "");
  if (domain === "googlemail.com") domain = "gmail.com";
  if (domain === "gmail.com") local = local.replaceAll(".", "");
  return `${local}@${domain}`;
}

/**
 * Confirmation and reset requests: a window per requesting address and mailbox together, so a
 * stranger asking mails for someone else's address uses up its own window, never the owner's.
 * How often one account is mailed, whoever asks, is kept with the account (`markMailed`).
 */
export function mailLimit(pair: KeyedLimit): MailLimit {
  const pairKey = (request: FastifyRequest, email: string) => `${clientKey(request)} ${mailbox(email)}`;
  return {
    take: (request, email) => pair.take(request, pairKey(request, email)),
    refund: (request, email) => pair.refund(request, pairKey(request, email)),
  };
}

/**
 * The range a client address is counted in where one requester may hold many addresses: an IPv4
 * /24 (an IPv4 address a dual-stack socket maps into IPv6 counts as itself), an IPv6 /48, as the
 * database's `requester_range` has it.
 */
export function addressRange(ip: string): string {
  const v4 = /^(?:::ffff:)?(\d+)\.(\d+)\.(\d+)\.\d+$/i.exec(ip);
  if (v4) return `${v4[1]}.${v4[2]}.${v4[3]}.0/24`;
  const [head, tail] = ip.toLowerCase().replace(/%.*$/, "").split("::") as [string, string | undefined];
  const groups = (text: string | undefined) => (text ? text.split(":").flatMap((g) => (g.includes(".") ? ["0", "0"] : [g])) : []);
  const before = groups(head);
  const after = groups(tail);
  const all = [...before, ...Array(tail === undefined ? 0 : Math.max(0, 8 - before.length - after.length)).fill("0"), ...after];
  return `${all.slice(0, 3).map((g) => (parseInt(g, 16) || 0).toString(16)).join(":")}::/48`;
}
