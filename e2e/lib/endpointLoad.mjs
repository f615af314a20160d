// Load on the program's tool endpoint, run on a worker thread of its own so the
// test's event loop, which times pings and reads the page, never waits behind
// the writing: one connection floods a line as fast as the system takes it, and
// others each send one line nested as deep as it goes.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { floodLines, lineConnection } from './endpoint.mjs';

/**
 * Runs the load and answers once all is sent and answered: {flooded} lines,
 * `deep` (the first line back on each nested line's connection, in order) and
 * `after` (the answer to a ping on the flooded connection afterwards).
 * `load`: {port, firstLine, line, floodMs, deep: how many nested lines, deepBytes: each one's size}.
 */
export function loadEndpoint(load) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { endpointLoad: load } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

async function run({ port, firstLine, line, floodMs, deep, deepBytes }) {
  const flood = lineConnection(port, firstLine);
  const nested = Array.from({ length: deep }, () => lineConnection(port, firstLine));
  const half = Math.floor(deepBytes / 2) - 64;
  // Built before the flood starts, which would otherwise wait behind the building.
  const lines = nested.map((_, i) =>
    Buffer.from(`{"jsonrpc":"2.0","id":"deep ${i}","method":"tools/call","params":{"arguments":${'['.repeat(half)}${']'.repeat(half)}}}\n`),
  );
  const [flooded] = await Promise.all([floodLines(flood, line, floodMs), ...nested.map((conn, i) => conn.sendUntilClosed(lines[i]))]);
  const answers = await Promise.all(nested.map((conn) => conn.waitLines(1, 60000)));
  flood.send(JSON.stringify({ jsonrpc: '2.0', id: 'after the flood', method: 'ping' }));
  const [after] = await flood.waitLines(1, 60000);
  for (const conn of [flood, ...nested]) conn.socket.end();
  return { flooded, deep: answers.map(([first]) => first), after };
}

if (!isMainThread && workerData?.endpointLoad) parentPort.postMessage(await run(workerData.endpointLoad));
