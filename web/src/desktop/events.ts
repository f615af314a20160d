// Events between the program's windows through the host's event facility. Every
// window hears what any window emits, its own emits included; host events
// ("open-file", "window-closing", ...) arrive through the same listeners.
import { invoke, listen as listenLocal } from './ipc';

export interface WindowEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

// To every window of the program.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

// To the window with that label only ("main" or "win-" and a number).
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

// Resolves once listening; rejects with the host's error when the page may not listen.
export async function listen<T>(event: string, handler: (event: WindowEvent<T>) => void): Promise<UnlistenFn> {
  const eventId = await invoke<number>('plugin:event|listen', { event });
  const stopLocal = await listenLocal<T>(event, handler);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stopLocal();
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

// Like `listen`, for the first event only.
export async function once<T>(event: string, handler: (event: WindowEvent<T>) => void): Promise<UnlistenFn> {
  let stop: UnlistenFn | null = null;
  let fired = false;
  stop = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(e);
  });
  if (fired) stop();
  return stop;
}

// A drag-and-drop notification of this window's web view: "enter" and "drop"
// carry the dragged files' absolute paths; the position is in physical pixels.
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  position: { x: number; y: number };
  paths: string[];
}

// Listens to the drag-and-drop notifications of the calling window's web view.
export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>('webview-drag-drop', (e) => handler(e.payload));
}
