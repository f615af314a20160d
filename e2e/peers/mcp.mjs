// The official MCP TypeScript SDK as the end-to-end tests and benchmarks use it,
// and a client transport that speaks straight to the program's tool endpoint
// (the token line first, then one JSON-RPC message per line).
import { connect } from 'node:net';

import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';

export { Client } from '@modelcontextprotocol/sdk/client/index.js';
export { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
export { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
export { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
export { McpError } from '@modelcontextprotocol/sdk/types.js';

/** A Transport over a loopback socket to the endpoint of mcp-endpoint.json. */
export class EndpointTransport {
  constructor({ port, token }, firstLine = token) {
    this.port = port;
    this.firstLine = firstLine;
    this.buffer = new ReadBuffer();
  }

  start() {
    return new Promise((resolve, reject) => {
      this.socket = connect({ host: '127.0.0.1', port: this.port, noDelay: true }, () => {
        this.socket.write(`${this.firstLine}\n`);
        resolve();
      });
      this.socket.once('error', reject);
      this.socket.on('data', (chunk) => {
        this.buffer.append(chunk);
        for (;;) {
          let message;
          try {
            message = this.buffer.readMessage();
          } catch (error) {
            this.onerror?.(error);
            continue;
          }
          if (message === null) break;
          this.onmessage?.(message);
        }
      });
      this.socket.on('close', () => this.onclose?.());
    });
  }

  async send(message) {
    await new Promise((resolve, reject) => this.socket.write(serializeMessage(message), (e) => (e ? reject(e) : resolve())));
  }

  async close() {
    this.socket?.end();
  }
}
