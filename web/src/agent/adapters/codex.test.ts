import { describe, expect, it } from 'vitest';

import { createCodexAdapter } from './codex';
import type { AdapterOptions, AgentAdapter, StepItem } from './contract';
import { adapterOptions, conversation, feed, parsed, recorded } from './testing/feed';

const answer = (id: number, result: object) => ({ jsonrpc: '2.0', id, result });
const failure = (id: number, message: string) => ({ jsonrpc: '2.0', id, error: { code: -1, message } });
const note = (method: string, params: object) => ({ jsonrpc: '2.0', method, params });
const MODELS = {
  data: [
    { id: 'gpt-hidden', hidden: true },
    { id: 'gpt-a', displayName: 'GPT A', description: 'first', supportedReasoningEfforts: [{ reasoningEffort: 'low' }, { reasoningEffort: '' }], isDefault: false },
    { id: 'gpt-b', description: 'second', supportedReasoningEfforts: [{ reasoningEffort: 'high' }], isDefault: true },
    { displayName: 'no id' },
  ],
};

/** An adapter taken through start-up to a thread "th1" (ids 1 to 5 used). */
function started(options: AdapterOptions = adapterOptions(), resume: string | null = null, queue: string[] = []) {
  const codex = createCodexAdapter();
  codex.open(options, resume);
  for (const text of queue) expect(codex.send(text, options)).toEqual([]);
  const fed = feed(
    codex,
    [answer(1, {}), answer(2, { account: { type: 'chatgpt' } }), answer(3, MODELS), answer(4, { thread: { id: 'th1' }, cwd: '/work/space' })],
    options,
  );
  return { codex, fed };
}

describe('the Codex adapter on a recorded run of Codex', () => {
  it('starts, sends the message queued while starting, and shows two turns', () => {
    const lines = recorded('codexTwoTurns.jsonl') as { method?: string }[];
    const firstEnd = lines.findIndex((l) => l.method === 'turn/completed') + 1;
    const codex = createCodexAdapter();
    codex.open(adapterOptions(), null);
    codex.send('say hi', adapterOptions());
    const first = feed(codex, lines.slice(0, firstEnd));
    expect(first.written.map((w) => w.method)).toEqual(['initialized', 'account/read', 'model/list', 'thread/start', 'turn/start']);
    expect(first.written[3].params).toMatchObject({ model: 'gpt-6.3-astra' });
    expect(first.events.map((e) => e.type)).toEqual(['models', 'ready', 'turnEnd']);
    expect(first.state.cwd).toMatch(/^\/tmp\/ws-/);
    expect(parsed(codex.send('make file', adapterOptions()))[0]).toMatchObject({ id: 6, method: 'turn/start' });
    const second = feed(codex, lines.slice(firstEnd), adapterOptions(), first.state);
    expect(second.events).toEqual([{ type: 'turnEnd', ok: true }]);
    expect(second.state.items).toEqual([
      { id: 'a:msg_2', kind: 'assistant', text: 'Hello there' },
      { id: 'a:msg_7', kind: 'assistant', text: 'Done it.' },
    ]);
    expect(second.state).toMatchObject({ busy: false, activity: null, sessionId: '01a2771a-d72d-77c0-a6d2-30597e6ee24f' });
  });
});

describe('the Codex adapter starting a thread', () => {
  it('initializes, reads the account, lists models, starts a thread, then sends what was queued', () => {
    const options = adapterOptions({ model: 'gpt-a', effort: 'low', mode: 'auto', systemPrompt: 'Guide' });
    const codex = createCodexAdapter();
    expect(codex.startOptions(options, 'th0')).toEqual({ provider: 'codex', resume: 'th0' });
    expect(parsed(codex.open(options, null))).toEqual([
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { clientInfo: { name: 'zemro', title: 'Zemro', version: '1' }, capabilities: null } },
    ]);
    expect(codex.send('early', options)).toEqual([]);
    expect(codex.interrupt()).toEqual([]);
    const fed = feed(codex, [answer(1, {}), answer(2, { account: { type: 'apiKey' } }), answer(3, MODELS), answer(4, { thread: { id: 'th1' }, cwd: '/cx' })], options);
    expect(fed.written).toEqual([
      { jsonrpc: '2.0', method: 'initialized' },
      { jsonrpc: '2.0', id: 2, method: 'account/read', params: {} },
      { jsonrpc: '2.0', id: 3, method: 'model/list', params: {} },
      {
        jsonrpc: '2.0',
        id: 4,
        method: 'thread/start',
        params: { model: 'gpt-a', approvalPolicy: 'on-request', sandbox: 'workspace-write', developerInstructions: 'Guide' },
      },
      {
        jsonrpc: '2.0',
        id: 5,
        method: 'turn/start',
        params: { threadId: 'th1', input: [{ type: 'text', text: 'early', text_elements: [] }], approvalPolicy: 'on-request', model: 'gpt-a', effort: 'low' },
      },
    ]);
    expect(fed.events).toEqual([
      {
        type: 'models',
        models: [
          { value: 'gpt-a', displayName: 'GPT A', description: 'first', supportedEffortLevels: ['low'] },
          { value: 'gpt-b', displayName: 'gpt-b', description: 'second', supportedEffortLevels: ['high'], isDefault: true },
        ],
      },
      { type: 'ready' },
    ]);
    expect(fed.state).toMatchObject({ sessionId: 'th1', cwd: '/cx' });
  });

  it.each<[string, Partial<AdapterOptions>, { model: string; effort?: string }]>([
    ['an unlisted model and an unsupported effort', { model: 'gpt-gone', effort: 'low' }, { model: 'gpt-b' }],
    ['"default"', { model: 'default', effort: 'high' }, { model: 'gpt-b', effort: 'high' }],
    ['a listed model without the effort', { model: 'gpt-a', effort: 'high' }, { model: 'gpt-a' }],
  ])('%s: the turn carries the fallback or leaves the effort out', (_name, choice, expected) => {
    const options = adapterOptions(choice);
    const { codex, fed } = started(options);
    expect(fed.written.find((w) => w.method === 'thread/start')?.params).toMatchObject({ model: expected.model });
    const turn = parsed(codex.send('hi', options))[0].params as Record<string, unknown>;
    expect(turn.model).toBe(expected.model);
    expect(turn.effort).toBe(expected.effort);
    expect('effort' in turn).toBe(expected.effort !== undefined);
  });

  it('changing model, effort or mode writes nothing; the next turn carries them', () => {
    const { codex } = started();
    const changed = adapterOptions({ model: 'gpt-a', effort: 'low', mode: 'all' });
    expect([...codex.setModel(changed), ...codex.setEffort(changed), ...codex.setMode(changed)]).toEqual([]);
    expect(parsed(codex.send('x', changed))[0].params).toMatchObject({ model: 'gpt-a', effort: 'low', approvalPolicy: 'never' });
  });

  it('a signed-out account drops the queued messages and stops there', () => {
    const codex = createCodexAdapter();
    codex.open(adapterOptions(), null);
    codex.send('lost', adapterOptions());
    const fed = feed(codex, [answer(1, {}), answer(2, { account: null, requiresOpenaiAuth: true })]);
    expect(fed.events).toEqual([{ type: 'signedOut' }]);
    expect(fed.written.map((w) => w.method)).toEqual(['initialized', 'account/read']);
    expect(fed.state).toMatchObject({ busy: false, activity: null });
  });

  it.each([
    ['no auth needed', answer(2, { account: null, requiresOpenaiAuth: false })],
    ['an error', failure(2, 'no account store')],
  ])('an account answer with %s goes on to the model list', (_name, account) => {
    const codex = createCodexAdapter();
    codex.open(adapterOptions(), null);
    expect(feed(codex, [answer(1, {}), account]).written.at(-1)).toMatchObject({ method: 'model/list' });
  });

  it('a failed resume starts a new thread and says why; a failed start or initialize fails the run', () => {
    const codex = createCodexAdapter();
    codex.open(adapterOptions(), 'th-old');
    const resumed = feed(codex, [answer(1, {}), answer(2, { account: {} }), answer(3, { data: [] }), failure(4, 'no rollout found')], adapterOptions(), conversation({ sessionId: 'th-old' }));
    expect(resumed.written.slice(-2)).toMatchObject([
      { method: 'thread/resume', params: { model: null, threadId: 'th-old', excludeTurns: true } },
      { id: 5, method: 'thread/start' },
    ]);
    expect(resumed.state.sessionId).toBeNull();
    expect(resumed.state.items).toEqual([{ id: 'r:0:rv', kind: 'notice', text: 'no rollout found', raw: true }]);
    const failedStart = feed(codex, [failure(5, 'bad')], adapterOptions(), resumed.state);
    expect(failedStart.events).toEqual([{ type: 'failed' }]);
    expect(failedStart.state).toMatchObject({ busy: false, activity: null });

    const other = createCodexAdapter();
    other.open(adapterOptions(), null);
    const init = feed(other, [{ jsonrpc: '2.0', id: 1, error: { code: 7 } }]);
    expect(init.events).toEqual([{ type: 'failed' }]);
    expect(init.state.items).toEqual([{ id: 'r:0:rs', kind: 'notice', text: '{"code":7}', raw: true }]);
  });
});

describe('the Codex adapter during a turn', () => {
  const commandApproval = (id: number | string, params: object) => ({ jsonrpc: '2.0', id, method: 'item/commandExecution/requestApproval', params });

  it('streams deltas that the completed message replaces, reasoning, steps and the turn end', () => {
    const { codex, fed } = started();
    codex.send('x', adapterOptions());
    const turn = feed(
      codex,
      [
        answer(5, { turn: { id: 'tu1' } }),
        note('turn/started', { turn: {} }),
        note('item/started', { item: { type: 'reasoning', id: 'r1' }, startedAtMs: 50 }),
        note('item/completed', { item: { type: 'reasoning', id: 'r1' }, completedAtMs: 60 }),
        note('item/agentMessage/delta', { itemId: 'm1', delta: 'Hel' }),
        note('item/agentMessage/delta', { itemId: 'm1', delta: 'lo' }),
        note('item/completed', { item: { type: 'agentMessage', id: 'm1', text: 'Hello!' } }),
        note('item/started', { item: { type: 'commandExecution', id: 'c1', status: 'inProgress', command: 'bash -lc cat a.md', commandActions: [{ type: 'read', command: 'cat a.md', path: '/work/space/a.md' }, { type: 'read', path: 'b.md' }] } }),
        note('item/completed', { item: { type: 'commandExecution', id: 'c1', status: 'completed', command: 'bash -lc cat a.md', commandActions: [] } }),
        note('item/started', { item: { type: 'fileChange', id: 'f1', status: 'inProgress', changes: [{ path: '/work/space/new.md', kind: { type: 'add' } }] } }),
        note('item/completed', { item: { type: 'fileChange', id: 'f2', status: 'failed', changes: [{ path: '/work/space/old.md', kind: { type: 'delete' } }, { path: 'x.md', kind: { type: 'update' } }] } }),
        note('item/started', { item: { type: 'mcpToolCall', id: 'p1', server: 'zemro', tool: 'zemro_search', arguments: { query: 'cells\nmore' }, status: 'inProgress' } }),
        note('item/completed', { item: { type: 'webSearch', id: 'w1' } }),
        note('turn/completed', { turn: { id: 'tu1', status: 'completed' } }),
      ],
      adapterOptions(),
      fed.state,
    );
    expect(codex.interrupt()).toEqual([]);
    expect(turn.events).toEqual([{ type: 'turnEnd', ok: true }]);
    expect(turn.state).toMatchObject({ busy: false, activity: null, messageId: null });
    expect(turn.state.items).toEqual([
      { id: 'k:r1', kind: 'thinking', startedAt: 50, endedAt: 60 },
      { id: 'a:m1', kind: 'assistant', text: 'Hello!' },
      { id: 't:c1', kind: 'step', tool: 'Shell', label: 'Shell', status: 'done', detail: 'bash -lc cat a.md', reads: ['/work/space/a.md', 'b.md'], file: { path: '/work/space/a.md', action: 'read' } },
      { id: 't:f1', kind: 'step', tool: 'Write', label: 'Write', status: 'running', detail: 'new.md', file: { path: '/work/space/new.md', action: 'create' } },
      { id: 't:f2', kind: 'step', tool: 'Edit', label: 'Edit', status: 'error', detail: 'old.md, x.md' },
      { id: 't:p1', kind: 'step', tool: 'zemro_search', label: 'zemro_search', status: 'running', detail: 'cells' },
    ]);
  });

  it('interrupts the turn it knows, and ends an interrupted or failed turn with a notice', () => {
    const { codex, fed } = started();
    codex.send('x', adapterOptions());
    feed(codex, [answer(5, { turn: { id: 'tu1' } })], adapterOptions(), fed.state);
    expect(parsed(codex.interrupt())).toEqual([{ jsonrpc: '2.0', id: 6, method: 'turn/interrupt', params: { threadId: 'th1', turnId: 'tu1' } }]);
    const stopped = feed(codex, [note('turn/completed', { turn: { status: 'interrupted' } })]);
    expect(stopped.state.items).toEqual([{ id: 'r:0:rs', kind: 'notice', text: 'desktop.agent.stopped', raw: false }]);
    expect(stopped.events).toEqual([{ type: 'turnEnd', ok: false }]);
    expect(codex.interrupt()).toEqual([]);
    const failed = feed(codex, [note('turn/completed', { turn: { status: 'failed', error: { message: 'stream disconnected' } } })]);
    expect(failed.state.items).toMatchObject([{ text: 'stream disconnected', raw: true }]);
  });

  it.each([
    ['model_not_found', 'The model `gpt-9` does not exist: MODEL_NOT_FOUND', 'desktop.agent.codexOutdated', false],
    ['too new a model', "The 'gpt-9' model is not supported when using Codex with a ChatGPT account.", 'desktop.agent.codexOutdated', false],
    ['JSON with an inner message', '{"error":{"message":"quota exceeded","type":"x"}}', 'quota exceeded', true],
    ['JSON without one', '{"error":{}}', '{"error":{}}', true],
    ['plain text', 'boom', 'boom', true],
  ])('a turn that cannot start: %s', (_name, text, shown, raw) => {
    const { codex, fed } = started();
    codex.send('x', adapterOptions());
    const out = feed(codex, [failure(5, text)], adapterOptions(), fed.state);
    expect(out.events).toEqual([{ type: 'turnEnd', ok: false }]);
    expect(out.state.items).toMatchObject([{ kind: 'notice', text: shown, raw }]);
    expect(out.state.busy).toBe(false);
  });

  it('an approval goes on its step or onto a card, and the answer carries the id as received', () => {
    const { codex, fed } = started();
    const step: StepItem = { id: 't:c1', kind: 'step', tool: 'Shell', label: 'Shell', status: 'running', detail: 'rm -rf build' };
    const asked = feed(
      codex,
      [commandApproval('s-7', { itemId: 'c1', command: 'rm -rf build' }), { jsonrpc: '2.0', id: 8, method: 'item/fileChange/requestApproval', params: { itemId: 'f9', reason: 'Write outside' } }],
      adapterOptions(),
      { ...fed.state, items: [step] },
    );
    expect(asked.written).toEqual([]);
    expect(asked.state.items).toEqual([
      { ...step, ask: { requestId: 's-7', summary: 'rm -rf build', input: { itemId: 'c1', command: 'rm -rf build' }, status: 'pending' } },
      { id: 'p:8', kind: 'approval', requestId: '8', tool: 'Edit', summary: 'Write outside', detail: 'Write outside', input: { itemId: 'f9', reason: 'Write outside' }, status: 'pending' },
    ]);
    expect(parsed(codex.answer('s-7', {}, true))).toEqual([{ jsonrpc: '2.0', id: 's-7', result: { decision: 'accept' } }]);
    expect(parsed(codex.answer('8', {}, false))).toEqual([{ jsonrpc: '2.0', id: 8, result: { decision: 'decline' } }]);
    expect(codex.answer('8', {}, true)).toEqual([]);
  });

  it('accepts at once in mode "all" and elicitations from its own server; asks for another server on its running call', () => {
    const elicit = (id: number, server: string) => ({
      jsonrpc: '2.0',
      id,
      method: 'mcpServer/elicitation/request',
      params: { serverName: server, message: `Allow ${server}?`, _meta: { codex_approval_kind: 'mcp_tool_call', tool_params: { q: 1 } } },
    });
    const { codex, fed } = started();
    const all = feed(codex, [commandApproval(20, { command: 'ls' }), elicit(21, 'github')], adapterOptions({ mode: 'all' }), fed.state);
    expect(all.written).toEqual([
      { jsonrpc: '2.0', id: 20, result: { decision: 'accept' } },
      { jsonrpc: '2.0', id: 21, result: { action: 'accept', content: {}, _meta: null } },
    ]);
    expect(all.state.items).toEqual([]);
    const ask = feed(
      codex,
      [
        elicit(22, 'zemro'),
        note('item/started', { item: { type: 'mcpToolCall', id: 'g1', server: 'github', tool: 'search', arguments: {}, status: 'inProgress' } }),
        elicit(23, 'github'),
        elicit(24, 'slack'),
      ],
      adapterOptions({ mode: 'ask' }),
      fed.state,
    );
    expect(ask.written).toEqual([{ jsonrpc: '2.0', id: 22, result: { action: 'accept', content: {}, _meta: null } }]);
    expect(ask.state.items[0]).toMatchObject({ id: 't:g1', ask: { requestId: '23', summary: 'Allow github?', input: { q: 1 } } });
    expect(ask.state.items[1]).toMatchObject({ id: 'p:24', kind: 'approval', tool: 'slack', summary: 'Allow slack?' });
    expect(parsed(codex.answer('24', {}, false))).toEqual([{ jsonrpc: '2.0', id: 24, result: { action: 'decline', content: null, _meta: null } }]);
  });

  it('refuses any other request with -32601 and its id as received, and tells the user', () => {
    const codex: AgentAdapter = createCodexAdapter();
    const out = feed(codex, [{ jsonrpc: '2.0', id: 'x-1', method: 'item/tool/requestUserInput', params: {} }]);
    expect(out.written).toEqual([{ jsonrpc: '2.0', id: 'x-1', error: { code: -32601, message: 'Not supported by Zemro' } }]);
    expect(out.state.items).toEqual([{ id: 'r:0:rs', kind: 'notice', text: 'desktop.agent.unsupportedRequest', raw: false }]);
  });
});
