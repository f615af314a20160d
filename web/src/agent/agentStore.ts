// The agent store of one window: the workspace's chats, the open transcript and
// the agent run behind it. Runs are started through the host's agent commands and
// their output lines go through the provider's adapter; every continuation after
// an await checks the run's generation so that a reset meanwhile wins.
import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  createAdapter,
  type AdapterOptions,
  type AgentAdapter,
  type BridgeCommand,
  type Conversation,
  type ModelChoice,
  type PermissionMode,
  type ProviderId,
  type StepItem,
  type TranscriptItem,
} from './adapters';
import { agentSystemPrompt, composeAgentMessage, fileToWikiRequest, type MessageContext } from './prompt';

export const PROVIDER_ORDER: readonly ProviderId[] = ['codex', 'claude', 'deepseek', 'opencode'];
export const DEFAULT_MODELS: Record<ProviderId, string> = { claude: 'sonnet', codex: 'gpt-5.6-sol', deepseek: 'default', opencode: 'default' };
export const SAVED_ITEMS = 400;
export const STOP_FALLBACK_MS = 8000;
const BRIDGE_TRIES = 5;
const BRIDGE_PAUSE_MS = 400;
const EDITING_TOOLS = new Set(['Write', 'Edit', 'MultiEdit', 'NotebookEdit', 'Bash', 'PowerShell', 'Shell']);
const SAVING_TOOLS = new Set(['zemro_save_notes', 'zemro_suggest_edits', 'zemro_translate_page']);
const START_ERRORS: ReadonlyArray<[string, string]> = [
  ['claude-not-found', 'desktop.agent.noClaude'],
  ['codex-not-found', 'desktop.agent.noCodex'],
  ['opencode-not-found', 'desktop.agent.noOpenCode'],
  ['dsh-not-found', 'desktop.agent.noDeepSeek'],
  ['bridge-alias-off', 'desktop.agent.aliasOff'],
];

export const STORAGE = {
  provider: 'zemro.desktop.agentProvider',
  effort: 'zemro.desktop.agentEffort',
  setupDone: 'zemro.desktop.agentSetupDone',
  setupSkipped: 'zemro.desktop.agentSetupSkipped',
  switchHint: 'zemro.desktop.agentSwitchHintShown',
  model: (p: ProviderId) => (p === 'claude' ? 'zemro.desktop.agentModel' : `zemro.desktop.agentModel.${p}`),
  models: (p: ProviderId) => `zemro.desktop.agentModels.${p}`,
  chat: (p: ProviderId, workspace: string) => (p === 'claude' ? `zemro.desktop.chat.${workspace}` : `zemro.desktop.chat.${p}.${workspace}`),
};

/** One entry of `agent_providers`. */
export interface ProviderStatus {
  id: ProviderId;
  installed: boolean;
  signedIn?: boolean;
  oldNode?: boolean;
  keyProblem?: 'invalid' | 'noBalance' | null;
  [more: string]: unknown;
}

export type ProviderGate = 'install' | 'signin' | null;

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: string | number;
  named?: boolean;
}

export type RunId = number;

/** Thin wrappers over the host's agent commands. */
export interface AgentCommands {
  start(opts: Record<string, unknown>): Promise<RunId>;
  write(run: RunId, line: string): Promise<unknown>;
  stop(run: RunId): Promise<unknown>;
  providers(): Promise<ProviderStatus[]>;
  mcpBridge(): Promise<BridgeCommand>;
  claimChat(chat: string | null): Promise<string | null>;
  chatHolder(chat: string): Promise<string | null>;
}

/** The repository's chat methods. */
export interface AgentChatRepository {
  listAgentChats(workspace: string, provider?: string): Promise<ChatSummary[]>;
  loadAgentChat(id: string): Promise<{ sessionId: string | null; provider: string | null; items: unknown } | null>;
  putAgentChat(chat: { id: string; workspace: string; title: string; sessionId?: string | null; provider?: string | null; items: unknown }): Promise<void>;
  renameAgentChat(id: string, title: string): Promise<void>;
  deleteAgentChat(id: string): Promise<void>;
}

export type SaveLocation = { where: 'page'; pageId: string; title: string } | { where: 'inbox' } | { where: 'imported' };

export interface AgentInboxLocator {
  pendingIds(): string[];
  refresh(): Promise<void>;
  locate(ids: string[]): SaveLocation | null;
}

/** Everything the store reaches outside itself; tests give fakes. */
export interface AgentEnv {
  commands: AgentCommands | null;
  repository: AgentChatRepository | null;
  locator: AgentInboxLocator | null;
  isMain: () => boolean;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  now: () => number;
  newId: () => string;
  refreshTree: () => void;
  keepVersion: (workspace: string, path: string, text: string, source: string) => Promise<unknown>;
  makeAdapter: (provider: ProviderId) => AgentAdapter;
}

export interface AgentState extends Conversation {
  startup: null | 'starting' | 'ready' | 'failed';
  workspace: string | null;
  chatId: string | null;
  heldBy: string | null;
  chats: ChatSummary[];
  turnStartedAt: number | null;
  models: ModelChoice[];
  model: string;
  provider: ProviderId;
  providers: ProviderStatus[] | null;
  setupDone: boolean;
  connectHint: boolean;
  setupSkipped: boolean;
  wikiLookup: boolean;
  effort: string | null;
  mode: PermissionMode;
  run: RunId | null;
  offerFile: boolean;

  connect(env: Partial<AgentEnv>): void;
  setWorkspace(path: string | null): Promise<void>;
  openChat(id: string): Promise<void>;
  newChat(): Promise<void>;
  recheckHold(): Promise<void>;
  deleteChat(id: string): Promise<void>;
  renameChat(id: string, name: string): Promise<void>;
  setWikiLookup(on: boolean): void;
  setModel(model: string): void;
  setEffort(effort: string | null): void;
  setMode(mode: PermissionMode): void;
  setProvider(id: ProviderId, store?: boolean): Promise<void>;
  send(text: string, context?: MessageContext | null): Promise<void>;
  fileToZemro(): Promise<void>;
  answerApproval(itemId: string, allow: boolean): void;
  refreshProviders(): Promise<void>;
  finishSetup(): void;
  skipSetup(): void;
  syncSetup(): void;
  dismissConnectHint(): void;
  dismissFileOffer(): void;
  warm(): Promise<void>;
  dismiss(itemId: string): void;
  stop(): void;
  /** `cut`: the host relayed only the head of a line longer than it passes on. */
  onLine(run: RunId, line: string, cut?: boolean): void;
  /** A line already read as JSON (a long one, read off the page's thread). */
  onMessage(run: RunId, message: unknown): void;
  onExit(run: RunId, code: number | null, stderr: string): void;
  loadChatItems(id: string): Promise<TranscriptItem[]>;
  chatExists(id: string): Promise<boolean>;
}

const PROVIDERS = new Set<string>(PROVIDER_ORDER);
export const isProviderId = (value: unknown): value is ProviderId => typeof value === 'string' && PROVIDERS.has(value);

/** The gate a provider's status puts before sending. */
export function providerGate(providers: readonly ProviderStatus[] | null, id: ProviderId): ProviderGate {
  const status = providers?.find((p) => p.id === id);
  if (!status) return null;
  if (!status.installed || status.oldNode) return 'install';
  if (status.signedIn === false || status.keyProblem) return 'signin';
  return null;
}

export function firstUsableProvider(providers: readonly ProviderStatus[] | null): ProviderId | null {
  for (const id of PROVIDER_ORDER) {
    const status = providers?.find((p) => p.id === id);
    if (status?.installed && !status.oldNode) return id;
  }
  return null;
}

const everyMissing = (providers: readonly ProviderStatus[] | null) => !!providers && providers.length > 0 && !providers.some((p) => p.installed);

export const agentAvailable = (s: Pick<AgentState, 'setupDone' | 'providers'>): boolean => s.setupDone && !everyMissing(s.providers);

export function agentPanelShown(s: Pick<AgentState, 'setupDone' | 'setupSkipped' | 'providers'>): boolean {
  if (s.setupSkipped && !s.setupDone) return false;
  return !(s.setupDone && everyMissing(s.providers));
}

/** The first real user message, white space collapsed, at most 60 characters. */
export function derivedTitle(items: readonly TranscriptItem[]): string {
  for (const item of items) {
    if (item.kind !== 'user' || item.preset) continue;
    const text = item.text.replace(/\s+/g, ' ').trim();
    if (text === '') continue;
    return text.length > 60 ? `${text.slice(0, 57)}…` : text;
  }
  return '';
}

/** A transcript as a finished turn leaves it: nothing pending, nothing running. */
export function settleItems(items: readonly TranscriptItem[]): TranscriptItem[] {
  return items.map((item) => {
    if (item.kind === 'approval' && item.status === 'pending') return { ...item, status: 'denied' };
    if (item.kind === 'step') {
      let step: StepItem = item;
      if (step.ask?.status === 'pending') step = { ...step, ask: { ...step.ask, status: 'denied' } };
      if (step.status === 'running') step = { ...step, status: 'error' };
      return step;
    }
    if (item.kind === 'thinking' && item.endedAt === undefined) return { ...item, endedAt: item.startedAt };
    return item;
  });
}

function startErrorNotice(error: string): { text: string; raw: boolean } {
  const known = START_ERRORS.find(([marker]) => error.includes(marker));
  return known ? { text: known[1], raw: false } : { text: error, raw: true };
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));

const CONVERSATION_KEYS = ['items', 'busy', 'sessionId', 'messageId', 'cwd', 'activity'] as const;

function defaultEnv(): AgentEnv {
  return {
    commands: null,
    repository: null,
    locator: null,
    isMain: () => true,
    storage: typeof localStorage === 'undefined' ? null : localStorage,
    now: Date.now,
    newId: () => crypto.randomUUID().replace(/-/g, '').slice(0, 16),
    refreshTree: () => {},
    keepVersion: async () => false,
    makeAdapter: createAdapter,
  };
}

/** Where a path lies inside the workspace, "/"-separated, or null outside it (after ".." is resolved). */
export function workspaceRelative(workspace: string, path: string): string | null {
  const parts = (p: string) => p.replace(/\\/g, '/').split('/');
  const resolve = (segments: string[]): string[] | null => {
    const out: string[] = [];
    for (const s of segments) {
      if (s === '' || s === '.') continue;
      if (s === '..') {
        if (out.length === 0) return null;
        out.pop();
      } else out.push(s);
    }
    return out;
  };
  const root = resolve(parts(workspace));
  const absolute = /^([a-zA-Z]:)?[\\/]/.test(path);
  const full = resolve(absolute ? parts(path) : [...parts(workspace), ...parts(path)]);
  if (!root || !full || full.length <= root.length) return null;
  // Windows folders compare without regard to case.
  const same = (a: string, b: string) => (/^[a-zA-Z]:/.test(workspace) ? a.toLowerCase() === b.toLowerCase() : a === b);
  if (!root.every((s, i) => same(s, full[i]))) return null;
  return full.slice(root.length).join('/');
}

export type AgentStore = StoreApi<AgentState>;

export function createAgentStore(initialEnv: Partial<AgentEnv> = {}): AgentStore {
  const env: AgentEnv = { ...defaultEnv(), ...initialEnv };

  const read = (key: string): string | null => {
    try {
      return env.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string | null): void => {
    try {
      if (value === null) env.storage?.removeItem(key);
      else env.storage?.setItem(key, value);
    } catch {
      // A full or refused storage keeps the choice for this run only.
    }
  };
  const cachedModels = (p: ProviderId): ModelChoice[] => {
    try {
      const list = JSON.parse(read(STORAGE.models(p)) ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  };
  const storedProvider = read(STORAGE.provider);
  const provider: ProviderId = isProviderId(storedProvider) ? storedProvider : 'codex';

  // Run bookkeeping beside the state.
  let adapter: AgentAdapter | null = null;
  let bridge: BridgeCommand | null = null;
  let readyThisRun = false;
  let stopRequested = false;
  let snapshot: { index: number; pending: Set<string> } | null = null;
  let generation = 0;
  let starting: Promise<string | null> | null = null;
  let deferred: Array<{ run: RunId; call: () => void }> = [];
  let stopTimer: ReturnType<typeof setTimeout> | null = null;
  // Whether the chat a reset asked for is open: a run started before that would
  // be for no chat (or the last one) and ended unused by the chat's own start.
  let chatOpen = false;

  const store = createStore<AgentState>()((set, get) => {
    const options = (): AdapterOptions => {
      const s = get();
      const opts: AdapterOptions = { model: s.model, effort: s.effort, mode: s.mode, systemPrompt: agentSystemPrompt };
      if (s.workspace) opts.cwd = s.workspace;
      if (bridge && s.provider === 'deepseek') opts.mcp = bridge;
      return opts;
    };

    const writeLines = (lines: string[]): void => {
      const run = get().run;
      const commands = env.commands;
      if (run === null || !commands) return;
      for (const line of lines) commands.write(run, line).catch((e) => console.warn('[agent] write failed', e));
    };

    const clearStopTimer = () => {
      if (stopTimer !== null) clearTimeout(stopTimer);
      stopTimer = null;
    };

    const appendNotice = (text: string, raw: boolean, extra: Partial<TranscriptItem> = {}): void => {
      const id = `n:${env.now().toString(36)}:${env.newId()}`;
      set((s) => ({ items: [...s.items, { id, kind: 'notice', text, raw, ...extra } as TranscriptItem] }));
    };

    const resetRun = (): void => {
      const { run } = get();
      if (run !== null) env.commands?.stop(run).catch(() => {});
      adapter = null;
      generation += 1;
      chatOpen = false;
      starting = null;
      deferred = [];
      snapshot = null;
      stopRequested = false;
      clearStopTimer();
      set({ run: null, busy: false, messageId: null, activity: null, cwd: null, startup: null });
    };

    const rememberLastOpen = (id: string) => {
      const { workspace, provider } = get();
      if (workspace && env.isMain()) write(STORAGE.chat(provider, workspace), id);
    };

    const saveChat = async (): Promise<void> => {
      const s = get();
      const repo = env.repository;
      if (!s.workspace || !s.chatId || !repo || s.items.length === 0 || s.heldBy) return;
      rememberLastOpen(s.chatId);
      const title = derivedTitle(s.items);
      const existing = s.chats.find((c) => c.id === s.chatId);
      const summary: ChatSummary = existing?.named
        ? { ...existing, updatedAt: new Date(env.now()).toISOString() }
        : { id: s.chatId, title, updatedAt: new Date(env.now()).toISOString() };
      set({ chats: [summary, ...s.chats.filter((c) => c.id !== s.chatId)] });
      try {
        await repo.putAgentChat({ id: s.chatId, workspace: s.workspace, title, sessionId: s.sessionId, provider: s.provider, items: s.items.slice(-SAVED_ITEMS) });
      } catch (error) {
        console.warn('[agent] transcript not saved', error);
      }
    };

    const startRun = (): Promise<string | null> => {
      if (get().run !== null) return Promise.resolve(null);
      if (starting) return starting;
      const commands = env.commands;
      if (!commands) return Promise.resolve('desktop.agent.notYet');
      const mine = generation;
      const provider = get().provider;
      const begin = async (): Promise<string | null> => {
        set({ startup: 'starting' });
        readyThisRun = false;
        const fresh = env.makeAdapter(provider);
        if (provider === 'deepseek' && !bridge) {
          for (let attempt = 0; attempt < BRIDGE_TRIES && !bridge; attempt++) {
            try {
              bridge = await commands.mcpBridge();
            } catch {
              if (attempt < BRIDGE_TRIES - 1) await new Promise((r) => setTimeout(r, BRIDGE_PAUSE_MS));
            }
            if (generation !== mine) return 'superseded';
          }
        }
        let run: RunId;
        const chosen = options();
        try {
          run = await commands.start(fresh.startOptions(chosen, get().sessionId));
        } catch (error) {
          if (generation === mine) {
            starting = null;
            set({ startup: 'failed' });
          }
          return errorText(error);
        }
        if (generation !== mine) {
          commands.stop(run).catch(() => {});
          return 'superseded';
        }
        starting = null;
        adapter = fresh;
        set({ run });
        writeLines(fresh.open(options(), get().sessionId));
        // A model, effort or mode picked while the process started reached no process
        // (the run started with the ones before it): the run takes them now.
        const now = options();
        if (now.model !== chosen.model) writeLines(fresh.setModel(now));
        if (now.effort !== chosen.effort) writeLines(fresh.setEffort(now));
        if (now.mode !== chosen.mode) writeLines(fresh.setMode(now));
        const waiting = deferred;
        deferred = [];
        for (const entry of waiting) if (entry.run === run) entry.call();
        return null;
      };
      starting = begin();
      return starting;
    };

    /** Runs now for the current run, later for a run still being started, never for another. */
    const forRun = (run: RunId, call: () => void): boolean => {
      if (run === get().run) return true;
      if (starting) deferred.push({ run, call });
      return false;
    };

    const warm = async (): Promise<void> => {
      const s = get();
      if (!s.setupDone || s.heldBy || !chatOpen) return;
      if (!env.isMain() && s.items.length === 0) return;
      if (!s.workspace || s.run !== null || providerGate(s.providers, s.provider) !== null) return;
      await startRun();
    };

    const openChatById = async (id: string | null): Promise<void> => {
      const { workspace } = get();
      if (!workspace) return;
      resetRun();
      const mine = generation;
      const chatId = id ?? `chat_${env.newId()}`;
      let holder: string | null = null;
      try {
        holder = (await env.commands?.claimChat(chatId)) ?? null;
      } catch {
        holder = null;
      }
      if (get().workspace !== workspace || generation !== mine) return;
      if (id === null) {
        chatOpen = true;
        set({ chatId, heldBy: null, items: [], sessionId: null, offerFile: false });
        return;
      }
      let record: Awaited<ReturnType<AgentChatRepository['loadAgentChat']>> = null;
      try {
        record = (await env.repository?.loadAgentChat(id)) ?? null;
      } catch {
        record = null;
      }
      if (get().workspace !== workspace || generation !== mine) return;
      const items = Array.isArray(record?.items) ? settleItems(record.items as TranscriptItem[]) : [];
      const made = record?.provider ?? 'claude';
      chatOpen = true;
      set({ chatId, heldBy: holder, items, sessionId: made === get().provider ? (record?.sessionId ?? null) : null, offerFile: false });
      if (!holder) rememberLastOpen(chatId);
    };

    const loadChats = async (): Promise<void> => {
      const { workspace, provider } = get();
      if (!workspace) return;
      let chats: ChatSummary[] = [];
      try {
        chats = (await env.repository?.listAgentChats(workspace, provider)) ?? [];
      } catch {
        chats = [];
      }
      if (get().workspace !== workspace || get().provider !== provider) return;
      set({ chats });
      let open: string | null = null;
      if (env.isMain()) {
        const remembered = read(STORAGE.chat(provider, workspace));
        open = chats.find((c) => c.id === remembered)?.id ?? chats[0]?.id ?? null;
      }
      await openChatById(open);
      void warm();
    };

    const switchProvider = async (id: ProviderId, keep: boolean): Promise<void> => {
      if (get().busy) return;
      if (keep) write(STORAGE.provider, id);
      if (id === get().provider) return;
      resetRun();
      set({
        provider: id,
        models: cachedModels(id),
        model: read(STORAGE.model(id)) ?? DEFAULT_MODELS[id],
        sessionId: null,
        chatId: null,
        chats: [],
        items: [],
        offerFile: false,
      });
      await loadChats();
    };

    const locateSaves = async (turnItems: TranscriptItem[], before: Set<string>, chatId: string | null): Promise<boolean> => {
      const locator = env.locator;
      if (!locator) return false;
      const saves = turnItems.filter((i): i is StepItem => i.kind === 'step' && SAVING_TOOLS.has(i.tool) && i.status === 'done');
      if (saves.length === 0) return false;
      if (!env.isMain()) {
        try {
          await locator.refresh();
        } catch {
          return false;
        }
        if (get().chatId !== chatId || get().busy) return false;
      }
      const fresh = locator.pendingIds().filter((id) => !before.has(id));
      const place = locator.locate(fresh);
      if (!place) return false;
      const [text, link, linkLabel] =
        place.where === 'page'
          ? ['desktop.agent.filedPage', `/node/${encodeURIComponent(place.pageId)}`, 'desktop.agent.openPage']
          : place.where === 'inbox'
            ? ['desktop.agent.filed', '/ingest', 'desktop.agent.openInbox']
            : ['desktop.agent.filedImported', undefined, undefined];
      const last = saves[saves.length - 1];
      set((s) => ({
        items: s.items.map((item) => (item.id === last.id && item.kind === 'step' && link ? { ...item, link, linkLabel } : item)),
      }));
      appendNotice(text, false, link ? { link, linkLabel, fade: true } : { fade: true });
      return true;
    };

    const endTurnFollowUp = async (turn: { index: number; pending: Set<string> } | null): Promise<void> => {
      if (turn) {
        const items = get().items;
        const started = items[turn.index];
        const wasFiling = started?.kind === 'user' && started.preset === 'file';
        if (!wasFiling) set({ offerFile: true });
        const chatId = get().chatId;
        const noticed = await locateSaves(items.slice(turn.index + 1), turn.pending, chatId);
        // Outside the main window the notice came after the turn's save.
        if (noticed && !env.isMain()) await saveChat();
      }
    };

    const sendTurn = async (user: TranscriptItem, agentText: string): Promise<void> => {
      const s = get();
      if (s.busy || !s.workspace || s.heldBy || providerGate(s.providers, s.provider) !== null) return;
      if (!env.commands) {
        appendNotice('desktop.agent.notYet', false);
        return;
      }
      const items = [...s.items, user];
      set({ items, busy: true, offerFile: false, turnStartedAt: env.now(), activity: { phase: s.run === null ? 'starting' : 'thinking', detail: '' } });
      const mine = generation;
      if (!env.isMain()) {
        try {
          await env.locator?.refresh();
        } catch {
          // The locator answers from what it has.
        }
        if (generation !== mine) return;
      }
      snapshot = { index: items.length - 1, pending: new Set(env.locator?.pendingIds() ?? []) };
      const result = await startRun();
      if (result === 'superseded' || generation !== mine) return;
      if (result !== null) {
        const { text, raw } = startErrorNotice(result);
        appendNotice(text, raw);
        set({ busy: false, activity: null });
        await saveChat();
        return;
      }
      writeLines(adapter?.send(agentText, options()) ?? []);
      await saveChat();
    };

    return {
      startup: null,
      workspace: null,
      chatId: null,
      heldBy: null,
      chats: [],
      items: [],
      busy: false,
      sessionId: null,
      messageId: null,
      cwd: null,
      activity: null,
      turnStartedAt: null,
      models: cachedModels(provider),
      model: read(STORAGE.model(provider)) ?? DEFAULT_MODELS[provider],
      provider,
      providers: null,
      setupDone: read(STORAGE.setupDone) === '1',
      connectHint: false,
      setupSkipped: read(STORAGE.setupSkipped) === '1',
      wikiLookup: true,
      effort: read(STORAGE.effort),
      mode: 'auto',
      run: null,
      offerFile: false,

      connect(next) {
        Object.assign(env, next);
      },

      async setWorkspace(path) {
        if (path === get().workspace) return;
        resetRun();
        set({ workspace: path, chatId: null, heldBy: null, chats: [], items: [], sessionId: null, offerFile: false });
        if (path === null) {
          await env.commands?.claimChat(null).catch(() => null);
          return;
        }
        await loadChats();
      },

      async openChat(id) {
        const s = get();
        if (s.chatId === id || s.busy) return;
        await openChatById(id);
        void warm();
      },

      async newChat() {
        const s = get();
        if (s.busy || (s.items.length === 0 && s.run !== null)) return;
        await openChatById(null);
        void warm();
      },

      async recheckHold() {
        const { chatId, heldBy } = get();
        if (!chatId || !heldBy) return;
        let holder: string | null = null;
        try {
          holder = (await env.commands?.claimChat(chatId)) ?? null;
        } catch {
          holder = null;
        }
        if (get().chatId !== chatId) return;
        if (holder) {
          set({ heldBy: holder });
          return;
        }
        set({ heldBy: null });
        await openChatById(chatId);
        void warm();
      },

      async deleteChat(id) {
        const s = get();
        if (!s.workspace) return;
        if (id === s.chatId && (s.busy || s.heldBy)) return;
        if (id !== s.chatId) {
          const holder = await env.commands?.chatHolder(id).catch(() => null);
          if (holder) {
            appendNotice('desktop.agent.heldNoDelete', false);
            return;
          }
        }
        set({ chats: get().chats.filter((c) => c.id !== id) });
        const key = STORAGE.chat(s.provider, s.workspace);
        if (read(key) === id) write(key, null);
        if (id === s.chatId) {
          await openChatById(null);
          void warm();
        }
        try {
          await env.repository?.deleteAgentChat(id);
        } catch (error) {
          console.warn('[agent] conversation not deleted', error);
        }
      },

      async renameChat(id, name) {
        const title = name.replace(/\s+/g, ' ').trim();
        if (title !== '') set({ chats: get().chats.map((c) => (c.id === id ? { ...c, title, named: true } : c)) });
        try {
          await env.repository?.renameAgentChat(id, title);
        } catch (error) {
          console.warn('[agent] conversation not renamed', error);
          return;
        }
        const { workspace, provider } = get();
        if (title === '' && workspace && env.repository) {
          const chats = await env.repository.listAgentChats(workspace, provider).catch(() => null);
          if (chats && get().workspace === workspace && get().provider === provider) set({ chats });
        }
      },

      setWikiLookup(on) {
        set({ wikiLookup: on });
      },

      setModel(model) {
        set({ model });
        write(STORAGE.model(get().provider), model);
        if (adapter) writeLines(adapter.setModel(options()));
      },

      setEffort(effort) {
        set({ effort });
        write(STORAGE.effort, effort);
        if (adapter) writeLines(adapter.setEffort(options()));
      },

      setMode(mode) {
        set({ mode });
        if (adapter) writeLines(adapter.setMode(options()));
      },

      setProvider(id, keep = true) {
        return switchProvider(id, keep);
      },

      async send(text, context = null) {
        const trimmed = text.trim();
        if (trimmed === '') return;
        const user: TranscriptItem = { id: `u:${env.now().toString(36)}:${env.newId()}`, kind: 'user', text: trimmed, ...(context ? { context } : {}) };
        await sendTurn(user, composeAgentMessage(trimmed, context, get().wikiLookup));
      },

      async fileToZemro() {
        if (!get().items.some((i) => i.kind === 'user')) return;
        const user: TranscriptItem = { id: `u:${env.now().toString(36)}:${env.newId()}`, kind: 'user', text: '', preset: 'file' };
        await sendTurn(user, fileToWikiRequest);
      },

      answerApproval(itemId, allow) {
        const item = get().items.find((i) => i.id === itemId);
        const status = allow ? ('allowed' as const) : ('denied' as const);
        if (item?.kind === 'approval' && item.status === 'pending') {
          writeLines(adapter?.answer(item.requestId, item.input, allow) ?? []);
          set((s) => ({ items: s.items.map((i) => (i.id === itemId && i.kind === 'approval' ? { ...i, status } : i)) }));
        } else if (item?.kind === 'step' && item.ask?.status === 'pending') {
          const ask = item.ask;
          writeLines(adapter?.answer(ask.requestId, ask.input, allow) ?? []);
          set((s) => ({ items: s.items.map((i) => (i.id === itemId && i.kind === 'step' && i.ask ? { ...i, ask: { ...i.ask, status } } : i)) }));
        }
      },

      async refreshProviders() {
        let providers: ProviderStatus[];
        try {
          providers = (await env.commands?.providers()) ?? [];
          if (!env.commands) return;
        } catch {
          return;
        }
        const before = providerGate(get().providers, get().provider);
        set({ providers });
        const s = get();
        const gate = providerGate(providers, s.provider);
        if (gate !== null && s.run !== null && !s.busy) {
          env.commands.stop(s.run).catch(() => {});
        }
        const usable = firstUsableProvider(providers);
        if (read(STORAGE.provider) === null && usable && usable !== s.provider && !s.busy) {
          await switchProvider(usable, false);
        } else if (before !== null && gate === null) {
          void warm();
        }
      },

      finishSetup() {
        write(STORAGE.setupDone, '1');
        write(STORAGE.setupSkipped, null);
        const firstTime = read(STORAGE.switchHint) !== '1';
        if (firstTime) write(STORAGE.switchHint, '1');
        set({ setupDone: true, setupSkipped: false, connectHint: firstTime });
        void warm();
      },

      skipSetup() {
        write(STORAGE.setupSkipped, '1');
        set({ setupSkipped: true });
      },

      syncSetup() {
        set({ setupDone: read(STORAGE.setupDone) === '1', setupSkipped: read(STORAGE.setupSkipped) === '1' });
      },

      dismissConnectHint() {
        set({ connectHint: false });
      },

      dismissFileOffer() {
        set({ offerFile: false });
      },

      warm,

      dismiss(itemId) {
        set((s) => ({ items: s.items.filter((i) => i.id !== itemId) }));
      },

      stop() {
        if (!get().busy) return;
        stopRequested = true;
        writeLines(adapter?.interrupt() ?? []);
        clearStopTimer();
        const run = get().run;
        // The killed process's exit event ends the turn, with its last error lines.
        stopTimer = setTimeout(() => {
          stopTimer = null;
          if (!get().busy || run === null || get().run !== run) return;
          env.commands?.stop(run).catch(() => {});
        }, STOP_FALLBACK_MS);
      },

      onLine(run, line, cut = false) {
        if (!forRun(run, () => get().onLine(run, line, cut))) return;
        if (cut) {
          console.warn('[agent] line too long, left out', line.slice(0, 200));
          appendNotice('desktop.agent.lineCut', false);
          return;
        }
        let message: unknown;
        try {
          message = JSON.parse(line);
        } catch {
          return;
        }
        get().onMessage(run, message);
      },

      onMessage(run, message) {
        if (!forRun(run, () => get().onMessage(run, message))) return;
        if (!adapter) return;
        const before = get();
        const reduced = adapter.reduce<Conversation>(
          { items: before.items, busy: before.busy, sessionId: before.sessionId, messageId: before.messageId, cwd: before.cwd, activity: before.activity },
          message,
          options(),
          env.now(),
        );
        writeLines(reduced.write);
        let ended: boolean | null = null;
        for (const event of reduced.events) {
          switch (event.type) {
            case 'ready':
              readyThisRun = true;
              set({ startup: 'ready' });
              break;
            case 'started':
              set({ startup: 'ready' });
              break;
            case 'models':
              set({ models: event.models });
              write(STORAGE.models(before.provider), JSON.stringify(event.models));
              break;
            case 'turnEnd':
              ended = event.ok;
              break;
            case 'failed':
              env.commands?.stop(run).catch(() => {});
              break;
            case 'signedOut':
              set((s) => ({ providers: replaceStatus(s.providers, { id: s.provider, installed: true, signedIn: false }) }));
              env.commands?.stop(run).catch(() => {});
              break;
            case 'keyProblem':
              set((s) => ({
                providers: replaceStatus(s.providers, {
                  ...(s.providers?.find((p) => p.id === s.provider) ?? { id: s.provider, installed: true }),
                  keyProblem: event.problem,
                  ...(event.problem === 'invalid' ? { signedIn: false } : {}),
                }),
              }));
              env.commands?.stop(run).catch(() => {});
              break;
            case 'fileEdited': {
              const workspace = before.workspace;
              const relative = workspace ? workspaceRelative(workspace, event.filePath) : null;
              if (workspace && relative !== null) {
                env.keepVersion(workspace, relative, event.original, before.provider).catch((e) => console.warn('[history] version not kept', e));
              }
              break;
            }
          }
        }
        let next = reduced.state;
        if (ended !== null) {
          clearStopTimer();
          let items = settleItems(next.items);
          if (ended && !stopRequested) {
            items = [...items, { id: `e:${env.now().toString(36)}:${env.newId()}`, kind: 'end', ms: env.now() - (before.turnStartedAt ?? env.now()) }];
          }
          if (stopRequested) {
            stopRequested = false;
            const known = new Set(before.items.map((i) => i.id));
            items = items.map((i) => (i.kind === 'notice' && !known.has(i.id) ? { ...i, text: 'desktop.agent.stopped', raw: false } : i));
          }
          next = { ...next, items };
        }
        const changed: Partial<AgentState> = {};
        for (const key of CONVERSATION_KEYS) if (next[key] !== before[key]) Object.assign(changed, { [key]: next[key] });
        if (Object.keys(changed).length > 0) set(changed);

        // Items the line left as they were are the same objects, and only the others are looked up:
        // a streamed reply sends thousands of lines, each changing its own item only.
        const editing = next.items.some((item, at) => {
          if (item === before.items[at] || item.kind !== 'step' || !EDITING_TOOLS.has(item.tool) || item.status === 'running') return false;
          const was = before.items.find((i) => i.id === item.id);
          return was?.kind !== 'step' || was.status !== item.status;
        });
        if (ended !== null || editing) env.refreshTree();
        if (ended !== null) {
          const turn = snapshot;
          snapshot = null;
          void endTurnFollowUp(turn);
          void saveChat();
        }
      },

      onExit(run, code, stderr) {
        if (!forRun(run, () => get().onExit(run, code, stderr))) return;
        snapshot = null;
        stopRequested = false;
        clearStopTimer();
        const s = get();
        let items = settleItems(s.items);
        if (s.busy) {
          const tail = stderr
            .split(/\r?\n/)
            .map((l) => l.trim())
            .filter((l) => l !== '')
            .slice(-3)
            .join('\n');
          const id = `n:${env.now().toString(36)}:${env.newId()}`;
          items = [...items, tail ? { id, kind: 'notice', text: tail, raw: true } : { id, kind: 'notice', text: 'desktop.agent.exited', raw: false }];
        } else if (code !== null && code !== 0) {
          console.warn('[agent] exited', code, stderr);
        }
        adapter = null;
        set({
          items,
          run: null,
          busy: false,
          messageId: null,
          activity: null,
          sessionId: readyThisRun ? s.sessionId : null,
          startup: readyThisRun ? null : 'failed',
        });
        void saveChat();
      },

      async loadChatItems(id) {
        try {
          const record = await env.repository?.loadAgentChat(id);
          return Array.isArray(record?.items) ? (record.items as TranscriptItem[]) : [];
        } catch {
          return [];
        }
      },

      async chatExists(id) {
        try {
          return !!(await env.repository?.loadAgentChat(id));
        } catch {
          return false;
        }
      },
    };
  });
  return store;
}

function replaceStatus(providers: ProviderStatus[] | null, status: ProviderStatus): ProviderStatus[] {
  const list = providers ?? [];
  return list.some((p) => p.id === status.id) ? list.map((p) => (p.id === status.id ? status : p)) : [...list, status];
}
