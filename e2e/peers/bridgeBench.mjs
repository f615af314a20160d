// Round trips through the stdio bridge against the SDK's own stdio server.
// One command, under a display:
//   ZEMRO_BINARY=build/zemro xvfb-run -a node e2e/peers/bridgeBench.mjs [count]
// The same SDK client sends `count` pings (2,000 by default, after 200 to warm
// up) once to `zemro --mcp` (bridge → endpoint → main window → back) and once to
// an McpServer echo server run as a stdio child, and prints the percentiles.
import { join } from 'node:path';

import { readEndpoint } from '../lib/endpoint.mjs';
import { BINARY, startProgram } from '../lib/harness.mjs';
import { Client, StdioClientTransport } from './mcp.mjs';

const COUNT = Number(process.argv[2] ?? 2000);
const WARM = 200;

async function roundTrips(label, transport) {
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  for (let i = 0; i < WARM; i++) await client.ping();
  const times = [];
  for (let i = 0; i < COUNT; i++) {
    const start = process.hrtime.bigint();
    await client.ping();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  await client.close();
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
  const figures = { p50: at(0.5), p90: at(0.9), p99: at(0.99), max: times.at(-1), mean: times.reduce((a, b) => a + b, 0) / times.length };
  console.log(`${label.padEnd(26)} ${Object.entries(figures).map(([k, v]) => `${k} ${v.toFixed(3)} ms`).join('  ')}`);
  return figures;
}

const app = await startProgram();
try {
  const { file } = await readEndpoint(app);
  const bridge = await roundTrips('zemro --mcp (bridge)', new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', 'main'] }));
  const reference = await roundTrips('SDK McpServer (stdio)', new StdioClientTransport({ command: process.execPath, args: [join(import.meta.dirname, 'echoServer.mjs')] }));
  const ratio = bridge.p99 / reference.p99;
  console.log(`${COUNT} pings each; p99 ratio ${ratio.toFixed(2)} (target at most 8)`);
} finally {
  await app.close();
}
