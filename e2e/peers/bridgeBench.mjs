// Round trips through the stdio bridge against the SDK's own stdio server.
// One command, under a display:
//   ZEMRO_BINARY=build/zemro xvfb-run -a node e2e/peers/bridgeBench.mjs [count]
// The same SDK client sends `count` pings (2,000 by default, after 200 to warm
// up) once to `zemro --mcp` (bridge → endpoint → main window → back) and once to
// an McpServer echo server run as a stdio child, and prints the percentiles.
// Then it seeds a volume of 500 pages and times `zemro_search_wiki` through the
// same bridge (a quarter as many calls) against the bridge's own ping.
import { join } from 'node:path';

import { readEndpoint } from '../lib/endpoint.mjs';
import { BINARY, startProgram } from '../lib/harness.mjs';
import { bundledRepository, samplePage, seedAndReload } from '../lib/pageSeed.mjs';
import { Client, StdioClientTransport } from './mcp.mjs';

const COUNT = Number(process.argv[2] ?? 2000);
const WARM = 200;
const PAGES = 500;

async function connected(transport) {
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

async function roundTrips(label, call, count = COUNT) {
  for (let i = 0; i < Math.min(WARM, count); i++) await call(i);
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await call(i);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
  const figures = { p50: at(0.5), p90: at(0.9), p99: at(0.99), max: times.at(-1), mean: times.reduce((a, b) => a + b, 0) / times.length };
  console.log(`${label.padEnd(36)} ${Object.entries(figures).map(([k, v]) => `${k} ${v.toFixed(3)} ms`).join('  ')}`);
  return figures;
}

// Chapters and words enough that the scoring has common words, partial hits and misses to tell apart.
const TOPICS = ['attention', 'gradient', 'entropy', 'lattice', 'protein', 'market', 'syntax', 'orbit', 'enzyme', 'tensor'];
const volume = Array.from({ length: PAGES }, (_, i) => {
  const topic = TOPICS[i % TOPICS.length];
  return samplePage(`n_${String(i + 1).padStart(4, '0')}_bnch`, `${topic} note ${i}`, `A page about ${topic} number ${i}.`, {
    categoryPath: `Field ${i % 12}/${topic}`,
    summary: `How ${topic} works, case ${i}`,
  });
});
const QUERIES = ['attention', 'gradient descent', 'protein folding', 'market note 17', 'syntax tree', 'quantum'];

const app = await startProgram();
try {
  const { file } = await readEndpoint(app);
  const bridgeClient = await connected(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', 'main'] }));
  const ping = await roundTrips('zemro --mcp (bridge) ping', () => bridgeClient.ping());
  await bridgeClient.close();

  const echo = await connected(new StdioClientTransport({ command: process.execPath, args: [join(import.meta.dirname, 'echoServer.mjs')] }));
  const reference = await roundTrips('SDK McpServer (stdio) ping', () => echo.ping());
  await echo.close();
  console.log(`${COUNT} pings each; p99 ratio ${(ping.p99 / reference.p99).toFixed(2)} (target at most 8)`);

  await seedAndReload(app, await bundledRepository(), { pages: volume });
  const wiki = await connected(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', 'main'] }));
  const calls = Math.max(1, Math.floor(COUNT / 4));
  const search = await roundTrips(`zemro_search_wiki (${PAGES} pages)`, (i) =>
    wiki.callTool({ name: 'zemro_search_wiki', arguments: { query: QUERIES[i % QUERIES.length] } }),
    calls,
  );
  const samePing = await roundTrips('zemro --mcp (bridge) ping, same run', () => wiki.ping(), calls);
  await wiki.close();
  console.log(`${calls} searches; p99 ratio to the bridge's ping ${(search.p99 / samePing.p99).toFixed(2)} (target at most 10)`);
} finally {
  await app.close();
}
