// Password sign-ins per second the service holds with its throttling on (the
// deployed defaults) against the same service with it off, each service in a
// process of its own on one throwaway database, driven from here:
//   1. people signing in with the right password, from 64 loopback addresses
//      (WORKERS requests at a time);
//   2. the same people while as many more requests at a time flood another
//      account with wrong passwords from one address.
// Rounds alternate the two services, since the machine may be shared.
//   cd cloud && npm run build && node bench/sign-in.mjs     (SECONDS=8 ROUNDS=2 WORKERS=8)
import { loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { fetch } from 'undici';
import { perSecond, percentiles } from './figures.mjs';
import { PASSWORD, agentFor, makeAccount, serve } from './serving.mjs';

const CLOUD = join(import.meta.dirname, '..');
const from = (path) => import(join(CLOUD, path));
const SECONDS = Number(process.env.SECONDS ?? 8);
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const WORKERS = Number(process.env.WORKERS ?? 8);

async function signIn(url, address, email, password) {
  const started = performance.now();
  const response = await fetch(`${url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    dispatcher: agentFor(address),
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  await response.arrayBuffer();
  return { status: response.status, ms: performance.now() - started };
}

/** One loop per request maker for SECONDS: answers per second by status, and the latency of the right-password ones. */
async function drive(url, loops) {
  const end = performance.now() + SECONDS * 1000;
  const statuses = {};
  const latencies = [];
  await Promise.all(
    loops.map(async (next) => {
      while (performance.now() < end) {
        const { address, email, password } = next();
        const { status, ms } = await signIn(url, address, email, password);
        statuses[status] = (statuses[status] ?? 0) + 1;
        if (password === PASSWORD) latencies.push(ms);
      }
    }),
  );
  const { p50, p95 } = percentiles(latencies);
  return { perSecond: perSecond(statuses, SECONDS), people: +(latencies.length / SECONDS).toFixed(1), p50, p95 };
}

async function main() {
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const base = await startThrowaway('zemro-bench-sign-in-');
  const secrets = await makeSecrets();
  const config = { socketDir: base.cluster.socketDir, storageRoot: base.storageRoot, secrets };
  const services = { on: await serve({ ...config, limited: true }), off: await serve({ ...config, limited: false }) };
  try {
    const made = async (email) => {
      await makeAccount(services.off.url, secrets.serviceRoleKey, email);
      return email;
    };
    const people = [];
    for (let i = 0; i < 40; i++) people.push(await made(`person-${i}@example.com`));
    const victim = await made('victim@example.com');
    let turn = 0;
    // Each person signs in from addresses of their own; 64 addresses keep each under its limit.
    const person = () => {
      turn++;
      return { address: `127.0.1.${1 + (turn % 64)}`, email: people[turn % people.length], password: PASSWORD };
    };
    const guess = () => ({ address: '127.0.2.1', email: victim, password: `wrong ${turn++}` });
    const runs = [
      ['people', Array(WORKERS).fill(person)],
      ['people and a flood', [...Array(WORKERS).fill(person), ...Array(WORKERS).fill(guess)]],
    ];

    console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${WORKERS} workers, ${SECONDS} s a run`);
    for (let round = 1; round <= ROUNDS; round++) {
      for (const [name, loops] of runs) {
        for (const which of round % 2 ? ['on', 'off'] : ['off', 'on']) {
          const r = await drive(services[which].url, loops);
          console.log(`round ${round} ${name.padEnd(18)} throttling ${which.padEnd(3)}: answers/s ${JSON.stringify(r.perSecond)}, right passwords/s ${r.people}, p50 ${r.p50} ms, p95 ${r.p95} ms`);
        }
      }
    }
    console.log(`load after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  } finally {
    services.on.stop();
    services.off.stop();
    await base.remove();
  }
}

await main();
