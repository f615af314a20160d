// The service a benchmark drives, in a process of its own: `serve` forks this module with a
// configuration ({socketDir, storageRoot, secrets, limited}), and the child serves it, with one
// registered assistant, on a free loopback port until told to stop, with the deployed limits or
// (`limited` false) none. Beside it, what the drivers share: accounts made on the service, an
// assistant's token for one, and connections from loopback addresses.
import { fork } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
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

/** The outside assistant every benchmark service registers. */
const ASSISTANT = { id: 'bench-assistant', name: 'Bench', redirectUris: ['https://assistant.example/callback'] };

/** An assistant's access token for the account whose access token is `token`, through consent and the code exchange. */
export async function assistantToken(url, token) {
  const verifier = randomBytes(32).toString('base64url');
  const params = new URLSearchParams({
    response_type: 'code',
    client_id: ASSISTANT.id,
    redirect_uri: ASSISTANT.redirectUris[0],
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256',
  });
  const started = await fetch(`${url}/auth/v1/oauth/authorize?${params}`, { redirect: 'manual' });
  const id = new URL(started.headers.get('location')).searchParams.get('authorization_id');
  const bearer = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
  await (await fetch(`${url}/auth/v1/oauth/authorizations/${id}`, { headers: bearer })).arrayBuffer();
  const decided = await (await fetch(`${url}/auth/v1/oauth/authorizations/${id}/consent`, { method: 'POST', headers: bearer, body: JSON.stringify({ action: 'approve' }) })).json();
  const code = new URL(decided.redirect_url).searchParams.get('code');
  const answer = await fetch(`${url}/auth/v1/oauth/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ grant_type: 'authorization_code', client_id: ASSISTANT.id, code, code_verifier: verifier, redirect_uri: ASSISTANT.redirectUris[0] }),
  });
  if (!answer.ok) throw new Error(`no assistant token: ${await answer.text()}`);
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
  const settings = { ...defaultSettings('http://127.0.0.1', join(storageRoot, 'outbox')), oauthClients: [ASSISTANT], ...(limited ? {} : { rateLimits: null }) };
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
