// The host injects this global into the program's own pages only.
export interface ZemroIpc {
  invoke<T = unknown>(name: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: { event: string; payload: T }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZEMRO_IPC__?: ZemroIpc;
  }
}

export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__ZEMRO_IPC__ !== undefined;
}

function ipc(): ZemroIpc {
  const bridge = typeof window !== 'undefined' ? window.__ZEMRO_IPC__ : undefined;
  if (!bridge) throw new Error('not running inside the desktop host');
  return bridge;
}

/**
 * Whether the page this code was loaded in has been replaced (reloaded, navigated
 * away). Such a page's code can still run, a promise it awaited settling late, and
 * `window` then names the page that replaced it, whose bridge would carry the old
 * page's calls and listeners as its own. The bare `document` is still the old
 * page's, and is in no window any more.
 */
function isPageLeft(): boolean {
  return typeof document !== 'undefined' && document.defaultView === null;
}

/** A replaced page's code gets no answer, and stops where it waits. */
function never<T>(): Promise<T> {
  return new Promise<T>(() => {});
}

export function invoke<T = unknown>(
  name: string,
  args?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  if (isPageLeft()) return never();
  return ipc().invoke<T>(name, args, options);
}

export function listen<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  if (isPageLeft()) return never();
  return ipc().listen<T>(event, handler);
}
