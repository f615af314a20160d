// The cloud service in a process of its own (for benchmarks, so that the
// service's work does not share the client's thread): a throwaway PostgreSQL
// cluster and the service from cloud/'s build, on a free loopback port. Prints
// one JSON line {url, anonKey, serviceRoleKey}; stops when its input ends.
import { createServer } from 'node:net';
import { join } from 'node:path';

const cloud = process.argv[2];
const from = (path) => import(join(cloud, path));
const { startThrowaway } = await from('dist/src/throwaway.js');
const { makeSecrets } = await from('dist/src/config.js');
const { buildServer } = await from('dist/src/server.js');
const { defaultSettings, ONE_ADDRESS_RATE_LIMITS } = await from('dist/src/settings.js');

const port = await new Promise((resolve, reject) => {
  const probe = createServer();
  probe.once('error', reject);
  probe.listen(0, '127.0.0.1', () => {
    const { port: free } = probe.address();
    probe.close(() => resolve(free));
  });
});
const base = await startThrowaway('zemro-bench-cloud-');
const secrets = await makeSecrets();
const url = `http://127.0.0.1:${port}`;
const app = await buildServer({
  db: base.db,
  secrets,
  storageRoot: base.storageRoot,
  origins: ['zemro://localhost'],
  publicUrl: url,
  // A benchmark's accounts all sign in from this one address.
  settings: { ...defaultSettings(url, join(base.root, 'outbox')), rateLimits: ONE_ADDRESS_RATE_LIMITS },
});
await app.listen({ host: '127.0.0.1', port });
process.stdout.write(`${JSON.stringify({ url, anonKey: secrets.anonKey, serviceRoleKey: secrets.serviceRoleKey })}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await app.close();
  await base.remove();
  process.exit(0);
}
process.stdin.on('end', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
