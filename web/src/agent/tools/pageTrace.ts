// The main window's side of source traces: its open workspace, the agent
// panel's chats and the salt of this installation. The agent layer is loaded
// only when a save asks, so the tool table does not pull in the panel.
import { isDesktop } from '../../desktop/ipc';
import { workspaceKeyOf } from '../../desktop/workspaceKey';
import type { SourceTrace } from '../../model/types';
import { getRepository } from '../../store/repository';
import type { TranscriptItem } from '../adapters';
import type { ToolContext } from '../catalogue';
import { connectionChat } from '../connectionChats';
import { pageFileEnv } from './fileEnv';
import { buildSourceTrace, readRecords, type TraceSources } from './sourceTrace';

const agentState = async () => (await import('../agentLayer')).agentStore.getState();

export const pageTraceSources: TraceSources = {
  workspace: () => pageFileEnv.workspace(),
  panelWorkspace: async () => (await agentState()).workspace,
  async transcript(chatId) {
    const state = await agentState();
    if (state.chatId === chatId) return state.items;
    const repo = getRepository() as unknown as { loadAgentChat?: (id: string) => Promise<{ items?: unknown } | null> };
    const chat = typeof repo.loadAgentChat === 'function' ? await repo.loadAgentChat(chatId) : null;
    return Array.isArray(chat?.items) ? (chat.items as TranscriptItem[]) : [];
  },
  keyOf: (folder) => workspaceKeyOf(folder),
  records: () => readRecords.list(),
  chatOf: connectionChat,
};

/** The trace of a save in this window; undefined when there is none or it cannot be made (the save goes on without it). */
export async function pageSourceTrace(context: ToolContext): Promise<SourceTrace | undefined> {
  if (!isDesktop()) return undefined;
  try {
    return await buildSourceTrace(context, pageTraceSources);
  } catch (error) {
    console.warn('[mcp] no source trace', error);
    return undefined;
  }
}
