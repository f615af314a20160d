/**
 * The service as one fastify instance: `/auth/v1` (with its mail links, provider sign-in, admin
 * paths and authorization server), `/rest/v1`, `/storage/v1` and `/api`, with
 * CORS for the program's page origin, the bounds on each client's connections and request time,
 * and the client address read through trusted proxies only. Nothing here reaches the database
 * except through the modules it registers.
 */
import Fastify, { type FastifyError, type FastifyInstance, type FastifyReply, type FastifyRequest } from "fastify";
import cors from "@fastify/cors";
import proxyAddr from "@fastify/proxy-addr";
import { ServiceStopping, type Db } from "./db.js";
import type { Secrets } from "./config.js";
import { registerAdmin } from "./admin.js";
import { registerApi } from "./api.js";
import { registerCommunity } from "./community.js";
import { registerAuth } from "./auth.js";
import { boundRequests, serverTimeouts, TIME_BOUNDS, type TimeBounds } from "./connections.js";
import { authError, deferredQuery, isPgError, JSON_BODY_LIMIT, plainError, readJsonBodies } from "./http.js";
import { FailedSignIns, keyedLimit, mailLimit, registerRateLimit, Throttled, tooManyMails, tooManyRequests } from "./limits.js";
import { Mailer } from "./mail.js";
import { registerMailFlows } from "./mailflows.js";
import { registerOAuthServer } from "./oauth.js";
import { exchangeCode, registerProviders } from "./providers.js";
import { registerSite } from "./site.js";
import { LiveSessions } from "./sessions.js";
import { stopPromptly } from "./stopping.js";
import { Sweeps } from "./sweeps.js";
import type { ServiceSettings } from "./settings.js";
import { registerRest } from "./rest/routes.js";
import { ObjectFiles } from "./storage/files.js";
import { registerStorage } from "./storage/routes.js";

export type ServerOptions = {
  db: Db;
  secrets: Secrets;
  storageRoot: string;
  origins: string[];
  publicUrl: string;
  settings: ServiceSettings;
  files?: ObjectFiles;
  /** Shorter bounds for tests that wait one out. */
  timeBounds?: Partial<TimeBounds>;
};

export async function buildServer(options: ServerOptions): Promise<FastifyInstance> {
  const { settings } = options;
  const bounds = { ...TIME_BOUNDS, ...options.timeBounds };
  const trusted = settings.trustedProxies ?? [];
  const app = Fastify({
    logger: false,
    bodyLimit: JSON_BODY_LIMIT,
    trustProxy: trusted.length ? trusted : false,
    routerOptions: { querystringParser: deferredQuery },
    ...serverTimeouts(bounds),
  });
  const isTrustedProxy = proxyAddr.compile(trusted);
  const stopWatch = boundRequests(app.server, bounds, settings.rateLimits?.connectionsPerAddress ?? null, (address) => isTrustedProxy(address, 0));
  app.addHook("onClose", async () => stopWatch());
  stopPromptly(app, options.db);
  await app.register(cors, {
    origin: options.origins,
    methods: ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"],
    exposedHeaders: ["content-range", "etag", "x-supabase-api-version", "content-length"],
    maxAge: 600,
  });
  await registerRateLimit(app);
  app.decorate("heavyCalls", keyedLimit(app, settings.rateLimits?.heavyCallsPerAccount, tooManyRequests("large requests from this account")));
  app.decorate("anonymousCalls", keyedLimit(app, settings.rateLimits?.anonymousDataPerAddress, tooManyRequests("data requests without an account from this address")));
  const sessions = new LiveSessions(options.db.owner);
  app.decorate("liveSessions", sessions);
  app.decorateRequest("claims", null);
  app.setErrorHandler(answerError);

  // supabase-js sends an empty body with a JSON content type on some calls (sign-out). The limit
  // is the route's: JSON_BODY_LIMIT unless the route's scope allows a session more.
  readJsonBodies(app, "parsed");
  // Forms (the assistants' token requests); storage uploads stream past this in their own scope.
  app.addContentTypeParser("*", { parseAs: "buffer" }, (_req, body, done) => done(null, body));

  const mailer = new Mailer({ smtpUrl: settings.smtpUrl, outbox: settings.outbox, from: settings.mailFrom }, options.db.owner);
  const mailLimits = mailLimit(keyedLimit(app, settings.rateLimits?.mailPerRecipient, tooManyMails));
  const failedSignIns = new FailedSignIns(settings.rateLimits?.signInPerAccount, tooManyRequests("sign-in attempts for this account"));
  const refreshes = keyedLimit(app, settings.rateLimits?.refreshesPerSession, tooManyRequests("session refreshes"));
  const passwordChanges = keyedLimit(app, settings.rateLimits?.passwordChangesPerSession, tooManyRequests("password changes from this session"));
  const metadataChanges = keyedLimit(app, settings.rateLimits?.metadataChangesPerAccount, tooManyRequests("changes of this account's details"));
  const sweeps = new Sweeps(options.db);
  app.addHook("onClose", () => sweeps.close());
  const auth = { db: options.db, secret: options.secrets.jwtSecret, issuer: `${options.publicUrl}/auth/v1`, settings, mailer, mailLimit: mailLimits, failedSignIns, sessions, refreshes, passwordChanges, metadataChanges, sweeps };
  const files = options.files ?? new ObjectFiles(options.storageRoot);
  registerAuth(app, auth, { pkce: exchangeCode });
  registerMailFlows(app, auth);
  registerProviders(app, auth);
  registerOAuthServer(app, auth);
  registerAdmin(app, auth, files);
  registerSite(app);
  const community = registerCommunity(app, options.db, settings.rateLimits?.communityPerAddress);
  // A write to the published volumes through this service shows on the community page at once.
  app.addHook("onResponse", async (request) => {
    const table = (request.params as { table?: string } | undefined)?.table;
    if (request.method !== "GET" && request.method !== "HEAD" && (table === "volumes" || table === "volume_versions") && request.routeOptions.url === "/rest/v1/:table") community.changed();
  });
  await app.register(async (scope) => registerRest(scope, options.db, options.secrets.jwtSecret));
  await registerStorage(app, options.db, options.secrets.jwtSecret, files);
  registerApi(app, auth, files);
  return app;
}

/** Text the database cannot hold (a NUL character): the caller's fault, whichever field carried it. */
const UNSTORABLE_TEXT = new Set(["22021", "22P05"]);

/**
 * A refusal thrown by a limit or a body check keeps its status, and text the database cannot hold
 * is the caller's 400; anything else is a fault of the service: its cause goes to the service's
 * output (the route's pattern, never its address, which may carry a token) and the caller learns
 * only that it failed.
 */
function answerError(err: FastifyError | Throttled, request: FastifyRequest, reply: FastifyReply) {
  if (err instanceof Throttled) return authError(reply.header("retry-after", String(err.retryAfter)), 429, err.errorCode, err.message);
  if (err instanceof ServiceStopping) return plainError(reply, 503, err.message, "service_stopping");
  if (isPgError(err) && UNSTORABLE_TEXT.has(err.code!)) return plainError(reply, 400, "the text holds a character that cannot be stored (NUL)", err.code);
  const status = err.statusCode ?? 500;
  if (status < 500) return plainError(reply, status, err.message, (err as FastifyError).code);
  console.error(`[cloud] ${request.method} ${request.routeOptions.url ?? "(no route)"} failed: ${err.stack ?? err.message}`);
  return plainError(reply, 500, "The service could not answer; try again later.", "unexpected_failure");
}
