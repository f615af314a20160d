/**
 * The service's own settings beyond its secrets: where its pages live, how it sends mail, the
 * sign-in providers and the outside clients of its authorization server. `make cloud` reads them
 * from settings.json beside the secrets (kept 0600, as it holds client secrets); every entry may
 * be left out.
 */
import { chmodSync, existsSync, readFileSync } from "node:fs";
import proxyAddr from "@fastify/proxy-addr";

/** Google speaks OpenID Connect and is found through its issuer; GitHub is plain OAuth 2. */
export type ProviderSettings = {
  clientId: string;
  clientSecret: string;
  /** OpenID Connect issuer (Google); discovery finds the rest. */
  issuer?: string;
  /** OAuth 2 endpoints (GitHub). */
  authorizationUrl?: string;
  tokenUrl?: string;
  userUrl?: string;
  emailsUrl?: string;
};

export type OAuthClient = { id: string; name: string; redirectUris: string[] };

/** At most `max` requests per key within `windowSeconds`, the window starting at the first. */
export type RateLimit = { max: number; windowSeconds: number };

/** What one client address, account or mail recipient may ask for; see limits.ts. */
export type RateLimits = {
  signInPerAddress: RateLimit;
  /** Failed password sign-ins of one account from one client address. */
  signInPerAccount: RateLimit;
  signUpPerAddress: RateLimit;
  recoverPerAddress: RateLimit;
  /** Confirmation and reset mails to one address from one client address. */
  mailPerRecipient: RateLimit;
  /** Seconds at least between two confirmation (or two reset) mails to one account, whoever asks. */
  mailIntervalPerAccount: number;
  feedbackPerAddress: RateLimit;
  waitlistPerAddress: RateLimit;
  /** An assistant's authorization requests (each stores a row until it expires). */
  authorizePerAddress: RateLimit;
  /** Data and storage calls of one account whose body passes 64 KiB, or does not say its length. */
  heavyCallsPerAccount: RateLimit;
  /** Refresh-token exchanges of one session (the program's library refreshes once an hour). */
  refreshesPerSession: RateLimit;
  /** Password changes of one session, each a password hash's work as a sign-in is. */
  passwordChangesPerSession: RateLimit;
  /** Changes of one account's user metadata, each rewriting up to its whole limit. */
  metadataChangesPerAccount: RateLimit;
  /** Requests of the community pages from one client address. */
  communityPerAddress: RateLimit;
  /**
   * New accounts confirmed for requests of one address range (an IPv4 /24, an IPv6 /48), counted
   * in the database beside the deployment's hourly pace, of which it is a share.
   */
  confirmationsPerRange: RateLimit;
  /** Data and storage calls made with the anon key alone from one client address (the program makes one at sign-up). */
  anonymousDataPerAddress: RateLimit;
  /** Open connections of one client address; more are closed as they arrive. */
  connectionsPerAddress: number;
};

export const DEFAULT_RATE_LIMITS: RateLimits = {
  signInPerAddress: { max: 30, windowSeconds: 300 },
  signInPerAccount: { max: 10, windowSeconds: 300 },
  signUpPerAddress: { max: 10, windowSeconds: 3600 },
  recoverPerAddress: { max: 10, windowSeconds: 3600 },
  mailPerRecipient: { max: 1, windowSeconds: 60 },
  mailIntervalPerAccount: 60,
  feedbackPerAddress: { max: 10, windowSeconds: 3600 },
  waitlistPerAddress: { max: 10, windowSeconds: 3600 },
  authorizePerAddress: { max: 30, windowSeconds: 300 },
  heavyCallsPerAccount: { max: 20, windowSeconds: 60 },
  refreshesPerSession: { max: 30, windowSeconds: 300 },
  passwordChangesPerSession: { max: 10, windowSeconds: 300 },
  metadataChangesPerAccount: { max: 30, windowSeconds: 300 },
  communityPerAddress: { max: 60, windowSeconds: 60 },
  confirmationsPerRange: { max: 10, windowSeconds: 3600 },
  anonymousDataPerAddress: { max: 120, windowSeconds: 60 },
  connectionsPerAddress: 64,
};

/**
 * For a service whose every user comes from one address, as test suites on loopback do (or a
 * whole office behind one router): the limits per address out of the way, those per account and
 * per mail recipient as deployed.
 */
export const ONE_ADDRESS_RATE_LIMITS: RateLimits = {
  ...DEFAULT_RATE_LIMITS,
  signInPerAddress: { max: 100_000, windowSeconds: 60 },
  signUpPerAddress: { max: 100_000, windowSeconds: 60 },
  recoverPerAddress: { max: 100_000, windowSeconds: 60 },
  feedbackPerAddress: { max: 100_000, windowSeconds: 60 },
  waitlistPerAddress: { max: 100_000, windowSeconds: 60 },
  authorizePerAddress: { max: 100_000, windowSeconds: 60 },
  communityPerAddress: { max: 100_000, windowSeconds: 60 },
  confirmationsPerRange: { max: 100_000, windowSeconds: 60 },
  anonymousDataPerAddress: { max: 100_000, windowSeconds: 60 },
  connectionsPerAddress: 100_000,
};

export type ServiceSettings = {
  /** The service's own pages; mail links with no return address land here. */
  siteUrl: string;
  /** The program's consent route, given `authorization_id`. */
  consentUrl: string;
  /** Mail goes to this SMTP server (an smtp:// or smtps:// address) when set, else into `outbox` as .eml files. */
  smtpUrl?: string;
  outbox: string;
  mailFrom: string;
  providers: { google?: ProviderSettings; github?: ProviderSettings };
  oauthClients: OAuthClient[];
  /** Null turns throttling off. */
  rateLimits: RateLimits | null;
  /**
   * Addresses (or CIDR ranges) of reverse proxies in front of the service: a request whose
   * connection comes from one has its client address read from X-Forwarded-For (the right-most
   * address no trusted proxy holds). Without any, the header is ignored.
   */
  trustedProxies: string[];
};

export const GITHUB_DEFAULTS = {
  authorizationUrl: "https://github.com/login/oauth/authorize",
  tokenUrl: "https://github.com/login/oauth/access_token",
  userUrl: "https://api.github.com/user",
  emailsUrl: "https://api.github.com/user/emails",
};
export const GOOGLE_ISSUER = "https://accounts.google.com";

export function defaultSettings(publicUrl: string, outbox: string): ServiceSettings {
  return {
    siteUrl: publicUrl,
    consentUrl: `${publicUrl}/oauth/consent`,
    outbox,
    mailFrom: "Zemro <no-reply@zemro.localhost>",
    providers: {},
    oauthClients: [],
    rateLimits: DEFAULT_RATE_LIMITS,
    trustedProxies: [],
  };
}

/** Limits a deployment may still name as an earlier service did: read under their name of today. */
const RENAMED_LIMITS: Record<string, keyof RateLimits> = { passwordChangesPerAccount: "passwordChangesPerSession" };

/**
 * The limits a file names, under today's names (a renamed one still read, today's name winning
 * when both are given); a name this service does not read is left out and said at start, never
 * dropped unnoticed.
 */
function givenLimits(file: string, given: Record<string, unknown>, warn: (line: string) => void): Partial<RateLimits> {
  const limits: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(given)) {
    const today = Object.hasOwn(RENAMED_LIMITS, name) ? RENAMED_LIMITS[name]! : name;
    if (!Object.hasOwn(DEFAULT_RATE_LIMITS, today)) warn(`${file}: rateLimits.${name} is not a setting of this service; it is left out`);
    else if (today === name || !Object.hasOwn(given, today)) limits[today] = value;
  }
  return limits as Partial<RateLimits>;
}

/** The defaults with what the file sets on top; a malformed file stops the start. */
export function loadSettings(file: string, defaults: ServiceSettings, warn: (line: string) => void = (line) => console.warn(line)): ServiceSettings {
  if (!existsSync(file)) return defaults;
  chmodSync(file, 0o600);
  const given = JSON.parse(readFileSync(file, "utf8")) as Partial<ServiceSettings>;
  const rateLimits = given.rateLimits && typeof given.rateLimits === "object" ? givenLimits(file, given.rateLimits, warn) : given.rateLimits;
  const settings = {
    ...defaults,
    ...given,
    providers: { ...defaults.providers, ...given.providers },
    rateLimits: rateLimits === null ? null : { ...DEFAULT_RATE_LIMITS, ...defaults.rateLimits, ...rateLimits },
  };
  for (const c of settings.oauthClients) {
    if (typeof c.id !== "string" || typeof c.name !== "string" || !Array.isArray(c.redirectUris)) throw new Error(`${file}: an OAuth client needs id, name and redirectUris`);
  }
  const { connectionsPerAddress, mailIntervalPerAccount, ...windows } = settings.rateLimits ?? DEFAULT_RATE_LIMITS;
  for (const [name, limit] of Object.entries(windows)) {
    if (!(Number.isInteger(limit?.max) && limit.max >= 0 && Number.isFinite(limit?.windowSeconds) && limit.windowSeconds > 0)) {
      throw new Error(`${file}: rateLimits.${name} needs a whole max and a positive windowSeconds`);
    }
  }
  if (!(Number.isInteger(connectionsPerAddress) && connectionsPerAddress >= 1)) throw new Error(`${file}: rateLimits.connectionsPerAddress needs a whole number from 1`);
  if (!(Number.isFinite(mailIntervalPerAccount) && mailIntervalPerAccount >= 0)) throw new Error(`${file}: rateLimits.mailIntervalPerAccount needs a number of seconds from 0`);
  if (!Array.isArray(settings.trustedProxies) || settings.trustedProxies.some((p) => typeof p !== "string")) throw new Error(`${file}: trustedProxies needs a list of addresses`);
  try {
    proxyAddr.compile(settings.trustedProxies);
  } catch (err) {
    throw new Error(`${file}: trustedProxies: ${(err as Error).message}`);
  }
  return settings;
}
