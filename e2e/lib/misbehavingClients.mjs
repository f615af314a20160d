// Clients of the program's tool endpoint that misbehave, each run on a worker
// thread of its own (see endpointLoad.mjs) so the test's event loop, which
// times pings and reads the page, never waits behind them. Each answers, for
// every request it sent, what came back under that id (or `closed` when its
// connection ended first), and what else it saw.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { lineConnection } from './endpoint.mjs';

const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const request = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });

/** Answers by id on a connection, once `count` came (and it closed, with `untilClosed`) or it closed. */
async function answers(conn, count, timeout = 120000, untilClosed = false) {
  const end = Date.now() + timeout;
  let closed = false;
  conn.closed.then(() => (closed = true));
  while (!closed && (untilClosed || conn.lines.length < count) && Date.now() < end) await sleep(20);
  const byId = {};
  for (const line of conn.lines) {
    const answer = JSON.parse(line);
    byId[JSON.stringify(answer.id)] = answer.error ? { code: answer.error.code, message: answer.error.message } : { result: true };
  }
  return { byId, lines: conn.lines.length, closed, rest: conn.received };
}

// What each scenario sends; `ids` lists every id it sent, per connection.
const scenarios = {
  // Lines the page once could not answer with their number: a byte-order mark before
  // 15 MiB, and a method that is an object whose conversion throws.
  async unreadable({ port, firstLine }) {
    const conns = [0, 1, 2, 3].map(() => lineConnection(port, firstLine));
    const text = 'u'.repeat(15 * MiB);
    await Promise.all(
      conns.map((conn, i) =>
        conn.sendUntilClosed(
          Buffer.from(`\ufeff${request(`bom ${i}`, 'ping', { text })}\n{"jsonrpc":"2.0","id":"object ${i}","method":{"toString":0}}\n`),
        ),
      ),
    );
    const got = await Promise.all(conns.map((conn) => answers(conn, 2)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, i) => ({ ...g, ids: [`bom ${i}`, `object ${i}`] }));
  },

  // Readers that take a little every two seconds while asking all the time.
  async slowReaders({ port, firstLine, ms }) {
    const conns = Array.from({ length: 12 }, () => lineConnection(port, firstLine));
    const sent = conns.map(() => []);
    for (const conn of conns) conn.socket.pause();
    const end = Date.now() + ms;
    let round = 0;
    while (Date.now() < end) {
      conns.forEach((conn, c) => {
        if (conn.socket.destroyed) return;
        for (let k = 0; k < 4; k++) {
          const id = sent[c].length;
          sent[c].push(id);
          conn.send(request(id, 'tools/list'));
        }
      });
      // A little: one read of what the socket holds, its stream paused again.
      if (++round % 40 === 0) for (const conn of conns) conn.socket.read(4096);
      await sleep(50);
    }
    for (const conn of conns) conn.socket.resume();
    const got = await Promise.all(conns.map((conn, c) => answers(conn, sent[c].length)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, c) => ({ ...g, ids: sent[c] }));
  },

  // Long lines whose bytes trickle in, holding every place, and more long lines beside them.
  async tricklers({ port, firstLine }) {
    const conns = [0, 1, 2, 3].map(() => lineConnection(port, firstLine));
    conns.forEach((conn, i) => conn.socket.write(`{"jsonrpc":"2.0","id":"trickle ${i}","method":"ping","params":"${'t'.repeat(128 * 1024)}`));
    await sleep(500);
    // Forty more that wait for a place and trickle once they hold one, so places stay taken.
    const waiting = Array.from({ length: 40 }, () => lineConnection(port, firstLine));
    waiting.forEach((conn, i) => conn.socket.write(`{"jsonrpc":"2.0","id":"waiting ${i}","method":"ping","params":"${'w'.repeat(128 * 1024)}`));
    const timer = setInterval(() => [...conns, ...waiting].forEach((conn) => conn.socket.destroyed || conn.socket.write('t')), 2000);
    await sleep(500);
    // Two long lines beside them, one with its id where the official SDK writes it, last.
    const long = lineConnection(port, firstLine);
    long.send(request('long', 'ping', { text: 'l'.repeat(MiB) }));
    const last = lineConnection(port, firstLine);
    last.send(JSON.stringify({ method: 'ping', params: { text: 'l'.repeat(MiB) }, jsonrpc: '2.0', id: 'last' }));
    const got = await Promise.all([...conns.map((conn) => answers(conn, 1, 60000, true)), answers(long, 1, 60000), answers(last, 1, 60000)]);
    clearInterval(timer);
    waiting.push(long, last);
    for (const conn of [...conns, ...waiting]) conn.socket.end();
    return got.map((g, i) => ({ ...g, ids: [i < 4 ? `trickle ${i}` : ['long', 'last'][i - 4]] }));
  },

  // 50,000 pings on one connection as fast as it takes them.
  async flood({ port, firstLine }) {
    const conn = lineConnection(port, firstLine);
    const count = 50000;
    const ids = Array.from({ length: count }, (_, i) => i);
    const batch = 1000;
    for (let at = 0; at < count; at += batch) {
      const piece = ids.slice(at, at + batch).map((id) => `${request(id, 'ping')}\n`).join('');
      await new Promise((resolve) => conn.socket.write(piece, resolve));
    }
    const got = await answers(conn, count);
    conn.socket.end();
    return [{ ...got, ids }];
  },

  // Four requests of 16 MiB that nest nothing: two long texts, two wide arrays.
  async flat({ port, firstLine }) {
    const conns = [0, 1, 2, 3].map(() => lineConnection(port, firstLine));
    const room = 16 * MiB - 200;
    const lines = conns.map((_, i) =>
      i < 2
        ? `{"jsonrpc":"2.0","id":"flat ${i}","method":"ping","params":{"text":"${'f'.repeat(room)}"}}\n`
        : `{"jsonrpc":"2.0","id":"flat ${i}","method":"ping","params":{"list":[${'1,'.repeat(room / 2 - 1)}1]}}\n`,
    );
    await Promise.all(conns.map((conn, i) => conn.sendUntilClosed(Buffer.from(lines[i]))));
    const got = await Promise.all(conns.map((conn) => answers(conn, 1)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, i) => ({ ...g, ids: [`flat ${i}`] }));
  },

  // Requests whose text is small beside what the page builds of it: 32 of a MiB of
  // empty arrays and objects on each of four connections, and four of 16 MiB.
  async dense({ port, firstLine }) {
    const small = [0, 1, 2, 3].map(() => lineConnection(port, firstLine));
    const large = [0, 1, 2, 3].map(() => lineConnection(port, firstLine));
    const fill = (bytes, i) => (i % 2 ? '{},' : '[],').repeat(Math.floor((bytes - 100) / 3)) + '0';
    const ids = [...small.map((_, c) => Array.from({ length: 32 }, (_, k) => `small ${c}.${k}`)), ...large.map((_, c) => [`large ${c}`])];
    const smallLine = (id, i) => `${request(id, 'ping', [])}`.replace('[]', `[${fill(MiB, i)}]`);
    small.forEach((conn, c) => ids[c].forEach((id, k) => conn.send(smallLine(id, k))));
    await Promise.all(large.map((conn, c) => conn.sendUntilClosed(Buffer.from(`${request(ids[4 + c][0], 'ping', []).replace('[]', `[${fill(16 * MiB, c)}]`)}\n`))));
    const conns = [...small, ...large];
    const got = await Promise.all(conns.map((conn, c) => answers(conn, ids[c].length)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, c) => ({ ...g, ids: ids[c] }));
  },

  // Sixty connections that each keep 32 requests at the page for `ms`, asking again as each is answered.
  async inFlight({ port, firstLine, ms }) {
    const conns = Array.from({ length: 60 }, () => lineConnection(port, firstLine));
    const sent = conns.map(() => []);
    const end = Date.now() + ms;
    const ask = (c) => {
      const id = sent[c].length;
      sent[c].push(id);
      conns[c].send(request(id, 'tools/list'));
    };
    conns.forEach((conn, c) => {
      for (let k = 0; k < 32; k++) ask(c);
      let seen = 0;
      conn.socket.on('data', () => {
        if (Date.now() >= end) return;
        for (; seen < conn.lines.length; seen++) ask(c);
      });
    });
    await sleep(ms);
    const got = await Promise.all(conns.map((conn, c) => answers(conn, sent[c].length)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, c) => ({ ...g, ids: sent[c] }));
  },

  // `count` connections that are never idle for `ms`, each connecting again at once when its connection
  // ends, of a `kind`: 'asking' keep four pings at the page and ask again as each is answered; 'unread'
  // ask for the tool list every 50 ms and never read, starting over after 11 s. Answers what they saw.
  async busy({ port, firstLine, count, ms, kind }) {
    const end = Date.now() + ms;
    const seen = { connections: 0, gaveWay: 0, refused: 0, answered: 0 };
    const open = [];
    const asking = (slot) => {
      if (Date.now() >= end) return;
      seen.connections++;
      const conn = lineConnection(port, firstLine);
      open[slot] = conn;
      let id = 0;
      let read = 0;
      conn.socket.on('data', () => {
        for (; read < conn.lines.length; read++) {
          const line = JSON.parse(conn.lines[read]);
          if (line.method) seen.gaveWay++;
          else if (line.error?.message?.includes('as many tool connections')) seen.refused++;
          else if (line.result) {
            seen.answered++;
            if (Date.now() < end) conn.send(request(`ask ${id++}`, 'ping'));
          }
        }
      });
      for (let k = 0; k < 4; k++) conn.send(request(`ask ${id++}`, 'ping'));
      conn.closed.then(() => asking(slot));
    };
    const unread = (slot) => {
      if (Date.now() >= end) return;
      seen.connections++;
      const conn = lineConnection(port, firstLine);
      open[slot] = conn;
      conn.socket.pause();
      let id = 0;
      const timer = setInterval(() => conn.socket.destroyed || conn.send(request(`list ${id++}`, 'tools/list')), 50);
      const over = setTimeout(() => conn.socket.destroy(), 11000);
      conn.closed.then(() => {
        clearInterval(timer);
        clearTimeout(over);
        unread(slot);
      });
    };
    for (let slot = 0; slot < count; slot++) (kind === 'asking' ? asking : unread)(slot);
    await sleep(ms);
    for (const conn of open) conn.socket.destroy();
    return [{ byId: {}, lines: 0, closed: true, ids: [], seen }];
  },

  // Connections that each send a line of white space or byte-order marks, all at once, 16 MiB
  // each (short with `short`), then a ping. Each is shown to be in first: more at once than may
  // show the token together would close the oldest unheard.
  async whiteSpace({ port, firstLine, count, short }) {
    const conns = [];
    for (let i = 0; i < count; i++) {
      const conn = lineConnection(port, firstLine);
      conn.send(request(`in ${i}`, 'ping'));
      await answers(conn, 1);
      conns.push(conn);
    }
    const filled = (unit) => Buffer.from(unit.repeat(Math.floor((short ? 1024 : 16 * MiB) / Buffer.byteLength(unit))));
    const lines = [filled(' \t'), filled('\ufeff')];
    // Each line in one write, of the same two buffers: the client holds no copy per connection, and
    // a connection is sent its line as fast as the program reads it.
    conns.forEach((conn, i) => {
      conn.socket.write(lines[i % 2]);
      conn.send(`\n${request(i, 'ping')}`);
    });
    const got = await Promise.all(conns.map((conn) => answers(conn, 2)));
    for (const conn of conns) conn.socket.end();
    return got.map((g, i) => ({ ...g, ids: [`in ${i}`, i] }));
  },

  // Connections that show the token and then say nothing, as many as asked.
  async idle({ port, firstLine, count, ms }) {
    const conns = [];
    for (let i = 0; i < count; i++) {
      conns.push(lineConnection(port, firstLine));
      if (i % 50 === 49) await sleep(10);
    }
    await sleep(ms);
    const closed = conns.filter((conn) => conn.socket.destroyed || conn.socket.readyState !== 'open').length;
    for (const conn of conns) conn.socket.destroy();
    return [{ byId: {}, lines: 0, closed: closed > 0, ids: [], open: count - closed }];
  },
};

/** Runs a scenario by name on a worker thread: {port, firstLine, ...its own options}. */
export function runMisbehaving(name, options) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { misbehaving: { name, options } } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

if (!isMainThread && workerData?.misbehaving) {
  const { name, options } = workerData.misbehaving;
  parentPort.postMessage(await scenarios[name](options));
}
