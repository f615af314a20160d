// The tool endpoint, the stdio bridge and the tool server core against the
// official MCP TypeScript SDK client: through `zemro --mcp`, straight on the
// loopback endpoint, without a running program, and across reloads of the main
// window, when requests wait in the host's queue.
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { lineConnection, readEndpoint } from './lib/endpoint.mjs';
import { BINARY, invokeOk, startProgram, waitUntil } from './lib/harness.mjs';
import { Client, EndpointTransport, StdioClientTransport } from './peers/mcp.mjs';

const NOT_RUNNING = 'Zemro is not running. Open the Zemro app on this computer and try again.';
const STILL_STARTING = 'Zemro on this computer is still starting. Try again in a moment.';

const newClient = () => new Client({ name: 'e2e-client', version: '1.0.0' });

function bridge(args) {
  const transport = new StdioClientTransport({ command: BINARY, args, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  return { transport, stderr: () => stderr };
}

async function checkServer(client) {
  assert.deepEqual(client.getServerVersion(), { name: 'zemro-local', title: 'Zemro (this computer)', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  const sections = client.getInstructions().split('\n\n## ');
  const where = sections.findIndex((s) => s.startsWith('Where the user sees their wiki\n'));
  assert.ok(where > 0, 'a section on where the user sees their wiki');
  assert.match(sections[where + 1], /^Volumes and the app window \(this computer only\)\nThe wiki is split into volumes\./);
  assert.match(sections[where + 2], /^The user's files \(this computer only\)\nThe wiki is the user's knowledge/);
  for (const section of sections.slice(1)) assert.match(section, /\n\S/, 'no heading stands alone');
  assert.deepEqual(await client.ping(), {});
  // The tool table itself is checked in wiki-tools.test.mjs; the core lists all of it.
  const { tools } = await client.listTools();
  assert.equal(tools.length, 16);
  assert.equal(tools[0].name, 'zemro_browse_wiki');
  await assert.rejects(client.callTool({ name: 'zemro_nope', arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /Unknown tool: zemro_nope/);
    return true;
  });
}

/** A port nothing listens on any more. */
function closedPort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

describe('the tool endpoint and the stdio bridge', () => {
  let app;
  let endpoint;

  before(async () => {
    app = await startProgram();
    endpoint = await readEndpoint(app);
  });
  after(() => app?.close());

  it('writes the endpoint file readable by the user alone, and tells the panel how to start the bridge', async () => {
    assert.match(endpoint.token, /^[0-9a-f]{32}$/);
    assert.equal(endpoint.text, `{"port":${endpoint.port},"token":"${endpoint.token}"}`);
    assert.equal(endpoint.mode, 0o600);
    assert.deepEqual(await invokeOk(app, 'agent_mcp_bridge'), {
      command: realpathSync(BINARY),
      args: ['--mcp', endpoint.file, '--panel', 'main'],
    });
  });

  it('serves the SDK client through zemro --mcp, and the bridge exits 0 when the client closes', async () => {
    const { transport, stderr } = bridge(['--mcp', endpoint.file, '--panel', 'main']);
    const client = newClient();
    await client.connect(transport);
    const child = transport._process;
    await checkServer(client);
    await client.close();
    await waitUntil(() => child.exitCode !== null || child.signalCode !== null, { what: 'the bridge to end' });
    assert.equal(child.signalCode, null);
    assert.equal(child.exitCode, 0);
    assert.equal(stderr(), '');
  });

  it('declares the panel as its command line says, and ends with 0 when the endpoint refuses the label', async () => {
    for (const [tail, served] of [
      [[], true],
      [['--panel'], true],
      [['--panel', 'win-7'], true],
      [['--panel', 'win 7'], false],
      [['--panel', 'win-'], false],
    ]) {
      const { transport, stderr } = bridge(['--mcp', endpoint.file, ...tail]);
      const client = newClient();
      const connected = client.connect(transport);
      const child = await waitUntil(() => transport._process, { what: 'the bridge to start' });
      if (served) {
        await connected;
        assert.deepEqual(await client.ping(), {}, tail.join(' '));
        await client.close();
      } else {
        await assert.rejects(connected, /Connection closed/, tail.join(' '));
      }
      await waitUntil(() => child.exitCode !== null || child.signalCode !== null, { what: 'the bridge to end' });
      assert.deepEqual([child.exitCode, child.signalCode, stderr()], [0, null, ''], tail.join(' '));
    }
  });

  // What the page's JSON.parse reads is answered with its id, wherever the id stands: the SDK writes it
  // last, after arguments that may hold a JavaScript string cut inside a pair.
  it("answers the SDK client's call holding a lone surrogate, and raw lines the page reads, by their ids", async () => {
    const { transport } = bridge(['--mcp', endpoint.file, '--panel', 'main']);
    const client = newClient();
    await client.connect(transport);
    const found = await client.callTool({ name: 'zemro_search_wiki', arguments: { query: 'cut \ud83d' } });
    assert.match(found.content[0].text, /No existing page matches/);
    await client.close();
    const conn = lineConnection(endpoint.port, `${endpoint.token} panel main`);
    const lines = [
      ['"marks"', Buffer.from('\ufeff\ufeff{"jsonrpc":"2.0","id":"marks","method":"ping"}')],
      ['"surrogate"', Buffer.from('{"jsonrpc":"2.0","method":"ping","params":{"t":"\\udc00"},"id":"surrogate"}')],
      ['"huge"', Buffer.from(`{"jsonrpc":"2.0","method":"ping","params":[1e400,${'9'.repeat(400)}],"id":"huge"}`)],
    ];
    for (const [, bytes] of lines) conn.socket.write(Buffer.concat([bytes, Buffer.from('\n')]));
    const answers = (await conn.waitLines(lines.length)).map((line) => JSON.parse(line));
    assert.deepEqual(
      answers.map((answer) => [JSON.stringify(answer.id), answer.result]),
      lines.map(([id]) => [id, {}]),
    );
    conn.socket.end();
  });

  it('serves the SDK client straight on the endpoint after the token line', async () => {
    const client = newClient();
    await client.connect(new EndpointTransport(endpoint));
    await checkServer(client);
    await client.close();
  });

  it('closes a connection with a wrong token without a word', async () => {
    const wrong = endpoint.token.slice(0, 31) + (endpoint.token.endsWith('0') ? '1' : '0');
    for (const first of [wrong, `${endpoint.token} panel win-`, ` ${endpoint.token}`]) {
      const conn = lineConnection(endpoint.port, first);
      conn.send('{"jsonrpc":"2.0","id":1,"method":"ping"}');
      await conn.closed;
      assert.deepEqual(conn.lines, []);
      assert.equal(conn.received, '');
    }
  });

  it('answers "not running" itself without the program and with a stale endpoint file', async () => {
    const home = mkdtempSync(join(tmpdir(), 'zemro-bridge-'));
    const stale = join(home, 'mcp-endpoint.json');
    writeFileSync(stale, JSON.stringify({ port: await closedPort(), token: endpoint.token }));
    try {
      for (const args of [['--mcp'], ['--mcp', join(home, 'missing.json'), '--panel', 'main'], ['--mcp', stale]]) {
        const { transport, stderr } = bridge(args);
        await assert.rejects(newClient().connect(transport), (error) => {
          assert.equal(error.code, -32000);
          assert.match(error.message, new RegExp(NOT_RUNNING.replace(/\./g, '\\.')));
          return true;
        });
        await transport.close();
        assert.equal(stderr(), '');
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  it('queues requests while the main window has no tool server, refuses the 257th, then replays the rest in order', async () => {
    const programUrl = await app.url();
    const conn = lineConnection(endpoint.port, `${endpoint.token} panel main`);
    const ping = (id) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}`;
    conn.send(ping('"before"'));
    await conn.waitLines(1);
    // A page load of the main window withdraws the readiness until the new page declares it.
    await app.navigate('about:blank');
    // One connection holds at most 32 requests at once: the 256 the host queues come from eight.
    const queued = Array.from({ length: 9 }, () => lineConnection(endpoint.port, `${endpoint.token} panel main`));
    queued.forEach((q, c) => {
      for (let k = 0; k < (c < 8 ? 32 : 1); k++) q.send(ping(c * 32 + k));
    });
    const refused = await app.waitFor(() => queued.find((q) => q.lines.length > 0), { timeout: 30000, what: 'one request turned away' });
    const turned = JSON.parse(refused.lines[0]);
    assert.deepEqual(turned.error, { code: -32000, message: STILL_STARTING });
    await app.navigate(programUrl);
    // Each connection's requests in order; together all but the one turned away.
    const answered = [];
    for (const q of queued) {
      const sent = queued.indexOf(q) < 8 ? 32 : 1;
      const ids = await app.waitFor(
        () => {
          const results = q.lines.map((line) => JSON.parse(line)).filter((a) => a.result).map((a) => a.id);
          return results.length + (q === refused ? 1 : 0) === sent && results;
        },
        { timeout: 60000, what: 'the queued requests answered' },
      );
      assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
      answered.push(...ids);
      q.socket.end();
    }
    assert.deepEqual(
      [...answered, turned.id].sort((a, b) => a - b),
      Array.from({ length: 257 }, (_, i) => i),
    );

    // A reload of the program's page while it holds requests it has not answered:
    // the page is kept busy, so the pings reach it and wait there until it goes.
    // Each is answered once, by the old page or by the one that follows; what
    // the old page lost comes back after what it still answered.
    await app.exec(
      'setTimeout(() => { const end = Date.now() + 1000; while (Date.now() < end); location.reload(); }); return true;',
    );
    for (let id = 1000; id < 1020; id++) conn.send(ping(id));
    const after = await conn.waitLines(1 + 20, 60000);
    assert.deepEqual(
      after
        .slice(1)
        .map((line) => JSON.parse(line).id)
        .sort((a, b) => a - b),
      Array.from({ length: 20 }, (_, i) => 1000 + i),
    );
    conn.socket.end();
    await conn.closed;
    assert.equal(conn.lines.length, 1 + 20, 'no request is answered twice');
  });
});
