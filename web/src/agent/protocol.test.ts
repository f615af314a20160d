import { describe, expect, it, vi } from 'vitest';
import type { ToolCatalogue, ToolContext } from './catalogue';
import { connectionChat, registerConnectionChat } from './connectionChats';
import { guessClientSource, handleMcpMessage, KEPT_CONNECTIONS, type ServerSession } from './protocol';

function session(overrides: Partial<ServerSession> = {}) {
  const calls: Array<{ name: string; args: unknown; context: ToolContext }> = [];
  const chats: Array<[number, string | null]> = [];
  const catalogue: ToolCatalogue = {
    list: () => [{ name: 'zemro_echo', title: 'Echo', description: 'd', inputSchema: { type: 'object' }, annotations: {} }],
    call: async (name, args, context) => {
      calls.push({ name, args, context });
      if (name === 'zemro_echo') return { content: [{ type: 'text', text: JSON.stringify(args) }] };
      if (name === 'zemro_throws') throw new Error('disk gone');
      if (name === 'zemro_throws_text') throw 'plain';
      return undefined;
    },
    description: () => undefined,
  };
  const s: ServerSession = {
    clientSources: new Map(),
    catalogue,
    instructions: 'INSTR',
    currentChat: () => 'current-chat',
    registerChat: (conn, chat) => chats.push([conn, chat]),
    ...overrides,
  };
  return { s, calls, chats };
}

const plain = { conn: 3, panel: false };

describe('handleMcpMessage', () => {
  it.each([
    ['no version', {}, '2025-06-18'],
    ['a version string', { protocolVersion: '2024-11-05' }, '2024-11-05'],
    ['an unknown version string', { protocolVersion: 'x' }, 'x'],
    ['a version that is no string', { protocolVersion: 7 }, '2025-06-18'],
  ])('initialize with %s', async (_, params, version) => {
    const { s } = session();
    const answer = await handleMcpMessage(s, plain, { jsonrpc: '2.0', id: 1, method: 'initialize', params });
    expect(answer).toEqual({
      jsonrpc: '2.0',
      id: 1,
      result: {
        protocolVersion: version,
        capabilities: { tools: { listChanged: false } },
        serverInfo: { name: 'zemro-local', title: 'Zemro (this computer)', version: '0.1.0' },
        instructions: 'INSTR',
      },
    });
    expect(JSON.stringify(answer)).toMatch(/^\{"jsonrpc":"2.0","id":1,"result":/);
  });

  it.each([
    ['id 0', 0, 0],
    ['id null', null, null],
    ['a string id', 'a-1', 'a-1'],
  ])('ping with %s', async (_, id, echoed) => {
    const { s } = session();
    expect(await handleMcpMessage(s, plain, { jsonrpc: '2.0', id, method: 'ping' })).toEqual({
      jsonrpc: '2.0',
      id: echoed,
      result: {},
    });
  });

  it.each([
    ['the initialized notification', { jsonrpc: '2.0', method: 'notifications/initialized' }],
    ['a notification of a request method', { jsonrpc: '2.0', method: 'tools/call', params: { name: 'zemro_echo' } }],
    ['an array', [{ id: 1, method: 'ping' }]],
    ['a number', 5],
    ['null', null],
  ])('%s gets no answer', async (_, message) => {
    const { s, calls } = session();
    expect(await handleMcpMessage(s, plain, message)).toBeNull();
    expect(calls).toEqual([]);
  });

  it.each([
    [{ id: 2, method: 'resources/list' }, 'Method not found: resources/list'],
    [{ id: 2 }, 'Method not found: '],
  ])('unknown method %j', async (message, text) => {
    const { s } = session();
    expect(await handleMcpMessage(s, plain, message)).toEqual({ jsonrpc: '2.0', id: 2, error: { code: -32601, message: text } });
  });

  it('lists the catalogue', async () => {
    const { s } = session();
    const answer = await handleMcpMessage(s, plain, { id: 4, method: 'tools/list' });
    expect(answer).toMatchObject({ result: { tools: [{ name: 'zemro_echo' }] } });
  });

  it.each([
    ['an unknown name', { name: 'zemro_nothing' }, { error: { code: -32602, message: 'Unknown tool: zemro_nothing' } }],
    ['no name', {}, { error: { code: -32602, message: 'Unknown tool: ' } }],
    ['a name that is no string', { name: 5 }, { error: { code: -32602, message: 'Unknown tool: ' } }],
    ['absent arguments', { name: 'zemro_echo' }, { result: { content: [{ type: 'text', text: '{}' }] } }],
    ['arguments', { name: 'zemro_echo', arguments: { a: [1] } }, { result: { content: [{ type: 'text', text: '{"a":[1]}' }] } }],
    [
      'a tool that throws',
      { name: 'zemro_throws' },
      { result: { content: [{ type: 'text', text: 'zemro_throws failed on this computer: disk gone' }], isError: true } },
    ],
    [
      'a tool that throws a bare value',
      { name: 'zemro_throws_text' },
      { result: { content: [{ type: 'text', text: 'zemro_throws_text failed on this computer: plain' }], isError: true } },
    ],
  ])('tools/call with %s', async (_, params, expected) => {
    const { s } = session();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await handleMcpMessage(s, plain, { jsonrpc: '2.0', id: 9, method: 'tools/call', params })).toEqual({
      jsonrpc: '2.0',
      id: 9,
      ...expected,
    });
    expect(error.mock.calls.length > 0).toBe(String((params as { name?: unknown }).name).startsWith('zemro_throws'));
    error.mockRestore();
  });

  it.each([
    ['claude-code', 'claude'],
    ['Anthropic Desktop', 'claude'],
    ['codex-mcp-client', 'chatgpt'],
    ['OpenAI-Agent', 'chatgpt'],
    ['ChatGPT', 'chatgpt'],
    ['my-gpt-bot', 'chatgpt'],
    ['gpt4o-client', 'assistant'],
    ['opencode', 'assistant'],
    ['', 'assistant'],
  ])('client %j is source %s in the tool context', async (name, source) => {
    const { s, calls } = session();
    await handleMcpMessage(s, plain, { id: 1, method: 'initialize', params: { clientInfo: { name } } });
    await handleMcpMessage(s, plain, { id: 2, method: 'tools/call', params: { name: 'zemro_echo' } });
    expect(calls[0].context).toEqual({ source, conn: 3, panel: false });
    expect(guessClientSource(name)).toBe(source);
  });

  it('counts a connection that never initialized, or gave no string name, as an assistant', async () => {
    const { s, calls } = session();
    await handleMcpMessage(s, { conn: 1, panel: true, window: 'win-2' }, { id: 2, method: 'tools/call', params: { name: 'zemro_echo' } });
    await handleMcpMessage(s, { conn: 2, panel: false }, { id: 1, method: 'initialize', params: { clientInfo: { name: 7 } } });
    await handleMcpMessage(s, { conn: 2, panel: false }, { id: 2, method: 'tools/call', params: { name: 'zemro_echo' } });
    expect(calls.map((c) => c.context)).toEqual([
      { source: 'assistant', conn: 1, panel: true, window: 'win-2' },
      { source: 'assistant', conn: 2, panel: false },
    ]);
    expect(s.clientSources.get(2)).toBe('assistant');
  });

  // Connections come and go for the life of the page, each naming its client with up to 16 MiB.
  it('keeps the kind of each client, not its name, for the most recently used connections only', async () => {
    const { s, calls } = session();
    const initialize = (conn: number, name: string) =>
      handleMcpMessage(s, { conn, panel: false }, { id: 1, method: 'initialize', params: { clientInfo: { name } } });
    const call = (conn: number) => handleMcpMessage(s, { conn, panel: false }, { id: 2, method: 'tools/call', params: { name: 'zemro_echo' } });
    await initialize(0, `Claude ${'x'.repeat(1 << 20)}`);
    await initialize(1, 'codex');
    expect(s.clientSources.get(0)).toBe('claude');
    for (let conn = 2; conn < KEPT_CONNECTIONS; conn++) await initialize(conn, 'other');
    await call(0);
    await initialize(KEPT_CONNECTIONS, 'newest');
    expect(s.clientSources.size).toBe(KEPT_CONNECTIONS);
    await call(0);
    await call(1);
    expect(calls.map((c) => c.context.source)).toEqual(['claude', 'claude', 'assistant']);
    // The chats of panel connections alike.
    const base = 10_000;
    for (let conn = base; conn < base + KEPT_CONNECTIONS; conn++) registerConnectionChat(conn, `chat ${conn}`);
    expect(connectionChat(base)).toBe(`chat ${base}`);
    registerConnectionChat(base + KEPT_CONNECTIONS, null);
    expect([connectionChat(base), connectionChat(base + 1), connectionChat(base + KEPT_CONNECTIONS)]).toEqual([`chat ${base}`, undefined, null]);
  });

  it.each([
    ['a panel naming a window that holds a chat', { conn: 1, panel: true, window: 'win-4', chat: 'c-9' }, [[1, 'c-9']]],
    ['a panel naming a window without a chat', { conn: 1, panel: true, window: 'main' }, [[1, null]]],
    ['a panel naming no window', { conn: 1, panel: true }, [[1, 'current-chat']]],
    ['a connection that is no panel', { conn: 1, panel: false, window: 'main', chat: 'c-9' }, []],
  ])('initialize registers the chat of %s', async (_, request, registered) => {
    const { s, chats } = session();
    await handleMcpMessage(s, request, { id: 1, method: 'initialize' });
    expect(chats).toEqual(registered);
  });
});
