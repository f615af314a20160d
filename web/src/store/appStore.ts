// Seam for the central store: only the members the application shell reads so far.
// The store work replaces this with the real state and actions under the same names.
import { create } from 'zustand';

import type { InboxItem } from '../model/change';
import type { KnowledgeState, Volume, WikiNode } from '../model/types';
import type { UiLanguage } from '../shell/i18n/language';

export interface AppState {
  hydrated: boolean;
  hydrateError: string | null;
  nodes: WikiNode[];
  trees: Volume[];
  activeTreeId: string;
  inboxItems: InboxItem[];
  hydrate: () => Promise<void>;
  relanguageOnboarding: (lang: UiLanguage) => Promise<void>;
  loadInbox: () => Promise<void>;
  knowledgeStateForNode: (pageId: string, now?: number) => KnowledgeState | undefined;
}

export const useAppStore = create<AppState>((set) => ({
  hydrated: false,
  hydrateError: null,
  nodes: [],
  trees: [],
  activeTreeId: 't_0001',
  inboxItems: [],
  // Nothing to load yet: the knowledge base starts empty.
  hydrate: async () => set({ hydrated: true, hydrateError: null }),
  relanguageOnboarding: async () => {},
  loadInbox: async () => {},
  knowledgeStateForNode: () => undefined,
}));
