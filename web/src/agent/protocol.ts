// The Model Context Protocol server "zemro-local", one message at a time:
// `initialize`, `ping`, `tools/list` and `tools/call` over JSON-RPC 2.0.
// Protocol errors are -32700, -32601 and -32602, and -32603 for a request whose
// handling failed (see `internalError`); a tool's own failure is a result with
// `isError`.
import type { ClientSource, ToolCatalogue, ToolResult } from './catalogue';

export const DEFAULT_PROTOCOL_VERSION = '2025-06-18';
export const SERVER_INFO = { name: 'zemro-local', title: 'Zemro (this computer)', version: '0.1.0' } as const;

/** The payload of the host's "mcp-request" event: one line of one bridge connection. */
export interface McpRequest {
  conn: number;
  /** The host's own number for the line; an answer names it, so the host knows which request it settles. */
  seq?: number;
  line: string;
  panel: boolean;
  window?: string;
  chat?: string;
  /** A long line comes in pieces under one `seq`: each but the last carries `more`. */
  more?: boolean;
  /** On a last piece: the connection went away before the rest was sent; the line is dropped unanswered. */
  cut?: boolean;
}

type Id = string | number | null;

export type McpAnswer =
  | { jsonrpc: '2.0'; id: Id; result: unknown }
  | { jsonrpc: '2.0'; id: Id; error: { code: number; message: string } };

export const PARSE_ERROR: McpAnswer = { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The kind of client, from the name it gave at `initialize`. */
export function guessClientSource(name: string | undefined): ClientSource {
  const lower = (name ?? '').toLowerCase();
  if (lower.includes('claude') || lower.includes('anthropic')) return 'claude';
  if (lower.includes('openai') || lower.includes('chatgpt') || lower.includes('codex') || /\bgpt\b/.test(lower)) {
    return 'chatgpt';
  }
  return 'assistant';
}

function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (isObject(error) && typeof error.message === 'string' && error.message) return error.message;
  try {
    return String(error);
  } catch {
    return 'an error without text';
  }
}

/** The answer to a request whose handling failed here, so that its client still gets its id back. */
export function internalError(message: unknown, error: unknown): McpAnswer | null {
  if (!isObject(message) || !('id' in message)) return null;
  const text = `Zemro could not answer this request: ${errorText(error)}`;
  return { jsonrpc: '2.0', id: (message.id ?? null) as Id, error: { code: -32603, message: text } };
}

/** A method named in an error: a string as it is; any other value by its kind, never converted (it may refuse). */
function methodText(method: unknown): string {
  if (typeof method === 'string') return method;
  if (method === undefined) return '';
  if (method === null || typeof method !== 'object') return String(method);
  return Array.isArray(method) ? 'an array' : 'an object';
}

/**
 * Connections whose client kind and chat the page keeps, the most recently used: far
 * more than the host keeps open at once, while connections that come and go
 * (each with a name of up to 16 MiB) no longer grow the page for good.
 */
export const KEPT_CONNECTIONS = 1024;

/** Keeps `value` for `conn` as the most recently used entry, forgetting the least recently used past KEPT_CONNECTIONS. */
export function keepForConnection<V>(map: Map<number, V>, conn: number, value: V): void {
  map.delete(conn);
  map.set(conn, value);
  for (const oldest of map.keys()) {
    if (map.size <= KEPT_CONNECTIONS) break;
    map.delete(oldest);
  }
}

/** What the handler needs of the page: per-connection memory and the tools. */
export interface ServerSession {
  /**
   * Connection → the kind of client its name at `initialize` tells (an assistant when it gave no string name),
   * kept instead of the name, which may be 16 MiB; see KEPT_CONNECTIONS.
   */
  clientSources: Map<number, ClientSource>;
  catalogue: ToolCatalogue;
  instructions: string;
  /** The agent store's current chat, for a panel connection that named no window. */
  currentChat(): string | null;
  registerChat(conn: number, chat: string | null): void;
}

/**
 * The answer to one parsed message, or null for a notification (no `id` member)
 * and for JSON that is no object.
 */
export async function handleMcpMessage(
  session: ServerSession,
  request: Pick<McpRequest, 'conn' | 'window' | 'chat'> & { panel: boolean },
  message: unknown,
): Promise<McpAnswer | null> {
  if (!isObject(message) || !('id' in message)) return null;
  const id = (message.id ?? null) as Id;
  const params = isObject(message.params) ? message.params : {};
  const result = (value: unknown): McpAnswer => ({ jsonrpc: '2.0', id, result: value });
  const failure = (code: number, text: string): McpAnswer => ({ jsonrpc: '2.0', id, error: { code, message: text } });
  const { conn } = request;

  switch (message.method) {
    case 'initialize': {
      const client = isObject(params.clientInfo) ? params.clientInfo : {};
      keepForConnection(session.clientSources, conn, guessClientSource(typeof client.name === 'string' ? client.name : ''));
      if (request.panel) {
        session.registerChat(conn, request.window !== undefined ? (request.chat ?? null) : session.currentChat());
      }
      return result({
        protocolVersion: typeof params.protocolVersion === 'string' ? params.protocolVersion : DEFAULT_PROTOCOL_VERSION,
        capabilities: { tools: { listChanged: false } },
        serverInfo: { ...SERVER_INFO },
        instructions: session.instructions,
      });
    }
    case 'ping':
      return result({});
    case 'tools/list':
      return result({ tools: session.catalogue.list() });
    case 'tools/call': {
      const name = typeof params.name === 'string' ? params.name : '';
      const args = params.arguments ?? {};
      const known = session.clientSources.get(conn);
      if (known !== undefined) keepForConnection(session.clientSources, conn, known);
      const context = {
        source: known ?? guessClientSource(undefined),
        conn,
        panel: request.panel,
        ...(request.window !== undefined ? { window: request.window } : {}),
      };
      let outcome: ToolResult | undefined;
      try {
        outcome = await session.catalogue.call(name, args, context);
      } catch (error) {
        console.error('[mcp] tool failed', name, error);
        return result({ content: [{ type: 'text', text: `${name} failed on this computer: ${errorText(error)}` }], isError: true });
      }
      return outcome === undefined ? failure(-32602, `Unknown tool: ${name}`) : result(outcome);
    }
    default:
      return failure(-32601, `Method not found: ${methodText(message.method)}`);
  }
}
