// The real cloud service for a test file: a throwaway PostgreSQL cluster with
// the migrations and the service on a free loopback port, taken from cloud/'s
// sources, and supabase-js clients made as the program makes them.

import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll } from 'vitest';

import { makeSecrets } from '../../../../cloud/src/config';
import { buildServer } from '../../../../cloud/src/server';
import { defaultSettings, ONE_ADDRESS_RATE_LIMITS, type ServiceSettings } from '../../../../cloud/src/settings';
import { startThrowaway } from '../../../../cloud/src/throwaway';

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

// Node 20 has no WebSocket and the service serves no realtime channel.
class NoRealtime {
  constructor() {
    throw new Error('realtime is not served');
  }
}

const PASSWORD = 'correct horse battery';

export interface CloudService {
  url: string;
  anonKey: string;
  /** A client of the service role, which passes every row rule. */
  admin(): SupabaseClient;
  /** A new confirmed account, signed in on a client of its own; `fetch`, if given, carries that client's requests. */
  signedIn(tag?: string, fetch?: typeof globalThis.fetch): Promise<{ client: SupabaseClient; id: string; email: string }>;
  /** The account of an email signed in again, on a new client: a second device of the same account. */
  signIn(email: string): Promise<SupabaseClient>;
  /** Runs SQL as the database owner: service settings, object times. */
  sql(text: string, params?: unknown[]): Promise<Record<string, unknown>[]>;
  /** The folder the service writes its mail into, one .eml file each. */
  outbox?: string;
  stop(): Promise<void>;
}

/** Clients of a running service: the service role's, and accounts made and signed in through it. */
function servedBy(url: string, anonKey: string, serviceRoleKey: string) {
  const client = (key: string, fetch?: typeof globalThis.fetch) =>
    createClient(url, key, {
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
      realtime: { transport: NoRealtime as never },
      ...(fetch ? { global: { fetch } } : {}),
    });
  let accounts = 0;
  const signIn = async (email: string, fetch?: typeof globalThis.fetch) => {
    const signedIn = client(anonKey, fetch);
    const { error } = await signedIn.auth.signInWithPassword({ email, password: PASSWORD });
    if (error) throw new Error(`sign-in failed: ${error.message}`);
    return signedIn;
  };
  return {
    url,
    anonKey,
    admin: () => client(serviceRoleKey),
    async signedIn(tag = 'user', fetch?: typeof globalThis.fetch) {
      const email = `${tag}-${++accounts}-${Date.now().toString(36)}@example.com`;
      const made = await client(serviceRoleKey).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true });
      if (made.error || !made.data.user) throw new Error(`account not made: ${made.error?.message}`);
      return { client: await signIn(email, fetch), id: made.data.user.id, email };
    },
    signIn: (email: string) => signIn(email),
  };
}

/** `settings` go over the defaults, for example the outside clients of the authorization server. */
export async function startCloudService(settings: Partial<ServiceSettings> = {}): Promise<CloudService> {
  const base = await startThrowaway('zemro-web-cloud-');
  const outbox = join(base.root, 'outbox');
  const secrets = await makeSecrets();
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const app = await buildServer({
    db: base.db,
    secrets,
    storageRoot: base.storageRoot,
    origins: ['zemro://localhost'],
    publicUrl: url,
    // Every account of a test file signs in from this one address.
    settings: { ...defaultSettings(url, outbox), rateLimits: ONE_ADDRESS_RATE_LIMITS, ...settings },
  });
  await app.listen({ host: '127.0.0.1', port });
  return {
    ...servedBy(url, secrets.anonKey, secrets.serviceRoleKey),
    outbox,
    async sql(text, params = []) {
      return (await base.db.owner.query(text, params)).rows;
    },
    async stop() {
      await app.close();
      await base.remove();
    },
  };
}

/**
 * The service in a child process of its own, built from cloud/ first, so that
 * a benchmark's client does not share its thread with the service. Its
 * database is not reachable from here (`sql` refuses).
 */
export async function startCloudServiceProcess(): Promise<CloudService> {
  const cloud = fileURLToPath(new URL('../../../../cloud', import.meta.url));
  execFileSync('npm', ['run', 'build', '--silent'], { cwd: cloud, stdio: 'inherit' });
  const child = spawn(process.execPath, [fileURLToPath(new URL('./serviceProcess.mjs', import.meta.url)), cloud], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk: Buffer) => {
      text += chunk.toString('utf8');
      if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')));
    });
    child.once('exit', (code) => reject(new Error(`cloud service process ended (${code})`)));
  });
  const { url, anonKey, serviceRoleKey } = JSON.parse(line) as { url: string; anonKey: string; serviceRoleKey: string };
  return {
    ...servedBy(url, anonKey, serviceRoleKey),
    sql: () => Promise.reject(new Error('the database of a service process is not reachable')),
    stop: () =>
      new Promise<void>((resolve) => {
        child.once('exit', () => resolve());
        child.stdin.end();
      }),
  };
}

/** The service for one test file: started before its tests, stopped after them; `service()` answers it. */
export function cloudServiceForFile(): () => CloudService {
  let service: CloudService | undefined;
  beforeAll(async () => {
    service = await startCloudService();
  });
  afterAll(async () => {
    await service?.stop();
  });
  return () => {
    if (!service) throw new Error('the cloud service has not started');
    return service;
  };
}
