// Window identity and the application-window calls: which window this front end
// runs in, opening a page, chapter or file in a window of its own, the route
// reports, the start route of a new window, and the repository flush that the
// close guard and the workspace switch wait for.
import { invoke, isDesktop } from '../desktop/ipc';
import { currentWindowLabel as hostWindowLabel } from '../desktop/window';
import type { WindowTarget } from './bridge';
import { flushAllWrites } from './window/pendingWrites';

let label: string | null = null;

/** The label of this page's window, read once from what the host injected; "main" when it says nothing. */
export function currentWindowLabel(): string {
  if (label === null) {
    try {
      label = hostWindowLabel();
    } catch {
      label = 'main';
    }
  }
  return label;
}

export function isMainWindow(): boolean {
  return currentWindowLabel() === 'main';
}

/** Asks the host to bring a window to the front; false when that failed. */
export async function focusWindow(target: string): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    return (await invoke<unknown>('focus_app_window', { label: target })) === true;
  } catch {
    return false;
  }
}

/** Tells the host which route this window shows; failures do not matter. */
export function reportWindowRoute(route: string): void {
  if (!isDesktop()) return;
  invoke('set_window_route', { route }).catch(() => {});
}

/** The route that shows a target: a page, a chapter of the contents, or a workspace file. */
export function appWindowRoute(target: WindowTarget): string {
  const t = target as Partial<Record<'pageId' | 'chapter' | 'file', string>>;
  if (t.pageId !== undefined) return `/node/${encodeURIComponent(t.pageId)}`;
  if (t.chapter !== undefined) return `/toc?chapter=${encodeURIComponent(t.chapter)}`;
  return `/sources?open=${encodeURIComponent(t.file ?? '')}`;
}

/** Opens the target in an application window (or focuses the one showing that page); rejects with the host's error. */
export async function openAppWindow(target: WindowTarget): Promise<void> {
  await invoke<string>('open_app_window', { route: appWindowRoute(target) });
}

// ---- Start route ----

let startupFile: string | null = null;

/**
 * Takes the start parameters out of the address: a file to open in the sources
 * view ("/sources?open=") is kept for `takeStartupFile`; a chapter ("/toc?chapter=")
 * becomes the contents page's focus. A "/node/" address needs nothing.
 */
export function applyStartupRoute(): void {
  const params = new URLSearchParams(location.search);
  const open = params.get('open');
  const chapter = params.get('chapter');
  if (location.pathname === '/sources' && open !== null) {
    startupFile = open;
    history.replaceState(history.state, '', '/sources');
  } else if (location.pathname === '/toc' && chapter !== null) {
    // The router's own entry shape, so the contents page finds the chapter in its state.
    history.replaceState({ usr: { focusCategory: chapter }, key: 'start', idx: 0 }, '', '/toc');
  }
}

/** The file this window was opened on, once; later calls answer null. */
export function takeStartupFile(): string | null {
  const file = startupFile;
  startupFile = null;
  return file;
}

// ---- The repository's flush ----

let repositoryFlush: (() => Promise<unknown>) | null = null;

/** The desktop repository's change broadcast registers how to send its pending batch. */
export function setRepositoryFlush(flush: () => Promise<unknown>): void {
  repositoryFlush = flush;
}

/** Runs the registered flush; never rejects, and does nothing before a registration. */
export async function flushRepositoryWrites(): Promise<void> {
  try {
    await repositoryFlush?.();
  } catch {
    // The broadcast logs its own failures; the callers only wait.
  }
}

/** Saves every pending file write, then the repository's batch; answers whether the files were all saved. */
export async function flushEverything(): Promise<boolean> {
  const saved = await flushAllWrites();
  await flushRepositoryWrites();
  return saved;
}
