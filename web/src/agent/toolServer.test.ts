import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ToolCatalogue } from './catalogue';
import type { McpRequest } from './protocol';
import { createToolServer, waitForHydration, type HydrationStore } from './toolServer';

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeStore(hydrated = true) {
  let state = { hydrated };
  const listeners = new Set<(s: { hydrated: boolean }) => void>();
  const store: HydrationStore & { set(h: boolean): void; listeners: typeof listeners } = {
    getState: () => state,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(h) {
      state = { hydrated: h };
      for (const l of [...listeners]) l(state);
    },
    listeners,
  };
  return store;
}

// A host that records what the server sends, and a tool whose calls finish when the test says.
function harness(options: { hydrated?: boolean; failReplies?: boolean } = {}) {
  const sent: Array<{ name: string; args?: Record<string, unknown> }> = [];
  let handler: ((event: { payload: McpRequest }) => void) | null = null;
  const pending = new Map<string, ReturnType<typeof deferred<void>>>();
  const started: string[] = [];
  const catalogue: ToolCatalogue = {
    list: () => [],
    description: () => undefined,
    call: async (name, args) => {
      const key = (args as { key?: string }).key ?? '';
      started.push(key);
      if (name !== 'zemro_wait') return undefined;
      const d = deferred();
      pending.set(key, d);
      await d.promise;
      return { content: [{ type: 'text', text: key }] };
    },
  };
  const store = fakeStore(options.hydrated ?? true);
  const server = createToolServer({
    invoke: async (name, args) => {
      sent.push({ name, args });
      if (options.failReplies && name === 'mcp_reply') throw new Error('closed');
    },
    listen: async (_event, h) => {
      handler = h;
    },
    store,
    catalogue: () => catalogue,
    currentChat: () => null,
    registerChat: () => {},
    instructions: 'I',
    hydrationWaitMs: 30_000,
  });
  let seq = 100;
  const push = (conn: number, message: unknown) =>
    handler!({ payload: { conn, seq: seq++, line: typeof message === 'string' ? message : JSON.stringify(message), panel: false } });
  const replies = () =>
    sent.filter((s) => s.name === 'mcp_reply').map((s) => ({ conn: s.args!.conn, seq: s.args!.seq, ...JSON.parse(s.args!.line as string) }));
  const finish = (key: string) => pending.get(key)!.resolve();
  return { server, sent, push, replies, finish, started, store };
}

const call = (id: number, key: string) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'zemro_wait', arguments: { key } } });
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

describe('the tool server', () => {
  it('listens first, declares itself ready only once the gate settles, and starts once', async () => {
    const h = harness();
    const gate = deferred();
    const start = h.server.start(gate.promise);
    await settle();
    expect(h.sent).toEqual([]);
    gate.reject(new Error('inbox failed'));
    await start;
    expect(h.sent).toEqual([{ name: 'mcp_ready', args: undefined }]);
    await h.server.start(Promise.resolve());
    expect(h.sent.length).toBe(1);
  });

  it('answers one connection in order while another runs at once, and a parse error overtakes waiting work', async () => {
    const h = harness();
    await h.server.start(Promise.resolve());
    h.push(1, call(1, 'a'));
    h.push(1, call(2, 'b'));
    h.push(1, { jsonrpc: '2.0', id: 3, method: 'ping' });
    h.push(2, call(1, 'c'));
    h.push(1, '{"id":4,');
    await settle();
    // b waits behind a on connection 1; c on connection 2 runs beside them.
    expect(h.started).toEqual(['a', 'c']);
    expect(h.replies()).toEqual([{ conn: 1, jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }]);
    h.finish('c');
    await settle();
    expect(h.replies().map((r) => [r.conn, r.id])).toEqual([[1, null], [2, 1]]);
    h.finish('a');
    await settle();
    expect(h.started).toEqual(['a', 'c', 'b']);
    h.finish('b');
    await settle();
    expect(h.replies().map((r) => [r.conn, r.id])).toEqual([[1, null], [2, 1], [1, 1], [1, 2], [1, 3]]);
    // Each answer names the line it answers; the parse failure answers no request, so names none.
    expect(h.replies().map((r) => r.seq)).toEqual([undefined, 103, 100, 101, 102]);
    expect('seq' in h.sent.find((s) => s.name === 'mcp_reply')!.args!).toBe(false);
  });

  it('sends nothing for notifications, and a failed reply does not stop the connection', async () => {
    const h = harness({ failReplies: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await h.server.start(Promise.resolve());
    h.push(5, { jsonrpc: '2.0', method: 'notifications/initialized' });
    h.push(5, { jsonrpc: '2.0', id: 1, method: 'ping' });
    h.push(5, { jsonrpc: '2.0', id: 2, method: 'ping' });
    await settle();
    await settle();
    expect(h.replies().map((r) => r.id)).toEqual([1, 2]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[mcp] reply failed', '[mcp] reply failed']);
    warn.mockRestore();
  });

  it('holds a tools/call until the store has loaded, but not a ping', async () => {
    const h = harness({ hydrated: false });
    await h.server.start(Promise.resolve());
    h.push(1, call(1, 'a'));
    h.push(2, { id: 7, method: 'ping' });
    await settle();
    expect(h.started).toEqual([]);
    expect(h.replies().map((r) => r.id)).toEqual([7]);
    h.store.set(true);
    await settle();
    expect(h.started).toEqual(['a']);
  });
});

describe('waitForHydration', () => {
  it('goes on at once when loaded, at the first loaded state, or after the time limit', async () => {
    vi.useFakeTimers();
    const loaded = fakeStore(true);
    await waitForHydration(loaded, 30_000);
    expect(loaded.listeners.size).toBe(0);

    const later = fakeStore(false);
    let done = false;
    void waitForHydration(later, 30_000).then(() => (done = true));
    later.set(false);
    await vi.advanceTimersByTimeAsync(10);
    expect(done).toBe(false);
    later.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(later.listeners.size).toBe(0);

    const never = fakeStore(false);
    done = false;
    void waitForHydration(never, 30_000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(never.listeners.size).toBe(0);
  });
});
