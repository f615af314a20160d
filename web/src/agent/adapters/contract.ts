// What every agent protocol adapter shares: the options it is given, the six
// conversation fields it may change, the transcript items and events it makes,
// and the small helpers all adapters use on them. An adapter is pure: it takes
// the state and one parsed output message and hands back a new state, the lines
// to write and its events. Nothing here throws on outside input; a field of the
// wrong type reads as empty.

/** The tool bridge command from `agent_mcp_bridge`. */
export interface BridgeCommand {
  command: string;
  args: string[];
}

export type PermissionMode = 'auto' | 'ask' | 'all';

/** Built by the store for every call from its current state. */
export interface AdapterOptions {
  /** "default" means the agent's own default. */
  model: string;
  /** "low" … "max"; null is the model's default. */
  effort: string | null;
  mode: PermissionMode;
  systemPrompt: string;
  cwd?: string;
  /** Only for the DeepSeek agent. */
  mcp?: BridgeCommand;
}

export type Phase = 'starting' | 'thinking' | 'working' | 'writing';

export interface Activity {
  phase: Phase;
  detail: string;
}

export type AskStatus = 'pending' | 'allowed' | 'denied';

export interface StepAsk {
  requestId: string;
  summary: string;
  input: unknown;
  status: AskStatus;
}

export type FileAction = 'read' | 'edit' | 'write' | 'create' | 'overwrite';

export interface UserItem {
  id: string;
  kind: 'user';
  text: string;
  /** The message's context record; the store owns its shape. */
  context?: unknown;
  preset?: 'file';
}

export interface AssistantItem {
  id: string;
  kind: 'assistant';
  text: string;
}

export interface ThinkingItem {
  id: string;
  kind: 'thinking';
  startedAt: number;
  endedAt?: number;
}

export interface StepItem {
  id: string;
  kind: 'step';
  tool: string;
  label: string;
  status: 'running' | 'done' | 'error';
  detail?: string;
  summary?: string;
  file?: { path: string; action: FileAction };
  reads?: string[];
  ask?: StepAsk;
  link?: string;
  linkLabel?: string;
}

export interface ApprovalItem {
  id: string;
  kind: 'approval';
  requestId: string;
  tool: string;
  summary: string;
  detail: string;
  input: unknown;
  status: AskStatus;
}

export interface NoticeItem {
  id: string;
  kind: 'notice';
  text: string;
  /** True: `text` is shown as it is; false: it is a key of the interface texts. */
  raw: boolean;
  link?: string;
  linkLabel?: string;
  fade?: boolean;
}

export interface EndItem {
  id: string;
  kind: 'end';
  ms: number;
}

export type TranscriptItem = UserItem | AssistantItem | ThinkingItem | StepItem | ApprovalItem | NoticeItem | EndItem;

/** The fields of the store's state an adapter reads and changes; the store takes back only these. */
export interface Conversation {
  items: TranscriptItem[];
  busy: boolean;
  sessionId: string | null;
  messageId: string | null;
  cwd: string | null;
  activity: Activity | null;
}

export interface ModelChoice {
  value: string;
  displayName: string;
  description: string;
  descriptionKey?: string;
  supportedEffortLevels: string[];
  isDefault?: boolean;
}

export type AdapterEvent =
  | { type: 'models'; models: ModelChoice[] }
  | { type: 'started' }
  | { type: 'ready' }
  | { type: 'turnEnd'; ok: boolean }
  | { type: 'fileEdited'; filePath: string; original: string }
  | { type: 'signedOut' }
  | { type: 'keyProblem'; problem: 'invalid' | 'noBalance' }
  | { type: 'failed' };

export interface Reduced<S extends Conversation = Conversation> {
  state: S;
  write: string[];
  events: AdapterEvent[];
}

export type ProviderId = 'claude' | 'codex' | 'deepseek' | 'opencode';

/** The `opts` record for `agent_start`. */
export type StartOptions = Record<string, unknown> & { provider: ProviderId };

/** One fresh object per run. Every member that returns lines gives whole JSON texts without line ends. */
export interface AgentAdapter {
  readonly id: ProviderId;
  startOptions(options: AdapterOptions, resume: string | null): StartOptions;
  open(options: AdapterOptions, resume: string | null): string[];
  send(text: string, options: AdapterOptions): string[];
  answer(requestId: string, input: unknown, allow: boolean): string[];
  interrupt(): string[];
  setModel(options: AdapterOptions): string[];
  setEffort(options: AdapterOptions): string[];
  setMode(options: AdapterOptions): string[];
  reduce<S extends Conversation>(state: S, message: unknown, options: AdapterOptions, now: number): Reduced<S>;
}

export type Obj = Record<string, unknown>;

export const isObj = (value: unknown): value is Obj =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The field as an object; anything else is an empty one. */
export const obj = (value: unknown): Obj => (isObj(value) ? value : {});

/** The field as text; anything else is "". */
export const str = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The field as a list; anything else is an empty one. */
export const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export function upsertItem<T extends TranscriptItem>(items: TranscriptItem[], item: T): TranscriptItem[] {
  const at = items.findIndex((i) => i.id === item.id);
  if (at < 0) return [...items, item];
  const next = items.slice();
  next[at] = item;
  return next;
}

export function updateItem(
  items: TranscriptItem[],
  id: string,
  change: (item: TranscriptItem) => TranscriptItem,
): TranscriptItem[] {
  const at = items.findIndex((i) => i.id === id);
  if (at < 0) return items;
  const next = items.slice();
  next[at] = change(items[at]);
  return next;
}

export const findItem = (items: TranscriptItem[], id: string): TranscriptItem | undefined =>
  items.find((i) => i.id === id);

export function findStep(items: TranscriptItem[], id: string): StepItem | undefined {
  const item = findItem(items, id);
  return item?.kind === 'step' ? item : undefined;
}

/** Changes a step only; another item under that id stays as it is. */
export const updateStep = (items: TranscriptItem[], id: string, change: (step: StepItem) => StepItem): TranscriptItem[] =>
  updateItem(items, id, (item) => (item.kind === 'step' ? change(item) : item));

export function setPhase<S extends Conversation>(state: S, phase: Phase): S {
  if (!state.busy || state.activity?.phase === phase) return state;
  return { ...state, activity: { phase, detail: state.activity?.detail ?? '' } };
}

/**
 * Adds streamed text to the assistant item `id` (appended when absent). A new
 * text block on an item that already holds text starts after an empty line.
 */
export function appendAssistantText(items: TranscriptItem[], id: string, text: string, newBlock = false): TranscriptItem[] {
  const item = findItem(items, id);
  if (!item) return [...items, { id, kind: 'assistant', text }];
  if (item.kind !== 'assistant') return items;
  const gap = newBlock && item.text !== '' ? '\n\n' : '';
  return updateItem(items, id, () => ({ ...item, text: item.text + gap + text }));
}

/** A notice made by an adapter, with its id of the "r:" pattern. */
export function notice(items: TranscriptItem[], text: string, raw: boolean, now: number): TranscriptItem[] {
  return [...items, { id: `r:${items.length}:${now.toString(36)}`, kind: 'notice', text, raw }];
}

/** A state with its turn closed: not busy, no activity, no streamed message. */
export const turnOver = <S extends Conversation>(state: S): S => ({ ...state, busy: false, activity: null, messageId: null });

/** Cut to its first line and at most `max` characters. */
export const oneLine = (text: string, max = 200): string => text.split(/\r?\n/)[0].slice(0, max);

/**
 * A path shown relative to the working folder when it lies inside it (compared
 * without regard to case); any other path exactly as given.
 */
export function relativePath(path: string, cwd: string | null | undefined): string {
  if (!cwd) return path;
  const unify = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const folder = unify(cwd) + '/';
  const full = unify(path);
  return full.toLowerCase().startsWith(folder.toLowerCase()) ? full.slice(folder.length) : path;
}

/** "mcp__server__tool" shown as "tool"; any other name as it is. */
export function withoutMcpPrefix(name: string): string {
  const match = /^mcp__.+?__(.+)$/.exec(name);
  return match ? match[1] : name;
}

/** The one line a step shows for a tool's input; "" when there is nothing to show. */
export function toolDetail(input: unknown, cwd: string | null | undefined): string {
  const o = obj(input);
  const path = str(o.file_path) || str(o.path) || str(o.notebook_path);
  const candidates = [str(o.command), path ? relativePath(path, cwd) : '', str(o.pattern), str(o.query), str(o.title), str(o.url)];
  const found = candidates.find((c) => c !== '');
  return found ? oneLine(found) : '';
}

/** Compact JSON, never throwing. */
export function line(message: unknown): string {
  return JSON.stringify(message);
}
