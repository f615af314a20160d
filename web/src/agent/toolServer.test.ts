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
function harness(options: { hydrated?: boolean; failReplies?: boolean; listThrows?: boolean } = {}) {
  const sent: Array<{ name: string; args?: Record<string, unknown> }> = [];
  let handler: ((event: { payload: McpRequest }) => void) | null = null;
  const pending = new Map<string, ReturnType<typeof deferred<void>>>();
  const started: string[] = [];
  const catalogue: ToolCatalogue = {
    list: () => {
      if (options.listThrows) throw new TypeError('no list');
      return [];
    },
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
  // A line in pieces of `size` characters under one number, as the host sends a long one.
  const pushPieces = (conn: number, line: string, size: number, cut = false) => {
    const n = seq++;
    for (let at = 0; at < line.length; at += size) {
      const more = at + size < line.length;
      handler!({ payload: { conn, seq: n, line: line.slice(at, at + size), panel: false, ...(more ? { more } : cut ? { cut } : {}) } });
    }
    return n;
  };
  const replies = () =>
    sent
      .filter((s) => s.name === 'mcp_reply' && s.args!.line !== '')
      .map((s) => ({ conn: s.args!.conn, seq: s.args!.seq, ...JSON.parse(s.args!.line as string) }));
  // Numbers settled without an answer line.
  const settledOnly = () => sent.filter((s) => s.name === 'mcp_reply' && s.args!.line === '').map((s) => s.args!.seq);
  const finish = (key: string) => pending.get(key)!.resolve();
  return { server, sent, push, pushPieces, replies, settledOnly, finish, started, store };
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
    expect(h.replies()).toEqual([{ conn: 1, seq: 104, jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }]);
    h.finish('c');
    await settle();
    expect(h.replies().map((r) => [r.conn, r.id])).toEqual([[1, null], [2, 1]]);
    h.finish('a');
    await settle();
    expect(h.started).toEqual(['a', 'c', 'b']);
    h.finish('b');
    await settle();
    expect(h.replies().map((r) => [r.conn, r.id])).toEqual([[1, null], [2, 1], [1, 1], [1, 2], [1, 3]]);
    // Each answer names the line it answers, the parse failure too: the host holds a share for each.
    expect(h.replies().map((r) => r.seq)).toEqual([104, 103, 100, 101, 102]);
  });

  // The host keeps a share of its bounds for every line it numbered until an answer names it.
  it('answers every numbered line once under its number, whatever the line holds or the handling does', async () => {
    const h = harness({ listThrows: true });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await h.server.start(Promise.resolve());
    const cases: Array<[string, unknown, unknown]> = [
      ['a method that is an object refusing conversion', '{"jsonrpc":"2.0","id":1,"method":{"toString":0}}', { id: 1, error: { code: -32601, message: 'Method not found: an object' } }],
      ['a method that is a number', { jsonrpc: '2.0', id: 2, method: 7 }, { id: 2, error: { code: -32601, message: 'Method not found: 7' } }],
      ['params of the wrong type', { jsonrpc: '2.0', id: 3, method: 'initialize', params: [1] }, { id: 3 }],
      ['a handler that throws', { jsonrpc: '2.0', id: 4, method: 'tools/list' }, { id: 4, error: { code: -32603, message: 'Zemro could not answer this request: no list' } }],
      ['a byte-order mark before the line', '\ufeff{"jsonrpc":"2.0","id":5,"method":"ping"}', { id: null, error: { code: -32700, message: 'Parse error' } }],
      ['a notification', { jsonrpc: '2.0', method: 'notifications/initialized' }, null],
      ['a line that is no object', '[1]', null],
    ];
    const numbers = cases.map(([, line]) => {
      h.push(9, line);
      return 100 + cases.findIndex(([, l]) => l === line);
    });
    await settle();
    await settle();
    const bySeq = new Map(h.replies().map((r) => [r.seq, r]));
    cases.forEach(([what, , expected], i) => {
      if (expected === null) expect(h.settledOnly(), what).toContain(numbers[i]);
      else expect(bySeq.get(numbers[i]), what).toMatchObject(expected as object);
    });
    // Each number once, and nothing else.
    const all = h.sent.filter((s) => s.name === 'mcp_reply').map((s) => s.args!.seq);
    expect([...all].sort()).toEqual(numbers);
    expect(error.mock.calls.map((c) => c[0])).toEqual(['[mcp] request failed']);
    error.mockRestore();
  });

  it("reads a line that came in pieces off the page, in its connection's order, and drops one cut short", async () => {
    const h = harness();
    await h.server.start(Promise.resolve());
    const text = 'x'.repeat(5000);
    const long = h.pushPieces(1, JSON.stringify({ jsonrpc: '2.0', id: 'long', method: 'tools/call', params: { name: 'zemro_echo', arguments: { key: text } } }), 1000);
    h.push(1, { jsonrpc: '2.0', id: 'after', method: 'ping' });
    h.push(2, { jsonrpc: '2.0', id: 'other', method: 'ping' });
    const broken = h.pushPieces(3, `{"jsonrpc":"2.0","id":"broken","method":"ping"${' '.repeat(3000)}`, 1000);
    h.pushPieces(4, JSON.stringify({ jsonrpc: '2.0', id: 'cut', method: 'ping', params: { text } }), 1000, true);
    await vi.waitFor(() => expect(h.replies().length).toBe(4));
    expect(h.started).toEqual([text]);
    const ids = h.replies().map((r) => [r.conn, r.id]);
    // The long call before the ping behind it on the same connection.
    expect(ids.filter(([conn]) => conn === 1)).toEqual([[1, 'long'], [1, 'after']]);
    expect(h.replies().find((r) => r.id === 'long')).toMatchObject({ seq: long, error: { code: -32602 } });
    expect(h.replies().find((r) => r.seq === broken)).toMatchObject({ id: null, error: { code: -32700 } });
    expect(ids).toContainEqual([2, 'other']);
    expect(h.replies().some((r) => r.conn === 4)).toBe(false);
  });

  it('sends no answer for notifications, and a failed reply does not stop the connection', async () => {
    const h = harness({ failReplies: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await h.server.start(Promise.resolve());
    h.push(5, { jsonrpc: '2.0', method: 'notifications/initialized' });
    h.push(5, { jsonrpc: '2.0', id: 1, method: 'ping' });
    h.push(5, { jsonrpc: '2.0', id: 2, method: 'ping' });
    await settle();
    await settle();
    expect(h.replies().map((r) => r.id)).toEqual([1, 2]);
    expect(h.settledOnly()).toEqual([100]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[mcp] reply failed', '[mcp] reply failed', '[mcp] reply failed']);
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
