import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createClaudeAdapter, DENY_MESSAGE } from './claude';
import type { StepItem, TranscriptItem } from './contract';
import { adapterOptions, conversation, feed, recorded } from './testing/feed';

const claude = createClaudeAdapter();
const stream = (event: object, extra: object = {}) => ({ type: 'stream_event', event, ...extra });
const start = (id: string) => stream({ type: 'message_start', message: { id } });
const blockStart = (index: number, block: object) => stream({ type: 'content_block_start', index, content_block: block });
const textDelta = (index: number, text: string) => stream({ type: 'content_block_delta', index, delta: { type: 'text_delta', text } });
const whole = (id: string, content: object[], extra: object = {}) => ({ type: 'assistant', message: { id, content }, ...extra });
const toolResult = (results: object[], toolUseResult?: object) => ({
  type: 'user',
  message: { content: results.map((r) => ({ type: 'tool_result', ...r })) },
  ...(toolUseResult ? { tool_use_result: toolUseResult } : {}),
});
const permission = (requestId: string, request: object) => ({
  type: 'control_request',
  request_id: requestId,
  request: { subtype: 'can_use_tool', ...request },
});
const writeStep = (id: string): StepItem => ({
  id: `t:${id}`,
  kind: 'step',
  tool: 'Write',
  label: 'Write',
  status: 'running',
  file: { path: '/work/space/a.md', action: 'write' },
});

describe('the Claude adapter on a recorded run of Claude Code', () => {
  const lines = recorded('claudeTwoTurns.jsonl');

  it('reports the models, then one reply of two text blocks, then a Bash call asked about, run and answered', () => {
    const { state, written, events } = feed(claude, lines);
    expect(events.map((e) => e.type)).toEqual(['models', 'started', 'ready', 'turnEnd', 'ready', 'turnEnd']);
    const models = events[0].type === 'models' ? events[0].models : [];
    expect(models[1]).toEqual({
      value: 'opus',
      displayName: 'Opus',
      description: expect.stringContaining('Opus 5.5'),
      supportedEffortLevels: ['low', 'medium', 'high', 'xhigh', 'max'],
    });
    expect(events.filter((e) => e.type === 'turnEnd')).toEqual([
      { type: 'turnEnd', ok: true },
      { type: 'turnEnd', ok: true },
    ]);
    expect(written).toEqual([]);
    expect(state.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(state.cwd).toMatch(/^\/tmp\/ws-/);
    expect(state).toMatchObject({ busy: false, messageId: null, activity: null });
    const [hello, step, done] = state.items;
    expect(state.items).toHaveLength(3);
    expect(hello).toMatchObject({ kind: 'assistant', text: 'Hello \n\nthere' });
    expect(step).toMatchObject({
      kind: 'step',
      tool: 'Bash',
      status: 'done',
      detail: 'touch made.txt',
      summary: 'Make the file',
      ask: { summary: 'Make the file', input: { command: 'touch made.txt', description: 'Make the file' }, status: 'pending' },
    });
    expect(done).toMatchObject({ kind: 'assistant', text: 'Done it.' });
  });

  it('in mode "all" answers the permission request at once with only the allow line', () => {
    const { state, written } = feed(claude, lines, adapterOptions({ mode: 'all' }));
    const request = lines.find((l) => (l as { type: string }).type === 'control_request') as { request_id: string; request: { input: unknown } };
    expect(written).toEqual([
      {
        type: 'control_response',
        response: { subtype: 'success', request_id: request.request_id, response: { behavior: 'allow', updatedInput: request.request.input } },
      },
    ]);
    expect(state.items.some((i) => i.kind === 'approval' || (i.kind === 'step' && i.ask))).toBe(false);
  });
});

describe('the Claude adapter writes', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1234);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const request = (id: string, body: object) => ({ type: 'control_request', request_id: id, request: body });

  type Row = [name: string, make: () => string[], expected: object];
  it.each<Row>([
    ['open', () => claude.open(adapterOptions(), 's1'), request('zemro_init', { subtype: 'initialize' })],
    ['interrupt', () => claude.interrupt(), request('zemro_int_1234', { subtype: 'interrupt' })],
    ['setModel default', () => claude.setModel(adapterOptions()), request('zemro_model_1234', { subtype: 'set_model', model: 'default' })],
    [
      'setEffort',
      () => claude.setEffort(adapterOptions({ effort: 'high' })),
      request('zemro_effort_1234', { subtype: 'apply_flag_settings', settings: { effortLevel: 'high' } }),
    ],
    [
      'setEffort to the default',
      () => claude.setEffort(adapterOptions()),
      request('zemro_effort_1234', { subtype: 'apply_flag_settings', settings: { effortLevel: null } }),
    ],
    ...(['auto', 'ask', 'all'] as const).map(
      (mode, i) =>
        [
          `setMode ${mode}`,
          () => claude.setMode(adapterOptions({ mode })),
          request('zemro_mode_1234', { subtype: 'set_permission_mode', mode: ['auto', 'manual', 'acceptEdits'][i] }),
        ] as Row,
    ),
    ['send', () => claude.send('hi <ctx/>', adapterOptions()), { type: 'user', message: { role: 'user', content: 'hi <ctx/>' } }],
    [
      'answer allow',
      () => claude.answer('r1', { command: 'ls' }, true),
      { type: 'control_response', response: { subtype: 'success', request_id: 'r1', response: { behavior: 'allow', updatedInput: { command: 'ls' } } } },
    ],
    [
      'answer deny',
      () => claude.answer('r1', { command: 'ls' }, false),
      { type: 'control_response', response: { subtype: 'success', request_id: 'r1', response: { behavior: 'deny', message: DENY_MESSAGE } } },
    ],
  ])('%s', (_name, make, expected) => {
    const lines = make();
    expect(lines).toHaveLength(1);
    // Keys in the order shown: the agent reads them as they come.
    expect(lines[0]).toBe(JSON.stringify(expected));
  });

  it.each([
    [adapterOptions(), null, { provider: 'claude', resume: null, permissionMode: 'manual', systemPrompt: 'Be brief.' }],
    [
      adapterOptions({ model: 'opus', effort: 'max', mode: 'all' }),
      's1',
      { provider: 'claude', resume: 's1', permissionMode: 'acceptEdits', systemPrompt: 'Be brief.', model: 'opus', effort: 'max' },
    ],
  ])('start options %#', (options, resume, expected) => {
    expect(claude.startOptions(options, resume)).toStrictEqual(expected);
  });
});

describe('the Claude adapter reduces', () => {
  it('a second text block after text starts after an empty line, one on an empty item does not', () => {
    const { state } = feed(claude, [
      start('m1'),
      blockStart(0, { type: 'text', text: '' }),
      blockStart(1, { type: 'text', text: '' }),
      textDelta(1, 'One'),
      blockStart(2, { type: 'text', text: '' }),
      textDelta(2, 'Two'),
      whole('m1', [{ type: 'text', text: 'Two' }]),
    ]);
    expect(state.items).toEqual([{ id: 'a:m1', kind: 'assistant', text: 'One\n\nTwo' }]);
    expect(state.activity).toEqual({ phase: 'writing', detail: '' });
  });

  it('a whole message without streaming shows its text once, first block only', () => {
    const { state } = feed(claude, [whole('m2', [{ type: 'text', text: 'A' }, { type: 'text', text: 'B' }])]);
    expect(state.items).toEqual([{ id: 'a:m2', kind: 'assistant', text: 'A' }]);
  });

  it('a tool call streamed then seen whole is one step that keeps its status and gains detail, summary and file', () => {
    const { state } = feed(
      claude,
      [
        start('m1'),
        blockStart(0, { type: 'tool_use', id: 'tu1', name: 'Write', input: {} }),
        toolResult([{ tool_use_id: 'tu1' }], { type: 'create' }),
        whole('m1', [{ type: 'tool_use', id: 'tu1', name: 'Write', input: { file_path: '/WORK/space/notes/a.md', description: 'Save it' } }]),
      ],
      adapterOptions(),
      conversation({ cwd: '/work/space' }),
    );
    expect(state.items).toEqual([
      {
        id: 't:tu1',
        kind: 'step',
        tool: 'Write',
        label: 'Write',
        status: 'done',
        detail: 'notes/a.md',
        summary: 'Save it',
        file: { path: '/WORK/space/notes/a.md', action: 'write' },
      },
    ]);
  });

  it.each([
    ['create', [{ tool_use_id: 'w' }], { type: 'create' }, 'done', 'create'],
    ['update', [{ tool_use_id: 'w' }], { type: 'update' }, 'done', 'overwrite'],
    ['two results: not consulted', [{ tool_use_id: 'w' }, { tool_use_id: 'x' }], { type: 'create' }, 'done', 'write'],
    ['error', [{ tool_use_id: 'w', is_error: true }], { type: 'create' }, 'error', 'write'],
  ])('a Write result: %s', (_name, results, toolUseResult, status, action) => {
    const { state } = feed(claude, [toolResult(results, toolUseResult)], adapterOptions(), conversation({ items: [writeStep('w')] }));
    expect(state.items[0]).toMatchObject({ status, file: { action } });
  });

  it('a file edit reports the text before it', () => {
    const { events } = feed(claude, [toolResult([{ tool_use_id: 'w' }], { type: 'update', filePath: '/w/a.md', originalFile: 'old' })]);
    expect(events).toEqual([{ type: 'fileEdited', filePath: '/w/a.md', original: 'old' }]);
  });

  it('a permission request with no step is a card; the same id again replaces it in place', () => {
    const first = permission('r1', { tool_name: 'mcp__zemro__zemro_save_notes', input: { title: 'Cells' } });
    const second = permission('r1', { display_name: 'Save notes', description: 'Save two pages', input: { title: 'Cells' } });
    const before: TranscriptItem = { id: 'a:m', kind: 'assistant', text: 'x' };
    const { state: one } = feed(claude, [first], adapterOptions(), conversation({ items: [before] }));
    expect(one.items[1]).toEqual({
      id: 'p:r1',
      kind: 'approval',
      requestId: 'r1',
      tool: 'zemro_save_notes',
      summary: 'Cells',
      detail: 'Cells',
      input: { title: 'Cells' },
      status: 'pending',
    });
    const { state: two } = feed(claude, [first, second, whole('m', [{ type: 'text', text: 'y' }])], adapterOptions(), conversation({ items: [before] }));
    expect(two.items.map((i) => i.id)).toEqual(['a:m', 'p:r1']);
    expect(two.items[1]).toMatchObject({ tool: 'Save notes', summary: 'Save two pages' });
  });

  it('a session start denies the program tools reached through other servers, each server once, never "zemro"', () => {
    const init = {
      type: 'system',
      subtype: 'init',
      session_id: 's9',
      cwd: '',
      tools: [
        'Bash',
        'mcp__zemro__zemro_save_notes',
        'mcp__claude_ai_Zemro__zemro_save_notes',
        'mcp__claude_ai_Zemro__zemro_read_page',
        'mcp__other__zemro_x',
        'mcp__other__Zemro_Upper',
        'mcp__github__create_issue',
      ],
    };
    const { state, written, events } = feed(claude, [init], adapterOptions(), conversation({ cwd: '/kept' }));
    expect(events).toEqual([{ type: 'ready' }]);
    expect(written).toHaveLength(1);
    expect(written[0]).toEqual({
      type: 'control_request',
      request_id: 'zemro_local_only_1000',
      request: { subtype: 'apply_flag_settings', settings: { permissions: { deny: ['mcp__claude_ai_Zemro', 'mcp__other'] } } },
    });
    expect(state).toMatchObject({ sessionId: 's9', cwd: '/kept' });
    expect(feed(claude, [{ ...init, tools: ['mcp__zemro__zemro_x'] }]).written).toEqual([]);
  });

  it.each([
    ['writing', true, 'writing'],
    ['starting', true, 'thinking'],
    [null, true, 'thinking'],
    ['starting', false, 'starting'],
  ] as const)('"status" "requesting" while %s (busy %s) gives %s', (phase, busy, expected) => {
    const activity = phase ? { phase, detail: 'd' } : null;
    const { state } = feed(claude, [{ type: 'system', subtype: 'status', status: 'requesting' }], adapterOptions(), conversation({ busy, activity }));
    expect(state.activity?.phase ?? null).toBe(busy || phase ? expected : null);
  });

  it.each([
    ['success', { subtype: 'success', is_error: false, result: 'fine' }, true, null],
    ['success with is_error', { subtype: 'success', is_error: true, result: 'API Error: 500' }, false, 'API Error: 500'],
    ['another subtype', { subtype: 'error_during_execution' }, false, 'error_during_execution'],
    ['no text at all', { is_error: true }, false, 'error'],
  ])('a result: %s', (_name, result, ok, text) => {
    const { state, events } = feed(claude, [{ type: 'result', ...result }]);
    expect(events).toEqual([{ type: 'turnEnd', ok }]);
    expect(state).toMatchObject({ busy: false, activity: null, messageId: null });
    expect(state.items).toEqual(text === null ? [] : [{ id: 'r:0:rs', kind: 'notice', text, raw: true }]);
  });

  it('thinking blocks, task summaries, refusals, hidden tools and sub-agents', () => {
    const step: StepItem = { id: 't:b', kind: 'step', tool: 'Bash', label: 'Bash', status: 'running' };
    const { state } = feed(
      claude,
      [
        start('m1'),
        blockStart(0, { type: 'thinking' }),
        stream({ type: 'content_block_stop', index: 0 }),
        stream({ type: 'content_block_stop', index: 0 }),
        blockStart(1, { type: 'tool_use', id: 'h', name: 'TodoWrite' }),
        whole('m1', [{ type: 'tool_use', id: 'h', name: 'ToolSearch', input: {} }]),
        blockStart(2, { type: 'tool_use', id: 'sub', name: 'Bash' }, ),
        { ...blockStart(3, { type: 'text' }), parent_tool_use_id: 'x' },
        whole('m9', [{ type: 'text', text: 'from a sub-agent' }], { parent_tool_use_id: 'x' }),
        { type: 'system', subtype: 'task_summary', detail: 'Reading **two** files' },
        { type: 'system', subtype: 'permission_denied', tool_use_id: 'b' },
      ],
      adapterOptions(),
      conversation({ items: [step] }),
    );
    expect(state.items).toEqual([
      { ...step, status: 'error' },
      { id: 'k:m1:0', kind: 'thinking', startedAt: 1001, endedAt: 1002 },
      { id: 't:sub', kind: 'step', tool: 'Bash', label: 'Bash', status: 'running' },
    ]);
    expect(state.activity).toEqual({ phase: 'working', detail: 'Reading two files' });
  });

  it.each([
    ['an event that is no object', { type: 'stream_event', event: 'x' }],
    ['content that is no list', { type: 'assistant', message: { id: 'm', content: 5 } }],
    ['a delta before any message', textDelta(0, 'lost')],
    ['an unknown type', { type: 'rate_limit_event' }],
    ['an answer to another request', { type: 'control_response', response: { request_id: 'zemro_model_1', response: { models: [] } } }],
    ['a control request of another kind', { type: 'control_request', request_id: 'q', request: { subtype: 'hook_callback' } }],
    ['no object', 'text'],
  ])('%s changes nothing', (_name, message) => {
    const before = conversation();
    const { state, written, events } = feed(claude, [message], adapterOptions(), before);
    expect(state).toBe(before);
    expect(written).toEqual([]);
    expect(events).toEqual([]);
  });
});
