// The stores of the sources view and of the agent layer, as the shell and the
// desktop layer see them. Each registers its store here when it starts; until
// then the features that need it stand aside (no web tab, no mention, no ask).

type Listener = () => void;

export interface ExternalStore<S> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

/** What the shell uses of the sources view's tab store. */
export interface SourcesTabState {
  /** The open workspace folder, or null. */
  workspace: string | null;
  /** The view can open tabs. */
  ready: boolean;
  /** The shown tab's path; web tabs begin with "web:". */
  openPath: string | null;
  layout: string;
  setLayout(layout: string): void;
  /** Shows a workspace path (or an outside file's key). */
  open(path: string): void;
  openInNewTab(path: string): void;
  openWeb(url: string): void;
  /** Puts a workspace file into the agent's context. */
  mention(path: string): void;
}

/** What the shell uses of the agent layer's store. */
export interface AgentSetupState {
  setupDone: boolean;
  setupSkipped?: boolean;
  providers?: ReadonlyArray<{ installed: boolean }> | null;
  /** The workspace's chats, for the file tree's Conversations group. */
  chats?: ReadonlyArray<AgentChatSummary>;
  /** The open chat. */
  chatId?: string | null;
  busy?: boolean;
}

export interface AgentChatSummary {
  id: string;
  title: string;
  /** ISO time or ms of the last update. */
  updatedAt: string | number;
}

/** The agent's setup is done, and not every known provider is missing. */
export function isAgentUsable(state: AgentSetupState | null | undefined): boolean {
  if (!state?.setupDone) return false;
  const providers = state.providers;
  return !(providers && providers.every((p) => !p.installed));
}

export interface AgentLayer {
  store: ExternalStore<AgentSetupState>;
  /** The conversation panel's maximized state. */
  setMaximized?(maximized: boolean): void;
  /** Shows the agent panel (docked beside the open tab). */
  reveal?(): void;
  /** Puts a text into the agent composer's input. */
  handOffText?(text: string): void;
  openChat?(id: string): void;
  newChat?(): void;
  deleteChat?(id: string): Promise<void> | void;
  renameChat?(id: string, title: string): Promise<void> | void;
}

let sources: ExternalStore<SourcesTabState> | null = null;
let agent: AgentLayer | null = null;
const listeners = new Set<Listener>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

/** Told when a neighbour registers. */
export function onNeighbourRegistered(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function registerSourcesTabStore(store: ExternalStore<SourcesTabState> | null): void {
  sources = store;
  changed();
}

export function sourcesTabStore(): ExternalStore<SourcesTabState> | null {
  return sources;
}

export function registerAgentLayer(layer: AgentLayer | null): void {
  agent = layer;
  changed();
}

export function agentLayer(): AgentLayer | null {
  return agent;
}

/** What the file tree uses of the notes layer: the file-note store and the link rebasing of moved notes. */
export interface FileNotesLayer {
  /** Re-keys the notes of every file at or below `from`. */
  moved(workspace: string, from: string, to: string): Promise<void>;
  /** Drops the notes of every file at or below `path`. */
  deleted(workspace: string, path: string): Promise<void>;
  /** Drops the notes of every noted file for which `exists` answers false, except those held. */
  prune(workspace: string, exists: (path: string) => Promise<boolean>): Promise<void>;
  /** Keeps `prune` off `path` and below until the answer is called (a rename or move in flight). */
  holdPrune(workspace: string, path: string): () => void;
  /** Rewrites the relative links of a moved note, or of every note below a moved folder; rejects on a failed read or write. */
  rebaseMovedLinks(from: string, to: string, isDir: boolean): Promise<void>;
}

let fileNotes: FileNotesLayer | null = null;

export function registerFileNotesLayer(layer: FileNotesLayer | null): void {
  fileNotes = layer;
  changed();
}

export function fileNotesLayer(): FileNotesLayer | null {
  return fileNotes;
}
