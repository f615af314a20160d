// Password sign-ins per second of ordinary users (right passwords, from 1,024 loopback addresses,
// WORKERS at a time) against a service as deployed (the default limits), in a process of its own:
//   1. alone;
//   2. while one signed-in account sends 8 MiB bodies of [{},{},…] in a loop, SENDERS at a time,
//      half to /rest/v1/client_seen and half to /storage/v1/object/sign/backups/<uid>/x;
//   3. while the same account sends 2 MiB commits of the same shape, the most its largest route takes.
// The senders run in a process of their own, so their writing does not slow the sign-ins' driver.
// Runs alternate, since the machine may be shared. For the figures before a change, build and run
// this file from a checkout of the earlier commit.
//   cd cloud && npm run build && node bench/bodies.mjs     (SECONDS=8 ROUNDS=2 WORKERS=8 SENDERS=4)
import { fork } from 'node:child_process';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fetch } from 'undici';
import { perSecond, percentiles } from './figures.mjs';
import { PASSWORD, agentFor, makeAccount, serve, signIn } from './serving.mjs';

const CLOUD = join(import.meta.dirname, '..');
const from = (path) => import(join(CLOUD, path));
const SECONDS = Number(process.env.SECONDS ?? 8);
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const WORKERS = Number(process.env.WORKERS ?? 8);
const SENDERS = Number(process.env.SENDERS ?? 4);
const MiB = 1024 * 1024;

/** `[{},{},…]` of `bytes` bytes, made once. */
const emptyObjects = (bytes) => Buffer.from(`[${Array(Math.floor((bytes - 2) / 3)).fill('{}').join(',')}]`.padEnd(bytes, ' '));

async function post(url, address, body, token, anonKey) {
  const started = performance.now();
  const headers = { 'content-type': 'application/json', apikey: anonKey, ...(token ? { authorization: `Bearer ${token}` } : {}) };
  try {
    const response = await fetch(url, { method: 'POST', dispatcher: agentFor(address), headers, body });
    await response.arrayBuffer();
    return { status: response.status, ms: performance.now() - started };
  } catch {
    return { status: 'reset', ms: performance.now() - started };
  }
}

/** The bodies of one kind of abuse, by sender. */
function abuseOf(kind, abuserId) {
  if (kind === '8 MiB bodies') {
    const eight = emptyObjects(8 * MiB);
    return (i) => ({ path: i % 2 ? `/storage/v1/object/sign/backups/${abuserId}/x` : '/rest/v1/client_seen', body: eight });
  }
  const commit = Buffer.concat([Buffer.from('{"p_outline":'), emptyObjects(2 * MiB - 64), Buffer.from('}')]);
  return () => ({ path: '/rest/v1/rpc/kb_commit', body: commit });
}

/** Sender loops for SECONDS in another process; answers the sender's answers per second by status. */
function abuse(service, kind) {
  const child = fork(import.meta.filename, ['abuse', JSON.stringify({ url: service.url, anonKey: service.anonKey, ...service.abuser, kind })]);
  return new Promise((resolve) => child.once('message', resolve));
}

async function abuseHere() {
  const { url, anonKey, token, id, kind } = JSON.parse(process.argv[3]);
  const bodyOf = abuseOf(kind, id);
  const end = performance.now() + SECONDS * 1000;
  const sent = {};
  await Promise.all(
    Array.from({ length: SENDERS }, async (_, i) => {
      const { path, body } = bodyOf(i);
      while (performance.now() < end) {
        const { status } = await post(`${url}${path}`, '127.0.3.1', body, token, anonKey);
        sent[status] = (sent[status] ?? 0) + 1;
      }
    }),
  );
  process.send(perSecond(sent, SECONDS));
  process.exit(0);
}

/** Sign-in loops for SECONDS, beside the kind of abuse named, if any: answers per second by status, and the sign-ins' latency. */
async function drive(service, kind) {
  const end = performance.now() + SECONDS * 1000;
  const statuses = {};
  const latencies = [];
  let turn = 0;
  const signIns = Array.from({ length: WORKERS }, async () => {
    while (performance.now() < end) {
      turn++;
      const address = `127.0.${10 + ((turn >> 8) & 3)}.${1 + (turn & 255)}`;
      const body = JSON.stringify({ email: service.people[turn % service.people.length], password: PASSWORD });
      const { status, ms } = await post(`${service.url}/auth/v1/token?grant_type=password`, address, body, null, service.anonKey);
      statuses[status] = (statuses[status] ?? 0) + 1;
      if (status === 200) latencies.push(ms);
    }
  });
  const [sent] = await Promise.all([kind ? abuse(service, kind) : {}, ...signIns]);
  return { signIns: +(latencies.length / SECONDS).toFixed(1), all: perSecond(statuses, SECONDS), ...percentiles(latencies), sent };
}

async function main() {
  const { startThrowaway } = await from('dist/src/throwaway.js');
  const { makeSecrets } = await from('dist/src/config.js');
  const base = await startThrowaway('zemro-bench-bodies-');
  const secrets = await makeSecrets();
  const served = await serve({ socketDir: base.cluster.socketDir, storageRoot: base.storageRoot, secrets, limited: true });
  try {
    const people = [];
    for (let i = 0; i < 40; i++) {
      await makeAccount(served.url, secrets.serviceRoleKey, `person-${i}@example.com`);
      people.push(`person-${i}@example.com`);
    }
    const abuserId = await makeAccount(served.url, secrets.serviceRoleKey, 'abuser@example.com');
    const token = await signIn(served.url, secrets.anonKey, 'abuser@example.com');
    const service = { url: served.url, anonKey: secrets.anonKey, people, abuser: { token, id: abuserId } };
    const runs = [null, '8 MiB bodies', '2 MiB commits'];
    console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${WORKERS} sign-in workers, ${SENDERS} senders, ${SECONDS} s a run`);
    for (let round = 1; round <= ROUNDS; round++) {
      for (const kind of round % 2 ? runs : [...runs].reverse()) {
        const r = await drive(service, kind);
        console.log(
          `round ${round} ${(kind ? `with ${kind}` : 'sign-ins alone').padEnd(20)}: sign-ins/s ${r.signIns} (answers/s ${JSON.stringify(r.all)}), p50 ${r.p50} ms, p95 ${r.p95} ms, max ${r.max} ms; sender answers/s ${JSON.stringify(r.sent)}`,
        );
      }
    }
    console.log(`load after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  } finally {
    served.stop();
    await base.remove();
  }
}

if (process.argv[2] === 'abuse') await abuseHere();
else await main();
