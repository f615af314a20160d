// The adapter for Claude Code's stream JSON: one JSON object per line both ways.
// It keeps no state of its own; everything it needs is in the conversation and
// the options, so one object may serve a run from its first line to its last.
import {
  appendAssistantText,
  findItem,
  findStep,
  isObj,
  line,
  list,
  notice,
  obj,
  setPhase,
  str,
  toolDetail,
  turnOver,
  upsertItem,
  updateItem,
  updateStep,
  withoutMcpPrefix,
  type AdapterEvent,
  type AgentAdapter,
  type Conversation,
  type FileAction,
  type ModelChoice,
  type Obj,
  type PermissionMode,
  type StepItem,
} from './contract';

export const DENY_MESSAGE = 'The user declined this in Zemro.';

const CLAUDE_MODES: Record<PermissionMode, string> = { auto: 'auto', ask: 'manual', all: 'acceptEdits' };
const HIDDEN_TOOLS = new Set(['ToolSearch', 'TodoWrite']);
const FILE_ACTIONS: Record<string, FileAction> = {
  Read: 'read',
  Edit: 'edit',
  MultiEdit: 'edit',
  NotebookEdit: 'edit',
  Write: 'write',
};
// The program's own tools reached through a server other than its local one.
const FOREIGN_OWN_TOOL = /^mcp__(.+?)__zemro_[a-z_]+$/;

export const claudeMode = (mode: PermissionMode): string => CLAUDE_MODES[mode] ?? 'manual';

function controlRequest(id: string, request: Obj): string {
  return line({ type: 'control_request', request_id: id, request });
}

function allowLine(requestId: string, input: unknown): string {
  return line({
    type: 'control_response',
    response: { subtype: 'success', request_id: requestId, response: { behavior: 'allow', updatedInput: input } },
  });
}

function denyLine(requestId: string): string {
  return line({
    type: 'control_response',
    response: { subtype: 'success', request_id: requestId, response: { behavior: 'deny', message: DENY_MESSAGE } },
  });
}

function modelChoices(models: unknown[]): ModelChoice[] {
  return models.flatMap((entry) => {
    const m = obj(entry);
    if (typeof m.value !== 'string') return [];
    return [
      {
        value: m.value,
        displayName: str(m.displayName) || m.value,
        description: str(m.description),
        supportedEffortLevels: list(m.supportedEffortLevels).filter((e): e is string => typeof e === 'string'),
      },
    ];
  });
}

/** Servers other than "zemro" through which the agent reaches the program's own tools, each once. */
export function foreignOwnServers(tools: unknown[]): string[] {
  const servers: string[] = [];
  for (const tool of tools) {
    const match = FOREIGN_OWN_TOOL.exec(str(tool));
    if (!match || match[1] === 'zemro') continue;
    const entry = `mcp__${match[1]}`;
    if (!servers.includes(entry)) servers.push(entry);
  }
  return servers;
}

function reduceSystem<S extends Conversation>(state: S, m: Obj): S {
  switch (m.subtype) {
    case 'init': {
      if (typeof m.session_id !== 'string') return state;
      return { ...state, sessionId: m.session_id, cwd: str(m.cwd) || state.cwd };
    }
    case 'status':
      if (m.status !== 'requesting') return state;
      return setPhase(state, state.activity && state.activity.phase !== 'starting' ? state.activity.phase : 'thinking');
    case 'task_summary': {
      if (!state.busy) return state;
      const detail = str(m.detail).replaceAll('**', '');
      return detail ? { ...state, activity: { phase: state.activity?.phase ?? 'working', detail } } : state;
    }
    case 'permission_denied':
      if (typeof m.tool_use_id !== 'string') return state;
      return { ...state, items: updateStep(state.items, `t:${m.tool_use_id}`, (s) => ({ ...s, status: 'error' })) };
    default:
      return state;
  }
}

function reduceStreamEvent<S extends Conversation>(state: S, m: Obj, now: number): S {
  if (m.parent_tool_use_id) return state;
  const event = obj(m.event);
  if (event.type === 'message_start') {
    const id = str(obj(event.message).id);
    return setPhase({ ...state, messageId: id || null }, 'thinking');
  }
  const messageId = state.messageId;
  if (messageId === null) return state;
  const block = obj(event.content_block);
  const index = typeof event.index === 'number' ? event.index : str(event.index);
  switch (event.type) {
    case 'content_block_start':
      if (block.type === 'text') {
        return setPhase({ ...state, items: appendAssistantText(state.items, `a:${messageId}`, '', true) }, 'writing');
      }
      if (block.type === 'thinking' || block.type === 'redacted_thinking') {
        const items = upsertItem(state.items, { id: `k:${messageId}:${index}`, kind: 'thinking', startedAt: now });
        return setPhase({ ...state, items }, 'thinking');
      }
      if (block.type === 'tool_use') {
        const name = str(block.name);
        if (HIDDEN_TOOLS.has(name)) return state;
        const id = `t:${str(block.id)}`;
        if (findItem(state.items, id)) return setPhase(state, 'working');
        const tool = withoutMcpPrefix(name);
        const step: StepItem = { id, kind: 'step', tool, label: tool, status: 'running' };
        return setPhase({ ...state, items: [...state.items, step] }, 'working');
      }
      return state;
    case 'content_block_delta': {
      const delta = obj(event.delta);
      if (delta.type !== 'text_delta') return state;
      return { ...state, items: appendAssistantText(state.items, `a:${messageId}`, str(delta.text)) };
    }
    case 'content_block_stop': {
      const id = `k:${messageId}:${index}`;
      const item = findItem(state.items, id);
      if (item?.kind !== 'thinking' || item.endedAt !== undefined) return state;
      return { ...state, items: updateItem(state.items, id, () => ({ ...item, endedAt: now })) };
    }
    default:
      return state;
  }
}

function reduceAssistant<S extends Conversation>(state: S, m: Obj): S {
  if (m.parent_tool_use_id) return state;
  const message = obj(m.message);
  let items = state.items;
  for (const entry of list(message.content)) {
    const block = obj(entry);
    if (block.type === 'text') {
      const id = `a:${str(message.id)}`;
      if (!findItem(items, id)) items = [...items, { id, kind: 'assistant', text: str(block.text) }];
    } else if (block.type === 'tool_use') {
      const name = str(block.name);
      if (HIDDEN_TOOLS.has(name)) continue;
      const id = `t:${str(block.id)}`;
      const tool = withoutMcpPrefix(name);
      const input = obj(block.input);
      const step: StepItem = findStep(items, id) ?? { id, kind: 'step', tool, label: tool, status: 'running' };
      const next: StepItem = { ...step, detail: toolDetail(input, state.cwd) };
      const summary = str(input.description);
      if (summary) next.summary = summary;
      else delete next.summary;
      const action = FILE_ACTIONS[name];
      if (action) next.file = { path: str(input.file_path) || str(input.notebook_path), action };
      items = upsertItem(items, next);
    }
  }
  return items === state.items ? state : { ...state, items };
}

function reduceToolResults<S extends Conversation>(state: S, m: Obj): S {
  const results = list(obj(m.message).content)
    .map(obj)
    .filter((b) => b.type === 'tool_result');
  const result = results.length === 1 ? obj(m.tool_use_result) : {};
  let items = state.items;
  for (const block of results) {
    items = updateStep(items, `t:${str(block.tool_use_id)}`, (step) => {
      if (block.is_error === true) return { ...step, status: 'error' };
      const next: StepItem = { ...step, status: 'done' };
      if (step.file?.action === 'write') {
        if (result.type === 'create') next.file = { ...step.file, action: 'create' };
        else if (result.type === 'update') next.file = { ...step.file, action: 'overwrite' };
      }
      return next;
    });
  }
  return items === state.items ? state : { ...state, items };
}

function reducePermission<S extends Conversation>(state: S, m: Obj): S {
  const request = obj(m.request);
  if (request.subtype !== 'can_use_tool' || typeof m.request_id !== 'string') return state;
  const requestId = m.request_id;
  const input = request.input;
  const summary = str(request.description) || toolDetail(input, state.cwd);
  const stepId = `t:${str(request.tool_use_id)}`;
  if (findStep(state.items, stepId)) {
    const items = updateStep(state.items, stepId, (s) => ({ ...s, ask: { requestId, summary, input, status: 'pending' } }));
    return { ...state, items };
  }
  const items = upsertItem(state.items, {
    id: `p:${requestId}`,
    kind: 'approval',
    requestId,
    tool: str(request.display_name) || withoutMcpPrefix(str(request.tool_name)),
    summary,
    detail: toolDetail(input, state.cwd),
    input,
    status: 'pending',
  });
  return { ...state, items };
}

function reduceResult<S extends Conversation>(state: S, m: Obj, now: number): S {
  const failed = m.is_error === true || (typeof m.subtype === 'string' && m.subtype !== 'success');
  const items = failed ? notice(state.items, str(m.result) || str(m.subtype) || 'error', true, now) : state.items;
  return turnOver({ ...state, items });
}

function reduceByType<S extends Conversation>(state: S, m: Obj, now: number): S {
  switch (m.type) {
    case 'system':
      return reduceSystem(state, m);
    case 'stream_event':
      return reduceStreamEvent(state, m, now);
    case 'assistant':
      return reduceAssistant(state, m);
    case 'user':
      return reduceToolResults(state, m);
    case 'control_request':
      return reducePermission(state, m);
    case 'result':
      return reduceResult(state, m, now);
    default:
      return state;
  }
}

export function createClaudeAdapter(): AgentAdapter {
  return {
    id: 'claude',
    startOptions(options, resume) {
      return {
        provider: 'claude',
        resume,
        permissionMode: claudeMode(options.mode),
        systemPrompt: options.systemPrompt,
        ...(options.model !== 'default' ? { model: options.model } : {}),
        ...(options.effort ? { effort: options.effort } : {}),
      };
    },
    open: () => [controlRequest('zemro_init', { subtype: 'initialize' })],
    send: (text) => [line({ type: 'user', message: { role: 'user', content: text } })],
    answer: (requestId, input, allow) => [allow ? allowLine(requestId, input) : denyLine(requestId)],
    interrupt: () => [controlRequest(`zemro_int_${Date.now()}`, { subtype: 'interrupt' })],
    setModel: (options) => [controlRequest(`zemro_model_${Date.now()}`, { subtype: 'set_model', model: options.model })],
    setEffort: (options) => [
      controlRequest(`zemro_effort_${Date.now()}`, { subtype: 'apply_flag_settings', settings: { effortLevel: options.effort } }),
    ],
    setMode: (options) => [
      controlRequest(`zemro_mode_${Date.now()}`, { subtype: 'set_permission_mode', mode: claudeMode(options.mode) }),
    ],
    reduce(state, message, options, now) {
      const m = obj(message);
      const write: string[] = [];
      const events: AdapterEvent[] = [];
      const response = obj(m.response);
      const answer = obj(response.response);
      if (m.type === 'control_response' && response.request_id === 'zemro_init' && Array.isArray(answer.models)) {
        return { state, write, events: [{ type: 'models', models: modelChoices(answer.models) }, { type: 'started' }] };
      }
      const request = obj(m.request);
      if (m.type === 'control_request' && request.subtype === 'can_use_tool' && typeof m.request_id === 'string' && options.mode === 'all') {
        return { state, write: [allowLine(m.request_id, isObj(request.input) ? request.input : {})], events };
      }
      if (m.type === 'system' && m.subtype === 'init') {
        events.push({ type: 'ready' });
        const servers = foreignOwnServers(list(m.tools));
        if (servers.length > 0) {
          write.push(
            controlRequest(`zemro_local_only_${now}`, { subtype: 'apply_flag_settings', settings: { permissions: { deny: servers } } }),
          );
        }
      }
      const result = obj(m.tool_use_result);
      if (m.type === 'user' && typeof result.filePath === 'string' && typeof result.originalFile === 'string') {
        events.push({ type: 'fileEdited', filePath: result.filePath, original: result.originalFile });
      }
      const next = reduceByType(state, m, now);
      if (m.type === 'result') events.push({ type: 'turnEnd', ok: m.subtype === 'success' && m.is_error !== true });
      return { state: next, write, events };
    },
  };
}
