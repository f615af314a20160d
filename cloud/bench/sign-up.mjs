// Sign-ups beside what accounts leave behind: six sign-ups from six addresses at once, an honest
// sign-in beside them and the health check every 100 ms, on a quiet database, then on one holding
// a million refresh tokens of one account (10,000 sessions of a hundred, all but the newest used)
// and, before each round, 400 sign-ups whose links expired unconfirmed. One service process with
// the deployed limits, each request from an address of its own. Figures: the six sign-ups' time
// (first sent to last answered), the sign-in's time, and the health check's answers.
//   cd cloud && npm run build && node bench/sign-up.mjs     (ROUNDS=3)
import { randomUUID } from 'node:crypto';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fetch } from 'undici';
import { percentiles } from './figures.mjs';
import { PASSWORD, agentFor, makeAccount, serve } from './serving.mjs';

const CLOUD = join(import.meta.dirname, '..');
const from = (path) => import(join(CLOUD, path));
const ROUNDS = Number(process.env.ROUNDS ?? 3);

const post = (url, anonKey, address, path, body) =>
  fetch(`${url}/auth/v1/${path}`, { method: 'POST', dispatcher: agentFor(address), headers: { apikey: anonKey, 'content-type': 'application/json' }, body: JSON.stringify(body) });

let addresses = 0;
/** A loopback address no earlier request of the run came from (sign-ups are 10 an hour per address). */
const freshAddress = () => {
  const n = addresses++;
  return `127.${40 + Math.floor(n / 62500)}.${Math.floor(n / 250) % 250}.${1 + (n % 250)}`;
};

async function burst(service, email) {
  const health = {};
  let asking = true;
  const probes = (async () => {
    while (asking) {
      const { status } = await fetch(`${service.url}/auth/v1/health`);
      health[status] = (health[status] ?? 0) + 1;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  const started = performance.now();
  const signUps = Promise.all(
    Array.from({ length: 6 }, async () => {
      const response = await post(service.url, service.anonKey, freshAddress(), 'signup', { email: `new-${randomUUID().slice(0, 8)}@example.com`, password: PASSWORD });
      await response.arrayBuffer();
      return response.status;
    }),
  );
  const signInStarted = performance.now();
  const signIn = await post(service.url, service.anonKey, freshAddress(), 'token?grant_type=password', { email, password: PASSWORD });
  await signIn.arrayBuffer();
  const signInMs = performance.now() - signInStarted;
  const statuses = await signUps;
  const signUpsMs = performance.now() - started;
  asking = false;
  await probes;
  return { signUpsMs, signInMs, failed: statuses.filter((s) => s !== 200).length + (signIn.status === 200 ? 0 : 1), health };
}

async function expiredSignUps(db, round) {
  await db.owner.query(
    `with made as (insert into auth.users (email, raw_app_meta_data) select 'expired-' || $1 || '-' || n || '@example.com', '{"provider": "email"}'
                     from generate_series(1, 400) n returning id)
     insert into auth.one_time_tokens (user_id, kind, token_hash, redirect_to, expires_at, created_at)
     select id, 'confirmation', md5(id::text), 'http://127.0.0.1/ingest', now() - interval '1 hour', now() - interval '25 hours' from made`,
    [round],
  );
}

async function refreshTokens(db) {
  const abuser = (await db.owner.query("insert into auth.users (email, email_confirmed_at) values ('abuser@example.com', now()) returning id")).rows[0].id;
  await db.owner.query('insert into auth.sessions (user_id) select $1 from generate_series(1, 10000)', [abuser]);
  const client = await db.owner.connect();
  try {
    await client.query('begin');
    await client.query('set local session_replication_role = replica');
    await client.query(
      `insert into auth.refresh_tokens (token_hash, session_id, user_id, revoked)
       select 'made-' || lpad(g::text, 7, '0'), s.id, s.user_id, g % 100 < 99
         from generate_series(0, 999999) g
         join (select id, user_id, row_number() over (order by id) - 1 as k from auth.sessions where user_id = $1) s on s.k = g / 100`,
      [abuser],
    );
    await client.query('commit');
  } finally {
    client.release();
  }
  await db.owner.query('analyze auth.refresh_tokens, auth.sessions, auth.users, auth.one_time_tokens');
}

const report = (name, runs) => {
  const ms = (key) => percentiles(runs.map((r) => r[key]));
  const health = {};
  for (const run of runs) for (const [status, n] of Object.entries(run.health)) health[status] = (health[status] ?? 0) + n;
  const failed = runs.reduce((n, r) => n + r.failed, 0);
  console.log(`${name}: six sign-ups p50 ${ms('signUpsMs').p50} ms, most ${ms('signUpsMs').max} ms; sign-in p50 ${ms('signInMs').p50} ms, most ${ms('signInMs').max} ms; health ${JSON.stringify(health)}${failed ? `; ${failed} failed` : ''}`);
};

async function main() {
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const base = await startThrowaway('zemro-bench-sign-up-');
  const secrets = await makeSecrets();
  const service = { ...(await serve({ socketDir: base.cluster.socketDir, storageRoot: base.storageRoot, secrets, limited: true })), anonKey: secrets.anonKey };
  try {
    console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${ROUNDS} rounds`);
    const email = `honest-${randomUUID().slice(0, 8)}@example.com`;
    await makeAccount(service.url, secrets.serviceRoleKey, email);
    await burst(service, email);
    const quiet = [];
    for (let round = 0; round < ROUNDS; round++) quiet.push(await burst(service, email));
    report('quiet', quiet);
    let started = performance.now();
    await refreshTokens(base.db);
    console.log(`a million refresh tokens made in ${((performance.now() - started) / 1000).toFixed(1)} s`);
    const loaded = [];
    for (let round = 0; round < ROUNDS; round++) {
      await expiredSignUps(base.db, round);
      loaded.push(await burst(service, email));
      // The next round starts from 400 expired ones again.
      started = performance.now();
      while ((await base.db.owner.query("select count(*)::int as n from auth.users where email like 'expired-%'")).rows[0].n > 0 && performance.now() - started < 120_000) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
    report('1 M refresh tokens, 400 expired sign-ups', loaded);
  } finally {
    service.stop();
    await new Promise((r) => setTimeout(r, 500));
    await base.remove();
  }
}

await main();
