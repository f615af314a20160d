// Window identity and the two window calls the navigator needs. The desktop
// layer's window services build on these.
import { invoke, isDesktop } from '../desktop/ipc';

let label: string | null = null;

/** The label of this page's window, read once; "main" when the shell does not say. */
export function currentWindowLabel(): string {
  if (label === null) {
    let found: unknown;
    try {
      const ipc = (typeof window === 'undefined' ? undefined : window.__ZEMRO_IPC__) as
        | { metadata?: { currentWindow?: { label?: unknown } } }
        | undefined;
      found = ipc?.metadata?.currentWindow?.label;
    } catch {
      found = undefined;
    }
    label = typeof found === 'string' && found !== '' ? found : 'main';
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
