// The adapter for Codex's app server (JSON-RPC 2.0, one message a line). Unlike
// the Claude adapter it keeps a small state for its one run: its requests, the
// approval requests still open, the thread and turn, the models listed, and the
// messages sent before the thread existed.
import {
  appendAssistantText,
  findItem,
  findStep,
  list,
  notice,
  obj,
  oneLine,
  relativePath,
  setPhase,
  str,
  toolDetail,
  turnOver,
  upsertItem,
  updateStep,
  type AdapterEvent,
  type AdapterOptions,
  type AgentAdapter,
  type Conversation,
  type ModelChoice,
  type Obj,
  type PermissionMode,
  type StepItem,
} from './contract';
import { RequestBook, notification, resultLine, unsupportedLine } from './rpc';

const APPROVAL_POLICY: Record<PermissionMode, string> = { auto: 'on-request', ask: 'untrusted', all: 'never' };
const SANDBOX = 'workspace-write';
const OWN_SERVER = 'zemro';
/** The npm command that brings Codex up to date; part of the outdated notice. */
export const CODEX_UPDATE_COMMAND = 'npm install -g @openai/codex@latest';

interface ServerRequest {
  id: string | number;
  kind: 'decision' | 'elicitation';
}

interface Step {
  tool: string;
  status: StepItem['status'];
  detail: string;
  file?: StepItem['file'];
  reads?: string[];
}

const stepStatus = (status: unknown): StepItem['status'] =>
  status === 'completed' ? 'done' : status === 'inProgress' ? 'running' : 'error';

/** How a command, file change or MCP tool call item shows as a step. */
function stepOf(item: Obj, cwd: string | null): Step | null {
  const status = stepStatus(item.status);
  switch (item.type) {
    case 'commandExecution': {
      const actions = list(item.commandActions).map(obj);
      const detail = oneLine(str(actions[0]?.command) || str(item.command));
      const reads = actions.filter((a) => a.type === 'read').map((a) => str(a.path));
      return reads.length > 0
        ? { tool: 'Shell', status, detail, reads, file: { path: reads[0], action: 'read' } }
        : { tool: 'Shell', status, detail };
    }
    case 'fileChange': {
      const changes = list(item.changes).map(obj);
      const kindOf = (c: Obj) => str(obj(c.kind).type);
      const tool = changes.length > 0 && changes.every((c) => kindOf(c) === 'add') ? 'Write' : 'Edit';
      const detail = changes
        .map((c) => relativePath(str(c.path), cwd))
        .join(', ')
        .slice(0, 200);
      const first = changes[0];
      const path = first ? str(first.path) : '';
      if (!first || !path || kindOf(first) === 'delete') return { tool, status, detail };
      return { tool, status, detail, file: { path, action: kindOf(first) === 'add' ? 'create' : 'edit' } };
    }
    case 'mcpToolCall':
      return { tool: str(item.tool), status, detail: toolDetail(item.arguments, cwd) };
    default:
      return null;
  }
}

/** The notice for an error text: the outdated-Codex key, or the text raw. */
function errorNotice(items: Conversation['items'], text: string, now: number): Conversation['items'] {
  if (/model_not_found|not supported when using Codex/i.test(text)) return notice(items, 'desktop.agent.codexOutdated', false, now);
  let shown = text;
  try {
    const inner = str(obj(obj(JSON.parse(text)).error).message);
    if (inner) shown = inner;
  } catch {
    // Not JSON: shown as it is.
  }
  return notice(items, shown || 'error', true, now);
}

export function createCodexAdapter(): AgentAdapter {
  const book = new RequestBook();
  const serverRequests = new Map<string, ServerRequest>();
  const runningServers = new Map<string, string>();
  let threadId: string | null = null;
  let turnId: string | null = null;
  let resumeId: string | null = null;
  let fallbackModel: string | null = null;
  let effortsByModel = new Map<string, string[]>();
  let knownModels: Set<string> | null = null;
  let queued: string[] = [];

  const modelToUse = (options: AdapterOptions): string | null =>
    options.model !== 'default' && (!knownModels || knownModels.has(options.model)) ? options.model : fallbackModel;

  function effortToUse(options: AdapterOptions, model: string | null): string | null {
    if (!options.effort) return null;
    const efforts = model === null ? undefined : effortsByModel.get(model);
    return !efforts || efforts.includes(options.effort) ? options.effort : null;
  }

  function threadParams(options: AdapterOptions): Obj {
    return {
      model: modelToUse(options),
      approvalPolicy: APPROVAL_POLICY[options.mode],
      sandbox: SANDBOX,
      developerInstructions: options.systemPrompt,
    };
  }

  function turnStart(text: string, options: AdapterOptions): string {
    const model = modelToUse(options);
    const effort = effortToUse(options, model);
    return book.request('turn/start', {
      threadId,
      input: [{ type: 'text', text, text_elements: [] }],
      approvalPolicy: APPROVAL_POLICY[options.mode],
      ...(model !== null ? { model } : {}),
      ...(effort !== null ? { effort } : {}),
    });
  }

  const openThread = (options: AdapterOptions): string =>
    resumeId !== null
      ? book.request('thread/resume', { ...threadParams(options), threadId: resumeId, excludeTurns: true })
      : book.request('thread/start', threadParams(options));

  function readModels(result: Obj): ModelChoice[] {
    const models: ModelChoice[] = [];
    for (const entry of list(result.data).map(obj)) {
      if (entry.hidden === true || typeof entry.id !== 'string') continue;
      const efforts = list(entry.supportedReasoningEfforts)
        .map((e) => str(obj(e).reasoningEffort))
        .filter((e) => e !== '');
      models.push({
        value: entry.id,
        displayName: str(entry.displayName) || entry.id,
        description: str(entry.description),
        supportedEffortLevels: efforts,
        ...(entry.isDefault === true ? { isDefault: true } : {}),
      });
    }
    return models;
  }

  return {
    id: 'codex',
    startOptions: (_options, resume) => ({ provider: 'codex', resume }),
    open(_options, resume) {
      resumeId = resume;
      return [book.request('initialize', { clientInfo: { name: 'zemro', title: 'Zemro', version: '1' }, capabilities: null })];
    },
    send(text, options) {
      if (threadId === null) {
        queued.push(text);
        return [];
      }
      return [turnStart(text, options)];
    },
    answer(requestId, _input, allow) {
      const request = serverRequests.get(requestId);
      if (!request) return [];
      serverRequests.delete(requestId);
      if (request.kind === 'decision') return [resultLine(request.id, { decision: allow ? 'accept' : 'decline' })];
      return [
        resultLine(
          request.id,
          allow ? { action: 'accept', content: {}, _meta: null } : { action: 'decline', content: null, _meta: null },
        ),
      ];
    },
    interrupt: () => (threadId !== null && turnId !== null ? [book.request('turn/interrupt', { threadId, turnId })] : []),
    setModel: () => [],
    setEffort: () => [],
    setMode: () => [],
    reduce(state, message, options, now) {
      const write: string[] = [];
      const events: AdapterEvent[] = [];
      const incoming = book.sort(message);
      let next = state;

      if (incoming.kind === 'answer') {
        const { method, result, error } = incoming;
        switch (method) {
          case 'initialize':
            if (error !== null) {
              events.push({ type: 'failed' });
              next = { ...next, busy: false, activity: null, items: notice(next.items, error, true, now) };
            } else {
              write.push(notification('initialized'), book.request('account/read', {}));
            }
            break;
          case 'account/read':
            if (error === null && result.account == null && result.requiresOpenaiAuth !== false) {
              queued = [];
              events.push({ type: 'signedOut' });
              next = { ...next, busy: false, activity: null };
            } else {
              write.push(book.request('model/list', {}));
            }
            break;
          case 'model/list': {
            const models = error === null ? readModels(result) : [];
            fallbackModel = (models.find((m) => m.isDefault) ?? models[0])?.value ?? null;
            if (models.length > 0) {
              knownModels = new Set(models.map((m) => m.value));
              events.push({ type: 'models', models });
            }
            effortsByModel = new Map(models.map((m) => [m.value, m.supportedEffortLevels]));
            write.push(openThread(options));
            break;
          }
          case 'thread/resume':
          case 'thread/start':
            if (error !== null && method === 'thread/resume') {
              resumeId = null;
              write.push(openThread(options));
              next = { ...next, sessionId: null, items: notice(next.items, error, true, now) };
            } else if (error !== null) {
              events.push({ type: 'failed' });
              next = { ...next, busy: false, activity: null, items: notice(next.items, error, true, now) };
            } else {
              threadId = str(obj(result.thread).id) || null;
              events.push({ type: 'ready' });
              for (const text of queued) write.push(turnStart(text, options));
              queued = [];
              next = { ...next, sessionId: threadId, cwd: str(result.cwd) || next.cwd };
            }
            break;
          case 'turn/start':
            if (error !== null) {
              events.push({ type: 'turnEnd', ok: false });
              next = turnOver({ ...next, items: errorNotice(next.items, error, now) });
            } else {
              turnId = str(obj(result.turn).id) || turnId;
            }
            break;
        }
        return { state: next, write, events };
      }

      if (incoming.kind === 'request') {
        const { method, id, key, params } = incoming;
        const approval = method === 'item/commandExecution/requestApproval' || method === 'item/fileChange/requestApproval';
        const meta = obj(params._meta);
        if (approval) {
          serverRequests.set(key, { id, kind: 'decision' });
          if (options.mode === 'all') {
            serverRequests.delete(key);
            write.push(resultLine(id, { decision: 'accept' }));
          } else {
            const stepId = `t:${str(params.itemId)}`;
            const summary = str(params.reason) || findStep(next.items, stepId)?.detail || str(params.command);
            next = { ...next, items: ask(next.items, stepId, key, summary, params, method.includes('fileChange') ? 'Edit' : 'Shell') };
          }
        } else if (method === 'mcpServer/elicitation/request' && meta.codex_approval_kind === 'mcp_tool_call') {
          serverRequests.set(key, { id, kind: 'elicitation' });
          const server = str(params.serverName);
          if (server === OWN_SERVER || options.mode === 'all') {
            serverRequests.delete(key);
            write.push(resultLine(id, { action: 'accept', content: {}, _meta: null }));
          } else {
            const stepId = runningServers.get(server) ?? '';
            next = { ...next, items: ask(next.items, stepId, key, str(params.message), meta.tool_params, server) };
          }
        } else {
          write.push(unsupportedLine(id));
          next = { ...next, items: notice(next.items, 'desktop.agent.unsupportedRequest', false, now) };
        }
        return { state: next, write, events };
      }

      if (incoming.kind === 'notification') {
        const { method, params } = incoming;
        switch (method) {
          case 'turn/started':
            turnId = str(obj(params.turn).id) || turnId;
            next = setPhase(next, 'thinking');
            break;
          case 'item/agentMessage/delta':
            next = setPhase({ ...next, items: appendAssistantText(next.items, `a:${str(params.itemId)}`, str(params.delta)) }, 'writing');
            break;
          case 'item/started':
          case 'item/completed':
            next = reduceItem(next, obj(params.item), params, method === 'item/started', now, runningServers);
            break;
          case 'turn/completed': {
            const turn = obj(params.turn);
            turnId = null;
            runningServers.clear();
            let items = next.items;
            if (turn.status === 'interrupted') items = notice(items, 'desktop.agent.stopped', false, now);
            else if (turn.status === 'failed') items = errorNotice(items, str(obj(turn.error).message), now);
            next = turnOver({ ...next, items });
            events.push({ type: 'turnEnd', ok: turn.status === 'completed' });
            break;
          }
        }
      }
      return { state: next, write, events };
    },
  };
}

/** Puts the question on the step it is about, else appends an approval card. */
function ask(
  items: Conversation['items'],
  stepId: string,
  requestId: string,
  summary: string,
  input: unknown,
  tool: string,
): Conversation['items'] {
  if (stepId && findStep(items, stepId)) {
    return updateStep(items, stepId, (s) => ({ ...s, ask: { requestId, summary, input, status: 'pending' } }));
  }
  return upsertItem(items, {
    id: `p:${requestId}`,
    kind: 'approval',
    requestId,
    tool,
    summary,
    detail: summary,
    input,
    status: 'pending',
  });
}

function reduceItem<S extends Conversation>(
  state: S,
  item: Obj,
  params: Obj,
  started: boolean,
  now: number,
  runningServers: Map<string, string>,
): S {
  const id = str(item.id);
  switch (item.type) {
    case 'agentMessage': {
      const text = str(item.text);
      if (started || !text) return state;
      return { ...state, items: upsertItem(state.items, { id: `a:${id}`, kind: 'assistant', text }) };
    }
    case 'reasoning': {
      const key = `k:${id}`;
      const at = (value: unknown) => (typeof value === 'number' ? value : now);
      if (started) {
        const items = upsertItem(state.items, { id: key, kind: 'thinking', startedAt: at(params.startedAtMs) });
        return setPhase({ ...state, items }, 'thinking');
      }
      const earlier = findItem(state.items, key);
      const startedAt = earlier?.kind === 'thinking' ? earlier.startedAt : now;
      return { ...state, items: upsertItem(state.items, { id: key, kind: 'thinking', startedAt, endedAt: at(params.completedAtMs) }) };
    }
    default: {
      const step = stepOf(item, state.cwd);
      if (!step) return state;
      const stepId = `t:${id}`;
      const existing = findStep(state.items, stepId);
      const { tool, ...rest } = step;
      const merged: StepItem = existing
        ? { ...existing, tool, label: tool, ...rest }
        : { id: stepId, kind: 'step', tool, label: tool, ...rest };
      if (item.type === 'mcpToolCall') {
        if (started) runningServers.set(str(item.server), stepId);
        else runningServers.delete(str(item.server));
      }
      const next = { ...state, items: upsertItem(state.items, merged) };
      return started ? setPhase(next, 'working') : next;
    }
  }
}
