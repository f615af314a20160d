// The service a benchmark drives, in a process of its own: `serve` forks this module with a
// configuration ({socketDir, storageRoot, secrets, limited}), and the child serves it on a free
// loopback port until told to stop, with the deployed limits or (`limited` false) none. Beside it,
// what the drivers share: accounts made on the service, and connections from loopback addresses.
import { fork } from 'node:child_process';
import { join } from 'node:path';
import { Agent, fetch } from 'undici';

const from = (path) => import(join(import.meta.dirname, '..', path));

/** Every account a benchmark makes has this password. */
export const PASSWORD = 'correct horse battery';

/** A confirmed account of `email`, made by the service role; answers its id. */
export async function makeAccount(url, serviceRoleKey, email) {
  const answer = await fetch(`${url}/auth/v1/admin/users`, {
    method: 'POST',
    headers: { authorization: `Bearer ${serviceRoleKey}`, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, email_confirm: true }),
  });
  if (!answer.ok) throw new Error(`account not made: ${await answer.text()}`);
  const body = await answer.json();
  return (body.user ?? body).id;
}

/** The access token of a password sign-in of `email`. */
export async function signIn(url, anonKey, email) {
  const answer = await fetch(`${url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  if (!answer.ok) throw new Error(`${email} could not sign in: ${await answer.text()}`);
  return (await answer.json()).access_token;
}

const agents = new Map();
/** A dispatcher whose connections leave from `address` (any of 127.0.0.0/8), one per address. */
export const agentFor = (address) => agents.get(address) ?? agents.set(address, new Agent({ localAddress: address })).get(address);

/** Answers the service's address and a function that stops it. */
export function serve(config) {
  const child = fork(import.meta.filename, [JSON.stringify(config)]);
  return new Promise((resolve) => child.once('message', ({ url }) => resolve({ url, stop: () => void (child.connected && child.send('stop')) })));
}

async function serveHere() {
  const { openDb } = await from('dist/src/db.js');
  const { buildServer } = await from('dist/src/server.js');
  const { defaultSettings } = await from('dist/src/settings.js');
  const { socketDir, storageRoot, secrets, limited } = JSON.parse(process.argv[2]);
  const db = openDb(socketDir);
  const settings = { ...defaultSettings('http://127.0.0.1', join(storageRoot, 'outbox')), ...(limited ? {} : { rateLimits: null }) };
  const app = await buildServer({ db, secrets, storageRoot, origins: [], publicUrl: 'http://127.0.0.1', settings });
  await app.listen({ host: '127.0.0.1', port: 0 });
  process.send({ url: `http://127.0.0.1:${app.server.address().port}` });
  process.on('message', async () => {
    await app.close();
    await db.close();
    process.exit(0);
  });
}

if (process.argv[1] === import.meta.filename) await serveHere();
