// The desktop layer: loaded before the first render in every window of the
// desktop program. `installDesktop` wires the desktop repository into the store,
// starts the listeners that connect the windows with each other and with the
// host, and registers the desktop bridge through which shared code reaches
// desktop-only features.
import type { SourceTrace, SourceTraceFile } from '../model/types';
import { registerDesktopBridge, type DesktopBridge, type WindowTarget } from '../shell/bridge';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { desktopTourSteps } from '../shell/tour/steps';
import { installCloseGuard } from '../shell/window/closeGuard';
import { DisplaySettings } from '../shell/window/DisplaySettings';
import { useAsk } from '../shell/window/quotes';
import { installRestoreRelay } from '../shell/window/restoreRelay';
import { listenForWorkspaceSwitches } from '../shell/window/workspaceSwitch';
import { installZoom } from '../shell/window/zoom';
import { registerSourcesTabStore } from '../shell/neighbours';
import { setFileHistoryRepository } from '../sources/fileHistory';
import { installFileTree } from '../sources/tree/install';
import { useSourcesStore } from '../sources/sourcesStore';
import { connectTreeChanges } from '../sources/treeChanges';
import { installAgentLayer } from '../agent/agentLayer';
import { windowOps } from '../agent/windowOps';
import { AgentSettings } from '../agent/setup/AgentSettings';
import { installAgentSetup } from '../agent/setup/install';
import { conversationLayout } from '../agent/panel/conversationLayout';
import { installConversationPanel, revealConversation } from '../agent/panel/install';
import { applyStartupRoute, isMainWindow, openAppWindow, setRepositoryFlush } from '../shell/windows';
import { installDrawingTabs } from '../notes/drawing/install';
import { installMediaTabs } from '../notes/media/install';
import { installNoteTabs } from '../notes/install';
import { installPdfReader } from '../sources/pdf/install';
import { installDocumentReader } from '../sources/documents/view/install';
import { installWebTabs } from '../notes/web/install';
import { useAppStore } from '../store/appStore';
import { DesktopRepository } from '../store/desktop/repository';
import { setRepository } from '../store/repository';
import { preloadGlobe } from '../wiki/globe/HomeGlobe';
import { AgentInbox, installAgentInbox } from './agentInbox';
import { installCopyMenu } from './copyMenu';
import { DesktopLayout } from './DesktopLayout';
import { followSignIn } from './followSignIn';
import { invoke } from './ipc';
import { openLink, openRelativeLink } from './links';
import { installOpenedFiles } from './openedFiles';
import { afterFirstScreen, startupModules } from './startupIdle';
import { VaultSettings } from './VaultSettings';
import { connectWikiChanges } from './wikiChanges';

export const AUTO_IMPORT_SINCE_KEY = 'zemro.desktop.autoImportSince';

/** The auto-import setting of the inbox, kept in this window's local storage. */
export const reviewSetting = {
  get(): string | null {
    try {
      return localStorage.getItem(AUTO_IMPORT_SINCE_KEY);
    } catch {
      return null;
    }
  },
  set(value: string): void {
    try {
      if (value) localStorage.setItem(AUTO_IMPORT_SINCE_KEY, value);
      else localStorage.removeItem(AUTO_IMPORT_SINCE_KEY);
    } catch {
      // Not remembered.
    }
  },
};

/** Shows a volume's folder, or a page's file, in the file manager. */
export async function revealWiki(treeId: string, pageId?: string): Promise<void> {
  await invoke('reveal_wiki_entry', { path: pageId === undefined ? treeId : `${treeId}/${pageId}.md` });
}

function openInNewWindow(target: WindowTarget): void {
  openAppWindow(target).catch((error: unknown) => console.warn('[window] could not open', error));
}

// Loaded on first use: most pages are never traced back.
const traceLinks = () => import('./traceLinks');
const sourceTrace = {
  reach: (trace: SourceTrace) => traceLinks().then((m) => m.traceReach(trace)),
  openChat: (trace: SourceTrace) => traceLinks().then((m) => m.openTraceChat(trace)),
  openFile: (trace: SourceTrace, file: SourceTraceFile) => traceLinks().then((m) => m.openTraceFile(trace, file)),
};

/**
 * The bridge of this window. Members whose owners come later (the sources view's
 * route, the agent settings, the local agent inbox, source traces, browser
 * sign-in) are added by them; shared code copes with their absence.
 */
export function desktopBridge(main: boolean): DesktopBridge {
  return {
    Layout: DesktopLayout,
    VaultSettings,
    AgentSettings,
    DisplaySettings,
    useAsk,
    reviewSetting,
    openLink,
    openRelativeLink: (reference) => void openRelativeLink(reference),
    revealWiki,
    openInNewWindow,
    secondaryWindow: !main,
    sourceTrace,
    tourSteps: [...desktopTourSteps],
    signInWithBrowser: (...args: Parameters<typeof import('../cloud/browserSignIn').signInWithBrowser>) =>
      import('../cloud/browserSignIn').then((m) => m.signInWithBrowser(...args)),
  };
}

function logged(area: string, what: string) {
  return (error: unknown) => console.warn(`[${area}] ${what}`, error);
}

/** Once per window, before the first render; it has no waits of its own. */
export function installDesktop(): Promise<void> {
  addDesktopTexts();
  installCopyMenu();
  installZoom();

  const repository = new DesktopRepository();
  installRestoreRelay(repository).catch(logged('restore', 'relay not installed'));
  setRepository(repository);
  setFileHistoryRepository(repository);
  // Other windows reload the rows this one writes; the close guard and the
  // workspace switch wait for the pending notice through the registered flush.
  // Every window resolves and reopens agent messages; only the main window loads the rows.
  const agentInbox = installAgentInbox(new AgentInbox(repository, useAppStore));
  connectWikiChanges(repository, {
    store: useAppStore,
    setFlushWrites: setRepositoryFlush,
    reloadAgentInbox: (reopened) => agentInbox.reload(reopened),
  }).catch(logged('wiki-changed', 'notices not connected'));

  void listenForWorkspaceSwitches();
  installCloseGuard().catch(logged('window', 'close guard not installed'));
  // The tool server's window operations are listened for here.
  windowOps.install().catch(logged('mcp', 'window operations not listened for'));

  const main = isMainWindow();
  // The agent layer and the PDF and file annotation stores take the repository here.

  registerDesktopBridge({ ...desktopBridge(main), inbox: agentInbox });
  // Opened files and source traces reach the sources view through its store.
  registerSourcesTabStore(useSourcesStore);
  // A change to the workspace's entries made in one window shows in every window's tree.
  connectTreeChanges(useSourcesStore).catch(logged('sources', 'tree changes not connected'));
  installFileTree();
  installConversationPanel();
  installWebTabs();
  installMediaTabs();
  installDrawingTabs();
  installNoteTabs(repository);
  installPdfReader(repository);
  installDocumentReader();

  // The desktop program opens on the sources view.
  if (location.pathname === '/') {
    history.replaceState(history.state, '', `/sources${location.search}${location.hash}`);
  }
  applyStartupRoute();

  if (main) {
    void agentInbox.load();
    // The tool server starts here, in the main window only, once the first screen is
    // drawn: its calls wait for the wiki anyway, and the host keeps them meanwhile.
    const gate = agentInbox.ready();
    // The program opens on the sources view, and home's globe is its heaviest module:
    // loaded first once the first screen is drawn, opening home waits for it the least.
    afterFirstScreen(() => void startupModules(preloadGlobe));
    afterFirstScreen(() =>
      void startupModules(() => import('../agent/toolServer'))
        .then((server) => server.startToolServer(gate))
        .catch(logged('mcp', 'could not start')),
    );
    installOpenedFiles().catch(logged('window', 'opened files not taken'));
    followSignIn();
  }
  installAgentSetup();
  // The agent runner's listeners start here, in every window.
  installAgentLayer({
    repository,
    app: useAppStore,
    sources: useSourcesStore,
    openChatRevealed: revealConversation,
    panel: { reveal: revealConversation, setMaximized: (max) => conversationLayout.getState().setMaximized(max) },
  }).catch(logged('agent', 'could not start'));
  return Promise.resolve();
}
