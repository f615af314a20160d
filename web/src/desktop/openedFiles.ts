// The main window's intake of files the operating system asked the program to
// open: each is shown in the sources view, in its own workspace when it lies in
// a known one (switching workspace first when all edits are saved), else by its
// "ext:" key. All passes run one after another in one chain.
import { openRoute, currentPath } from '../shell/navigation';
import { agentLayer, onNeighbourRegistered, sourcesTabStore, type SourcesTabState } from '../shell/neighbours';
import { flushAllWrites } from '../shell/window/pendingWrites';
import { isPageBusy } from '../shell/widgets/pageBusy';
import { listen } from './events';
import { invoke } from './ipc';

export const OPEN_AFTER_SWITCH_KEY = 'zemro.desktop.openAfterSwitch';

const ROUTE_ATTEMPTS = 20;
const ROUTE_RETRY_MS = 250;
const READY_POLL_MS = 50;
const READY_WAIT_MS = 6_000;

export interface OpenedItem {
  key: string;
  workspace?: string;
  rel?: string;
}

interface OpenAfterSwitch {
  workspace: string;
  rel: string;
  rest: OpenedItem[];
}

/** What the intake needs of the host and the window; tests pass stand-ins. */
export interface IntakeHost {
  takeOpenedFiles(): Promise<OpenedItem[]>;
  openWorkspacePath(): Promise<string | null>;
  openWorkspace(path: string): Promise<void>;
  flushAllWrites(): Promise<boolean>;
  show(path: string): Promise<void>;
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  reload(): void;
  /** Listens for the host's "open-file". */
  onOpenFile(handler: () => void): Promise<() => void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isItem(value: unknown): value is OpenedItem {
  return !!value && typeof value === 'object' && typeof (value as OpenedItem).key === 'string';
}

function readOpenAfterSwitch(text: string | null): OpenAfterSwitch | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<OpenAfterSwitch>;
    if (!value || typeof value.workspace !== 'string' || typeof value.rel !== 'string') return null;
    return { workspace: value.workspace, rel: value.rel, rest: Array.isArray(value.rest) ? value.rest.filter(isItem) : [] };
  } catch {
    return null;
  }
}

/** Opens `rel` in a tab once the page has reloaded into `workspace` (read back by the main window's intake). */
export function openAfterSwitch(place: { workspace: string; rel: string }, storage: Pick<Storage, 'setItem'> = window.localStorage): void {
  const record: OpenAfterSwitch = { workspace: place.workspace, rel: place.rel, rest: [] };
  try {
    storage.setItem(OPEN_AFTER_SWITCH_KEY, JSON.stringify(record));
  } catch {
    // The file is not reopened after the reload; the switch itself stands.
  }
}

/** Calls back once the sources view can open tabs (at once when it can now). */
function whenSourcesReady(callback: (tabs: SourcesTabState) => void): void {
  let done = false;
  let stopStore: (() => void) | undefined;
  const check = () => {
    const state = sourcesTabStore()?.getState();
    if (done || !state?.ready) return;
    done = true;
    stopStore?.();
    stopRegistry();
    callback(state);
  };
  const stopRegistry = onNeighbourRegistered(() => {
    stopStore?.();
    stopStore = sourcesTabStore()?.subscribe(check);
    check();
  });
  stopStore = sourcesTabStore()?.subscribe(check);
  check();
}

/** Shows a workspace path or an "ext:" key in a new tab of the sources view. */
export async function showInSources(path: string): Promise<void> {
  const openTab = (tabs: SourcesTabState) => tabs.openInNewTab(path);
  // Someone is editing a page: open the file behind it, without leaving the page.
  if (currentPath() !== '/sources' && isPageBusy()) {
    whenSourcesReady(openTab);
    return;
  }
  for (let attempt = 0; attempt < ROUTE_ATTEMPTS; attempt++) {
    if (await openRoute('/sources')) break;
    await sleep(ROUTE_RETRY_MS);
  }
  const end = Date.now() + READY_WAIT_MS;
  while (!sourcesTabStore()?.getState().ready && Date.now() < end) await sleep(READY_POLL_MS);
  const tabs = sourcesTabStore()?.getState();
  if (!tabs?.ready) {
    whenSourcesReady(openTab);
    return;
  }
  openTab(tabs);
  agentLayer()?.setMaximized?.(false);
}

export const hostIntake: IntakeHost = {
  async takeOpenedFiles() {
    try {
      const items = await invoke<unknown>('take_opened_files');
      return Array.isArray(items) ? items.filter(isItem) : [];
    } catch {
      return [];
    }
  },
  async openWorkspacePath() {
    const status = await invoke<{ workspacePath: string | null }>('vault_status');
    return status.workspacePath;
  },
  async openWorkspace(path) {
    await invoke('open_workspace', { path });
  },
  flushAllWrites,
  show: showInSources,
  storage: () => window.localStorage,
  reload: () => location.reload(),
  onOpenFile: (handler) => listen('open-file', handler),
};

/** Processes items in order; a switch into another workspace stores the rest for after the reload and stops. */
async function processItems(host: IntakeHost, items: OpenedItem[]): Promise<void> {
  for (const [index, item] of items.entries()) {
    if (item.workspace && item.rel) {
      const open = await host.openWorkspacePath().catch(() => null);
      if (open === item.workspace) {
        await host.show(item.rel);
        continue;
      }
      if (await host.flushAllWrites().catch(() => false)) {
        let switched = false;
        try {
          await host.openWorkspace(item.workspace);
          switched = true;
        } catch {
          // Shown by its key in the current workspace instead.
        }
        if (switched) {
          const record: OpenAfterSwitch = { workspace: item.workspace, rel: item.rel, rest: items.slice(index + 1) };
          try {
            host.storage().setItem(OPEN_AFTER_SWITCH_KEY, JSON.stringify(record));
          } catch {
            // The file is lost to the reload; nothing else can be done for it.
          }
          host.reload();
          return;
        }
      }
    }
    await host.show(item.key);
  }
}

export interface Intake {
  /** Resolves once every pass queued so far has ended. */
  settled(): Promise<void>;
}

/** Main window only: resumes what a workspace switch left, then takes every handed-over file. */
export async function installOpenedFiles(host: IntakeHost = hostIntake): Promise<Intake> {
  let chain: Promise<void> = Promise.resolve();
  const enqueue = (step: () => Promise<void>) => {
    chain = chain.then(step).catch((error: unknown) => console.warn('[window] could not show an opened file', error));
  };

  enqueue(async () => {
    let text: string | null = null;
    try {
      text = host.storage().getItem(OPEN_AFTER_SWITCH_KEY);
      if (text !== null) host.storage().removeItem(OPEN_AFTER_SWITCH_KEY);
    } catch {
      return;
    }
    const record = readOpenAfterSwitch(text);
    if (!record) return;
    const open = await host.openWorkspacePath().catch(() => null);
    if (open === record.workspace) await host.show(record.rel);
    await processItems(host, record.rest);
  });

  const pass = () => enqueue(async () => processItems(host, await host.takeOpenedFiles()));
  try {
    await host.onOpenFile(pass);
  } catch (error) {
    console.warn('[window] not listening for opened files', error);
  }
  pass();
  return { settled: () => chain };
}
