// The agent layer's state as the sources view reads it: following the layer's
// store, and the layer itself once it registers (a blank state until then).
import { useSyncExternalStore } from 'react';

import { agentLayer, onNeighbourRegistered, type AgentSetupState } from '../shell/neighbours';

const noState: AgentSetupState = { setupDone: false };

function subscribe(listener: () => void): () => void {
  let stopStore: (() => void) | null = null;
  const follow = () => {
    stopStore?.();
    stopStore = agentLayer()?.store.subscribe(() => listener()) ?? null;
    listener();
  };
  const stopRegistry = onNeighbourRegistered(follow);
  stopStore = agentLayer()?.store.subscribe(() => listener()) ?? null;
  return () => {
    stopRegistry();
    stopStore?.();
  };
}

/** The registered agent layer's state (a blank one while none is registered). */
export function useAgentState(): AgentSetupState {
  return useSyncExternalStore(subscribe, () => agentLayer()?.store.getState() ?? noState);
}
