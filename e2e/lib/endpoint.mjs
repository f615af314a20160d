// The program's tool endpoint as a bridge sees it: mcp-endpoint.json in the
// application data folder, and raw line connections to its loopback port.
import { readFileSync, statSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

import { BINARY, waitUntil } from './harness.mjs';

/** The endpoint file of a running program's home. */
export function endpointFile(app) {
  return join(app.env.XDG_DATA_HOME, 'com.zemro.app', 'mcp-endpoint.json');
}

/** {text, mode, port, token} once the program has written the file. */
export async function readEndpoint(app) {
  const file = endpointFile(app);
  return waitUntil(
    () => {
      try {
        const text = readFileSync(file, 'utf8');
        return { file, text, mode: statSync(file).mode & 0o777, ...JSON.parse(text) };
      } catch {
        return null;
      }
    },
    { what: 'mcp-endpoint.json' },
  );
}

/**
 * A raw connection that sends `firstLine` and then whole lines; `lines` collects
 * what comes back, `closed` settles when the endpoint closes.
 */
export function lineConnection(port, firstLine) {
  const socket = connect({ host: '127.0.0.1', port, noDelay: true });
  const conn = { socket, lines: [], received: '' };
  conn.closed = new Promise((resolve) => socket.on('close', resolve));
  socket.on('error', () => {});
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    conn.received += chunk;
    const parts = conn.received.split('\n');
    conn.received = parts.pop();
    conn.lines.push(...parts);
  });
  socket.write(`${firstLine}\n`);
  conn.send = (line) => socket.write(`${line}\n`);
  // Writes `bytes` a piece at a time, each once the system took the one before, until
  // all are taken or the connection ends; answers how many the system took.
  conn.sendUntilClosed = async (bytes, piece = 64 * 1024) => {
    let taken = 0;
    for (let at = 0; at < bytes.length && !socket.destroyed; at += piece) {
      const part = bytes.subarray(at, at + piece);
      const ok = await new Promise((resolve) => socket.write(part, (error) => resolve(!error)));
      if (!ok) break;
      taken += part.length;
    }
    return taken;
  };
  conn.waitLines = (count, timeout = 30000) =>
    waitUntil(() => conn.lines.length >= count && conn.lines, { timeout, interval: 20, what: `${count} lines back` });
  return conn;
}

/**
 * Writes lines as fast as the connection takes them for `ms`, each piece once
 * the system took the one before; answers how many lines went.
 */
export async function floodLines(conn, line, ms) {
  const piece = Buffer.from(`${line}\n`.repeat(Math.max(1, Math.floor((256 * 1024) / (line.length + 1)))));
  const perPiece = piece.length / (line.length + 1);
  const end = Date.now() + ms;
  let lines = 0;
  while (Date.now() < end && !conn.socket.destroyed) {
    const ok = await new Promise((resolve) => conn.socket.write(piece, (error) => resolve(!error)));
    if (!ok) break;
    lines += perPiece;
  }
  return lines;
}

/** Pings with an MCP client one after another until `done` settles; answers the longest wait for an answer in ms and how many were answered. */
export async function pingsUntil(client, done) {
  let over = false;
  done.then(
    () => (over = true),
    () => (over = true),
  );
  let longest = 0;
  let count = 0;
  while (!over) {
    const start = performance.now();
    await client.ping();
    longest = Math.max(longest, performance.now() - start);
    count++;
  }
  return { longest, count };
}

/**
 * The most the system holds of a loopback connection's bytes between the writer
 * and the reader: the largest send and receive buffers TCP grows to.
 */
export function socketBuffers() {
  const most = (name) => Number(readFileSync(`/proc/sys/net/ipv4/${name}`, 'utf8').trim().split(/\s+/)[2]);
  return most('tcp_wmem') + most('tcp_rmem');
}

/** The official MCP SDK client connected through `zemro --mcp` to a running program, as a panel agent of a window (the main one by default). */
export async function panelClient(app, name = 'claude-code', window = 'main') {
  const { Client, StdioClientTransport } = await import('../peers/mcp.mjs');
  const { file } = await readEndpoint(app);
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', window] }));
  return client;
}
