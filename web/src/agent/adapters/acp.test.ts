import { describe, expect, it } from 'vitest';

import { createAcpAdapter, deepseekDisplayName } from './acp';
import type { AdapterOptions, PermissionMode } from './contract';
import { adapterOptions, conversation, feed, parsed, recorded, type Fed } from './testing/feed';

type Agent = 'deepseek' | 'opencode';
const answer = (id: number, result: object) => ({ jsonrpc: '2.0', id, result });
const failure = (id: number, message: string) => ({ jsonrpc: '2.0', id, error: { code: -32603, message } });
const update = (u: object) => ({ jsonrpc: '2.0', method: 'session/update', params: { sessionId: 's1', update: u } });
const permission = (id: number | string, toolCall: object, options: object[] = OPTIONS) => ({
  jsonrpc: '2.0',
  id,
  method: 'session/request_permission',
  params: { sessionId: 's1', toolCall, options },
});
const OPTIONS = [
  { optionId: 'yes', kind: 'allow_once', name: 'Allow' },
  { optionId: 'always', kind: 'allow_always', name: 'Always' },
  { optionId: 'no', kind: 'reject_once', name: 'Reject' },
];
const BRIDGE = { command: '/opt/zemro', args: ['--mcp-bridge', '7'] };

const DEEPSEEK_CONFIG = [
  {
    id: 'model',
    type: 'select',
    currentValue: 'deepseek-v4-flash',
    options: [
      { group: 'Fast', options: [{ value: 'deepseek-v4-flash', name: 'deepseek-v4-flash', description: 'ignored' }, { value: 'deepseek-flash', name: 'deepseek_flash' }] },
      { group: 'Strong', options: [{ group: 'deep', options: [{ value: 'deepseek-v4-pro', name: 'deepseek-v4-pro' }] }] },
    ],
  },
  { id: 'reasoning_effort', type: 'select', currentValue: 'high', options: [{ value: 'none' }, { value: 'high' }, { value: 'max' }] },
  { id: 'thinking', type: 'boolean', currentValue: true },
];
const OPENCODE_CONFIG = [
  {
    id: 'model',
    type: 'select',
    currentValue: 'opencode/big',
    options: [
      { value: 'opencode/big', name: 'OpenCode/Big Pickle' },
      { value: 'local/small', name: 'Local Small' },
    ],
  },
  { id: 'effort', type: 'select', currentValue: 'default', options: [{ value: 'default' }, { value: 'low' }, { value: 'high' }] },
];

/** An adapter of `agent` whose session "s1" is open with its agent's config (ids 1 and 2 used). */
function opened(agent: Agent, options: AdapterOptions = adapterOptions()) {
  const adapter = createAcpAdapter(agent);
  adapter.open(options, null);
  const fed = feed(adapter, [answer(1, {}), answer(2, { sessionId: 's1', configOptions: agent === 'deepseek' ? DEEPSEEK_CONFIG : OPENCODE_CONFIG })], options);
  return { adapter, fed };
}

describe('the ACP adapter on a recorded run of OpenCode', () => {
  it('opens a session, answers a turn, and asks before a shell command that then runs', () => {
    const lines = recorded('opencodeTwoTurns.jsonl') as { id?: number; method?: string }[];
    const asked = lines.findIndex((l) => l.method === 'session/request_permission') + 1;
    const opencode = createAcpAdapter('opencode');
    opencode.open(adapterOptions(), null);
    opencode.send('say hi', adapterOptions());
    const firstEnd = lines.findIndex((l) => l.id === 3) + 1;
    const first = feed(opencode, lines.slice(0, firstEnd));
    expect(first.written.map((w) => w.method)).toEqual(['session/new', 'session/prompt']);
    expect(first.events.map((e) => e.type)).toEqual(['models', 'ready', 'turnEnd']);
    opencode.send('make file', adapterOptions());
    const question = feed(opencode, lines.slice(firstEnd, asked), adapterOptions(), first.state);
    const step = question.state.items.at(-1);
    expect(step).toMatchObject({ id: 't:call_3', kind: 'step', tool: 'Shell', status: 'running', detail: 'touch made.txt' });
    expect(step).toMatchObject({ ask: { requestId: '0', summary: 'touch made.txt', input: { command: 'touch made.txt' }, status: 'pending' } });
    expect(parsed(opencode.answer('0', {}, true))).toEqual([{ jsonrpc: '2.0', id: 0, result: { outcome: { outcome: 'selected', optionId: 'once' } } }]);
    const done = feed(opencode, lines.slice(asked), adapterOptions(), question.state);
    expect(done.events).toEqual([{ type: 'turnEnd', ok: true }]);
    expect(done.state.items.map((i) => [i.id, i.kind === 'step' ? i.status : i.kind === 'assistant' ? i.text : i.kind])).toEqual([
      ['a:msg_2771b2a42001nfjlFGq38kjD88', 'Hello there'],
      ['t:call_3', 'done'],
      ['a:msg_2771b2ec5001fLdwx7CfIgaANd', 'Done it.'],
    ]);
  });
});

describe.each<Agent>(['deepseek', 'opencode'])('the ACP adapter for %s', (agent) => {
  it('opens a session, sets the model then the effort one answer at a time, and only then sends what was queued', () => {
    const options = adapterOptions({ model: agent === 'deepseek' ? 'deepseek-v4-pro' : 'local/small', effort: agent === 'deepseek' ? 'max' : 'high', mcp: BRIDGE });
    const adapter = createAcpAdapter(agent);
    expect(adapter.startOptions(options, null)).toEqual({ provider: agent, resume: null });
    expect(parsed(adapter.open(options, null))).toEqual([
      {
        jsonrpc: '2.0',
        id: 1,
        method: 'initialize',
        params: { protocolVersion: 1, clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false }, clientInfo: { name: 'zemro', version: '1' } },
      },
    ]);
    expect(adapter.send('early', options)).toEqual([]);
    const config = agent === 'deepseek' ? DEEPSEEK_CONFIG : OPENCODE_CONFIG;
    const effortId = agent === 'deepseek' ? 'reasoning_effort' : 'effort';
    const start = feed(adapter, [answer(1, {}), answer(2, { sessionId: 's1', configOptions: config })], options);
    const servers = agent === 'deepseek' ? [{ name: 'zemro', command: '/opt/zemro', args: ['--mcp-bridge', '7'], env: [] }] : [];
    expect(start.written).toEqual([
      { jsonrpc: '2.0', id: 2, method: 'session/new', params: { cwd: '/work/space', mcpServers: servers } },
      { jsonrpc: '2.0', id: 3, method: 'session/set_config_option', params: { sessionId: 's1', configId: 'model', value: options.model } },
    ]);
    expect(start.events.map((e) => e.type)).toEqual(['models', 'ready']);
    expect(start.state).toMatchObject({ sessionId: 's1', cwd: '/work/space' });
    expect(adapter.send('meanwhile', options)).toEqual([]);
    const effort = feed(adapter, [answer(3, {})], options, start.state);
    expect(effort.written).toEqual([{ jsonrpc: '2.0', id: 4, method: 'session/set_config_option', params: { sessionId: 's1', configId: effortId, value: options.effort } }]);
    const prompts = feed(adapter, [failure(4, 'not now')], options, effort.state);
    expect(prompts.written).toEqual(
      ['early', 'meanwhile'].map((text, i) => ({ jsonrpc: '2.0', id: 5 + i, method: 'session/prompt', params: { sessionId: 's1', prompt: [{ type: 'text', text }] } })),
    );
    expect(parsed(adapter.send('later', options))[0]).toMatchObject({ id: 7, method: 'session/prompt' });
  });

  it.each([
    ['an unlisted model', { model: 'gpt-gone', effort: null }],
    ['the current model and effort', { model: agent === 'deepseek' ? 'deepseek-v4-flash' : 'opencode/big', effort: agent === 'deepseek' ? 'high' : 'default' }],
    ['"default" and an unlisted effort', { model: 'default', effort: 'ultra' }],
  ])('%s produces no config change', (_name, choice) => {
    const options = adapterOptions(choice);
    const { adapter, fed } = opened(agent, options);
    expect(fed.written.map((w) => w.method)).toEqual(['session/new']);
    expect([...adapter.setModel(options), ...adapter.setEffort(options), ...adapter.setMode(options)]).toEqual([]);
    expect(adapter.send('go', options)).toHaveLength(1);
  });

  it('reports its models the way the agent names them', () => {
    const { fed } = opened(agent);
    const models = fed.events[0].type === 'models' ? fed.events[0].models : [];
    expect(models).toEqual(
      agent === 'deepseek'
        ? [
            { value: 'deepseek-v4-flash', displayName: 'DeepSeek V4 Flash', description: '', descriptionKey: 'desktop.agent.deepseekModels.v4Flash', supportedEffortLevels: ['high', 'max'], isDefault: true },
            { value: 'deepseek-flash', displayName: 'DeepSeek Flash', description: '', descriptionKey: 'desktop.agent.deepseekModels.v41Flash', supportedEffortLevels: ['high', 'max'] },
            { value: 'deepseek-v4-pro', displayName: 'DeepSeek V4 Pro', description: '', descriptionKey: 'desktop.agent.deepseekModels.v4Pro', supportedEffortLevels: ['high', 'max'] },
          ]
        : [
            { value: 'opencode/big', displayName: 'Big Pickle', description: '', supportedEffortLevels: ['low', 'high'], isDefault: true },
            { value: 'local/small', displayName: 'Local Small', description: '', supportedEffortLevels: [] },
          ],
    );
  });

  it('a change made during the session is sent at once and its answer re-reads the options', () => {
    const { adapter, fed } = opened(agent);
    const value = agent === 'deepseek' ? 'deepseek-v4-pro' : 'local/small';
    expect(parsed(adapter.setModel(adapterOptions({ model: value })))).toEqual([
      { jsonrpc: '2.0', id: 3, method: 'session/set_config_option', params: { sessionId: 's1', configId: 'model', value } },
    ]);
    const config = (agent === 'deepseek' ? DEEPSEEK_CONFIG : OPENCODE_CONFIG).map((o) => (o.id === 'model' ? { ...o, currentValue: value } : o));
    const out = feed(adapter, [answer(3, { configOptions: config })], adapterOptions({ model: value }), fed.state);
    expect(out.events).toMatchObject([{ type: 'models' }]);
    expect(out.events[0].type === 'models' && out.events[0].models.find((m) => m.isDefault)?.value).toBe(value);
  });

  it('a failed continuation opens a new session and says why; a failed start or initialize fails the run', () => {
    const adapter = createAcpAdapter(agent);
    adapter.open(adapterOptions(), 'old');
    expect(adapter.send('kept', adapterOptions())).toEqual([]);
    const out = feed(adapter, [answer(1, {}), failure(2, 'Session not found'), answer(3, { sessionId: 'fresh' })], adapterOptions(), conversation({ sessionId: 'old' }));
    expect(out.written.map((w) => [w.method, (w.params as { sessionId?: string }).sessionId])).toEqual([
      [agent === 'deepseek' ? 'session/resume' : 'session/load', 'old'],
      ['session/new', undefined],
      ['session/prompt', 'fresh'],
    ]);
    expect(out.state.sessionId).toBe('fresh');
    expect(out.state.items).toEqual([{ id: 'r:0:rt', kind: 'notice', text: 'Session not found', raw: true }]);

    for (const messages of [[failure(1, 'bad version')], [answer(1, {}), failure(2, 'no cwd')]]) {
      const other = createAcpAdapter(agent);
      other.open(adapterOptions(), null);
      const failed = feed(other, messages);
      expect(failed.events).toEqual([{ type: 'failed' }]);
      expect(failed.state).toMatchObject({ busy: false, activity: null, items: [{ kind: 'notice', raw: true }] });
    }
  });

  it.each([
    ['end_turn', true, []],
    ['cancelled', false, [{ text: 'desktop.agent.stopped', raw: false }]],
    ['max_tokens', false, [{ text: 'max_tokens', raw: true }]],
    ['refusal', false, [{ text: 'refusal', raw: true }]],
  ])('a prompt that stops with %s', (reason, ok, notices) => {
    const { adapter, fed } = opened(agent);
    adapter.send('go', adapterOptions());
    const out = feed(adapter, [answer(3, { stopReason: reason })], adapterOptions(), { ...fed.state, messageId: 'x' });
    expect(out.events).toEqual([{ type: 'turnEnd', ok }]);
    expect(out.state).toMatchObject({ busy: false, activity: null, messageId: null, items: notices });
  });

  it('interrupts with a cancel notification once a session exists', () => {
    const adapter = createAcpAdapter(agent);
    adapter.open(adapterOptions(), null);
    expect(adapter.interrupt()).toEqual([]);
    const { adapter: open } = opened(agent);
    expect(parsed(open.interrupt())).toEqual([{ jsonrpc: '2.0', method: 'session/cancel', params: { sessionId: 's1' } }]);
  });

  it('refuses any other request with -32601 and its id as received, and tells the user', () => {
    const { adapter } = opened(agent);
    const out = feed(adapter, [{ jsonrpc: '2.0', id: 'fs-1', method: 'fs/read_text_file', params: {} }]);
    expect(out.written).toEqual([{ jsonrpc: '2.0', id: 'fs-1', error: { code: -32601, message: 'Not supported by Zemro' } }]);
    expect(out.state.items).toEqual([{ id: 'r:0:rs', kind: 'notice', text: 'desktop.agent.unsupportedRequest', raw: false }]);
  });
});

describe('ACP permissions', () => {
  // Which agent in which mode answers which kind at once.
  const table: [Agent, PermissionMode, string, boolean][] = [];
  for (const agent of ['deepseek', 'opencode'] as const) {
    for (const mode of ['auto', 'ask', 'all'] as const) {
      for (const kind of ['read', 'edit', 'search', 'think', 'execute', 'fetch']) {
        const silent = mode === 'all' || (agent === 'opencode' && mode === 'auto' && ['read', 'edit', 'search', 'think'].includes(kind));
        table.push([agent, mode, kind, silent]);
      }
    }
  }

  it.each(table)('%s in mode %s, kind %s: answered at once %s', (agent, mode, kind, silent) => {
    const { adapter, fed } = opened(agent);
    const out = feed(adapter, [permission(9, { toolCallId: 'c1', kind, title: 'Do it', rawInput: { command: 'ls' } })], adapterOptions({ mode }), fed.state);
    if (silent) {
      expect(out.written).toEqual([{ jsonrpc: '2.0', id: 9, result: { outcome: { outcome: 'selected', optionId: 'yes' } } }]);
      expect(out.state.items).toEqual([]);
    } else {
      expect(out.written).toEqual([]);
      expect(out.state.items).toMatchObject([{ id: 'p:9', kind: 'approval', requestId: '9', status: 'pending' }]);
    }
  });

  it.each([
    ['deepseek', 'allow-once', 'reject-once'],
    ['opencode', 'once', 'reject'],
  ] as const)('%s answers with the default option ids when none is offered', (agent, allow, reject) => {
    for (const [allowIt, optionId] of [[true, allow], [false, reject]] as const) {
      const { adapter, fed } = opened(agent);
      feed(adapter, [permission('p-1', { toolCallId: 'c1', kind: 'execute' }, [{ optionId: 'always', kind: 'allow_always' }])], adapterOptions(), fed.state);
      expect(parsed(adapter.answer('p-1', {}, allowIt))).toEqual([{ jsonrpc: '2.0', id: 'p-1', result: { outcome: { outcome: 'selected', optionId } } }]);
      expect(adapter.answer('p-1', {}, allowIt)).toEqual([]);
    }
  });

  it('DeepSeek asks on the running step with the input seen in its updates', () => {
    const { adapter, fed } = opened('deepseek');
    const out = feed(
      adapter,
      [
        update({ sessionUpdate: 'tool_call', toolCallId: 'c1', title: 'bash', status: 'pending', rawInput: { command: 'rm -rf build' } }),
        update({ sessionUpdate: 'tool_call_update', toolCallId: 'c1', status: 'in_progress' }),
        permission(9, { toolCallId: 'c1', kind: 'execute', title: 'ignored' }),
        permission(10, { toolCallId: 'gone', kind: 'execute' }),
        update({ sessionUpdate: 'tool_call', toolCallId: 'c2', title: 'mcp__zemro__zemro_save_notes', rawInput: { justification: 'Keep it' } }),
        permission(11, { toolCallId: 'c3' }),
      ],
      adapterOptions(),
      fed.state,
    );
    expect(out.state.items).toEqual([
      {
        id: 't:c1',
        kind: 'step',
        tool: 'Shell',
        label: 'Shell',
        status: 'running',
        detail: 'rm -rf build',
        ask: { requestId: '9', summary: 'rm -rf build', input: { command: 'rm -rf build' }, status: 'pending' },
      },
      { id: 'p:10', kind: 'approval', requestId: '10', tool: '', summary: '', detail: '', input: {}, status: 'pending' },
      { id: 't:c2', kind: 'step', tool: 'zemro_save_notes', label: 'zemro_save_notes', status: 'running' },
      { id: 'p:11', kind: 'approval', requestId: '11', tool: '', summary: '', detail: '', input: {}, status: 'pending' },
    ]);
    const card = feed(adapter, [permission(12, { toolCallId: 'c2' })], adapterOptions(), out.state);
    expect(card.state.items[2]).toMatchObject({ ask: { summary: 'Keep it', input: { justification: 'Keep it' } } });
  });

  it('OpenCode shows the request\'s own title, input and tool', () => {
    const { adapter, fed } = opened('opencode');
    const out = feed(adapter, [permission(9, { toolCallId: 'c9', kind: 'execute', title: 'Run the build', rawInput: { command: 'make' } })], adapterOptions({ mode: 'auto' }), fed.state);
    expect(out.state.items).toEqual([
      { id: 'p:9', kind: 'approval', requestId: '9', tool: 'Shell', summary: 'Run the build', detail: 'Run the build', input: { command: 'make' }, status: 'pending' },
    ]);
  });
});

describe('ACP updates', () => {
  const messages = (agent: Agent) =>
    [
      update({ sessionUpdate: 'agent_thought_chunk', messageId: 'm0', content: { type: 'text', text: 'hmm' } }),
      update({ sessionUpdate: 'agent_thought_chunk', messageId: 'm0', content: { type: 'text', text: 'more' } }),
      update({ sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'Hel' } }),
      update({ sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'lo' } }),
      update({ sessionUpdate: 'tool_call', toolCallId: 'r1', kind: 'read', title: agent === 'deepseek' ? 'read' : 'zemro_read', status: 'pending', locations: [{ path: '/work/space/a.md' }, { path: 'b.md' }], rawInput: { path: '/work/space/a.md' } }),
      update({ sessionUpdate: 'tool_call_update', toolCallId: 'r1', status: 'completed' }),
      update({ sessionUpdate: 'tool_call', toolCallId: 'x1', kind: 'execute', title: agent === 'deepseek' ? 'pwsh' : 'bash', status: 'in_progress', rawInput: { command: 'npm test\nagain', description: 'Tests' } }),
      update({ sessionUpdate: 'tool_call_update', toolCallId: 'x1', status: 'failed', rawInput: {} }),
      update({ sessionUpdate: 'tool_call', toolCallId: 'z1', kind: 'other', title: 'zemro_search_wiki', rawInput: { query: 'cells' } }),
      update({ sessionUpdate: 'plan', entries: [] }),
    ] as const;

  it.each<[Agent, object[]]>([
    [
      'deepseek',
      [
        { id: 'k:m0', kind: 'thinking', startedAt: 1001, endedAt: 1001 },
        { id: 'a:m1', kind: 'assistant', text: 'Hello' },
        { id: 't:r1', kind: 'step', tool: 'Read', label: 'Read', status: 'done', detail: 'a.md' },
        { id: 't:x1', kind: 'step', tool: 'Shell', label: 'Shell', status: 'error', detail: 'npm test' },
        { id: 't:z1', kind: 'step', tool: 'zemro_search_wiki', label: 'zemro_search_wiki', status: 'running', detail: 'cells' },
      ],
    ],
    [
      'opencode',
      [
        { id: 'k:m0', kind: 'thinking', startedAt: 1000, endedAt: 1002 },
        { id: 'a:m1', kind: 'assistant', text: 'Hello' },
        { id: 't:r1', kind: 'step', tool: 'Read', label: 'Read', status: 'done', detail: 'a.md', reads: ['/work/space/a.md', 'b.md'], file: { path: '/work/space/a.md', action: 'read' } },
        { id: 't:x1', kind: 'step', tool: 'Shell', label: 'Shell', status: 'error', detail: 'npm test\nagain' },
        { id: 't:z1', kind: 'step', tool: 'search_wiki', label: 'search_wiki', status: 'running', detail: 'cells' },
      ],
    ],
  ])('%s turns updates into thinking, text and steps', (agent, items) => {
    const { adapter, fed } = opened(agent);
    const out: Fed = feed(adapter, [...messages(agent)], adapterOptions(), { ...fed.state, cwd: '/work/space' });
    expect(out.state.items).toEqual(items);
    expect(out.state.activity).toEqual({ phase: 'working', detail: '' });
  });

  it('OpenCode closes its open thinking when the prompt ends', () => {
    const { adapter, fed } = opened('opencode');
    adapter.send('go', adapterOptions());
    const out = feed(adapter, [update({ sessionUpdate: 'agent_thought_chunk', content: { type: 'text', text: 'hm' } }), answer(3, { stopReason: 'end_turn' })], adapterOptions(), fed.state);
    expect(out.state.items).toEqual([{ id: 'k:1000', kind: 'thinking', startedAt: 1000, endedAt: 1001 }]);
  });

  it('OpenCode loading a stored session adds nothing to the transcript and holds back prompts and changes', () => {
    const adapter = createAcpAdapter('opencode');
    adapter.open(adapterOptions(), 'old');
    const loading = feed(adapter, [answer(1, {})]);
    expect(loading.written).toEqual([{ jsonrpc: '2.0', id: 2, method: 'session/load', params: { sessionId: 'old', cwd: '/work/space', mcpServers: [] } }]);
    const replay = feed(
      adapter,
      [
        update({ sessionUpdate: 'user_message_chunk', content: { type: 'text', text: 'earlier' } }),
        update({ sessionUpdate: 'agent_message_chunk', messageId: 'old1', content: { type: 'text', text: 'earlier answer' } }),
      ],
      adapterOptions(),
      loading.state,
    );
    expect(replay.state.items).toEqual([]);
    expect(adapter.send('next', adapterOptions())).toEqual([]);
    const loaded = feed(adapter, [answer(2, { configOptions: OPENCODE_CONFIG })], adapterOptions(), replay.state);
    expect(loaded.state.sessionId).toBe('old');
    expect(loaded.written).toMatchObject([{ method: 'session/prompt', params: { sessionId: 'old', prompt: [{ text: 'next' }] } }]);
  });

  it('an agent that names no message gets one assistant item per prompt', () => {
    const { adapter, fed } = opened('opencode');
    adapter.send('one', adapterOptions());
    adapter.send('two', adapterOptions());
    const chunk = (text: string) => update({ sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } });
    const out = feed(adapter, [chunk('A'), chunk('B'), answer(3, { stopReason: 'end_turn' }), chunk('C'), answer(4, { stopReason: 'end_turn' })], adapterOptions(), fed.state);
    expect(out.state.items.map((i) => (i.kind === 'assistant' ? i.text : i.kind))).toEqual(['AB', 'C']);
  });
});

describe('ACP prompt errors', () => {
  it.each([
    ['deepseek', 'Authentication Fails (governor)', 'invalid', 'desktop.agent.keyInvalidTurn'],
    ['deepseek', 'Error: Invalid API key provided', 'invalid', 'desktop.agent.keyInvalidTurn'],
    ['deepseek', 'The API key you gave is invalid', 'invalid', 'desktop.agent.keyInvalidTurn'],
    ['deepseek', 'Insufficient Balance', 'noBalance', 'desktop.agent.keyNoBalanceTurn'],
    ['deepseek', 'The API key is fine. The request was invalid', null, 'The API key is fine. The request was invalid'],
    ['opencode', 'Invalid API key', null, 'Invalid API key'],
  ] as const)('%s: "%s"', (agent, text, problem, shown) => {
    const { adapter, fed } = opened(agent);
    adapter.send('go', adapterOptions());
    const out = feed(adapter, [failure(3, text)], adapterOptions(), fed.state);
    expect(out.events).toEqual([{ type: 'turnEnd', ok: false }, ...(problem ? [{ type: 'keyProblem', problem }] : [])]);
    expect(out.state.items).toEqual([{ id: 'r:0:rs', kind: 'notice', text: shown, raw: problem === null }]);
  });

  it.each([
    ['deepseek-v4-pro', 'DeepSeek V4 Pro'],
    ['DEEPSEEK_r2 lite', 'DeepSeek R2 Lite'],
    ['deepseek  v3x', 'DeepSeek V3X'],
  ])('the DeepSeek name %s reads %s', (name, shown) => {
    expect(deepseekDisplayName(name)).toBe(shown);
  });

  it('a DeepSeek model value that is a JSON list is known by its last element', () => {
    const adapter = createAcpAdapter('deepseek');
    adapter.open(adapterOptions(), null);
    const config = [{ id: 'model', type: 'select', currentValue: '', options: [{ value: '["deepseek","deepseek-v4-pro"]', name: 'pro' }] }];
    const { events } = feed(adapter, [answer(1, {}), answer(2, { sessionId: 's', configOptions: config })]);
    expect(events[0]).toMatchObject({ models: [{ descriptionKey: 'desktop.agent.deepseekModels.v4Pro' }] });
  });
});
