// The reference tool server of the bridge benchmark: the SDK's own McpServer
// with one echo tool, over its own standard input and output.
import { z } from 'zod';

import { McpServer, StdioServerTransport } from './mcp.mjs';

const server = new McpServer({ name: 'echo', version: '1.0.0' });
server.registerTool('echo', { inputSchema: { text: z.string() } }, async ({ text }) => ({ content: [{ type: 'text', text }] }));
await server.connect(new StdioServerTransport());
