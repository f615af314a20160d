// Source traces followed back: whether a page's source conversation and the
// workspace files its agent read can be reached here, and opening them. Only
// a trace made in the workspace open now, on this computer, is followed.
import { isRelativePath } from '../model/records';
import type { SourceTrace, SourceTraceFile } from '../model/types';
import { agentLayer, sourcesTabStore } from '../shell/neighbours';
import { clearPage, requestPage } from '../sources/pdf/pdfGoto';
import { getRepository } from '../store/repository';
import { invoke } from './ipc';
import { showInSources } from './openedFiles';
import { workspaceKeyOf } from './workspaceKey';

export interface TraceReach {
  chat: boolean;
  files: boolean[];
}

/** What the agent panel offers for opening a stored chat. */
export interface TraceAgent {
  openChatId(): string | null;
  busy(): boolean;
  openChat(id: string): Promise<void> | void;
  reveal(): void;
}

export interface TraceHost {
  /** The open workspace folder, or null. */
  workspace(): Promise<string | null>;
  keyOf(folder: string): Promise<string>;
  hasChat(id: string): Promise<boolean>;
  /** Resolves when the workspace file exists; rejects with the host's code otherwise. */
  stamp(path: string): Promise<unknown>;
  agent(): TraceAgent | null;
  /** Shows a workspace file in the sources view; whether it shows now. */
  showFile(path: string): Promise<boolean>;
  /** The page a PDF opens at, registered before it is shown. */
  pdfStart?: { register(path: string, page: number): void; withdraw(path: string, page: number): void } | null;
}

/** Whether the trace was made in the workspace open now. */
async function ofOpenWorkspace(host: TraceHost, trace: SourceTrace): Promise<boolean> {
  if (!trace.workspaceKey) return false;
  const folder = await host.workspace();
  if (!folder) return false;
  return (await host.keyOf(folder)) === trace.workspaceKey;
}

const relative = (file: SourceTraceFile) => typeof file.path === 'string' && isRelativePath(file.path);

export async function traceReach(trace: SourceTrace, host: TraceHost = desktopTraceHost): Promise<TraceReach> {
  const files = trace.files ?? [];
  if (!(await ofOpenWorkspace(host, trace))) return { chat: false, files: files.map(() => false) };
  const [chat, reached] = await Promise.all([
    trace.chatId ? host.hasChat(trace.chatId).catch(() => false) : Promise.resolve(false),
    Promise.all(files.map((file) => (relative(file) ? host.stamp(file.path).then(() => true, () => false) : false))),
  ]);
  return { chat, files: reached };
}

export async function openTraceChat(trace: SourceTrace, host: TraceHost = desktopTraceHost): Promise<boolean> {
  const id = trace.chatId;
  if (!id || !(await ofOpenWorkspace(host, trace)) || !(await host.hasChat(id).catch(() => false))) return false;
  // The agent layer registers a moment after the window starts.
  const agent = host.agent();
  if (!agent) return false;
  if (agent.openChatId() !== id) {
    // A reply in progress in another chat is not cut off.
    if (agent.busy()) return false;
    await agent.openChat(id);
  }
  agent.reveal();
  return agent.openChatId() === id;
}

export async function openTraceFile(trace: SourceTrace, file: SourceTraceFile, host: TraceHost = desktopTraceHost): Promise<boolean> {
  if (!relative(file) || !(await ofOpenWorkspace(host, trace))) return false;
  const pdf = /\.pdf$/i.test(file.path) && (file.pages?.length ?? 0) > 0 && host.pdfStart ? host.pdfStart : null;
  // The trace's first page, not the lowest one: that is where the agent looked first.
  const start = file.pages?.[0] ?? 1;
  if (pdf) pdf.register(file.path, start);
  let opened = false;
  try {
    opened = await host.showFile(file.path);
  } finally {
    if (pdf && !opened) pdf.withdraw(file.path, start);
  }
  return opened;
}

/** The agent panel's chat controls, when the agent layer offers them. */
function agentChats(): TraceAgent | null {
  const layer = agentLayer() as (ReturnType<typeof agentLayer> & { chats?: TraceAgent }) | null;
  return layer?.chats ?? null;
}

export const desktopTraceHost: TraceHost = {
  async workspace() {
    const open = sourcesTabStore()?.getState().workspace;
    if (open !== undefined) return open;
    const status = await invoke<{ workspacePath: string | null }>('vault_status').catch(() => null);
    return status?.workspacePath ?? null;
  },
  keyOf: (folder) => workspaceKeyOf(folder),
  async hasChat(id) {
    const repo = getRepository() as unknown as { loadAgentChat?: (id: string) => Promise<unknown> };
    if (typeof repo.loadAgentChat !== 'function') return false;
    try {
      return (await repo.loadAgentChat(id)) != null;
    } catch {
      return false;
    }
  },
  stamp: (path) => invoke('workspace_file_stamp', { path }),
  agent: agentChats,
  async showFile(path) {
    if (!sourcesTabStore()) return false;
    await showInSources(path);
    return sourcesTabStore()?.getState().openPath === path;
  },
  pdfStart: { register: requestPage, withdraw: clearPage },
};
