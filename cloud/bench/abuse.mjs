// An honest user's sign-in and 2 KiB upload beside one account's (or anonymous readers') abuse of
// the service, against the same without it, on one service process with the deployed limits (the
// honest loop signs in from 200 loopback addresses, each under its limit):
//   metadata refreshes  one account stores all the metadata it may, then 8 sessions refresh in a loop
//   password changes    64 loops changing one account's password
//   list calls          8 loops listing a folder of 20,000 objects
//   inbox writes        8 loops filing envelopes just under 64 KiB
//   community readers   32 addresses reading /community, 200 volumes of long texts published
//   plain reads         8 addresses reading one row of volumes anonymously: what any flood of cheap calls costs
//   repeated columns    8 addresses reading two published 1 MiB outlines under 270 aliases each (a 540 MB answer), anonymously
//   deep or             8 addresses reading volumes anonymously with an `or` nested 2,000 deep
//   zero-row writes     4 of the community readers, beside 8 addresses updating and deleting volumes anonymously (no row changes)
//   full sorts          16 addresses reading published versions anonymously sorted by their changelogs past the
//                       last row (20,000 versions of 5,000 characters each: every row sorted, each read seconds)
//   full sorts, signed in  the same from one account's session, which no limit per address holds back
//   full sorts, the honest account  the same from another session of the honest user's own account
//                       and from its assistant, 16 loops each
//   password spray      64 loops guessing one password at made-up accounts, each try from the next
//                       of 4,000 addresses in 16 ranges (/24), the ranges in turn (the limit per
//                       address never stops it in a run)
// Each abuse runs SECONDS, then the honest loop alone as long; the figures are the honest user's
// median and 95th-percentile times with the abuse divided by those without.
//   cd cloud && npm run build && node bench/abuse.mjs     (SECONDS=6)
import { randomBytes, randomUUID } from 'node:crypto';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fetch } from 'undici';
import { percentiles } from './figures.mjs';
import { PASSWORD, agentFor, assistantToken, makeAccount, serve, signIn } from './serving.mjs';

const CLOUD = join(import.meta.dirname, '..');
const from = (path) => import(join(CLOUD, path));
const SECONDS = Number(process.env.SECONDS ?? 6);
const KiB = 1024;

const call = async (url, path, { token, anonKey, method = 'GET', body, headers = {}, address } = {}) => {
  const response = await fetch(`${url}${path}`, {
    method,
    ...(address ? { dispatcher: agentFor(address) } : {}),
    headers: { apikey: anonKey, ...(token ? { authorization: `Bearer ${token}` } : {}), ...(typeof body === 'string' ? { 'content-type': 'application/json' } : {}), ...headers },
    body,
  });
  const bytes = await response.arrayBuffer();
  return { status: response.status, bytes, json: () => JSON.parse(Buffer.from(bytes).toString()) };
};

/** The honest user: sign in, upload 2 KiB, over and over for SECONDS; the times of each, and the calls that failed. */
async function honest(service, user) {
  const signIns = [];
  const uploads = [];
  let failed = 0;
  const end = performance.now() + SECONDS * 1000;
  for (let n = 0; performance.now() < end; n++) {
    try {
      let started = performance.now();
      const answer = await call(service.url, '/auth/v1/token?grant_type=password', {
        anonKey: service.anonKey,
        method: 'POST',
        address: `127.0.4.${1 + (n % 200)}`,
        body: JSON.stringify({ email: user.email, password: PASSWORD }),
      });
      signIns.push(performance.now() - started);
      if (answer.status !== 200) failed++;
      const token = answer.status === 200 ? answer.json().access_token : user.token;
      started = performance.now();
      const stored = await call(service.url, `/storage/v1/object/backups/${user.id}/honest-${n % 8}.bin`, {
        token,
        anonKey: service.anonKey,
        method: 'POST',
        address: `127.0.4.${1 + (n % 200)}`,
        headers: { 'x-upsert': 'true', 'content-type': 'application/octet-stream' },
        body: randomBytes(2 * KiB),
      });
      uploads.push(performance.now() - started);
      if (stored.status !== 200) failed++;
    } catch {
      // The service went away (a read ended it): each try fails at once from here.
      failed++;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return { signIn: percentiles(signIns), upload: percentiles(uploads), failed };
}

/** Runs `loops` until `stop` is set; each loop repeats its step. */
function abuse(loops) {
  let stop = false;
  const running = Promise.all(loops.map(async (step) => { while (!stop) await step().catch(() => undefined); }));
  return async () => {
    stop = true;
    await running;
  };
}

const SCENARIOS = {
  async 'metadata refreshes'(service, attacker) {
    const chunk = 'x'.repeat(16_000);
    for (let i = 0; i < 100; i++) {
      const { status } = await call(service.url, '/auth/v1/user', { token: attacker.token, anonKey: service.anonKey, method: 'PUT', body: JSON.stringify({ data: { [`k${i}`]: chunk } }) });
      if (status !== 200) break;
    }
    const sessions = await Promise.all(Array.from({ length: 8 }, async () => {
      const answer = await call(service.url, '/auth/v1/token?grant_type=password', { anonKey: service.anonKey, method: 'POST', address: '127.0.5.1', body: JSON.stringify({ email: attacker.email, password: PASSWORD }) });
      return { refresh: answer.json().refresh_token };
    }));
    return sessions.map((s) => async () => {
      const answer = await call(service.url, '/auth/v1/token?grant_type=refresh_token', { anonKey: service.anonKey, method: 'POST', address: '127.0.5.1', body: JSON.stringify({ refresh_token: s.refresh }) });
      if (answer.status === 200) s.refresh = answer.json().refresh_token;
    });
  },
  async 'password changes'(service, attacker) {
    let n = 0;
    return Array.from({ length: 64 }, (_, i) => () =>
      call(service.url, '/auth/v1/user', { token: attacker.token, anonKey: service.anonKey, method: 'PUT', address: `127.0.7.${1 + (i % 8)}`, body: JSON.stringify({ password: `${PASSWORD} ${n++}` }) }));
  },
  async 'list calls'(service, attacker, db) {
    // Made in the database at once (uploading them would take minutes); the totals follow them.
    const client = await db.owner.connect();
    try {
      await client.query(
        `insert into storage.objects (bucket_id, name, owner, owner_id, version, metadata)
         select 'backups', $1 || '/many/' || n, $1::uuid, $1, null, '{"size": 0}' from generate_series(1, 20000) n`,
        [attacker.id],
      );
    } finally {
      client.release();
    }
    return Array.from({ length: 8 }, () => () =>
      call(service.url, '/storage/v1/object/list/backups', { token: attacker.token, anonKey: service.anonKey, method: 'POST', body: JSON.stringify({ prefix: `${attacker.id}/many`, limit: 100 }) }));
  },
  async 'inbox writes'(service, attacker) {
    const payload = JSON.stringify({ user_id: attacker.id, source: 'claude', payload: { type: 'ingest', nodes: [{ title: randomBytes(31 * KiB).toString('hex') }] } });
    return Array.from({ length: 8 }, () => () =>
      call(service.url, '/rest/v1/ingest_inbox', { token: attacker.token, anonKey: service.anonKey, method: 'POST', body: payload, headers: { prefer: 'return=minimal' } }));
  },
  async 'community readers'(service, attacker) {
    await publishLong(service, attacker);
    return communityReaders(service);
  },
  async 'plain reads'(service) {
    return Array.from({ length: 8 }, (_, i) => () => call(service.url, '/rest/v1/volumes?select=id&limit=1', { anonKey: service.anonKey, address: `127.0.11.${1 + i}` }));
  },
  async 'repeated columns'(service, attacker) {
    const ids = [];
    for (let i = 0; i < 2; i++) ids.push(await publish(service, attacker, { outline: { nodes: [noise(1000 * KiB)] } }));
    const select = Array.from({ length: 270 }, (_, i) => `o${i}:outline`).join(',');
    return Array.from({ length: 8 }, (_, i) => () => call(service.url, `/rest/v1/volume_versions?select=${select}&volume_id=in.(${ids.join(',')})`, { anonKey: service.anonKey, address: `127.0.8.${1 + i}` }));
  },
  async 'deep or'(service) {
    const filter = `${'or('.repeat(2000)}id.eq.${randomUUID()}${')'.repeat(2000)}`;
    return Array.from({ length: 8 }, (_, i) => () => call(service.url, `/rest/v1/volumes?select=id&or=(${filter})`, { anonKey: service.anonKey, address: `127.0.9.${1 + i}` }));
  },
  async 'zero-row writes'(service, attacker) {
    await publishLong(service, attacker);
    const writes = Array.from({ length: 8 }, (_, i) => () =>
      call(service.url, `/rest/v1/volumes?id=eq.${randomUUID()}`, { anonKey: service.anonKey, address: `127.0.10.${1 + i}`, ...(i % 2 ? { method: 'DELETE' } : { method: 'PATCH', body: JSON.stringify({ title: 'x' }) }) }));
    return [...communityReaders(service).slice(0, 4), ...writes];
  },
  async 'full sorts'(service, attacker, db) {
    await manyVersions(service, attacker, db);
    return Array.from({ length: 16 }, (_, i) => () => call(service.url, FULL_SORT, { anonKey: service.anonKey, address: `127.0.12.${1 + i}` }));
  },
  async 'full sorts, signed in'(service, attacker, db) {
    await manyVersions(service, attacker, db);
    return Array.from({ length: 16 }, () => () => call(service.url, FULL_SORT, { token: attacker.token, anonKey: service.anonKey }));
  },
  async 'full sorts, the honest account'(service, attacker, db, user) {
    await manyVersions(service, attacker, db);
    // Another session of the honest user's own account (its other device, or a copied token) and
    // its assistant, each sorting in 16 loops.
    const other = await signIn(service.url, service.anonKey, user.email);
    const assistant = await assistantToken(service.url, user.token);
    return [other, assistant].flatMap((token) => Array.from({ length: 16 }, () => () => call(service.url, FULL_SORT, { token, anonKey: service.anonKey })));
  },
  async 'password spray'(service) {
    let n = 0;
    return Array.from({ length: 64 }, () => () => {
      n++;
      return call(service.url, '/auth/v1/token?grant_type=password', {
        anonKey: service.anonKey,
        method: 'POST',
        address: `127.${10 + (n % 16)}.0.${1 + ((n >> 4) % 250)}`,
        body: JSON.stringify({ email: `sprayed-${n % 5000}@example.com`, password: 'Spring2026!' }),
      });
    });
  },
};

const FULL_SORT = '/rest/v1/volume_versions?select=id&order=changelog.desc,content_ref&offset=999999';

/**
 * 20,000 published versions with changelogs as long as they may be, as ten accounts could publish
 * them (one keeps 2,000): made in the database at once under one volume of `attacker`'s, its
 * triggers off (publishing them would take minutes).
 */
async function manyVersions(service, attacker, db) {
  const volume = await publish(service, attacker);
  const client = await db.owner.connect();
  try {
    await client.query('begin');
    await client.query('set local session_replication_role = replica');
    await client.query(
      `insert into public.volume_versions (volume_id, version_no, content_ref, changelog)
       select $1::uuid, n, $1::text || '/v' || n || '.json', repeat('z', 4990) || n from generate_series(2, 20000) n`,
      [volume],
    );
    await client.query('commit');
  } finally {
    client.release();
  }
}

/** Text that does not compress. */
const noise = (bytes) => randomBytes(bytes / 2).toString('hex');

/** A published volume of `attacker` with one version carrying `version`'s fields; answers its id. */
async function publish(service, attacker, version = {}, fields = {}) {
  const id = randomUUID();
  const as = { token: attacker.token, anonKey: service.anonKey };
  const made = await call(service.url, '/rest/v1/volumes', { ...as, method: 'POST', body: JSON.stringify({ id, owner_id: attacker.id, slug: `v-${id}`, status: 'published', title: 'V', ...fields }) });
  if (made.status !== 201) return null;
  const row = await call(service.url, '/rest/v1/volume_versions', { ...as, method: 'POST', body: JSON.stringify({ volume_id: id, version_no: 1, content_ref: `${id}/v1.json`, ...version }), headers: { prefer: 'return=representation' } });
  await call(service.url, `/rest/v1/volumes?id=eq.${id}`, { ...as, method: 'PATCH', body: JSON.stringify({ latest_version_id: row.json()[0].id }) });
  return id;
}

/** 200 volumes of `attacker` with texts as long as a volume may hold, for a community page of about 1.5 MB. */
async function publishLong(service, attacker) {
  // Every character escaped as five in the page.
  const long = (n) => '&'.repeat(n);
  for (let i = 0; i < 200; i++) {
    // Refused for their lengths: as long as they may be.
    const made = (await publish(service, attacker, {}, { title: long(8000), description: long(20000), author_name: long(8000), tags: Array.from({ length: 40 }, () => long(500)) }))
      ?? (await publish(service, attacker, {}, { title: long(300), description: long(5000), author_name: long(200), tags: Array.from({ length: 30 }, () => long(33)) }));
    if (!made) break;
  }
}

const communityReaders = (service) => Array.from({ length: 32 }, (_, i) => () => call(service.url, '/community', { address: `127.0.6.${1 + i}` }));

async function main() {
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const base = await startThrowaway('zemro-bench-abuse-');
  const secrets = await makeSecrets();
  const service = { ...(await serve({ socketDir: base.cluster.socketDir, storageRoot: base.storageRoot, secrets, limited: true })), anonKey: secrets.anonKey };
  try {
    const account = async (tag) => {
      const email = `${tag}-${randomUUID().slice(0, 8)}@example.com`;
      const id = await makeAccount(service.url, secrets.serviceRoleKey, email);
      return { id, email, token: await signIn(service.url, secrets.anonKey, email) };
    };
    const user = await account('honest');
    console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${SECONDS} s a run`);
    const only = process.argv[2];
    for (const [name, setUp] of Object.entries(SCENARIOS)) {
      if (only && name !== only) continue;
      const attacker = await account('abuser');
      const loops = await setUp(service, attacker, base.db, user);
      const stop = abuse(loops);
      const beside = await honest(service, user);
      await stop();
      const alone = await honest(service, user);
      const ratio = (a, b) => (a === '-' || b === '-' ? '-' : (Number(a) / Math.max(1, Number(b))).toFixed(1));
      console.log(
        `${name}: sign-in p50 ${beside.signIn.p50}/${alone.signIn.p50} ms (x${ratio(beside.signIn.p50, alone.signIn.p50)}), p95 ${beside.signIn.p95}/${alone.signIn.p95} ms (x${ratio(beside.signIn.p95, alone.signIn.p95)}); ` +
          `upload p50 ${beside.upload.p50}/${alone.upload.p50} ms (x${ratio(beside.upload.p50, alone.upload.p50)}), p95 ${beside.upload.p95}/${alone.upload.p95} ms (x${ratio(beside.upload.p95, alone.upload.p95)})` +
          (beside.failed || alone.failed ? `; failed calls ${beside.failed}/${alone.failed}` : ''),
      );
    }
  } finally {
    service.stop();
    await new Promise((r) => setTimeout(r, 500));
    await base.remove();
  }
}

await main();
