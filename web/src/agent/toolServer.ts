// The tool server of the main window: takes the host's "mcp-request" events,
// answers each through `mcp_reply`, and tells the host when it is ready so the
// requests queued meanwhile come through. The messages of one connection are
// answered strictly in order; connections do not wait for each other. Only a
// line that is not JSON is answered out of order, at once. Every request the
// host numbered comes back under its number on every path (no answer, a throw),
// since the host holds a share of its bounds for it until then. A line over a
// MiB comes in pieces and is read off the page's thread (longLine.ts).
import { listen as listenEvent } from '../desktop/events';
import { invoke as invokeHost } from '../desktop/ipc';
import { useAppStore } from '../store/appStore';
import { agentStore } from './agentLayer';
import { toolCatalogue, type ToolCatalogue } from './catalogue';
import { registerConnectionChat } from './connectionChats';
import { mcpInstructions } from './instructions';
import { createLineJoiner, type LinePort, type LineSink } from './longLine';
import { handleMcpMessage, internalError, PARSE_ERROR, type McpAnswer, type McpRequest, type ServerSession } from './protocol';

/** How long a `tools/call` waits for the wiki to load before it runs anyway. */
export const HYDRATION_WAIT_MS = 30_000;

interface HydrationState {
  hydrated: boolean;
}

export interface HydrationStore {
  getState(): HydrationState;
  subscribe(listener: (state: HydrationState) => void): () => void;
}

export interface ToolServerDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: 'mcp-request', handler: (event: { payload: McpRequest }) => void): Promise<unknown>;
  store: HydrationStore;
  catalogue(): ToolCatalogue;
  /** The agent store's current chat; null while there is none. */
  currentChat(): string | null;
  registerChat(conn: number, chat: string | null): void;
  instructions: string;
  hydrationWaitMs?: number;
  /** Where long lines are read (the program's worker by default). */
  linePort?: () => LinePort;
}

/** Settles once the store has loaded, or after `ms`; never fails. */
export function waitForHydration(store: HydrationStore, ms: number = HYDRATION_WAIT_MS): Promise<void> {
  if (store.getState().hydrated) return Promise.resolve();
  return new Promise((resolve) => {
    let stop: (() => void) | null = null;
    const done = () => {
      clearTimeout(timer);
      stop?.();
      resolve();
    };
    const timer = setTimeout(done, ms);
    stop = store.subscribe((state) => {
      if (state.hydrated) done();
    });
    // The store may have loaded between the first look and the subscription.
    if (store.getState().hydrated) done();
  });
}

/** One server over the given host and store; `start` does its work once. */
export function createToolServer(deps: ToolServerDeps): { start(gate: Promise<unknown>): Promise<void> } {
  const session: ServerSession = {
    clientSources: new Map(),
    get catalogue() {
      return deps.catalogue();
    },
    instructions: deps.instructions,
    currentChat: deps.currentChat,
    registerChat: deps.registerChat,
  };
  const chains = new Map<number, Promise<void>>();
  let started = false;

  // An answer names the request it settles; an empty line settles it and sends nothing.
  const reply = (conn: number, answer: McpAnswer | null, seq?: number) =>
    deps.invoke('mcp_reply', { conn, line: answer ? JSON.stringify(answer) : '', ...(seq === undefined ? {} : { seq }) });
  const warn = (error: unknown) => console.warn('[mcp] reply failed', error);

  // Lines by their number: read here when short, in the worker when they came in pieces.
  const read = new Map<number, unknown>();
  const sink: LineSink = {
    onLine(seq, line) {
      try {
        read.set(seq, JSON.parse(line));
      } catch {
        // No JSON: nothing to take.
      }
    },
    onMessage: (seq, message) => read.set(seq, message),
  };
  const join = createLineJoiner(() => sink, deps.linePort);
  let unnumbered = 0;

  function receive(request: McpRequest, gate: Promise<unknown>): void {
    const { conn, seq } = request;
    const key = seq ?? -++unnumbered;
    const task = join({ run: key, line: request.line, more: request.more === true });
    if (!task) return;
    const take = (): { message: unknown } | null => {
      const found = read.has(key) ? { message: read.get(key) } : null;
      read.delete(key);
      return found;
    };
    const outcome = task();
    const parsed = outcome ? outcome.then(take) : Promise.resolve(take());
    if (request.cut) return;
    // Known at once for a short line: its parse failure goes out at once, outside the connection's order.
    void parsed.then((p) => {
      if (!p) reply(conn, PARSE_ERROR, seq).catch(warn);
    });
    const isCall = (message: unknown) =>
      typeof message === 'object' && message !== null && (message as { method?: unknown }).method === 'tools/call';
    // Started once the line is read: part of the wait may pass while earlier messages are handled.
    const condition = parsed.then((p) => Promise.all([gate, p && isCall(p.message) ? waitForHydration(deps.store, deps.hydrationWaitMs) : null]));
    const unit = (chains.get(conn) ?? Promise.resolve())
      .then(async () => {
        const p = await parsed;
        if (!p) return;
        await condition;
        let answer: McpAnswer | null;
        try {
          answer = await handleMcpMessage(session, { ...request, panel: request.panel === true }, p.message);
        } catch (error) {
          console.error('[mcp] request failed', error);
          answer = internalError(p.message, error);
        }
        if (answer || seq !== undefined) await reply(conn, answer, seq);
      })
      .catch(warn);
    chains.set(conn, unit);
    void unit.then(() => {
      if (chains.get(conn) === unit) chains.delete(conn);
    });
  }

  return {
    async start(gate) {
      if (started) return;
      started = true;
      const settled = gate.then(
        () => undefined,
        () => undefined,
      );
      await deps.listen('mcp-request', (event) => receive(event.payload, settled));
      await settled;
      await deps.invoke('mcp_ready');
    },
  };
}

let pageServer: ReturnType<typeof createToolServer> | null = null;

/** Starts this page's tool server (the main window's desktop layer calls it once). */
export function startToolServer(gate: Promise<unknown>): Promise<void> {
  pageServer ??= createToolServer({
    invoke: (name, args) => invokeHost(name, args),
    listen: (event, handler) => listenEvent<McpRequest>(event, handler),
    store: useAppStore,
    catalogue: toolCatalogue,
    currentChat: () => agentStore.getState().chatId,
    registerChat: registerConnectionChat,
    instructions: mcpInstructions,
  });
  return pageServer.start(gate);
}
