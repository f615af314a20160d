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

export function invoke<T = unknown>(
  name: string,
  args?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  return ipc().invoke<T>(name, args, options);
}

export function listen<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  return ipc().listen<T>(event, handler);
}
