import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentAdapter, Conversation, ProviderId, TranscriptItem } from './adapters';
import { createAgentStore, firstUsableProvider, providerGate, SAVED_ITEMS, workspaceRelative, type AgentEnv, type ChatSummary, type ProviderStatus } from './agentStore';

// A scripted adapter: each output line says what happens, so the store's bookkeeping is what is tested.
interface Script {
  say?: string;
  ready?: string;
  notice?: string;
  step?: { id: string; tool: string; status: 'running' | 'done' | 'error' };
  edited?: string;
  end?: boolean;
}

function scriptedAdapter(id: ProviderId): AgentAdapter {
  return {
    id,
    startOptions: (_o, resume) => ({ provider: id, resume }),
    open: () => ['open'],
    send: (text) => [JSON.stringify({ send: text })],
    answer: (requestId, _input, allow) => [`answer ${requestId} ${allow}`],
    interrupt: () => ['interrupt'],
    setModel: (o) => [`model ${o.model}`],
    setEffort: (o) => [`effort ${o.effort}`],
    setMode: (o) => [`mode ${o.mode}`],
    reduce<S extends Conversation>(state: S, message: unknown) {
      const m = message as Script;
      const events: ReturnType<AgentAdapter['reduce']>['events'] = [];
      let items = state.items;
      let next: S = state;
      if (m.say) items = [...items, { id: `a${items.length}`, kind: 'assistant', text: m.say }];
      if (m.notice) items = [...items, { id: `r${items.length}`, kind: 'notice', text: m.notice, raw: true }];
      if (m.step) {
        const step: TranscriptItem = { id: m.step.id, kind: 'step', tool: m.step.tool, label: m.step.tool, status: m.step.status };
        items = items.some((i) => i.id === step.id) ? items.map((i) => (i.id === step.id ? step : i)) : [...items, step];
      }
      if (m.ready) {
        next = { ...next, sessionId: m.ready };
        events.push({ type: 'ready' });
      }
      if (m.edited) events.push({ type: 'fileEdited', filePath: m.edited, original: 'before' });
      if (m.end !== undefined) {
        next = { ...next, busy: false, activity: null, messageId: null };
        events.push({ type: 'turnEnd', ok: m.end });
      }
      return { state: { ...next, items }, write: [], events };
    },
  };
}

const line = (script: Script) => JSON.stringify(script);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface ChatRow {
  id: string;
  workspace: string;
  title: string;
  customTitle?: string | null;
  sessionId?: string | null;
  provider?: string | null;
  items: unknown;
  updatedAt: string;
}

function memoryChats(rows: ChatRow[] = []) {
  const chats = new Map(rows.map((r) => [r.id, r]));
  let tick = 0;
  return {
    chats,
    listAgentChats: vi.fn(async (workspace: string, provider = 'claude'): Promise<ChatSummary[]> =>
      [...chats.values()]
        .filter((c) => c.workspace === workspace && (c.provider ?? 'claude') === provider)
        .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
        .map((c) => (c.customTitle ? { id: c.id, title: c.customTitle, named: true, updatedAt: c.updatedAt } : { id: c.id, title: c.title, updatedAt: c.updatedAt })),
    ),
    loadAgentChat: vi.fn(async (id: string) => {
      const c = chats.get(id);
      return c ? { sessionId: c.sessionId ?? null, provider: c.provider ?? null, items: c.items } : null;
    }),
    putAgentChat: vi.fn(async (chat: Omit<ChatRow, 'updatedAt'>) => {
      chats.set(chat.id, { ...chats.get(chat.id), ...chat, updatedAt: `t${String(++tick).padStart(4, '0')}` });
    }),
    renameAgentChat: vi.fn(async (id: string, title: string) => {
      const c = chats.get(id);
      if (c) c.customTitle = title === '' ? null : title;
    }),
    deleteAgentChat: vi.fn(async (id: string) => void chats.delete(id)),
  };
}

function setup(opts: { env?: Partial<AgentEnv>; rows?: ChatRow[]; storage?: Record<string, string>; providers?: ProviderStatus[]; fresh?: boolean } = {}) {
  const starts: Array<ReturnType<typeof deferred<number>>> = [];
  const written: Array<[number, string]> = [];
  const commands = {
    start: vi.fn((_opts: Record<string, unknown>) => {
      const d = deferred<number>();
      starts.push(d);
      return d.promise;
    }),
    write: vi.fn(async (run: number, l: string) => void written.push([run, l])),
    stop: vi.fn(async (_run: number) => {}),
    providers: vi.fn(async () => opts.providers ?? [{ id: 'claude' as ProviderId, installed: true, signedIn: true }]),
    mcpBridge: vi.fn(async () => ({ command: 'zemro', args: ['--mcp-bridge'] })),
    claimChat: vi.fn(async (_chat: string | null): Promise<string | null> => null),
    chatHolder: vi.fn(async (_chat: string): Promise<string | null> => null),
  };
  const chosen = opts.fresh ? {} : { 'zemro.desktop.agentProvider': 'claude' };
  const store = new Map(Object.entries({ ...chosen, 'zemro.desktop.agentSetupDone': '1', ...opts.storage }));
  const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) };
  const repository = memoryChats(opts.rows);
  const keepVersion = vi.fn(async () => true);
  const refreshTree = vi.fn();
  let n = 0;
  const agent = createAgentStore({
    commands,
    repository,
    storage,
    isMain: () => true,
    now: () => 1_000_000 + n * 10,
    newId: () => `id${++n}`,
    makeAdapter: scriptedAdapter,
    keepVersion,
    refreshTree,
    locator: null,
    ...opts.env,
  });
  return { agent, commands, starts, written, repository, storage: store, keepVersion, refreshTree };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 5; i++) await flush();
};

describe('agent runs', () => {
  it('handles a line that came before agent_start answered after it, in order', async () => {
    const { agent, starts, written } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('hello');
    await settle();
    expect(agent.getState()).toMatchObject({ startup: 'starting', busy: true, activity: { phase: 'starting', detail: '' } });
    agent.getState().onLine(7, line({ ready: 'sess-1' }));
    agent.getState().onLine(7, line({ say: 'Hi' }));
    agent.getState().onLine(99, line({ say: 'foreign' }));
    starts[0].resolve(7);
    await sending;
    const s = agent.getState();
    expect(s.run).toBe(7);
    expect(s.sessionId).toBe('sess-1');
    expect(s.startup).toBe('ready');
    expect(s.items.map((i) => i.kind === 'assistant' && i.text).filter(Boolean)).toEqual(['Hi']);
    expect(written.map(([, l]) => l)).toEqual(['open', expect.stringContaining('"send":"<zemro-context>')]);
  });

  it('tells a run the model, effort and mode picked while it started, before the message sent meanwhile', async () => {
    const { agent, starts, written } = setup();
    await agent.getState().setWorkspace('/ws');
    await settle();
    expect(agent.getState().startup).toBe('starting');
    agent.getState().setMode('all');
    agent.getState().setModel('opus');
    agent.getState().setEffort('high');
    const sending = agent.getState().send('hello');
    starts[0].resolve(3);
    await sending;
    expect(written.map(([, l]) => l)).toEqual(['open', 'model opus', 'effort high', 'mode all', expect.stringContaining('"send":')]);
    // Picked while it runs: at once.
    agent.getState().setMode('ask');
    expect(written.at(-1)).toEqual([3, 'mode ask']);
  });

  it('stops the process a start produced when the chat changed meanwhile, and drops its lines', async () => {
    const rows: ChatRow[] = ['a', 'b'].map((id, i) => ({ id: `chat_${id}`, workspace: '/ws', title: id, items: [{ id: 'u', kind: 'user', text: id }], updatedAt: `t${2 - i}` }));
    const { agent, commands, starts } = setup({ rows });
    await agent.getState().setWorkspace('/ws');
    await settle();
    expect(agent.getState()).toMatchObject({ chatId: 'chat_a', startup: 'starting' });
    await agent.getState().openChat('chat_b');
    await settle();
    agent.getState().onLine(5, line({ say: 'from the old process' }));
    starts[0].resolve(5);
    await settle();
    expect(commands.stop).toHaveBeenCalledWith(5);
    expect(agent.getState().run).toBeNull();
    starts[1].resolve(6);
    await settle();
    expect(agent.getState()).toMatchObject({ chatId: 'chat_b', run: 6 });
    expect(agent.getState().items).toEqual([{ id: 'u', kind: 'user', text: 'b' }]);
  });

  it('starts one run when the panel warms the agent while the chat is still being opened', async () => {
    const rows: ChatRow[] = ['a', 'b'].map((id, i) => ({ id: `chat_${id}`, workspace: '/ws', title: id, sessionId: `s-${id}`, items: [{ id: 'u', kind: 'user', text: id }], updatedAt: `t${2 - i}` }));
    const { agent, commands } = setup({ rows });
    // As the panel does on mount: the workspace, then a warm agent at once.
    const opening = agent.getState().setWorkspace('/ws');
    void agent.getState().warm();
    await opening;
    await settle();
    expect(commands.start.mock.calls.map(([opts]) => opts.resume)).toEqual(['s-a']);
    // Another chat: a warm while it opens waits for it, and the run resumes its session.
    const switching = agent.getState().openChat('chat_b');
    void agent.getState().warm();
    await switching;
    await settle();
    expect(commands.start.mock.calls.map(([opts]) => opts.resume)).toEqual(['s-a', 's-b']);
    expect(commands.stop).not.toHaveBeenCalled();
  });

  it('shows a line the host cut as a notice and goes on with the next', async () => {
    const { agent, starts } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('hello');
    await settle();
    starts[0].resolve(2);
    await sending;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    agent.getState().onLine(2, '{"say":"never shown', true);
    agent.getState().onLine(2, line({ say: 'After it.', end: true }));
    warn.mockRestore();
    expect(agent.getState().items.map((i) => [i.kind, 'text' in i ? i.text : ''])).toEqual([
      ['user', 'hello'],
      ['notice', 'desktop.agent.lineCut'],
      ['assistant', 'After it.'],
      ['end', ''],
    ]);
    expect(agent.getState().busy).toBe(false);
  });

  it.each([
    ['claude-not-found', { text: 'desktop.agent.noClaude', raw: false }],
    ['dsh-not-found', { text: 'desktop.agent.noDeepSeek', raw: false }],
    ['bridge-alias-off', { text: 'desktop.agent.aliasOff', raw: false }],
    ['spawn failed: EACCES', { text: 'spawn failed: EACCES', raw: true }],
  ])('a start error %s becomes a notice and ends the turn', async (error, notice) => {
    const { agent, starts, repository } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('hello');
    await settle();
    starts[0].reject(new Error(error));
    await sending;
    const s = agent.getState();
    expect(s).toMatchObject({ busy: false, activity: null, startup: 'failed' });
    expect(s.items.at(-1)).toMatchObject({ kind: 'notice', ...notice });
    expect(repository.chats.get(s.chatId!)?.items).toHaveLength(2);
  });

  it('sends nothing while the provider needs a sign-in, without a workspace, or for blank text', async () => {
    const { agent, commands } = setup({ providers: [{ id: 'claude', installed: true, signedIn: false }] });
    await agent.getState().send('no workspace');
    await agent.getState().refreshProviders();
    await agent.getState().setWorkspace('/ws');
    await agent.getState().send('signed out');
    await agent.getState().send('   ');
    expect(agent.getState().items).toEqual([]);
    expect(commands.start).not.toHaveBeenCalled();
  });

  it('ends a turn with an end item and saves it; an exit before readiness forgets the session', async () => {
    const { agent, starts, repository } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('  what   is\n this  ');
    await settle();
    starts[0].resolve(1);
    await sending;
    agent.getState().onLine(1, line({ ready: 's1' }));
    agent.getState().onLine(1, line({ say: 'It is.', end: true }));
    await settle();
    const s = agent.getState();
    expect(s.items.map((i) => i.kind)).toEqual(['user', 'assistant', 'end']);
    expect(s).toMatchObject({ busy: false, offerFile: true, sessionId: 's1' });
    expect(repository.chats.get(s.chatId!)).toMatchObject({ title: 'what is this', sessionId: 's1', provider: 'claude' });
    expect(s.chats[0]).toMatchObject({ id: s.chatId, title: 'what is this' });

    // A later run that exits before it is ready leaves the chat without session.
    agent.getState().onExit(1, 0, '');
    expect(agent.getState()).toMatchObject({ sessionId: 's1', startup: null, run: null });
    const again = agent.getState().send('more');
    await settle();
    starts[1].resolve(2);
    await again;
    agent.getState().onExit(2, 1, 'boot\nline a\n\nline b\nline c\n');
    await settle();
    const after = agent.getState();
    expect(after).toMatchObject({ sessionId: null, startup: 'failed', busy: false, run: null });
    expect(after.items.at(-1)).toMatchObject({ kind: 'notice', text: 'line a\nline b\nline c', raw: true });
    expect(repository.chats.get(after.chatId!)?.sessionId).toBeNull();
  });
});

describe('stopping a turn', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  async function busyTurn() {
    const ctx = setup();
    await ctx.agent.getState().setWorkspace('/ws');
    const sending = ctx.agent.getState().send('long job');
    await vi.advanceTimersByTimeAsync(0);
    ctx.starts[0].resolve(3);
    await sending;
    ctx.agent.getState().onLine(3, line({ ready: 's' }));
    return ctx;
  }

  it('writes the interrupt, and after 8 s of no answer stops the process; its exit ends the turn with the last error lines', async () => {
    const { agent, commands, written } = await busyTurn();
    agent.getState().stop();
    expect(written.at(-1)).toEqual([3, 'interrupt']);
    await vi.advanceTimersByTimeAsync(7999);
    expect(commands.stop).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(commands.stop).toHaveBeenCalledWith(3);
    agent.getState().onExit(3, null, 'one\ntwo\nthree\nfour');
    expect(agent.getState().items.at(-1)).toMatchObject({ kind: 'notice', text: 'two\nthree\nfour', raw: true });
    agent.getState().onExit(3, null, '');
    expect(agent.getState().busy).toBe(false);
  });

  it('an exit with no error output says the agent stopped', async () => {
    const { agent } = await busyTurn();
    agent.getState().onExit(3, null, '  \n');
    expect(agent.getState().items.at(-1)).toMatchObject({ kind: 'notice', text: 'desktop.agent.exited', raw: false });
  });

  it('a turn that ends after the interrupt gets no end item, its notices read "Stopped.", and no later kill', async () => {
    const { agent, commands } = await busyTurn();
    agent.getState().stop();
    agent.getState().onLine(3, line({ notice: 'Request interrupted', end: false }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(commands.stop).not.toHaveBeenCalled();
    const items = agent.getState().items;
    expect(items.map((i) => i.kind)).toEqual(['user', 'notice']);
    expect(items[1]).toMatchObject({ text: 'desktop.agent.stopped', raw: false });
  });
});

describe('chats', () => {
  const row = (id: string, extra: Partial<ChatRow> = {}): ChatRow => ({ id, workspace: '/ws', title: id, items: [{ id: 'u', kind: 'user', text: id }], updatedAt: 't0', ...extra });

  it('saves only the last 400 items of a long transcript', async () => {
    const many = Array.from({ length: 450 }, (_, i): TranscriptItem => ({ id: `a${i}`, kind: 'assistant', text: `${i}` }));
    const { agent, starts, repository } = setup({ rows: [row('chat_long', { items: many, provider: 'claude' })] });
    await agent.getState().setWorkspace('/ws');
    expect(agent.getState().chatId).toBe('chat_long');
    const sending = agent.getState().send('one more');
    await settle();
    starts[0].resolve(1);
    await sending;
    const saved = repository.chats.get('chat_long')!.items as TranscriptItem[];
    expect(saved).toHaveLength(SAVED_ITEMS);
    expect(saved.at(-1)).toMatchObject({ kind: 'user', text: 'one more' });
    expect(agent.getState().items).toHaveLength(451);
  });

  it('a Codex chat opened under Claude keeps its items but starts a fresh session; a Claude chat resumes', async () => {
    const rows = [
      row('chat_codex', { provider: 'codex', sessionId: 'thread-1', updatedAt: 't2' }),
      row('chat_claude', { provider: null, sessionId: 'sess-9', updatedAt: 't1' }),
    ];
    const { agent } = setup({ rows });
    await agent.getState().setWorkspace('/ws');
    expect(agent.getState()).toMatchObject({ chatId: 'chat_claude', sessionId: 'sess-9' });
    // Only chats listed for the provider appear, but any id may be opened (a source trace does so).
    await agent.getState().openChat('chat_codex');
    expect(agent.getState()).toMatchObject({ chatId: 'chat_codex', sessionId: null });
    expect(agent.getState().items).toHaveLength(1);
  });

  it('opens the remembered chat in the main window, a new chat in any other', async () => {
    const rows = [row('chat_a', { updatedAt: 't2' }), row('chat_b', { updatedAt: 't1' })];
    const main = setup({ rows, storage: { 'zemro.desktop.chat./ws': 'chat_b' } });
    await main.agent.getState().setWorkspace('/ws');
    expect(main.agent.getState().chatId).toBe('chat_b');
    const other = setup({ rows, env: { isMain: () => false } });
    await other.agent.getState().setWorkspace('/ws');
    expect(other.agent.getState().chatId).toMatch(/^chat_/);
    expect(other.agent.getState().items).toEqual([]);
    expect(other.agent.getState().chats.map((c) => c.id)).toEqual(['chat_a', 'chat_b']);
  });

  it('settles what a saved chat left pending', async () => {
    const items: TranscriptItem[] = [
      { id: 'p', kind: 'approval', requestId: 'r', tool: 'Bash', summary: '', detail: '', input: {}, status: 'pending' },
      { id: 's', kind: 'step', tool: 'Write', label: 'Write', status: 'running', ask: { requestId: 'q', summary: '', input: {}, status: 'pending' } },
      { id: 't', kind: 'thinking', startedAt: 5 },
    ];
    const { agent } = setup({ rows: [row('chat_x', { items })] });
    await agent.getState().setWorkspace('/ws');
    expect(agent.getState().items).toEqual([
      expect.objectContaining({ id: 'p', status: 'denied' }),
      expect.objectContaining({ id: 's', status: 'error', ask: expect.objectContaining({ status: 'denied' }) }),
      { id: 't', kind: 'thinking', startedAt: 5, endedAt: 5 },
    ]);
  });

  it('renaming to blanks clears the custom title and shows the derived one again', async () => {
    const { agent, repository } = setup({ rows: [row('chat_r', { title: 'Derived' })] });
    await agent.getState().setWorkspace('/ws');
    await agent.getState().renameChat('chat_r', '  My\n  name ');
    expect(repository.renameAgentChat).toHaveBeenLastCalledWith('chat_r', 'My name');
    expect(agent.getState().chats[0]).toMatchObject({ title: 'My name', named: true });
    await agent.getState().renameChat('chat_r', ' \t ');
    expect(repository.renameAgentChat).toHaveBeenLastCalledWith('chat_r', '');
    expect(agent.getState().chats[0]).toEqual({ id: 'chat_r', title: 'Derived', updatedAt: 't0' });
  });

  it('refuses to delete a chat open in another window, and replaces the open chat when it is deleted', async () => {
    const rows = [row('chat_open', { updatedAt: 't2' }), row('chat_other', { updatedAt: 't1' })];
    const { agent, commands, repository } = setup({ rows });
    await agent.getState().setWorkspace('/ws');
    commands.chatHolder.mockResolvedValueOnce('win-2');
    await agent.getState().deleteChat('chat_other');
    expect(repository.chats.has('chat_other')).toBe(true);
    expect(agent.getState().items.at(-1)).toMatchObject({ kind: 'notice', text: 'desktop.agent.heldNoDelete', raw: false });
    await agent.getState().deleteChat('chat_open');
    expect(repository.chats.has('chat_open')).toBe(false);
    expect(agent.getState().chatId).not.toBe('chat_open');
    expect(agent.getState().chats.map((c) => c.id)).toEqual(['chat_other']);
  });

  it('a chat held by another window is read-only until the hold is gone', async () => {
    const { agent, commands } = setup({ rows: [row('chat_h')] });
    commands.claimChat.mockResolvedValue('win-3');
    await agent.getState().setWorkspace('/ws');
    expect(agent.getState().heldBy).toBe('win-3');
    await agent.getState().send('blocked');
    expect(agent.getState().items).toHaveLength(1);
    commands.claimChat.mockResolvedValue(null);
    await agent.getState().recheckHold();
    expect(agent.getState().heldBy).toBeNull();
    expect(commands.start).toHaveBeenCalledTimes(1);
  });
});

describe('turn follow-ups', () => {
  it('keeps the earlier text of an edited file inside the workspace as a version, never one outside', async () => {
    const { agent, starts, keepVersion, refreshTree } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('edit');
    await settle();
    starts[0].resolve(1);
    await sending;
    for (const path of ['/ws/Notes/a.md', '/ws/../etc/passwd', '/ws/Notes/../../other/b.md', '/elsewhere/c.md', 'Notes/d.md']) {
      agent.getState().onLine(1, line({ edited: path }));
    }
    expect(keepVersion.mock.calls).toEqual([
      ['/ws', 'Notes/a.md', 'before', 'claude'],
      ['/ws', 'Notes/d.md', 'before', 'claude'],
    ]);
    agent.getState().onLine(1, line({ step: { id: 'w', tool: 'Write', status: 'running' } }));
    expect(refreshTree).not.toHaveBeenCalled();
    agent.getState().onLine(1, line({ step: { id: 'w', tool: 'Write', status: 'done' } }));
    expect(refreshTree).toHaveBeenCalledTimes(1);
  });

  it('tells where a save went, links its step, and offers no second save after the save request', async () => {
    const pending = new Set(['old']);
    const locator = { pendingIds: () => [...pending], refresh: vi.fn(async () => {}), locate: vi.fn(() => ({ where: 'page' as const, pageId: 'p 1', title: 'P' })) };
    const { agent, starts } = setup({ env: { locator } });
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('hi');
    await settle();
    starts[0].resolve(1);
    await sending;
    agent.getState().onLine(1, line({ say: 'ok', end: true }));
    await settle();
    expect(agent.getState().offerFile).toBe(true);

    await agent.getState().fileToZemro();
    expect(agent.getState().items.at(-1)).toMatchObject({ kind: 'user', text: '', preset: 'file' });
    pending.add('new');
    agent.getState().onLine(1, line({ step: { id: 'save', tool: 'zemro_save_notes', status: 'done' }, end: true }));
    await settle();
    expect(locator.locate).toHaveBeenCalledWith(['new']);
    const s = agent.getState();
    expect(s.offerFile).toBe(false);
    expect(s.items.find((i) => i.id === 'save')).toMatchObject({ link: '/node/p%201', linkLabel: 'desktop.agent.openPage' });
    expect(s.items.at(-1)).toMatchObject({ kind: 'notice', text: 'desktop.agent.filedPage', link: '/node/p%201', linkLabel: 'desktop.agent.openPage', fade: true });
  });

  it('answers a pending approval once, and a step\'s pending ask', async () => {
    const { agent, starts, written } = setup();
    await agent.getState().setWorkspace('/ws');
    const sending = agent.getState().send('run');
    await settle();
    starts[0].resolve(1);
    await sending;
    agent.setState({
      items: [
        ...agent.getState().items,
        { id: 'ap', kind: 'approval', requestId: 'r1', tool: 'Bash', summary: '', detail: '', input: {}, status: 'pending' },
        { id: 'st', kind: 'step', tool: 'Write', label: 'Write', status: 'running', ask: { requestId: 'r2', summary: '', input: {}, status: 'pending' } },
      ],
    });
    agent.getState().answerApproval('ap', true);
    agent.getState().answerApproval('ap', false);
    agent.getState().answerApproval('st', false);
    expect(written.filter(([, l]) => l.startsWith('answer')).map(([, l]) => l)).toEqual(['answer r1 true', 'answer r2 false']);
    expect(agent.getState().items.find((i) => i.id === 'ap')).toMatchObject({ status: 'allowed' });
    expect(agent.getState().items.find((i) => i.id === 'st')).toMatchObject({ ask: { status: 'denied' } });
  });
});

describe('providers', () => {
  const status = (id: ProviderId, extra: Partial<ProviderStatus> = {}): ProviderStatus => ({ id, installed: true, signedIn: true, ...extra });

  it.each([
    ['Codex when usable', [status('claude'), status('codex', { signedIn: false })], 'codex'],
    ['Claude when Codex is missing', [status('codex', { installed: false }), status('claude'), status('opencode')], 'claude'],
    ['DeepSeek when Codex needs a newer Node', [status('codex', { oldNode: true }), status('deepseek'), status('opencode')], 'deepseek'],
    ['OpenCode last', [status('opencode')], 'opencode'],
    ['none', [status('claude', { installed: false })], null],
  ])('the first usable provider: %s', (_name, list, expected) => {
    expect(firstUsableProvider(list)).toBe(expected);
  });

  it.each([
    [undefined, null],
    [status('claude', { installed: false }), 'install'],
    [status('claude', { oldNode: true }), 'install'],
    [status('claude', { signedIn: false }), 'signin'],
    [status('claude', { keyProblem: 'noBalance' }), 'signin'],
    [status('claude'), null],
  ])('the gate of %j is %s', (entry, gate) => {
    expect(providerGate(entry ? [entry] : [], 'claude')).toBe(gate);
  });

  it('a fresh installation switches to the first usable provider without storing it; a stored choice stays', async () => {
    const fresh = setup({ fresh: true, providers: [status('codex', { installed: false }), status('claude')] });
    const agent = fresh.agent;
    expect(agent.getState().provider).toBe('codex');
    await agent.getState().refreshProviders();
    expect(agent.getState().provider).toBe('claude');
    expect(fresh.storage.has('zemro.desktop.agentProvider')).toBe(false);

    const chosen = setup({ storage: { 'zemro.desktop.agentProvider': 'opencode' }, providers: [status('codex'), status('opencode')] });
    await chosen.agent.getState().refreshProviders();
    expect(chosen.agent.getState().provider).toBe('opencode');
  });

  it('switching provider stores the choice, loads its model and that provider\'s chats', async () => {
    const { agent, storage, repository } = setup({ storage: { 'zemro.desktop.agentModel.codex': 'gpt-x' }, rows: [{ id: 'chat_c', workspace: '/ws', title: 'c', provider: 'codex', items: [], updatedAt: 't1' }] });
    await agent.getState().setWorkspace('/ws');
    await agent.getState().setProvider('codex');
    expect(storage.get('zemro.desktop.agentProvider')).toBe('codex');
    expect(agent.getState()).toMatchObject({ provider: 'codex', model: 'gpt-x', chatId: 'chat_c' });
    expect(repository.listAgentChats).toHaveBeenLastCalledWith('/ws', 'codex');
    agent.getState().setModel('gpt-y');
    expect(storage.get('zemro.desktop.agentModel.codex')).toBe('gpt-y');
  });
});

describe('workspaceRelative', () => {
  it.each([
    ['/ws', '/ws/a.md', 'a.md'],
    ['/ws', 'sub/../b.md', 'b.md'],
    ['/ws', '/ws/../ws2/c.md', null],
    ['/ws', '/wsx/c.md', null],
    ['/ws', '/ws', null],
    ['C:\\Users\\me\\ws', 'c:\\users\\ME\\ws\\Notes\\n.md', 'Notes/n.md'],
    ['C:\\Users\\me\\ws', 'C:\\Users\\me\\ws\\..\\secret.md', null],
  ])('%s + %s', (workspace, path, expected) => {
    expect(workspaceRelative(workspace, path)).toBe(expected);
  });
});
