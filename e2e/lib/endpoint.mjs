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
  conn.waitLines = (count, timeout = 30000) =>
    waitUntil(() => conn.lines.length >= count && conn.lines, { timeout, interval: 20, what: `${count} lines back` });
  return conn;
}

/** The official MCP SDK client connected through `zemro --mcp` to a running program, as a panel agent of a window (the main one by default). */
export async function panelClient(app, name = 'claude-code', window = 'main') {
  const { Client, StdioClientTransport } = await import('../peers/mcp.mjs');
  const { file } = await readEndpoint(app);
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', window] }));
  return client;
}
