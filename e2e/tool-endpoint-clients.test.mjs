// The tool endpoint against raw clients that misbehave, as a careless or hostile
// local program would: one that asks and never reads, lines past the endpoint's
// limit, connections that never show the token, a line that is no JSON
// followed by a request whose id is null, floods of notifications, lines nested
// as deep as they go, and more than the program holds for all of them; then a
// table of such clients, each beside another client and the page, measured
// against the same without it.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { lineConnection, panelClient, pingsUntil, readEndpoint, socketBuffers } from './lib/endpoint.mjs';
import { loadEndpoint } from './lib/endpointLoad.mjs';
import { BINARY, invokeOk, pageProcesses, programPid, rssKiB, startProgram } from './lib/harness.mjs';
import { runMisbehaving } from './lib/misbehavingClients.mjs';
import { assertNear, stopPageWatch, watchPage } from './lib/pageWatch.mjs';
import { Client, EndpointTransport } from './peers/mcp.mjs';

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

  it('repeats a number id exactly as it came, and answers no response', async () => {
    const conn = open();
    conn.send('{"jsonrpc":"2.0","id":"response","result":{}}');
    conn.send('{"jsonrpc":"2.0","id":"refusal","error":{"code":-32601,"message":"no"}}');
    conn.send('{"jsonrpc":"2.0","id":9007199254740993,"method":"ping"}');
    conn.send('{"jsonrpc":"2.0","method":"ping","id":123456789012345678901234567890}');
    conn.send(ping('last'));
    assert.deepEqual(await conn.waitLines(3), [
      '{"jsonrpc":"2.0","id":9007199254740993,"result":{}}',
      '{"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}}',
      '{"jsonrpc":"2.0","id":"last","result":{}}',
    ]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(conn.lines.length, 3);
    conn.socket.end();
  });

  // At the cap the connection idle longest gives way; the bridge of an agent whose connection that was
  // connects again and repeats its handshake, so the agent keeps its tools.
  it('lets a new agent in past 63 idle connections, and an agent idle past its turn keeps its tools', async () => {
    const listVolumes = async (client, what) => {
      const result = await client.callTool({ name: 'zemro_list_volumes', arguments: {} });
      assert.ok(!result.isError && result.content?.length > 0, `${what}: ${JSON.stringify(result).slice(0, 200)}`);
    };
    const honest = await panelClient(app, 'claude-code');
    await listVolumes(honest, 'the agent before');
    // The rest of the cap, each shown to be in and then idle.
    const registeredIdle = async (what, count) => {
      const conns = [];
      for (let i = 0; i < count; i++) {
        const conn = open();
        conn.send(ping(`${what} ${i}`));
        await conn.waitLines(1);
        conns.push(conn);
      }
      return conns;
    };
    const idle = await registeredIdle('idle', 63);
    const newcomer = await panelClient(app, 'codex');
    await listVolumes(newcomer, 'the new agent');
    // Newcomers take every place in turn, the idle agent's more than once.
    const churn = await registeredIdle('churn', 130);
    await listVolumes(honest, 'the agent idle past its turn');
    assert.deepEqual(await honest.ping(), {});
    await listVolumes(newcomer, 'the new agent idle past its turn');
    const closed = await Promise.all(idle.map((conn) => Promise.race([conn.closed.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 2000))])));
    assert.equal(closed.filter(Boolean).length, idle.length, 'every idle connection gave way');
    for (const conn of [...idle, ...churn]) conn.socket.destroy();
    await honest.close();
    await newcomer.close();
  });

  // Past the cap a new agent waits its turn: once it has waited 5 s, a connection busy for 10 s without a
  // rest gives way, the one holding most first (its answers still come, then a line saying nothing else it
  // sent was taken), and one given up as not reading before any; so it is in within 10 s of asking. An agent
  // working without a pause beside them keeps its tools: its bridge sends again, on a new connection,
  // whatever its old one left unanswered.
  for (const [kind, what] of [
    ['asking', 'keep four pings at the page'],
    ['unread', 'ask all the time and never read'],
  ]) {
    it(`lets a new agent in within 10 s past 64 connections that ${what} and come back at once, and an agent busy beside them keeps its tools`, async () => {
      const BUSY_TURN = 10000;
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const listVolumes = async (client, who) => {
        const result = await client.callTool({ name: 'zemro_list_volumes', arguments: {} });
        assert.ok(!result.isError && result.content?.length > 0, `${who}: ${JSON.stringify(result).slice(0, 200)}`);
      };
      // A new agent started and calling a tool, timed.
      const arrive = async (name) => {
        const since = performance.now();
        const client = await panelClient(app, name);
        await listVolumes(client, name);
        return { client, took: performance.now() - since };
      };
      // The same with nothing else going on, as the reference for it past the busy ones.
      const reference = await arrive('e2e-reference');
      await reference.client.close();
      const honest = await panelClient(app, 'claude-code');
      let working = true;
      let calls = 0;
      const failures = [];
      const work = (async () => {
        while (working) {
          try {
            await listVolumes(honest, 'the agent busy beside them');
            calls++;
          } catch (error) {
            failures.push(String(error));
          }
        }
      })();
      const load = runMisbehaving('busy', { port: endpoint.port, firstLine: `${endpoint.token} panel main`, count: 64, kind, ms: 2 * BUSY_TURN + 6000 });
      // Long enough for every place to be busy past its turn.
      await sleep(BUSY_TURN + 2000);
      const before = calls;
      const newcomer = await arrive('codex');
      await listVolumes(newcomer.client, 'the new agent again');
      const [{ seen }] = await load;
      working = false;
      await work;
      console.log(
        `# past 64 connections that ${what}: the new agent in and answered in ${Math.round(newcomer.took)} ms (alone ${Math.round(reference.took)} ms); ` +
          `the busy agent made ${calls} calls (${before} before the newcomer); the load made ${seen.connections} connections, ` +
          `saw ${seen.gaveWay} give way, ${seen.refused} refused and ${seen.answered} answers`,
      );
      assert.ok(newcomer.took <= BUSY_TURN + 5 * reference.took + 1000, `the new agent took ${Math.round(newcomer.took)} ms`);
      assert.deepEqual(failures, [], 'the busy agent lost no call');
      assert.ok(calls > before, 'the busy agent worked on beside the newcomer');
      if (kind === 'asking') assert.ok(seen.gaveWay > 0, 'a busy connection gave way');
      await listVolumes(honest, 'the busy agent afterwards');
      await newcomer.client.close();
      await honest.close();
    });
  }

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
    // A few at a time, as the page takes them: more at once are turned away.
    for (let id = 0; id < 400; id++) {
      stalled.send(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/list' }));
      if (id % 8 === 7) await new Promise((resolve) => setTimeout(resolve, 20));
    }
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
    const answers = stalled.lines.map((line) => JSON.parse(line));
    const ids = answers.map((answer) => answer.id);
    assert.ok(ids.length > 0 && ids.length < 400, `${ids.length} answers`);
    assert.equal(new Set(ids).size, ids.length, 'each once');
    // The page's answers in order; a request past what the connection may hold is turned away at once.
    const results = answers.filter((answer) => answer.result).map((answer) => answer.id);
    assert.deepEqual(results, [...results].sort((a, b) => a - b));
    for (const answer of answers.filter((a) => a.error)) assert.equal(answer.error.code, -32000);
    console.log(`# app_instance_id at worst ${Math.round(worst)} ms (alone ${Math.round(alone)} ms); ${ids.length} answers before the end`);
  });

  it('answers a batch, a line nested too deep and one that is not UTF-8, and hands the page none of them', async () => {
    const conn = open();
    conn.send(JSON.stringify([{ jsonrpc: '2.0', id: 1, method: 'ping' }, { jsonrpc: '2.0', method: 'notifications/initialized' }]));
    conn.send(`{"jsonrpc":"2.0","id":"deep","method":"ping","params":${'['.repeat(600)}${']'.repeat(600)}}`);
    conn.send(ping('after'));
    // The relay answers the first two itself; the page's answer comes before the line that ends the connection.
    await conn.waitLines(3);
    conn.socket.write(Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":"bytes","method":"ping","params":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}\n')]));
    await conn.closed;
    const [batch, deep, after, bytes] = conn.lines.map((line) => JSON.parse(line));
    assert.deepEqual(batch.map((answer) => [answer.id, answer.error.code]), [[1, -32600]]);
    assert.deepEqual([deep.id, deep.error.code], ['deep', -32600]);
    assert.deepEqual(after, { jsonrpc: '2.0', id: 'after', result: {} });
    assert.deepEqual([bytes.id, bytes.error.code], ['bytes', -32700]);
    assert.equal(conn.lines.length, 4);
  });

  // Measured against the same page and the same client without them, in this run.
  it('a notification flood and nested 16 MiB lines on four connections hold neither the page nor another client', async () => {
    const client = new Client({ name: 'e2e-beside', version: '1.0.0' });
    await client.connect(new EndpointTransport(endpoint, `${endpoint.token} panel main`));
    const during = async (load) => {
      await watchPage(app);
      const running = load();
      const pings = await pingsUntil(client, running);
      const page = await stopPageWatch(app);
      return { pings, page, outcome: await running };
    };
    const alone = await during(() => new Promise((resolve) => setTimeout(resolve, 3000)));

    const loaded = await during(() =>
      loadEndpoint({
        port: endpoint.port,
        firstLine: `${endpoint.token} panel main`,
        line: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1, reason: 'flood' } }),
        floodMs: 3000,
        deep: 4,
        deepBytes: 16 * MiB,
      }),
    );
    const load = loaded.outcome;
    console.log(
      `# ${Math.round(load.flooded)} notifications in 3 s: the page's longest gap ${Math.round(loaded.page.longest)} ms (alone ${Math.round(alone.page.longest)} ms), ` +
        `a ping at worst ${Math.round(loaded.pings.longest)} ms (alone ${Math.round(alone.pings.longest)} ms, ${loaded.pings.count} and ${alone.pings.count} pings)`,
    );
    assertNear(loaded.page.longest, alone.page.longest, { times: 5, margin: 500, what: "the page's longest gap beside the flood" });
    assertNear(loaded.pings.longest, alone.pings.longest, { times: 5, margin: 500, what: 'a ping beside the flood' });
    // Each nested line is answered with its id; the flooded connection is still served, and got nothing else.
    assert.deepEqual(
      load.deep.map((line) => [JSON.parse(line).id, JSON.parse(line).error.code]),
      [0, 1, 2, 3].map((i) => [`deep ${i}`, -32600]),
    );
    assert.deepEqual(JSON.parse(load.after), { jsonrpc: '2.0', id: 'after the flood', result: {} });
    await client.close();
  });

  // Five requests of 15 MiB while the page is away: each holds twice its size until answered, and
  // all connections together hold at most 128 MiB, so one of them is turned away at once.
  it('holds no more than its bound for all connections together while the page is away', async () => {
    const programUrl = await app.url();
    await app.navigate('about:blank');
    const big = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'ping', params: { text: 'x'.repeat(15 * MiB) } });
    const conns = [0, 1, 2, 3, 4].map(() => open());
    conns.forEach((conn, id) => conn.send(big(id)));
    const refused = await app.waitFor(() => conns.find((conn) => conn.lines.length > 0), { timeout: 60000, what: 'one request turned away' });
    const answer = JSON.parse(refused.lines[0]);
    assert.equal(answer.error.code, -32000);
    assert.match(answer.error.message, /other tool connections/);
    await app.navigate(programUrl);
    const rest = conns.filter((conn) => conn !== refused);
    for (const conn of rest) assert.deepEqual(JSON.parse((await conn.waitLines(1, 60000))[0]).result, {});
    assert.deepEqual(rest.map((conn) => conn.lines.length), [1, 1, 1, 1]);
    for (const conn of conns) conn.socket.end();
  });
});

// What the relay holds at most, in MiB: all connections' requests, all reply
// queues, and the four long lines read at once.
const HELD_TOTAL = 128;
const REPLIES_TOTAL = 64;
const LONG_LINES = 4 * 16;
// What reading lines holds at most beside them, in MiB: a short line's buffer
// (64 KiB) on each of 64 connections, and the four long lines, each with a copy
// for a moment as its buffer doubles or is cut to size.
const READING = 4 + 2 * LONG_LINES;
// The program's resident memory may grow by at most this many times the bounds a
// client can fill (the allocator keeps some of what was freed).
const MEMORY_TIMES = 1.5;
// Its page's by at most this many: the page holds a request as text and as what
// it parses to, a long line's worker its own copies for a while, and the page's
// collector frees late.
const PAGE_TIMES = 4;

// Beside a load: another client's longest wait for a ping, the page's longest
// gap and how far the program's resident memory rose, in MiB.
async function beside(app, client, load, during = async () => {}) {
  const pid = programPid(app);
  const [pagePid] = pageProcesses(app);
  const before = rssKiB(pid);
  const pageBefore = rssKiB(pagePid);
  let peak = before;
  let pagePeak = pageBefore;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, rssKiB(pid));
      pagePeak = Math.max(pagePeak, rssKiB(pagePid));
    } catch {
      // The program is gone; the test fails elsewhere.
    }
  }, 20);
  await watchPage(app);
  const running = load();
  const [pings] = await Promise.all([pingsUntil(client, running), during()]);
  const page = await stopPageWatch(app);
  clearInterval(sampler);
  return { pings, page, grew: (peak - before) / 1024, pageGrew: (pagePeak - pageBefore) / 1024, outcome: await running };
}

// Every request the client sent came back under its id, or its connection was closed.
function answeredOrClosed(outcome, what) {
  for (const [c, conn] of outcome.entries()) {
    const missing = conn.ids.filter((id) => !(JSON.stringify(id) in conn.byId));
    assert.ok(missing.length === 0 || conn.closed, `${what}, connection ${c}: ${missing.length} requests unanswered on an open connection (${missing.slice(0, 3)})`);
    if (conn.closed) assert.equal(conn.rest, '', `${what}, connection ${c}: a cut line`);
  }
}

// A program, its endpoint and another client connected to it, which the loads run beside.
async function programBeside() {
  const app = await startProgram();
  const endpoint = await readEndpoint(app);
  const client = new Client({ name: 'e2e-beside', version: '1.0.0' });
  await client.connect(new EndpointTransport(endpoint, `${endpoint.token} panel main`));
  return { app, endpoint, client };
}

describe('misbehaving clients beside another client and the page', () => {
  let app;
  let endpoint;
  let client;
  const firstLine = () => `${endpoint.token} panel main`;

  before(async () => ({ app, endpoint, client } = await programBeside()));
  after(async () => {
    await client?.close();
    await app?.close();
  });

  const count = (byId, test) => Object.values(byId).filter(test).length;
  const rows = [
    {
      what: 'lines the page could not answer by number, filling the bound',
      load: () => runMisbehaving('unreadable', { port: endpoint.port, firstLine: firstLine() }),
      bound: HELD_TOTAL + LONG_LINES,
      // The relay and the page read 60 MiB of requests here, on a busy machine longer than an idle ping;
      // the page's gap keeps the plain margin.
      pingMargin: 1500,
      check(outcome) {
        for (const conn of outcome) {
          assert.equal(conn.closed, false);
          const [bom, object] = conn.ids.map((id) => conn.byId[JSON.stringify(id)]);
          assert.deepEqual(bom, { result: true });
          assert.equal(object.code, -32601);
        }
      },
    },
    {
      what: 'twelve readers that take a little every two seconds',
      load: () => runMisbehaving('slowReaders', { port: endpoint.port, firstLine: firstLine(), ms: 15000 }),
      bound: REPLIES_TOTAL + HELD_TOTAL,
      check(outcome) {
        const given = outcome.filter((conn) => conn.closed).length;
        console.log(`# slow readers: ${given} of 12 given up; answers ${outcome.map((conn) => conn.lines).join(', ')}`);
      },
    },
    {
      what: 'long lines that trickle in, holding every place',
      load: () => runMisbehaving('tricklers', { port: endpoint.port, firstLine: firstLine() }),
      bound: LONG_LINES,
      check(outcome) {
        for (const [long, id] of [[outcome[4], '"long"'], [outcome[5], '"last"']]) {
          assert.equal(long.closed, false);
          assert.ok(long.byId[id], `the other long line ${id} is answered`);
          console.log(`# tricklers: ${id} ${JSON.stringify(long.byId[id])}`);
        }
        for (const conn of outcome.slice(0, 4)) {
          const answer = conn.byId[JSON.stringify(conn.ids[0])];
          assert.ok(conn.closed, 'a trickle ends its connection');
          if (answer) assert.equal(answer.code, -32000);
        }
      },
    },
    {
      what: 'a flood of 50,000 pings',
      load: () => runMisbehaving('flood', { port: endpoint.port, firstLine: firstLine() }),
      bound: HELD_TOTAL,
      check([conn]) {
        assert.equal(conn.closed, false);
        assert.equal(Object.keys(conn.byId).length, 50000);
        console.log(`# flood: ${count(conn.byId, (a) => a.result)} answered by the page, ${count(conn.byId, (a) => a.code === -32000)} turned away`);
      },
    },
    {
      what: 'requests that build far more than their text, 200 MiB of them',
      load: () => runMisbehaving('dense', { port: endpoint.port, firstLine: firstLine() }),
      bound: HELD_TOTAL + LONG_LINES,
      margin: 1500,
      check(outcome) {
        for (const conn of outcome) assert.equal(conn.closed, false);
        const turned = outcome.map((conn) => count(conn.byId, (a) => a.code === -32000));
        console.log(`# dense: turned away ${turned.join(', ')}`);
        for (const conn of outcome.slice(4)) assert.match(Object.values(conn.byId)[0].message, /more objects, arrays and values/);
      },
    },
    {
      what: 'four flat requests of 16 MiB',
      load: () => runMisbehaving('flat', { port: endpoint.port, firstLine: firstLine() }),
      bound: HELD_TOTAL + LONG_LINES,
      pingMargin: 1500,
      check(outcome) {
        for (const conn of outcome) assert.equal(conn.closed, false);
        console.log(`# flat: ${outcome.map((conn) => JSON.stringify(Object.values(conn.byId)[0])).join(', ')}`);
      },
    },
    {
      what: 'sixty connections each keeping 32 requests at the page',
      load: () => runMisbehaving('inFlight', { port: endpoint.port, firstLine: firstLine(), ms: 8000 }),
      bound: HELD_TOTAL,
      check(outcome) {
        // A connection whose answers pile up past the bound for all reply queues is closed, as a slow reader is.
        const answered = outcome.reduce((sum, conn) => sum + count(conn.byId, (a) => a.result), 0);
        const turned = outcome.reduce((sum, conn) => sum + count(conn.byId, (a) => a.code === -32000), 0);
        console.log(`# in flight: ${answered} answered by the page, ${turned} turned away, ${outcome.filter((conn) => conn.closed).length} of 60 closed`);
        assert.ok(answered > 0);
      },
    },
  ];

  for (const row of rows) {
    it(`${row.what}: answered by id or closed, neither the page nor another client held, memory bounded`, async () => {
      // Measured just before, so that both see the machine as busy as it is now.
      const alone = await beside(app, client, () => new Promise((resolve) => setTimeout(resolve, 3000)));
      const loaded = await beside(app, client, row.load);
      console.log(
        `# ${row.what}: the page's longest gap ${Math.round(loaded.page.longest)} ms (alone ${Math.round(alone.page.longest)} ms), ` +
          `a ping at worst ${Math.round(loaded.pings.longest)} ms (alone ${Math.round(alone.pings.longest)} ms), ` +
          `resident memory +${Math.round(loaded.grew)} MiB (bound ${MEMORY_TIMES} × ${row.bound} MiB), ` +
          `the page's +${Math.round(loaded.pageGrew)} MiB (bound ${PAGE_TIMES} × ${row.bound} MiB)`,
      );
      answeredOrClosed(loaded.outcome, row.what);
      row.check(loaded.outcome);
      const margin = row.margin ?? 500;
      assertNear(loaded.page.longest, alone.page.longest, { times: 5, margin, what: `the page's longest gap beside ${row.what}` });
      assertNear(loaded.pings.longest, alone.pings.longest, { times: 5, margin: row.pingMargin ?? margin, what: `a ping beside ${row.what}` });
      assert.ok(loaded.grew <= MEMORY_TIMES * row.bound, `resident memory rose ${Math.round(loaded.grew)} MiB beside ${row.what}`);
      assert.ok(loaded.pageGrew <= PAGE_TIMES * row.bound, `the page's memory rose ${Math.round(loaded.pageGrew)} MiB beside ${row.what}`);
      // Afterwards: what the client held is back, a new connection is served, a command works.
      const conn = lineConnection(endpoint.port, firstLine());
      conn.send(JSON.stringify({ jsonrpc: '2.0', id: 'after', method: 'ping', params: { text: 'a'.repeat(15 * MiB) } }));
      assert.deepEqual(JSON.parse((await conn.waitLines(1, 60000))[0]), { jsonrpc: '2.0', id: 'after', result: {} });
      conn.socket.end();
      assert.ok((await invokeOk(app, 'create_workspace', { name: `After ${rows.indexOf(row)}`, inPicked: false })).workspacePath);
    });
  }
});

describe('idle connections at a limit of 1,024 descriptors', () => {
  let folder;
  const wrapper = (limit) => {
    const file = join(folder, `zemro-${limit.replace(/\W/g, '')}`);
    writeFileSync(file, `#!/bin/sh\nulimit ${limit}\nexec "${BINARY}" "$@"\n`);
    chmodSync(file, 0o755);
    return file;
  };
  const softLimit = (app) => Number(/Max open files\s+(\d+)/.exec(readFileSync(`/proc/${programPid(app)}/limits`, 'utf8'))[1]);
  before(() => (folder = mkdtempSync(join(tmpdir(), 'zemro-limit-'))));
  after(() => rmSync(folder, { recursive: true, force: true }));

  it('raises the soft limit of open descriptors to the hard one at start', async () => {
    const app = await startProgram({ binary: wrapper('-Sn 1024') });
    try {
      const hard = Number(/Max open files\s+\d+\s+(\d+)/.exec(readFileSync(`/proc/${programPid(app)}/limits`, 'utf8'))[1]);
      assert.ok(hard > 1024, `the hard limit here is ${hard}`);
      assert.equal(softLimit(app), hard);
    } finally {
      await app.close();
    }
  });

  it('700 idle connections take no more than their cap, and the program works beside them', async () => {
    // The hard limit too, so only the cap keeps descriptors free.
    const app = await startProgram({ binary: wrapper('-n 1024') });
    try {
      assert.equal(softLimit(app), 1024);
      const endpoint = await readEndpoint(app);
      // Through the bridge, as an agent: idle connections give way, and the bridge connects again.
      const client = await panelClient(app, 'e2e-beside');
      const alone = await beside(app, client, () => new Promise((resolve) => setTimeout(resolve, 3000)));
      let made;
      const loaded = await beside(
        app,
        client,
        () => runMisbehaving('idle', { port: endpoint.port, firstLine: `${endpoint.token} panel main`, count: 700, ms: 8000 }),
        async () => {
          await new Promise((resolve) => setTimeout(resolve, 6000));
          made = await invokeOk(app, 'create_workspace', { name: 'Beside', inPicked: false });
        },
      );
      const [idle] = loaded.outcome;
      console.log(
        `# 700 idle connections: ${idle.open} left open; the page's longest gap ${Math.round(loaded.page.longest)} ms (alone ${Math.round(alone.page.longest)} ms), ` +
          `a ping at worst ${Math.round(loaded.pings.longest)} ms (alone ${Math.round(alone.pings.longest)} ms)`,
      );
      assert.ok(made.workspacePath, 'create_workspace beside them');
      assert.ok(idle.open <= 64, `${idle.open} idle connections kept`);
      assertNear(loaded.page.longest, alone.page.longest, { times: 5, margin: 500, what: "the page's longest gap beside the idle connections" });
      assertNear(loaded.pings.longest, alone.pings.longest, { times: 5, margin: 500, what: 'a ping beside the idle connections' });
      // Past the cap, connections keep coming in.
      // One after another: more at once than may show the token together would close the oldest unheard.
      const over = [];
      const answers = [];
      for (let i = 0; i < 65; i++) {
        const conn = lineConnection(endpoint.port, `${endpoint.token} panel main`);
        over.push(conn);
        conn.send(JSON.stringify({ jsonrpc: '2.0', id: `over ${i}`, method: 'ping' }));
        answers.push(JSON.parse((await conn.waitLines(1))[0]));
      }
      // Each new one takes the place of the connection idle longest.
      assert.deepEqual(answers.filter((a) => a.error), []);
      for (const conn of over) conn.socket.destroy();
      // Afterwards a new connection is served and a command works.
      await app.waitFor(async () => {
        const conn = lineConnection(endpoint.port, `${endpoint.token} panel main`);
        conn.send(JSON.stringify({ jsonrpc: '2.0', id: 'after', method: 'ping' }));
        const [line] = await conn.waitLines(1);
        conn.socket.destroy();
        return JSON.parse(line).result;
      }, { what: 'a ping on a new connection' });
      assert.ok((await invokeOk(app, 'create_workspace', { name: 'After', inPicked: false })).workspacePath);
      await client.close();
    } finally {
      await app.close();
    }
  });
});

describe('long lines of white space on many connections', () => {
  let app;
  let endpoint;
  let client;
  const firstLine = () => `${endpoint.token} panel main`;

  before(async () => ({ app, endpoint, client } = await programBeside()));
  after(async () => {
    await client?.close();
    await app?.close();
  });

  // A line the page never sees lets its buffer go, and the allocator gives it back to the system
  // rather than keep it for the connection's thread. The same connections with short lines, just
  // before, take what 56 connections cost anyway (threads, their stacks and the allocator's own).
  it('56 lines of 16 MiB of white space or byte-order marks hold no more than reading lines may', async () => {
    const run = (short) =>
      beside(app, client, () => runMisbehaving('whiteSpace', { port: endpoint.port, firstLine: firstLine(), count: 56, short }));
    const reference = await run(true);
    const loaded = await run(false);
    console.log(
      `# 56 white-space lines: resident memory +${Math.round(loaded.grew)} MiB (short lines +${Math.round(reference.grew)} MiB, ` +
        `bound ${READING} MiB), the page's longest gap ${Math.round(loaded.page.longest)} ms (${Math.round(reference.page.longest)} ms), ` +
        `a ping at worst ${Math.round(loaded.pings.longest)} ms (${Math.round(reference.pings.longest)} ms)`,
    );
    // Each line was read to its end and passed over: the ping after it is answered (or, for a line
    // that came too slowly on this machine, its connection closed).
    for (const { outcome } of [reference, loaded]) answeredOrClosed(outcome, 'white space');
    const closed = loaded.outcome.filter((conn) => conn.closed).length;
    console.log(`# 56 white-space lines: ${closed} connections closed as too slow`);
    assert.ok(closed < 56, 'some line was read whole');
    // Beside the bound: what the program does meanwhile (the ping, the page's answers).
    const slack = 16;
    assert.ok(loaded.grew - reference.grew <= READING + slack, `resident memory rose ${Math.round(loaded.grew)} MiB (short lines ${Math.round(reference.grew)} MiB)`);
  });
});
