import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import type { FastifyInstance } from "fastify";
import { SMTPServer } from "smtp-server";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeSecrets } from "../src/config.js";
import { openDb, type Db } from "../src/db.js";
import { buildServer } from "../src/server.js";
import { defaultSettings, ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";
import { freePort } from "./globalSetup.js";
import { landAndSetPassword } from "./mailbox.js";
import { PASSWORD, cloud, fetchFrom, freshEmail, newClient, ownerPool, removeUnderHold } from "./service.js";

// The service configured with a mail server: a second instance on the same database, sending
// through nodemailer to a real SMTP server that keeps what it receives, after a while, and turns
// "bounce" away, and "held" too once the test lets it.
const received: { to: string[]; raw: string }[] = [];
const refusals: (() => void)[] = [];
const refused = () => Object.assign(new Error("no such mailbox"), { responseCode: 550 });
/** How long the server takes to accept a message: every send takes at least this long. */
const ACCEPTING_MS = 300;
const smtp = new SMTPServer({
  authOptional: true,
  disabledCommands: ["STARTTLS"],
  logger: false,
  onRcptTo(address, _session, callback) {
    if (address.address.startsWith("held")) refusals.push(() => callback(refused()));
    else callback(address.address.startsWith("bounce") ? refused() : undefined);
  },
  onData(stream, session, callback) {
    let raw = "";
    stream.on("data", (chunk: Buffer) => (raw += chunk.toString("utf8")));
    stream.on("end", () => {
      received.push({ to: session.envelope.rcptTo.map((r) => r.address), raw });
      setTimeout(callback, ACCEPTING_MS);
    });
  },
});
const pool = ownerPool();
const root = mkdtempSync(join(tmpdir(), "zemro-cloud-smtp-"));
let db: Db;
let app: FastifyInstance;
let client: SupabaseClient;
let served: { url: string; anonKey: string };

let smtpPort: number;
/** The service on `db`, sending through the SMTP server; a second one stands for the first restarted. */
async function serve(): Promise<{ app: FastifyInstance; url: string; anonKey: string }> {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const secrets = await makeSecrets();
  // Every test's user comes from this one address, as on the shared service.
  const settings = { ...defaultSettings(url, join(root, "outbox")), rateLimits: ONE_ADDRESS_RATE_LIMITS, smtpUrl: `smtp://127.0.0.1:${smtpPort}?ignoreTLS=true` };
  const app = await buildServer({ db, secrets, storageRoot: join(root, "storage"), origins: [], publicUrl: url, settings });
  await app.listen({ host: "127.0.0.1", port });
  return { app, url, anonKey: secrets.anonKey };
}

beforeAll(async () => {
  smtpPort = await new Promise<number>((resolve) => smtp.listen(0, "127.0.0.1", () => resolve((smtp.server.address() as { port: number }).port)));
  db = openDb(cloud().socketDir);
  ({ app, ...served } = await serve());
  client = createClient(served.url, served.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: class {} as never } });
});

afterAll(async () => {
  await app.close();
  await db.close();
  await pool.end();
  await new Promise<void>((resolve) => smtp.close(() => resolve()));
  rmSync(root, { recursive: true, force: true });
});

describe("mail through an SMTP server", () => {
  it("delivers the confirmation mail whose link confirms the account", async () => {
    const email = freshEmail("smtp");
    const { error } = await client.auth.signUp({ email, password: PASSWORD });
    expect(error).toBeNull();
    const mail = received.find((m) => m.to.includes(email))!;
    expect(mail.raw).toMatch(/^Subject: Confirm your Zemro account$/m);
    const link = /https?:\/\/\S+\/auth\/v1\/verify\?token=[\w-]+(?:=3D|=|&amp;|&)type(?:=3D|=)signup/.exec(mail.raw.replace(/=\r?\n/g, ""))![0]
      .replace(/=3D/g, "=")
      .replace(/&amp;/g, "&");
    expect((await landAndSetPassword(link, PASSWORD)).get("type")).toBe("signup");
    expect((await client.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
  });

  it("answers a sign-up whose mail the server refuses as not sent, and takes the account back", async () => {
    const email = `bounce-${freshEmail()}`;
    const { error } = await client.auth.signUp({ email, password: PASSWORD });
    // The library reports a 500 without its body; the program reads the status as "could not send".
    expect(error?.status).toBe(500);
    expect((await pool.query("select 1 from auth.users where email = $1", [email])).rowCount).toBe(0);
    expect((await client.auth.signUp({ email, password: PASSWORD })).error?.status).toBe(500);
  });

  // The second sign-up comes within the account's interval between mails, from another address;
  // had it answered at once, its speed would say that the address was signed up a moment ago.
  // The restarted service has sent nothing yet: it starts from the send times the one before kept.
  it("answers a sign-up that mails nothing, the address mailed a moment ago, no sooner than a send takes, also after a restart", async () => {
    const email = freshEmail("smtp-again");
    const timedSignUp = async (address: string, service = served) => {
      const started = performance.now();
      const { data, error } = await newClient(service, fetchFrom(address)).auth.signUp({ email, password: PASSWORD });
      expect(error).toBeNull();
      expect(data.user).toMatchObject({ email, email_confirmed_at: null });
      return performance.now() - started;
    };
    // Other services of the suite mail into their outbox on this database: most of the latest sends are this server's.
    for (let i = 0; i < 4; i++) expect((await client.auth.signUp({ email: freshEmail("smtp-before"), password: PASSWORD })).error).toBeNull();
    expect(await timedSignUp("127.0.16.1")).toBeGreaterThanOrEqual(ACCEPTING_MS);
    expect(await timedSignUp("127.0.16.2")).toBeGreaterThanOrEqual(ACCEPTING_MS);
    const restarted = await serve();
    try {
      expect(await timedSignUp("127.0.16.3", restarted)).toBeGreaterThanOrEqual(ACCEPTING_MS);
    } finally {
      await restarted.app.close();
    }
    expect(received.filter((m) => m.to.includes(email))).toHaveLength(1);
  });

  // The refusal waits until the account's row is held: the reset's take-back then runs into the
  // row, and the account is removed under that hold. The take-back had taken the link's row first,
  // which the removal's cascade wants: one of the two failed on a deadlock.
  it("takes back a refused reset's link crossing the account's removal, neither failing", async () => {
    const email = `held-${freshEmail()}`;
    const id = (await pool.query("insert into auth.users (email, email_confirmed_at) values ($1, now()) returning id", [email])).rows[0].id as string;
    const failures = vi.spyOn(console, "error");
    const holder = await pool.connect();
    try {
      expect((await client.auth.resetPasswordForEmail(email)).error).toBeNull();
      await vi.waitFor(() => expect(refusals).toHaveLength(1), { timeout: 10_000, interval: 20 });
      await holder.query("begin");
      await holder.query("select from auth.users where id = $1 for update", [id]);
      refusals.shift()!();
      expect(await removeUnderHold(pool, holder, id)).toBe("removed");
      await vi.waitFor(() => expect(failures.mock.calls.flat().join("\n")).toContain("reset mail failed"), { timeout: 10_000, interval: 20 });
      // The mail's refusal, not the take-back's failure.
      expect(failures.mock.calls.flat().join("\n")).toMatch(/reset mail failed: .*no such mailbox/);
    } finally {
      await holder.query("rollback").catch(() => undefined);
      holder.release();
      failures.mockRestore();
    }
  });
});
