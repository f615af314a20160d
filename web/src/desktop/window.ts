// The host's window and web-view facilities for the calling window (or, where a
// label is given, another window of the program).
import { invoke } from './ipc';

declare global {
  interface Window {
    __ZEMRO_WINDOW__?: { label: string };
  }
}

export interface Size {
  width: number;
  height: number;
}

// The label the host gave this window ("main" or "win-" and a number); "main"
// when it cannot be read.
export function currentWindowLabel(): string {
  const meta = typeof window !== 'undefined' ? window.__ZEMRO_WINDOW__ : undefined;
  return meta && typeof meta.label === 'string' && meta.label ? meta.label : 'main';
}

function call<T = null>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, args);
}

export const minimize = (label?: string) => call('minimize', { label });
export const unminimize = (label?: string) => call('unminimize', { label });
export const toggleMaximize = (label?: string) => call('toggle_maximize', { label });
// A close request like the user's own: the main window hides, an application window asks its page.
export const close = (label?: string) => call('close', { label });
// Begins moving the window with the pointer; call while the primary button is held.
export const startDragging = (label?: string) => call('start_dragging', { label });
export const setFocus = (label?: string) => call('set_focus', { label });
// Logical pixels; null removes the minimum.
export const setMinSize = (size: Size | null, label?: string) => call('set_min_size', { label, value: size });

export const isMaximized = (label?: string) => call<boolean>('is_maximized', { label });
export const isMinimized = (label?: string) => call<boolean>('is_minimized', { label });
export const isFocused = (label?: string) => call<boolean>('is_focused', { label });
export const isVisible = (label?: string) => call<boolean>('is_visible', { label });
// Physical pixels, as the platform reports them.
export const innerSize = (label?: string) => call<Size>('inner_size', { label });
export const outerSize = (label?: string) => call<Size>('outer_size', { label });
export const scaleFactor = (label?: string) => call<number>('scale_factor', { label });
export const title = (label?: string) => call<string>('title', { label });
// Labels of the program's windows ("main" and "win-N").
export const allWindowLabels = () => call<string[]>('get_all_windows');

// The web view's zoom factor, 1 for 100 %.
export function setWebviewZoom(factor: number, label?: string): Promise<null> {
  return invoke<null>('plugin:webview|set_webview_zoom', { label, value: factor });
}
