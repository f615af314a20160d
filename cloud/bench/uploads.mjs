// Uploads and downloads per second of sync parts as the program sends them: ACCOUNTS signed-in
// accounts, each pushing 4 parts at a time (raw gzip bodies of a stated length into its folder of
// "backups", never overwriting), then reading them back 4 at a time through signed addresses; small
// parts (2 KiB) and large ones (256 KiB), against a service as deployed (the default limits) in a
// process of its own. What an upload costs beyond its bytes shows here: the rules asked before the
// body, the quota's room and the row's write. Runs alternate the sizes, since the machine may be
// shared. For the figures before a change, build and run this file from a checkout of the earlier
// commit.
//   cd cloud && npm run build && node bench/uploads.mjs     (SECONDS=8 ROUNDS=2 ACCOUNTS=4)
import { randomBytes } from 'node:crypto';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fetch } from 'undici';
import { perSecond, percentiles } from './figures.mjs';
import { makeAccount, serve, signIn } from './serving.mjs';

const CLOUD = join(import.meta.dirname, '..');
const from = (path) => import(join(CLOUD, path));
const SECONDS = Number(process.env.SECONDS ?? 8);
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const ACCOUNTS = Number(process.env.ACCOUNTS ?? 4);
const AT_ONCE = 4;
const SIZES = [2 * 1024, 256 * 1024];

async function json(response) {
  const text = await response.text();
  if (!response.ok) throw new Error(`${response.status}: ${text}`);
  return JSON.parse(text);
}

/** Runs AT_ONCE loops per account for SECONDS; answers per second by status, with p50 and p95 in ms. */
async function drive(accounts, step) {
  const end = performance.now() + SECONDS * 1000;
  const statuses = {};
  const latencies = [];
  await Promise.all(
    accounts.flatMap((account) =>
      Array.from({ length: AT_ONCE }, async () => {
        while (performance.now() < end) {
          const started = performance.now();
          const status = await step(account);
          latencies.push(performance.now() - started);
          statuses[status] = (statuses[status] ?? 0) + 1;
        }
      }),
    ),
  );
  const { p50, p95 } = percentiles(latencies, 1);
  return { perSecond: perSecond(statuses, SECONDS), p50, p95 };
}

async function main() {
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const base = await startThrowaway('zemro-bench-uploads-');
  const secrets = await makeSecrets();
  const service = await serve({ socketDir: base.cluster.socketDir, storageRoot: base.storageRoot, secrets, limited: true });
  const { url } = service;
  try {
    const accounts = [];
    for (let i = 0; i < ACCOUNTS; i++) {
      const email = `pusher-${i}@example.com`;
      const id = await makeAccount(url, secrets.serviceRoleKey, email);
      const token = await signIn(url, secrets.anonKey, email);
      accounts.push({ id, headers: { apikey: secrets.anonKey, authorization: `Bearer ${token}` }, names: [], next: 0 });
    }
    const bodies = Object.fromEntries(SIZES.map((size) => [size, randomBytes(size)]));
    let serial = 0;
    const upload = (size) => async (account) => {
      const name = `${account.id}/v/t_0001/${serial++}-${size}.json.gz`;
      const response = await fetch(`${url}/storage/v1/object/backups/${name}`, {
        method: 'POST',
        headers: { ...account.headers, 'content-type': 'application/gzip', 'cache-control': 'max-age=31536000', 'x-upsert': 'false' },
        body: bodies[size],
      });
      await response.arrayBuffer();
      if (response.ok) account.names.push(name);
      return response.status;
    };
    const download = async (account) => {
      const name = account.names[account.next++ % account.names.length];
      const signed = await json(await fetch(`${url}/storage/v1/object/sign/backups/${name}`, {
        method: 'POST',
        headers: { ...account.headers, 'content-type': 'application/json' },
        body: JSON.stringify({ expiresIn: 60 }),
      }));
      const response = await fetch(`${url}/storage/v1${signed.signedURL}`);
      await response.arrayBuffer();
      return response.status;
    };

    console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${ACCOUNTS} accounts, ${AT_ONCE} at a time each, ${SECONDS} s a run`);
    for (let round = 1; round <= ROUNDS; round++) {
      for (const size of round % 2 ? SIZES : [...SIZES].reverse()) {
        for (const account of accounts) account.names = [];
        const up = await drive(accounts, upload(size));
        const down = await drive(accounts, download);
        const kib = `${size / 1024} KiB`.padEnd(7);
        console.log(`round ${round} ${kib} uploads/s ${JSON.stringify(up.perSecond)} p50 ${up.p50} ms p95 ${up.p95} ms; signed downloads/s ${JSON.stringify(down.perSecond)} p50 ${down.p50} ms p95 ${down.p95} ms`);
      }
    }
    console.log(`load after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  } finally {
    service.stop();
    await base.remove();
  }
}

await main();
