// This window's sign-in card and setup scanner, bound to the window's agent
// store and the host's commands.
import { useStore } from 'zustand';

import { invoke } from '../../desktop/ipc';
import { agentStore } from '../agentLayer';
import { conversationLayout } from '../panel/conversationLayout';
import { createSetupStore, type SetupState } from './setupStore';
import { createSignInStore, type SignInState } from './signIn';

export const signInStore = createSignInStore({
  invoke: (command, args) => invoke(command, args),
  refreshProviders: () => agentStore.getState().refreshProviders(),
});

// A skipped setup folds the panel away, and the panel's layout remembers it.
export const setupStore = createSetupStore({ agent: agentStore, collapsePanel: () => conversationLayout.getState().setCollapsed(true) });

export function useAgentSignIn<T>(select: (s: SignInState) => T): T {
  return useStore(signInStore, select);
}

export function useAgentSetup<T>(select: (s: SetupState) => T): T {
  return useStore(setupStore, select);
}
