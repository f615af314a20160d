// The Agent Client Protocol client (version 1) for OpenCode and the DeepSeek
// agent: one client behaviour, with the points where the two agents differ
// gathered in one table of functions per agent. The client offers the agent no
// file system and no terminal. One adapter object serves one run.
import {
  appendAssistantText,
  findStep,
  isObj,
  list,
  notice,
  obj,
  setPhase,
  str,
  toolDetail,
  turnOver,
  upsertItem,
  updateItem,
  withoutMcpPrefix,
  type AdapterEvent,
  type AdapterOptions,
  type AgentAdapter,
  type Conversation,
  type ModelChoice,
  type Obj,
  type StepItem,
  type TranscriptItem,
} from './contract';
import { RequestBook, notification, resultLine, unsupportedLine } from './rpc';

type AcpId = 'deepseek' | 'opencode';

interface ConfigChoice {
  value: string;
  name: string;
  description: string;
}

interface ConfigOption {
  id: string;
  currentValue: string;
  options: ConfigChoice[];
}

interface PermissionRequest {
  id: string | number;
  allow: string;
  reject: string;
}

interface RunningCall {
  tool: string;
  input: Obj | null;
}

const EFFORT_LEVELS = ['low', 'medium', 'high', 'xhigh', 'max'];

const DEEPSEEK_DESCRIPTIONS: Record<string, string> = {
  'deepseek-v4-flash': 'desktop.agent.deepseekModels.v4Flash',
  'deepseek-flash': 'desktop.agent.deepseekModels.v41Flash',
  'deepseek-v4-pro': 'desktop.agent.deepseekModels.v4Pro',
};

const DEEPSEEK_TOOLS: Record<string, string> = {
  bash: 'Shell',
  pwsh: 'Shell',
  write: 'Write',
  edit: 'Edit',
  read: 'Read',
  glob: 'Glob',
  grep: 'Grep',
};

const OPENCODE_TOOLS: Record<string, string> = { execute: 'Shell', edit: 'Edit', read: 'Read' };
const OPENCODE_SILENT_KINDS = new Set(['read', 'edit', 'search', 'think']);

/** "deepseek-v4-pro" → "DeepSeek V4 Pro". */
export function deepseekDisplayName(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((w) => w !== '')
    .map((w) => {
      if (w.toLowerCase() === 'deepseek') return 'DeepSeek';
      if (/^v\d/i.test(w)) return w.toUpperCase();
      return w[0].toUpperCase() + w.slice(1);
    })
    .join(' ');
}

/** A model value that is itself a JSON list is matched by its last element. */
function modelKey(value: string): string {
  if (!value.startsWith('[')) return value;
  try {
    const parsed: unknown = JSON.parse(value);
    if (Array.isArray(parsed) && parsed.length > 0) return String(parsed[parsed.length - 1]);
  } catch {
    // Not a list after all.
  }
  return value;
}

/** The leaves of an option list: DeepSeek's groups are opened at any depth, OpenCode's list is flat. */
function choices(entries: unknown[], grouped: boolean, withDescription: boolean): ConfigChoice[] {
  return entries.flatMap((entry): ConfigChoice[] => {
    const e = obj(entry);
    if (grouped && Array.isArray(e.options)) return choices(e.options, grouped, withDescription);
    if (typeof e.value !== 'string') return [];
    return [{ value: e.value, name: str(e.name) || e.value, description: withDescription ? str(e.description) : '' }];
  });
}

interface Differences {
  effortId: string;
  grouped: boolean;
  allowDefault: string;
  rejectDefault: string;
  resumeMethod: string;
  silent(kind: string, mode: AdapterOptions['mode']): boolean;
  models(model: ConfigOption, effort: ConfigOption | undefined): ModelChoice[];
  newStepTool(update: Obj): string;
  stepDetail(update: Obj, rawInput: Obj | null, cwd: string | null): string;
  promptError(items: TranscriptItem[], text: string, now: number, events: AdapterEvent[]): TranscriptItem[];
}

const DEEPSEEK: Differences = {
  effortId: 'reasoning_effort',
  grouped: true,
  allowDefault: 'allow-once',
  rejectDefault: 'reject-once',
  resumeMethod: 'session/resume',
  silent: (_kind, mode) => mode === 'all',
  models(model, effort) {
    const levels = (effort?.options ?? []).map((o) => o.value).filter((v) => EFFORT_LEVELS.includes(v));
    return model.options.map((o) => {
      const key = DEEPSEEK_DESCRIPTIONS[modelKey(o.value)];
      return {
        value: o.value,
        displayName: deepseekDisplayName(o.name),
        description: '',
        ...(key ? { descriptionKey: key } : {}),
        supportedEffortLevels: levels,
        ...(o.value === model.currentValue ? { isDefault: true } : {}),
      };
    });
  },
  newStepTool(update) {
    const title = str(update.title);
    return DEEPSEEK_TOOLS[title] ?? withoutMcpPrefix(title);
  },
  stepDetail: (_update, rawInput, cwd) => (rawInput ? toolDetail(rawInput, cwd) : ''),
  promptError(items, text, now, events) {
    if (/authentication fails|invalid api key|api key[^.!?]*invalid/i.test(text)) {
      events.push({ type: 'keyProblem', problem: 'invalid' });
      return notice(items, 'desktop.agent.keyInvalidTurn', false, now);
    }
    if (/insufficient balance/i.test(text)) {
      events.push({ type: 'keyProblem', problem: 'noBalance' });
      return notice(items, 'desktop.agent.keyNoBalanceTurn', false, now);
    }
    return notice(items, text, true, now);
  },
};

const OPENCODE: Differences = {
  effortId: 'effort',
  grouped: false,
  allowDefault: 'once',
  rejectDefault: 'reject',
  resumeMethod: 'session/load',
  silent: (kind, mode) => mode === 'all' || (mode === 'auto' && OPENCODE_SILENT_KINDS.has(kind)),
  models(model, effort) {
    const levels = (effort?.options ?? []).map((o) => o.value).filter((v) => v !== 'default');
    return model.options.map((o) => ({
      value: o.value,
      displayName: o.name.replace(/^OpenCode\s*\/?\s*/, ''),
      description: '',
      supportedEffortLevels: o.value === model.currentValue ? levels : [],
      ...(o.value === model.currentValue ? { isDefault: true } : {}),
    }));
  },
  newStepTool(update) {
    return OPENCODE_TOOLS[str(update.kind)] ?? str(update.title).replace(/^zemro_/, '');
  },
  stepDetail(update, rawInput, cwd) {
    if (update.kind === 'execute') return str(rawInput?.command);
    return rawInput ? toolDetail(rawInput, cwd) : '';
  },
  promptError: (items, text, now) => notice(items, text, true, now),
};

/** The raw input of an update or request, null when absent or empty. */
function rawInputOf(source: Obj): Obj | null {
  const raw = source.rawInput;
  return isObj(raw) && Object.keys(raw).length > 0 ? raw : null;
}

export function createAcpAdapter(id: AcpId): AgentAdapter {
  const differ = id === 'deepseek' ? DEEPSEEK : OPENCODE;
  const book = new RequestBook();
  const permissions = new Map<string, PermissionRequest>();
  const config = new Map<string, ConfigOption>();
  const runningCalls = new Map<string, RunningCall>();
  let sessionId: string | null = null;
  let resumeId: string | null = null;
  let workingFolder = '';
  let pending: { configId: string; value: string }[] = [];
  // A config change written and not yet answered holds back queued prompts too.
  let configInFlight = 0;
  let queued: string[] = [];
  let mcpServers: unknown[] = [];
  let loading = false;
  let openThinking: string | null = null;
  // Agents that name no message get one assistant item per prompt answer.
  let unnamedMessage: string | null = null;

  function readConfig(source: Obj): boolean {
    if (!Array.isArray(source.configOptions)) return false;
    for (const entry of source.configOptions.map(obj)) {
      if (entry.type !== 'select' || typeof entry.id !== 'string') continue;
      config.set(entry.id, {
        id: entry.id,
        currentValue: str(entry.currentValue),
        options: choices(list(entry.options), differ.grouped, differ.grouped),
      });
    }
    return true;
  }

  /** The models the config options yield, or null when there are none. */
  function modelEvent(): AdapterEvent | null {
    const model = config.get('model');
    if (!model || model.options.length === 0) return null;
    return { type: 'models', models: differ.models(model, config.get(differ.effortId)) };
  }

  function due(configId: string, value: string | null): { configId: string; value: string } | null {
    const option = config.get(configId);
    if (!option || value === null || value === option.currentValue) return null;
    return option.options.some((o) => o.value === value) ? { configId, value } : null;
  }

  const modelDue = (options: AdapterOptions) => (options.model === 'default' ? null : due('model', options.model));
  const effortDue = (options: AdapterOptions) => due(differ.effortId, options.effort);

  const setConfig = (change: { configId: string; value: string }) => {
    configInFlight++;
    return book.request('session/set_config_option', { sessionId, ...change });
  };

  const prompt = (text: string) => book.request('session/prompt', { sessionId, prompt: [{ type: 'text', text }] });

  function nextStep(write: string[]): void {
    const change = pending.shift();
    if (change) {
      write.push(setConfig(change));
      return;
    }
    if (configInFlight > 0) return;
    for (const text of queued) write.push(prompt(text));
    queued = [];
  }

  const newSession = () => book.request('session/new', { cwd: workingFolder, mcpServers });

  function closeThinking(items: TranscriptItem[], now: number): TranscriptItem[] {
    if (openThinking === null) return items;
    const key = openThinking;
    openThinking = null;
    return updateItem(items, key, (item) => (item.kind === 'thinking' ? { ...item, endedAt: now } : item));
  }

  function reduceAnswer<S extends Conversation>(
    state: S,
    method: string,
    result: Obj,
    error: string | null,
    options: AdapterOptions,
    now: number,
    write: string[],
    events: AdapterEvent[],
  ): S {
    const failed = (s: S, text: string): S => {
      events.push({ type: 'failed' });
      return { ...s, busy: false, activity: null, items: notice(s.items, text, true, now) };
    };
    switch (method) {
      case 'initialize':
        if (error !== null) return failed(state, error);
        if (resumeId !== null) {
          if (id === 'opencode') loading = true;
          write.push(book.request(differ.resumeMethod, { sessionId: resumeId, cwd: workingFolder, mcpServers }));
        } else {
          write.push(newSession());
        }
        return state;
      case 'session/new':
      case 'session/resume':
      case 'session/load': {
        if (method === 'session/load') loading = false;
        if (error !== null && method !== 'session/new') {
          resumeId = null;
          write.push(newSession());
          return { ...state, sessionId: null, items: notice(state.items, error, true, now) };
        }
        if (error !== null) return failed(state, error);
        sessionId = str(result.sessionId) || resumeId;
        readConfig(result);
        const models = modelEvent();
        if (models) events.push(models);
        events.push({ type: 'ready' });
        pending = [modelDue(options), effortDue(options)].filter((c) => c !== null);
        nextStep(write);
        return { ...state, sessionId, cwd: workingFolder || state.cwd };
      }
      case 'session/set_config_option': {
        configInFlight = Math.max(0, configInFlight - 1);
        if (error === null && readConfig(result)) {
          const models = modelEvent();
          if (models) events.push(models);
        }
        nextStep(write);
        return state;
      }
      case 'session/prompt': {
        unnamedMessage = null;
        let items = closeThinking(state.items, now);
        if (error !== null) {
          events.push({ type: 'turnEnd', ok: false });
          items = differ.promptError(items, error, now, events);
        } else {
          const reason = str(result.stopReason);
          events.push({ type: 'turnEnd', ok: reason === 'end_turn' });
          if (reason === 'cancelled') items = notice(items, 'desktop.agent.stopped', false, now);
          else if (reason && reason !== 'end_turn') items = notice(items, reason, true, now);
        }
        return turnOver({ ...state, items });
      }
      default:
        return state;
    }
  }

  function reducePermission<S extends Conversation>(
    state: S,
    requestId: string | number,
    key: string,
    params: Obj,
    options: AdapterOptions,
    write: string[],
  ): S {
    const offered = list(params.options).map(obj);
    const optionOf = (kind: string, fallback: string) =>
      str(offered.find((o) => o.kind === kind && typeof o.optionId === 'string')?.optionId) || fallback;
    const request = { id: requestId, allow: optionOf('allow_once', differ.allowDefault), reject: optionOf('reject_once', differ.rejectDefault) };
    const toolCall = obj(params.toolCall);
    if (differ.silent(str(toolCall.kind), options.mode)) {
      write.push(selected(request.id, request.allow));
      return state;
    }
    permissions.set(key, request);
    const callId = str(toolCall.toolCallId);
    const step = findStep(state.items, `t:${callId}`);
    let input: unknown;
    let summary: string;
    let tool: string;
    if (id === 'deepseek') {
      const running = runningCalls.get(callId);
      input = running?.input ?? {};
      summary = step?.detail || toolDetail(input, state.cwd) || str(obj(input).justification);
      tool = running?.tool ?? '';
    } else {
      input = toolCall.rawInput;
      summary = str(toolCall.title) || toolDetail(input, state.cwd);
      tool = differ.newStepTool(toolCall);
    }
    if (step) {
      const items = updateItem(state.items, step.id, () => ({ ...step, ask: { requestId: key, summary, input, status: 'pending' } }));
      return { ...state, items };
    }
    const items = upsertItem(state.items, {
      id: `p:${key}`,
      kind: 'approval',
      requestId: key,
      tool,
      summary,
      detail: summary,
      input,
      status: 'pending',
    });
    return { ...state, items };
  }

  function reduceToolCall<S extends Conversation>(state: S, update: Obj): S {
    const callId = str(update.toolCallId);
    const stepId = `t:${callId}`;
    const existing = findStep(state.items, stepId);
    const rawInput = rawInputOf(update);
    const status: StepItem['status'] =
      update.status === 'completed' ? 'done' : update.status === 'failed' ? 'error' : 'running';
    const tool = existing?.tool ?? differ.newStepTool(update);
    const step: StepItem = existing ? { ...existing, status } : { id: stepId, kind: 'step', tool, label: tool, status };
    const detail = differ.stepDetail(update, rawInput, state.cwd);
    if (detail) step.detail = detail;
    if (id === 'opencode' && update.kind === 'read') {
      const located = list(update.locations).map((l) => str(obj(l).path)).filter((p) => p !== '');
      const fallback = str(rawInput?.filePath) || str(rawInput?.path);
      const reads = located.length > 0 ? located : fallback ? [fallback] : [];
      if (reads.length > 0) {
        step.reads = reads;
        step.file = { path: reads[0], action: 'read' };
      }
    }
    if (id === 'deepseek') {
      if (status === 'running') {
        const earlier = runningCalls.get(callId);
        runningCalls.set(callId, { tool: earlier?.tool ?? tool, input: rawInput ?? earlier?.input ?? null });
      } else {
        runningCalls.delete(callId);
      }
    }
    const next = { ...state, items: upsertItem(state.items, step) };
    return status === 'running' ? setPhase(next, 'working') : next;
  }

  function reduceThought<S extends Conversation>(state: S, update: Obj, now: number): S {
    const key = `k:${str(update.messageId) || now}`;
    if (id === 'deepseek') {
      return setPhase({ ...state, items: upsertItem(state.items, { id: key, kind: 'thinking', startedAt: now, endedAt: now }) }, 'thinking');
    }
    if (openThinking !== null) return state;
    openThinking = key;
    return setPhase({ ...state, items: upsertItem(state.items, { id: key, kind: 'thinking', startedAt: now }) }, 'thinking');
  }

  function reduceUpdate<S extends Conversation>(state: S, update: Obj, now: number, events: AdapterEvent[]): S {
    const kind = update.sessionUpdate;
    let next = state;
    if (id === 'opencode' && kind !== 'agent_thought_chunk' && openThinking !== null) {
      next = { ...next, items: closeThinking(next.items, now) };
    }
    switch (kind) {
      case 'agent_message_chunk': {
        const messageId = str(update.messageId) || (unnamedMessage ??= `m${now.toString(36)}`);
        const items = appendAssistantText(next.items, `a:${messageId}`, str(obj(update.content).text));
        return setPhase({ ...next, items }, 'writing');
      }
      case 'agent_thought_chunk':
        return reduceThought(next, update, now);
      case 'tool_call':
      case 'tool_call_update':
        return reduceToolCall(next, update);
      case 'config_option_update': {
        if (readConfig(update)) {
          const models = modelEvent();
          if (models) events.push(models);
        }
        return next;
      }
      default:
        return next;
    }
  }

  return {
    id,
    startOptions: (_options, resume) => ({ provider: id, resume }),
    open(options, resume) {
      resumeId = resume;
      workingFolder = options.cwd ?? '';
      if (id === 'deepseek' && options.mcp) {
        mcpServers = [{ name: 'zemro', command: options.mcp.command, args: options.mcp.args, env: [] }];
      }
      return [
        book.request('initialize', {
          protocolVersion: 1,
          clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
          clientInfo: { name: 'zemro', version: '1' },
        }),
      ];
    },
    send(text) {
      if (sessionId === null || pending.length > 0 || configInFlight > 0 || loading) {
        queued.push(text);
        return [];
      }
      return [prompt(text)];
    },
    answer(requestId, _input, allow) {
      const request = permissions.get(requestId);
      if (!request) return [];
      permissions.delete(requestId);
      return [selected(request.id, allow ? request.allow : request.reject)];
    },
    interrupt: () => (sessionId !== null ? [notification('session/cancel', { sessionId })] : []),
    setModel(options) {
      const change = sessionId !== null && !loading ? modelDue(options) : null;
      return change ? [setConfig(change)] : [];
    },
    setEffort(options) {
      const change = sessionId !== null && !loading ? effortDue(options) : null;
      return change ? [setConfig(change)] : [];
    },
    setMode: () => [],
    reduce(state, message, options, now) {
      const write: string[] = [];
      const events: AdapterEvent[] = [];
      const incoming = book.sort(message);
      let next = state;
      if (incoming.kind === 'answer') {
        next = reduceAnswer(state, incoming.method, incoming.result, incoming.error, options, now, write, events);
      } else if (incoming.kind === 'request') {
        if (incoming.method === 'session/request_permission') {
          next = reducePermission(state, incoming.id, incoming.key, incoming.params, options, write);
        } else {
          write.push(unsupportedLine(incoming.id));
          next = { ...state, items: notice(state.items, 'desktop.agent.unsupportedRequest', false, now) };
        }
      } else if (incoming.kind === 'notification' && incoming.method === 'session/update' && !loading) {
        next = reduceUpdate(state, obj(incoming.params.update), now, events);
      }
      return { state: next, write, events };
    },
  };
}

function selected(id: string | number, optionId: string): string {
  return resultLine(id, { outcome: { outcome: 'selected', optionId } });
}

