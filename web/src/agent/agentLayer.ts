// The agent store of this window and its connection to the host: the command
// wrappers, the locator of saves in the agent inbox, and the listeners of the
// host's agent events.
import { useStore } from 'zustand';
import { invoke } from '../desktop/ipc';
import { listen } from '../desktop/events';
import { localAgentInbox } from '../desktop/agentInbox';
import { envelopeType, resolveTarget } from '../model/change';
import { isMainWindow } from '../shell/windows';
import { registerAgentLayer } from '../shell/neighbours';
import { keepFileVersion } from '../sources/fileHistory';
import type { AgentInboxRecord } from '../store/desktop/rows';
import type { WikiNode } from '../model/types';
import type { BridgeCommand } from './adapters';
import { createEventQueue } from './eventQueue';
import { createLineJoiner, type LineEvent } from './longLine';
import {
  createAgentStore,
  STORAGE,
  type AgentChatRepository,
  type AgentCommands,
  type AgentInboxLocator,
  type AgentState,
  type ProviderStatus,
  type RunId,
  type SaveLocation,
} from './agentStore';

export const agentStore = createAgentStore({ isMain: isMainWindow, keepVersion: keepFileVersion });

/** The store as a React hook, with the store's own members beside it. */
export const useAgentStore = Object.assign(<T = AgentState>(select?: (s: AgentState) => T): T => useStore(agentStore, select ?? ((s) => s as unknown as T)), agentStore);

export const agentCommands: AgentCommands = {
  start: (opts) => invoke<RunId>('agent_start', { opts }),
  write: (run, line) => invoke('agent_write', { run, line }),
  stop: (run) => invoke('agent_stop', { run }),
  providers: () => invoke<ProviderStatus[]>('agent_providers'),
  mcpBridge: () => invoke<BridgeCommand>('agent_mcp_bridge'),
  claimChat: (chat) => invoke<string | null>('agent_claim_chat', { chat }),
  chatHolder: (chat) => invoke<string | null>('agent_chat_holder', { chat }),
};

/** What the locator reads of the application store. */
export interface LocatorSources {
  /** Pending agent-inbox rows: the local inbox in the main window, a fresh read elsewhere. */
  pendingRows(): ReadonlyArray<{ id: string; payload: unknown }>;
  refresh(): Promise<void>;
  autoImportOn(): boolean;
  /** Pages of the active volume. */
  pages(): readonly Pick<WikiNode, 'id' | 'title' | 'categoryPath'>[];
}

/** The page every operation of a change set concerns, or null. */
function onePage(payload: unknown, pages: LocatorSources['pages'] extends () => infer P ? P : never): string | null {
  if (envelopeType(payload) !== 'changeset') return null;
  const ops = (payload as { ops?: unknown }).ops;
  if (!Array.isArray(ops) || ops.length === 0) return null;
  let page: string | null = null;
  for (const op of ops) {
    const o = op as Record<string, unknown>;
    const targets = o.kind === 'merge' ? [o.from, o.into] : o.kind === 'add_page' ? [null] : [o.target];
    for (const target of targets) {
      const id = target ? resolveTarget(pages, target) : null;
      if (!id || (page !== null && page !== id)) return null;
      page = id;
    }
  }
  return page;
}

export function makeInboxLocator(sources: LocatorSources): AgentInboxLocator {
  return {
    pendingIds: () => sources.pendingRows().map((r) => r.id),
    refresh: () => sources.refresh(),
    locate(ids): SaveLocation | null {
      if (ids.length === 0) return null;
      const rows = sources.pendingRows().filter((r) => ids.includes(r.id));
      if (sources.autoImportOn() && !rows.some((r) => envelopeType(r.payload) === 'translation')) return { where: 'imported' };
      if (rows.length === 1) {
        const pages = sources.pages();
        const id = onePage(rows[0].payload, pages);
        const page = id ? pages.find((p) => p.id === id) : undefined;
        if (page) return { where: 'page', pageId: page.id, title: page.title };
      }
      return { where: 'inbox' };
    },
  };
}

interface LayerDeps {
  repository: AgentChatRepository & { loadAgentInbox(): Promise<AgentInboxRecord[]> };
  app: { getState(): { hydrated: boolean; autoImportSince: unknown; nodes: WikiNode[] }; subscribe(l: (s: { hydrated: boolean }) => void): () => void };
  /** The sources view's store: its workspace is the agent's. */
  sources: { getState(): { workspace: string | null; refreshTree(): void }; subscribe(l: (s: { workspace: string | null }) => void): () => void };
  openChatRevealed?: () => void;
  /** The panel's own controls, once a panel is installed. */
  panel?: { reveal(): void; setMaximized(maximized: boolean): void };
}

/** The agent inbox locator of this window. */
export let agentInboxLocator: AgentInboxLocator | null = null;

/** Once per page load, in every window. */
export async function installAgentLayer(deps: LayerDeps): Promise<void> {
  const main = isMainWindow();
  await invoke('agent_stop_all').catch(() => {});
  let rows: AgentInboxRecord[] = [];
  agentInboxLocator = makeInboxLocator({
    pendingRows: () => (main ? (localAgentInbox()?.items() ?? []) : rows.filter((r) => r.status === 'pending')),
    async refresh() {
      if (!main) rows = await deps.repository.loadAgentInbox();
    },
    autoImportOn: () => !!deps.app.getState().autoImportSince,
    pages: () => deps.app.getState().nodes,
  });
  agentStore.getState().connect({ commands: agentCommands, repository: deps.repository, locator: agentInboxLocator, refreshTree: () => deps.sources.getState().refreshTree() });

  registerAgentLayer({
    store: agentStore,
    openChat: (id) => void agentStore.getState().openChat(id),
    newChat: () => void agentStore.getState().newChat(),
    deleteChat: (id) => agentStore.getState().deleteChat(id),
    renameChat: (id, title) => agentStore.getState().renameChat(id, title),
    ...(deps.panel ? { reveal: deps.panel.reveal, setMaximized: deps.panel.setMaximized } : {}),
    // A trace's chat opens only where a panel can show it; without one the trace says it cannot open chats yet.
    ...(deps.openChatRevealed
      ? {
          chats: {
            openChatId: () => agentStore.getState().chatId,
            busy: () => agentStore.getState().busy,
            openChat: (id: string) => agentStore.getState().openChat(id),
            reveal: deps.openChatRevealed,
          },
        }
      : {}),
  } as Parameters<typeof registerAgentLayer>[0]);

  const refreshLater = () => {
    const go = () => void agentStore.getState().refreshProviders();
    setTimeout(() => (typeof requestIdleCallback === 'function' ? requestIdleCallback(go, { timeout: 1500 }) : go()), 1500);
  };
  if (deps.app.getState().hydrated) refreshLater();
  else {
    const stop = deps.app.subscribe((s) => {
      if (!s.hydrated) return;
      stop();
      refreshLater();
    });
  }

  const follow = () => void agentStore.getState().setWorkspace(deps.sources.getState().workspace);
  deps.sources.subscribe(follow);
  follow();

  // A chat held by another window is claimed again when this one comes to the front.
  window.addEventListener('focus', () => void agentStore.getState().recheckHold());
  window.addEventListener('storage', (event) => {
    if (event.key === STORAGE.setupDone || event.key === STORAGE.setupSkipped) agentStore.getState().syncSetup();
  });
  // Lines and exits go through one queue, so an exit still comes after its run's last line.
  const queued = createEventQueue();
  const joined = createLineJoiner(() => agentStore.getState());
  await Promise.all([
    listen<LineEvent>('agent-line', ({ payload }) => {
      const handle = joined(payload);
      if (handle) queued(handle);
    }),
    listen<{ run: RunId; code: number | null; stderr: string }>('agent-exit', ({ payload }) => queued(() => agentStore.getState().onExit(payload.run, payload.code, payload.stderr ?? ''))),
    listen<unknown>('agent-login', (e) => agentLoginHandler?.(e.payload)),
  ]);
}

let agentLoginHandler: ((payload: unknown) => void) | null = null;

/** The sign-in card takes the window's "agent-login" events here. */
export function onAgentLogin(handler: ((payload: unknown) => void) | null): void {
  agentLoginHandler = handler;
}
