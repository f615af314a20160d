// The real cloud service for a suite: a throwaway PostgreSQL cluster, the
// migrations and the service on a free loopback port, with GitHub sign-in played
// by oauth2-mock-server. Built from cloud/ (`npm run build` there) first.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { freePort, ROOT, waitUntil } from './harness.mjs';
import { openedAddress } from './opener.mjs';
import { databaseOf, sql } from './pageSeed.mjs';
import { click, clickButton, fill, go, shown } from './ui.mjs';

const CLOUD = join(ROOT, 'cloud');
const from = (path) => import(join(CLOUD, path));

/**
 * Starts the service; `github` is the person the GitHub stand-in signs in, and
 * `oauthClients` the outside assistants registered as its settings.json lists them.
 */
export async function startCloud({ github = { id: 4242, login: 'ada', name: 'Ada', email: 'ada@example.com' }, oauthClients = [] } = {}) {
  // Suites run side by side; two builds writing dist/ at once leave a half-written module for one of them.
  execFileSync('flock', [join(tmpdir(), 'zemro-cloud-build.lock'), 'npm', 'run', 'build', '--silent'], { cwd: CLOUD, stdio: 'inherit' });
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const { buildServer } = await from('dist/src/server.js');
  const { defaultSettings } = await from('dist/src/settings.js');
  const { OAuth2Server } = await from('node_modules/oauth2-mock-server/dist/index.mjs');

  const base = await startThrowaway('zemro-e2e-cloud-');
  const { root, db, storageRoot } = base;
  const secrets = await makeSecrets();
  const [port, githubPort] = [await freePort(), await freePort()];
  const url = `http://127.0.0.1:${port}`;
  const gh = `http://127.0.0.1:${githubPort}`;

  const provider = new OAuth2Server();
  await provider.issuer.keys.generate('RS256');
  await provider.start(githubPort, '127.0.0.1');
  provider.service.on('beforeResponse', (response) => {
    delete response.body.id_token;
  });
  provider.service.on('beforeUserinfo', (response, req) => {
    const part = new URL(req.url ?? '/', 'http://x').searchParams.get('part');
    response.body =
      part === 'emails'
        ? [{ email: github.email, primary: true, verified: true }]
        : { id: github.id, login: github.login, name: github.name, avatar_url: 'https://avatars.example/1' };
  });

  const outbox = join(root, 'outbox');
  const settings = {
    ...defaultSettings(url, outbox),
    providers: {
      github: {
        clientId: 'github-client',
        clientSecret: 'github-secret',
        authorizationUrl: `${gh}/authorize`,
        tokenUrl: `${gh}/token`,
        userUrl: `${gh}/userinfo?part=user`,
        emailsUrl: `${gh}/userinfo?part=emails`,
      },
    },
    oauthClients,
  };
  const app = await buildServer({ db, secrets, storageRoot, origins: ['zemro://localhost'], publicUrl: url, settings });
  await app.listen({ host: '127.0.0.1', port });
  return {
    url,
    anonKey: secrets.anonKey,
    serviceRoleKey: secrets.serviceRoleKey,
    env: { ZEMRO_CLOUD_URL: url, ZEMRO_CLOUD_ANON_KEY: secrets.anonKey },
    /** The folder the service writes its mail into, one .eml file a mail. */
    outbox,
    /** Reads what the service kept, as its owner (rows of private tables included). */
    query: async (text, params = []) => (await db.owner.query(text, params)).rows,
    async stop() {
      await Promise.all([app.close(), provider.stop()]);
      await base.remove();
    },
  };
}

/** Follows redirects one at a time as a browser does; answers the last response's status, body and address. */
export async function browse(start, limit = 10) {
  let address = start;
  for (let i = 0; i < limit; i++) {
    const response = await fetch(address, { redirect: 'manual' });
    const location = response.headers.get('location');
    if (response.status < 300 || response.status >= 400 || !location) {
      return { address, status: response.status, body: await response.text() };
    }
    address = new URL(location, address).href;
  }
  throw new Error(`more than ${limit} redirects from ${start}`);
}

/** The link of the newest mail the service sent to `email` once there is one, read as a person reads their mail. */
export async function mailedLink(cloud, email) {
  const { lettersTo } = await from('dist/test/mailbox.js');
  return waitUntil(() => lettersTo(cloud.outbox, email).at(-1)?.link, { what: `a mail to ${email}`, timeout: 10000 });
}

/**
 * Opens a mail link as the person's browser does and chooses `password` on the page it lands on:
 * the service's own page and its script, run by jsdom with the browser's fetch, its form filled
 * and sent as a person sends it. Answers the text the page shows once it has answered.
 */
export async function choosePasswordOnPage(link, password) {
  const { openLinkPage } = await from('dist/test/mailbox.js');
  const page = await openLinkPage(link);
  try {
    await page.choose(password);
    return page.text();
  } finally {
    page.close();
  }
}

/** A confirmed account made through the service's admin interface. */
export async function makeAccount(cloud, email, password) {
  const made = await fetch(`${cloud.url}/auth/v1/admin/users`, {
    method: 'POST',
    headers: { apikey: cloud.serviceRoleKey, authorization: `Bearer ${cloud.serviceRoleKey}`, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password, email_confirm: true }),
  });
  if (!made.ok) throw new Error(`account not made: ${await made.text()}`);
  const body = await made.json();
  return (body.user ?? body).id;
}

/** Whether the program's cloud client holds a session. */
export const hasCloudSession = (app) => app.exec(`return Object.keys(localStorage).some((k) => /^sb-.*-auth-token$/.test(k))`);

/** Signs the program in with a password on its account page, as a user does, and waits for the session. */
export async function signInOnAccountPage(app, email, password) {
  await go(app, '/account');
  await shown(app, '.zs-account-form input[type="email"]');
  await fill(app, '.zs-account-form input[type="email"]', email);
  await fill(app, '.zs-account-form input[type="password"]', password);
  await click(app, '.zs-account-form button[type="submit"]');
  await app.waitFor(() => hasCloudSession(app), { timeout: 30000 });
}

/**
 * Whether every change the program made to its knowledge base is in a commit of
 * the account's head: no change mark past its pushed watermark and nothing on its
 * re-push list. The head it recorded says less: a pull, and a push that first
 * merges another device's commit, record the head they pulled before their own
 * changes are in. Marks are read first, as a merge moves them to the list before
 * it raises the watermark.
 */
export async function nothingToPush(app, account) {
  const marks = sql(databaseOf(app), "SELECT count(*) FROM sync_mark WHERE seq > coalesce((SELECT value FROM sync_meta WHERE key = 'pushed'), 0)");
  return marks === '0' && !(await app.exec(`return localStorage.getItem("zemro.kbRepush.${account}")`));
}

/** A request to the service's data interface as the service role (as the web service files inbox items); answers the parsed body. */
export async function serviceRest(cloud, method, path, body) {
  const response = await fetch(`${cloud.url}/rest/v1${path}`, {
    method,
    headers: {
      apikey: cloud.serviceRoleKey,
      authorization: `Bearer ${cloud.serviceRoleKey}`,
      'content-type': 'application/json',
      prefer: 'return=representation',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/**
 * Where an outside assistant's authorization ends: a loopback listener standing
 * for the assistant's redirect address, recording the addresses that reach it.
 */
export async function assistantCallback() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(new URL(req.url ?? '/', 'http://127.0.0.1'));
    res.writeHead(200, { 'content-type': 'text/plain' }).end('Connected.');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/callback`,
    hits,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** The address an assistant sends the user's browser to, with its PKCE verifier and state. */
function authorizeAddress(cloud, clientId, redirectUri) {
  const verifier = randomBytes(32).toString('base64url');
  const state = randomBytes(8).toString('hex');
  const params = new URLSearchParams({
    response_type: 'code',
    client_id: clientId,
    redirect_uri: redirectUri,
    state,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256',
    scope: 'inbox',
  });
  return { address: `${cloud.url}/auth/v1/oauth/authorize?${params}`, verifier, state };
}

/**
 * An assistant's authorization as the user's browser follows it: from the service's
 * authorization address to its consent page; answers the page's status and the
 * zemro: address it opens (null when it names none), with the verifier and state.
 */
export async function consentPageLink(cloud, clientId, redirectUri) {
  const started = authorizeAddress(cloud, clientId, redirectUri);
  const page = await browse(started.address);
  const link = /<a id="open" class="button" href="(zemro:[^"]+)">/.exec(page.body)?.[1] ?? null;
  return { ...started, status: page.status, link };
}

/** Presses Allow on the program's consent page driven now; answers the heading it showed. */
export async function allowOnConsentPage(app) {
  await shown(app, '[data-consent="consent"] h1', 30000);
  const heading = await app.text('[data-consent] h1');
  await clickButton(app, 'Allow');
  return heading;
}

/**
 * Follows, as the browser does, the address the program handed the browser for the
 * authorization with this state, to the assistant's callback; answers what reached it.
 */
export async function assistantAnswer(app, callback, state) {
  const back = await openedAddress(app, new RegExp(`[?&]state=${state}(&|$)`));
  await fetch(back);
  return { back, hit: callback.hits.at(-1) };
}
