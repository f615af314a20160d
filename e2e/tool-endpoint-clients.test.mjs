// The tool endpoint against raw clients that misbehave, as a careless or hostile
// local program would: one that asks and never reads, lines past the endpoint's
// limit, connections that never show the token, and a line that is no JSON
// followed by a request whose id is null.
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { after, before, describe, it } from 'node:test';

import { lineConnection, panelClient, readEndpoint, socketBuffers } from './lib/endpoint.mjs';
import { programPid, rssKiB, startProgram } from './lib/harness.mjs';
import { assertNear } from './lib/pageWatch.mjs';

const MiB = 1024 * 1024;
const ping = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });

describe('the tool endpoint with clients that misbehave', () => {
  let app;
  let endpoint;
  const open = () => lineConnection(endpoint.port, `${endpoint.token} panel main`);
  // A ping on a new connection, answered.
  const answered = async (id) => {
    const conn = open();
    conn.send(ping(id));
    const [line] = await conn.waitLines(1);
    conn.socket.end();
    return JSON.parse(line);
  };

  before(async () => {
    app = await startProgram();
    endpoint = await readEndpoint(app);
    // The tool server is up once a ping is answered.
    await answered('up');
  });
  after(() => app?.close());

  it('answers a line that is no JSON and then a request whose id is null, each once', async () => {
    const conn = open();
    conn.send('not json');
    conn.send(ping(null));
    conn.send(ping('last'));
    const lines = (await conn.waitLines(3)).map((line) => JSON.parse(line));
    assert.deepEqual(lines.find((l) => l.error), { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    assert.deepEqual(lines.filter((l) => l.result).map((l) => l.id), [null, 'last']);
    conn.socket.end();
  });

  // The program reads a line up to the limit and its reader's buffer past it, and closes: what the
  // client could send stays below that plus what the system buffers between them. A 17 MiB line held
  // whole would be answered a parse error; it gets no answer. Memory is a coarse guard only: the
  // reader's buffer doubles up to the limit, and the allocator may keep each size it went through.
  it('closes the connection of a line past 16 MiB before holding it, and serves the others', async () => {
    const pid = programPid(app);
    const LIMIT = 16 * MiB;
    for (const [what, bytes] of [
      ['64 MiB without a line feed', Buffer.alloc(64 * MiB, 'x')],
      ['17 MiB with one', Buffer.concat([Buffer.alloc(17 * MiB, 'x'), Buffer.from('\n')])],
    ]) {
      const before = rssKiB(pid);
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(pid))), 20);
      const conn = open();
      const taken = await conn.sendUntilClosed(bytes);
      conn.socket.end();  // all sent: a program that read it all and waits for more sees the end
      await conn.closed;
      clearInterval(sampler);
      assert.deepEqual(conn.lines, [], what);
      const bound = LIMIT + 8192 + socketBuffers();
      assert.ok(taken <= bound, `${what}: the program took ${taken} bytes before it closed`);
      console.log(`# ${what}: ${taken} bytes taken before the close (at most ${bound}), resident memory +${peak - before} KiB`);
      assert.ok(peak - before < (4 * LIMIT) / 1024, `${what}: resident memory rose by ${peak - before} KiB`);
      assert.deepEqual((await answered(what)).result, {}, what);
    }
  });

  it('lets an agent in while 40 connections never show the token', async () => {
    const silent = Array.from({ length: 40 }, () => connect({ host: '127.0.0.1', port: endpoint.port }).on('error', () => {}));
    await Promise.all(silent.map((socket) => new Promise((resolve) => socket.once('connect', resolve))));
    const since = Date.now();
    const client = await panelClient(app);
    assert.deepEqual(await client.ping(), {});
    // In at once, not when the silent ones time out after 5 s.
    assert.ok(Date.now() - since < 5000, `the agent waited ${Date.now() - since} ms`);
    await client.close();
    for (const socket of silent) socket.destroy();
  });

  it('a client that asks 400 times and never reads freezes nothing, and ends with whole lines', async () => {
    const commandTime = () =>
      app.execAsync(`
        const start = performance.now();
        await window.__ZEMRO_IPC__.invoke('app_instance_id');
        return performance.now() - start;`);
    // The same command before the client comes, as the reference for it beside the client.
    let alone = 0;
    for (let i = 0; i < 10; i++) alone = Math.max(alone, await commandTime());
    const stalled = open();
    stalled.socket.pause();
    for (let id = 0; id < 400; id++) stalled.send(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/list' }));
    let pings = 0;
    let worst = 0;
    await app.holdsFor(
      async () => {
        const took = await commandTime();
        worst = Math.max(worst, took);
        assertNear(took, alone, { times: 5, margin: 500, what: 'app_instance_id beside the client that never reads took' });
        // Another client is answered meanwhile.
        if (pings < 3) assert.deepEqual((await answered(`other ${pings++}`)).result, {});
        return true;
      },
      { span: 60000, interval: 200 },
    );
    // Given up as not reading: whole answers, then the end of the stream.
    stalled.socket.resume();
    await stalled.closed;
    assert.equal(stalled.received, '', 'no cut line');
    const ids = stalled.lines.map((line) => JSON.parse(line).id);
    assert.ok(ids.length > 0 && ids.length < 400, `${ids.length} answers`);
    assert.deepEqual(ids, Array.from({ length: ids.length }, (_, i) => i));
    console.log(`# app_instance_id at worst ${Math.round(worst)} ms (alone ${Math.round(alone)} ms); ${ids.length} answers before the end`);
  });
});
