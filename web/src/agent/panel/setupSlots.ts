// The places in the agent panel that the agent set-up fills: the setup stage
// shown while no agent is connected, the gate that stands in for the text box
// when the chosen agent cannot run, and the hint shown after the first set-up.
// Each registers its component here when it loads; until then the panel shows
// a plain stand-in (a short line, or nothing for the hint).
import { useSyncExternalStore, type ComponentType } from 'react';

import type { ProviderId } from '../adapters';
import type { ProviderGate } from '../agentStore';

export interface AgentSetupSlots {
  /**
   * The setup stage. `wide` is true in the full panel and the maximized one
   * (where the two-step indicator shows), false in a column or a sheet.
   */
  setupStage: {
    wide: boolean;
    /** A folded sheet: one line that invites to the setup and opens the sheet (`onOpen`) when pressed. */
    folded?: boolean;
    onOpen?: () => void;
  };
  /** The gate in place of the text box ("box" layout) for the chosen provider. */
  gate: { problem: Exclude<ProviderGate, null>; provider: ProviderId };
  /** The line above the composer after the first completed set-up; it hides itself. */
  connectedHint: Record<string, never>;
}

export type AgentSetupSlotName = keyof AgentSetupSlots;

type Registry = { [K in AgentSetupSlotName]?: ComponentType<AgentSetupSlots[K]> };

let registry: Registry = {};
const listeners = new Set<() => void>();

/** Fills a slot (null empties it again). */
export function registerAgentSetupSlot<K extends AgentSetupSlotName>(name: K, component: ComponentType<AgentSetupSlots[K]> | null): void {
  registry = { ...registry, [name]: component ?? undefined };
  for (const listener of [...listeners]) listener();
}

export function agentSetupSlot<K extends AgentSetupSlotName>(name: K): ComponentType<AgentSetupSlots[K]> | null {
  return (registry[name] as ComponentType<AgentSetupSlots[K]> | undefined) ?? null;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The slot's component, following later registrations. */
export function useAgentSetupSlot<K extends AgentSetupSlotName>(name: K): ComponentType<AgentSetupSlots[K]> | null {
  return useSyncExternalStore(
    subscribe,
    () => agentSetupSlot(name),
    () => agentSetupSlot(name),
  );
}
