// The service a benchmark drives, in a process of its own: `serve` forks this module with a
// configuration ({socketDir, storageRoot, secrets, limited}), and the child serves it on a free
// loopback port until told to stop, with the deployed limits or (`limited` false) none.
import { fork } from 'node:child_process';
import { join } from 'node:path';

const from = (path) => import(join(import.meta.dirname, '..', path));

/** Answers the service's address and a function that stops it. */
export function serve(config) {
  const child = fork(import.meta.filename, [JSON.stringify(config)]);
  return new Promise((resolve) => child.once('message', ({ url }) => resolve({ url, stop: () => child.send('stop') })));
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
