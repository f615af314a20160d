/**
 * What every service test starts from: supabase-js clients for the service under test, fresh
 * accounts, a direct owner connection for looking at the catalog, and, for tests that need
 * settings of their own, a second service on the same database.
 */
import { createHash, randomBytes, randomUUID } from "node:crypto";
import type { Server } from "node:http";
import { join } from "node:path";
import pg from "pg";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { Agent, fetch as undiciFetch } from "undici";
import { expect, inject, vi } from "vitest";
import { makeSecrets } from "../src/config.js";
import { openDb } from "../src/db.js";
import { migrate } from "../src/migrate.js";
import { buildServer, type ServerOptions } from "../src/server.js";
import { freePort } from "./globalSetup.js";
import { defaultSettings, ONE_ADDRESS_RATE_LIMITS, type ServiceSettings } from "../src/settings.js";

export const cloud = () => inject("cloud");

// Node 20 has no WebSocket; the service serves no realtime channel, so none is ever opened.
export class NoRealtime {
  constructor() {
    throw new Error("realtime is not served");
  }
}

/**
 * A client as the program makes one: no session kept between tests, no timers left running; by
 * default of the shared service, through the given fetch when one is given.
 */
export function newClient(service: { url: string; anonKey: string } = cloud(), fetch?: typeof globalThis.fetch): SupabaseClient {
  return createClient(service.url, service.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoRealtime as never },
    ...(fetch ? { global: { fetch } } : {}),
  });
}

/** A fetch whose connections leave from `address` (any of 127.0.0.0/8), so the service sees another client. */
export function fetchFrom(address: string): typeof globalThis.fetch {
  const dispatcher = new Agent({ localAddress: address });
  return ((input: string | URL, init?: RequestInit) => undiciFetch(input, { ...(init as object), dispatcher })) as unknown as typeof globalThis.fetch;
}

export type OwnService = { url: string; anonKey: string; serviceRoleKey: string; outbox: string; server: Server; close: () => Promise<void> };

/**
 * A second service on the shared database (or on `database` of the shared cluster), with keys of
 * its own and these settings (and time bounds) over the defaults, its limits those of the shared
 * service, whose users all come from one address, unless the settings give their own.
 */
export async function ownService(settings: Partial<ServiceSettings>, tag = "own", timeBounds?: ServerOptions["timeBounds"], database?: string): Promise<OwnService> {
  const { socketDir, storageRoot } = cloud();
  const db = openDb(socketDir, database);
  const secrets = await makeSecrets();
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const outbox = join(storageRoot, "..", `outbox-${tag}`);
  const app = await buildServer({ db, secrets, storageRoot, origins: ["zemro://localhost"], publicUrl: url, settings: { ...defaultSettings(url, outbox), rateLimits: ONE_ADDRESS_RATE_LIMITS, ...settings }, timeBounds });
  await app.listen({ host: "127.0.0.1", port });
  return {
    url,
    anonKey: secrets.anonKey,
    serviceRoleKey: secrets.serviceRoleKey,
    outbox,
    server: app.server,
    close: async () => {
      await app.close();
      await db.close();
    },
  };
}

export const freshEmail = (tag = "user") => `${tag}-${randomUUID().slice(0, 8)}@example.com`;
export const PASSWORD = "correct horse battery";

type Served = { url: string; anonKey: string; serviceRoleKey: string };

/** The service role's client, for the admin paths; of the shared service unless another is given. */
export function adminClient(service: Served = cloud()): SupabaseClient {
  return newClient({ url: service.url, anonKey: service.serviceRoleKey });
}

/**
 * A new confirmed account (made by the service role, since sign-up waits for the mailed link),
 * signed in on a client of its own, with its access token; of the shared service unless another
 * is given.
 */
export async function signedInUser(tag = "user", service: Served = cloud()): Promise<{ client: SupabaseClient; id: string; email: string; token: string }> {
  const email = freshEmail(tag);
  const made = await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true, user_metadata: { display_name: tag } });
  if (made.error || !made.data.user) throw new Error(`account not made: ${made.error?.message}`);
  const client = newClient(service);
  const { data, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  return { client, id: made.data.user.id, email, token: data.session.access_token };
}

export function ownerPool(database = "postgres"): pg.Pool {
  return new pg.Pool({ host: cloud().socketDir, user: "postgres", database, max: 2 });
}

/** How many queries of the cluster wait on a lock, as `pool` (not the one holding it) sees. */
export const lockWaits = async (pool: pg.Pool) => (await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock'")).rows[0].n as number;

/**
 * For a test that holds the account's row in `holder`'s transaction while a request runs into it:
 * waits until that request waits, removes the account under the hold and ends it; answers
 * "removed", or the removal's error (a deadlock) once rolled back.
 */
export async function removeUnderHold(pool: pg.Pool, holder: pg.PoolClient, id: string): Promise<string> {
  await vi.waitFor(async () => expect(await lockWaits(pool)).toBe(1), { timeout: 10_000, interval: 20 });
  const removal = await holder.query("delete from auth.users where id = $1", [id]).then(
    () => "removed",
    (err: Error) => err.message,
  );
  await holder.query(removal === "removed" ? "commit" : "rollback");
  return removal;
}

/**
 * A database of its own in the shared cluster, migrated, for a test whose rows would weigh on every
 * later file; `drop` removes it once nothing is connected to it.
 */
export async function ownDatabase(name: string): Promise<{ name: string; drop: () => Promise<void> }> {
  const pool = ownerPool();
  try {
    await pool.query(`drop database if exists ${name} with (force)`);
    await pool.query(`create database ${name}`);
  } finally {
    await pool.end();
  }
  const client = new pg.Client({ host: cloud().socketDir, user: "postgres", database: name });
  await client.connect();
  try {
    await migrate(client);
  } finally {
    await client.end();
  }
  return {
    name,
    drop: async () => {
      const owner = ownerPool();
      try {
        await owner.query(`drop database if exists ${name} with (force)`);
      } finally {
        await owner.end();
      }
    },
  };
}

/** Runs `work` with a setting of the deployment (`zemro_private.settings`) set to `value`, then puts it back. */
export async function withSetting<T>(pool: pg.Pool, key: string, value: number, work: () => PromiseLike<T>): Promise<T> {
  const before = (await pool.query("select value from zemro_private.settings where key = $1", [key])).rows[0].value;
  await pool.query("update zemro_private.settings set value = $2 where key = $1", [key, JSON.stringify(value)]);
  try {
    return await work();
  } finally {
    await pool.query("update zemro_private.settings set value = $2 where key = $1", [key, JSON.stringify(before)]);
  }
}

/**
 * An assistant's session for the user, through consent and the code exchange; of the shared
 * service's registered assistant unless another service and client are given.
 */
export async function assistantToken(
  user: { client: SupabaseClient },
  service: { url: string } = cloud(),
  assistant: { id: string; redirectUri: string } = cloud().assistant,
): Promise<string> {
  const verifier = randomBytes(32).toString("base64url");
  const params = new URLSearchParams({
    response_type: "code",
    client_id: assistant.id,
    redirect_uri: assistant.redirectUri,
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
    code_challenge_method: "S256",
    scope: "inbox",
  });
  const started = await fetch(`${service.url}/auth/v1/oauth/authorize?${params}`, { redirect: "manual" });
  const id = new URL(started.headers.get("location")!).searchParams.get("authorization_id")!;
  const { data } = await user.client.auth.oauth.approveAuthorization(id, { skipBrowserRedirect: true });
  const code = new URL(data!.redirect_url).searchParams.get("code")!;
  const answer = await fetch(`${service.url}/auth/v1/oauth/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ grant_type: "authorization_code", client_id: assistant.id, code, code_verifier: verifier, redirect_uri: assistant.redirectUri }),
  });
  return ((await answer.json()) as { access_token: string }).access_token;
}

/**
 * The longest time this process's event loop went without running a timer while `work` ran: the
 * service's thread, since a test's services run in the test's process.
 */
export async function longestStall(work: () => Promise<unknown>): Promise<number> {
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 1);
  try {
    await work();
  } finally {
    clearInterval(timer);
  }
  return longest;
}
