// What the tools reach outside themselves: the application store, the
// repository, the local agent inbox and the clock. The catalogue hands the
// real ones to every run; tests hand small fakes.
import { localAgentInbox, type AgentInbox } from '../../desktop/agentInbox';
import type { AppState } from '../../store/slices/types';
import { getRepository, type Repository } from '../../store/repository';
import { useAppStore } from '../../store/appStore';

export type ToolStoreState = Pick<
  AppState,
  'hydrated' | 'hydrateError' | 'nodes' | 'trees' | 'quizzes' | 'reviewLog' | 'activeTreeId' | 'memorySettings' | 'ensureActiveVolumeLoaded'
>;

/** The pending messages of the local agent inbox, as the tools read them. */
export type PendingInbox = Pick<AgentInbox, 'pendingPayloads' | 'pendingIngestPayloads'>;

/** The inbox as the saving tools use it: what waits, queueing a message, retiring older versions and taking drafts out. */
export type QueueingInbox = PendingInbox & Pick<AgentInbox, 'add' | 'retireOlderVersions' | 'removeListedPages'>;

export interface ToolEnv {
  store: { getState(): ToolStoreState };
  repository(): Repository;
  /** This window's local agent inbox; null before the desktop layer made it. */
  inbox(): QueueingInbox | null;
  now(): number;
}

/** The main window's own store, repository and inbox. */
export const pageToolEnv: ToolEnv = {
  store: useAppStore,
  repository: getRepository,
  inbox: localAgentInbox,
  now: Date.now,
};
