// The assistants connected to the user's account through the web service.

import { webOrigin } from '../cloud/client';

export interface McpConnection {
  connected: boolean;
  clientName?: string;
  [key: string]: unknown;
}

const PATH = '/api/mcp-connections';

function authorization(token: string | null | undefined): Record<string, string> {
  return token ? { authorization: `Bearer ${token}` } : {};
}

/** The account's connections; throws "mcp-connections" and the status on a failed reply. */
export async function listMcpConnections(token: string | null | undefined, origin: string = webOrigin()): Promise<McpConnection[]> {
  const reply = await fetch(`${origin}${PATH}`, { headers: authorization(token) });
  if (!reply.ok) throw new Error(`mcp-connections ${reply.status}`);
  const body = (await reply.json()) as { connections?: unknown };
  return Array.isArray(body?.connections) ? (body.connections as McpConnection[]) : [];
}

/** Disconnects one client; throws "mcp-connections disconnect" and the status on a failed reply. */
export async function disconnectMcpConnection(clientName: string, token: string | null | undefined, origin: string = webOrigin()): Promise<void> {
  const reply = await fetch(`${origin}${PATH}`, {
    method: 'DELETE',
    headers: { 'content-type': 'application/json', ...authorization(token) },
    body: JSON.stringify({ clientName }),
  });
  if (!reply.ok) throw new Error(`mcp-connections disconnect ${reply.status}`);
}
