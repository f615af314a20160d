// Changes an agent asks for that act at once on the user's wiki (switching or
// shelving a volume) wait for the user's yes in this window. One request is
// held at a time; the dialog that shows it registers itself as a host, and
// without a host nobody could answer, so the request is refused at once.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

import { bringWindowForward } from '../../shell/navigation';

export const AGENT_CONFIRM_WAIT_MS = 45_000;

export type AgentConfirmResult = 'unavailable' | 'busy' | 'waiting' | 'declined' | 'done' | 'failed';

export interface AgentConfirmRequest {
  title: string;
  body: string;
  /** The agent's request in words. */
  note: string;
  confirmLabel: string;
}

/** Answers true when the change took effect. */
export type AgentChange = () => Promise<boolean>;

export interface PendingConfirm extends AgentConfirmRequest {
  change: AgentChange;
  settle(result: AgentConfirmResult): void;
}

export interface AgentConfirmState {
  pending: PendingConfirm | null;
  running: boolean;
  hosts: number;
  /** A dialog able to show requests mounted; the returned function unmounts it. */
  addHost(): () => void;
  confirm(): Promise<void>;
  cancel(): void;
}

export const agentConfirmStore = createStore<AgentConfirmState>()((set, get) => ({
  pending: null,
  running: false,
  hosts: 0,
  addHost() {
    set((state) => ({ hosts: state.hosts + 1 }));
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      set((state) => ({ hosts: Math.max(0, state.hosts - 1) }));
    };
  },
  async confirm() {
    const { pending, running } = get();
    if (!pending || running) return;
    set({ running: true });
    let took = false;
    try {
      took = await pending.change();
    } catch (error) {
      console.warn('[agent-confirm] change failed', error);
    }
    set({ pending: null, running: false });
    pending.settle(took ? 'done' : 'failed');
  },
  cancel() {
    const { pending, running } = get();
    if (!pending || running) return;
    set({ pending: null });
    pending.settle('declined');
  },
}));

export function useAgentConfirm<T>(select: (state: AgentConfirmState) => T): T {
  return useStore(agentConfirmStore, select);
}

/**
 * Asks the user in this window; answers how it ended. After the time-out the
 * answer is "waiting" and the dialog stays: a later confirm still runs the change.
 */
export function requestAgentConfirm(
  request: AgentConfirmRequest,
  change: AgentChange,
  timeoutMs: number = AGENT_CONFIRM_WAIT_MS,
  bringForward: () => Promise<void> = bringWindowForward,
): Promise<AgentConfirmResult> {
  const state = agentConfirmStore.getState();
  if (state.hosts <= 0) return Promise.resolve('unavailable');
  if (state.pending) return Promise.resolve('busy');
  return new Promise((resolve) => {
    let answered = false;
    const timer = setTimeout(() => settle('waiting'), timeoutMs);
    function settle(result: AgentConfirmResult) {
      if (answered) return;
      answered = true;
      clearTimeout(timer);
      resolve(result);
    }
    agentConfirmStore.setState({ pending: { ...request, change, settle }, running: false });
    bringForward().catch(() => {});
  });
}
