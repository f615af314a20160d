/**
 * The service as one fastify instance: `/auth/v1` (with its mail links, provider sign-in, admin
 * paths and authorization server), `/rest/v1`, `/storage/v1` and `/api`, with
 * CORS for the program's page origin. Nothing here reaches the database except through the
 * modules it registers.
 */
import Fastify, { type FastifyInstance } from "fastify";
import cors from "@fastify/cors";
import type { Db } from "./db.js";
import type { Secrets } from "./config.js";
import { registerAdmin } from "./admin.js";
import { registerApi } from "./api.js";
import { registerCommunity } from "./community.js";
import { registerAuth } from "./auth.js";
import { Mailer } from "./mail.js";
import { registerMailFlows } from "./mailflows.js";
import { registerOAuthServer } from "./oauth.js";
import { registerProviders } from "./providers.js";
import { registerSite } from "./site.js";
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
};

/** Largest upload the service reads; a bucket's own `file_size_limit` refuses earlier. */
export const MAX_BODY = 128 * 1024 * 1024;

export async function buildServer(options: ServerOptions): Promise<FastifyInstance> {
  const app = Fastify({ logger: false, bodyLimit: 8 * 1024 * 1024 });
  await app.register(cors, {
    origin: options.origins,
    methods: ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"],
    exposedHeaders: ["content-range", "etag", "x-supabase-api-version", "content-length"],
    maxAge: 600,
  });

  // supabase-js sends an empty body with a JSON content type on some calls (sign-out).
  app.removeContentTypeParser("application/json");
  app.addContentTypeParser("application/json", { parseAs: "string", bodyLimit: MAX_BODY }, (_req, body, done) => {
    const text = String(body);
    if (text.trim() === "") return done(null, {});
    try {
      done(null, JSON.parse(text));
    } catch {
      const err = new Error("the body is not valid JSON") as Error & { statusCode: number };
      err.statusCode = 400;
      done(err, undefined);
    }
  });
  app.addContentTypeParser("*", { parseAs: "buffer", bodyLimit: MAX_BODY }, (_req, body, done) => done(null, body));

  const { settings } = options;
  const mailer = new Mailer({ smtpUrl: settings.smtpUrl, outbox: settings.outbox, from: settings.mailFrom });
  const auth = { db: options.db, secret: options.secrets.jwtSecret, issuer: `${options.publicUrl}/auth/v1`, settings, mailer };
  const files = options.files ?? new ObjectFiles(options.storageRoot);
  registerAuth(app, auth);
  registerMailFlows(app, auth);
  registerProviders(app, auth);
  registerOAuthServer(app, auth);
  registerAdmin(app, auth, files);
  registerSite(app);
  registerCommunity(app, options.db);
  registerRest(app, options.db, options.secrets.jwtSecret);
  registerStorage(app, options.db, options.secrets.jwtSecret, files);
  registerApi(app, auth, files);
  return app;
}
