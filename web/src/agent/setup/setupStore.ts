// The setup scanner: looks for the agents on this computer through the provider
// statuses, picks the first one that can run and completes the setup once the
// chosen one needs nothing more. A scan always takes its shortest duration, so
// the cards' spinners never flash.
import { createStore, type StoreApi } from 'zustand/vanilla';

import type { ProviderId } from '../adapters';
import { firstUsableProvider, providerGate, type AgentState } from '../agentStore';

export type SetupPhase = 'idle' | 'scanning' | 'found' | 'none';
export const SHORTEST_SCAN_MS = 900;

export interface SetupState {
  phase: SetupPhase;
  scan(shortest?: number): Promise<void>;
  choose(provider: ProviderId): Promise<void>;
  skip(): void;
  settle(): void;
}

export interface SetupDeps {
  agent: { getState(): Pick<AgentState, 'providers' | 'provider' | 'setupDone' | 'refreshProviders' | 'setProvider' | 'finishSetup' | 'skipSetup'> };
  /** Folds the panel away and remembers it (the panel's layout owns that). */
  collapsePanel?: () => void;
  wait?: (ms: number) => Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export type SetupStore = StoreApi<SetupState>;

export function createSetupStore(deps: SetupDeps): SetupStore {
  const wait = deps.wait ?? pause;
  const agent = () => deps.agent.getState();
  // A skip or a choice made meanwhile outranks a scan still under way.
  let round = 0;

  return createStore<SetupState>()((set, get) => ({
    phase: 'idle',

    async scan(shortest = SHORTEST_SCAN_MS) {
      if (get().phase === 'scanning') return;
      const mine = ++round;
      set({ phase: 'scanning' });
      await Promise.all([agent().refreshProviders().catch(() => {}), wait(shortest)]);
      if (mine !== round) return;
      const { providers } = agent();
      if (!providers) {
        set({ phase: 'idle' });
        return;
      }
      const usable = firstUsableProvider(providers);
      if (usable === null) set({ phase: 'none' });
      else await get().choose(usable);
    },

    async choose(provider) {
      const mine = ++round;
      await agent().setProvider(provider);
      if (mine !== round) return;
      set({ phase: 'found' });
      get().settle();
    },

    skip() {
      round += 1;
      agent().skipSetup();
      deps.collapsePanel?.();
      set({ phase: 'idle' });
    },

    settle() {
      if (get().phase !== 'found') return;
      const s = agent();
      if (providerGate(s.providers, s.provider) !== null) return;
      if (!s.setupDone) s.finishSetup();
      set({ phase: 'idle' });
    },
  }));
}
