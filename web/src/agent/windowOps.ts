// Window operations: how a tool running in the main window asks the window of
// an agent's conversation where it is, to show a route, or to show a workspace
// file. A request for this window (or for no window) runs here; any other goes
// out as "window-op" to that window, whose answer comes back as
// "window-op-done". A window that does not answer in time gets the fallback.
import { emitTo, listen } from '../desktop/events';
import { currentPath, openRoute } from '../shell/navigation';
import { agentLayer, sourcesTabStore } from '../shell/neighbours';
import { useTourStore } from '../shell/tour/tourStore';
import { isPageBusy } from '../shell/widgets/pageBusy';
import { currentWindowLabel } from '../shell/windows';

export type WindowOpName = 'path' | 'open' | 'showFile';

export interface WindowOpRequest {
  id: string;
  from: string;
  op: WindowOpName;
  args: Record<string, unknown>;
}

export interface WindowOpAnswer {
  id: string;
  result: unknown;
}

export type OpenStatus = { status: 'opened' } | { status: 'busy' } | { status: 'failed'; why: string };

export type ShowFileResult = { opened: true } | { opened: false; why: string; busy?: true };

export const WINDOW_OP_WAIT_MS = 15_000;
const WORKSPACE_POLLS = 60;
const WORKSPACE_POLL_MS = 50;

export const NO_ANSWER_WHY = 'The Zemro window this conversation is in did not answer (it may have been closed).';
export const TOUR_WHY =
  "Zemro's first-run tour is open and keeps the window on its own step. Tell the user to finish or close the tour, then ask again.";
export const NOT_SHOWN_WHY = 'The Zemro window did not show it (it may still be opening). Try again in a moment.';
export const FILE_BUSY_WHY =
  'The user is in the middle of an edit or a quiz in Zemro, and leaving it would lose it. Ask them to finish first, or to open the file themselves.';
export const FILES_OPENING_WHY = "Zemro's Files view is still opening. Try again in a moment.";

/** What the operations use of this window; tests hand stand-ins. */
export interface LocalWindow {
  path(): string;
  openRoute(route: string): Promise<boolean>;
  busy(): boolean;
  tourActive(): boolean;
  leaveMaximized(): void;
  /** The sources view when it has a workspace and can open tabs; null otherwise. */
  filesView(): { openInNewTab(path: string): void } | null;
  sleep(ms: number): Promise<void>;
}

export const pageWindow: LocalWindow = {
  path: currentPath,
  openRoute,
  busy: isPageBusy,
  tourActive: () => useTourStore.getState().active,
  leaveMaximized: () => agentLayer()?.setMaximized?.(false),
  filesView() {
    const tabs = sourcesTabStore()?.getState();
    return tabs?.ready && tabs.workspace ? tabs : null;
  },
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const fallbacks: Record<WindowOpName, unknown> = {
  path: null,
  open: { status: 'failed', why: NO_ANSWER_WHY },
  showFile: { opened: false, why: NO_ANSWER_WHY },
};

/** Shows a route here; an edit or a quiz in progress elsewhere keeps the window where it is. */
export async function openHere(local: LocalWindow, route: string): Promise<OpenStatus> {
  if (local.path() !== route && local.busy()) return { status: 'busy' };
  if (await local.openRoute(route)) {
    local.leaveMaximized();
    return { status: 'opened' };
  }
  return { status: 'failed', why: local.tourActive() ? TOUR_WHY : NOT_SHOWN_WHY };
}

/** Opens a workspace file in a new tab of this window's sources view. */
export async function showFileHere(local: LocalWindow, path: string): Promise<ShowFileResult> {
  if (local.path() !== '/sources' && local.busy()) return { opened: false, busy: true, why: FILE_BUSY_WHY };
  const shown = await openHere(local, '/sources');
  if (shown.status !== 'opened') return { opened: false, why: shown.status === 'failed' ? shown.why : NOT_SHOWN_WHY };
  let view = local.filesView();
  for (let poll = 0; !view && poll < WORKSPACE_POLLS; poll++) {
    await local.sleep(WORKSPACE_POLL_MS);
    view = local.filesView();
  }
  if (!view) return { opened: false, why: FILES_OPENING_WHY };
  view.openInNewTab(path);
  local.leaveMaximized();
  return { opened: true };
}

/** Runs an operation in this window; undefined for one it does not know. */
export function runHere(local: LocalWindow, op: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  switch (op) {
    case 'path':
      return Promise.resolve(local.path());
    case 'open':
      return typeof args.to === 'string' ? openHere(local, args.to) : Promise.resolve(fallbacks.open);
    case 'showFile':
      return typeof args.path === 'string' ? showFileHere(local, args.path) : Promise.resolve(fallbacks.showFile);
    default:
      return undefined;
  }
}

// Answers from another window keep to the shapes above; anything else counts as no answer.
function checked(op: WindowOpName, result: unknown): unknown {
  const r = result as Record<string, unknown> | null;
  switch (op) {
    case 'path':
      return typeof result === 'string' ? result : null;
    case 'open':
      if (r?.status === 'opened' || r?.status === 'busy') return { status: r.status };
      if (r?.status === 'failed' && typeof r.why === 'string') return { status: 'failed', why: r.why };
      return fallbacks.open;
    case 'showFile':
      if (r?.opened === true) return { opened: true };
      if (r?.opened === false && typeof r.why === 'string') return r.busy === true ? { opened: false, busy: true, why: r.why } : { opened: false, why: r.why };
      return fallbacks.showFile;
  }
}

/** What the operations need of the program's windows. */
export interface WindowChannel {
  label(): string;
  send(target: string, request: WindowOpRequest): Promise<void>;
  answer(target: string, answer: WindowOpAnswer): Promise<void>;
  onRequest(handler: (request: unknown) => void): Promise<unknown>;
  onAnswer(handler: (answer: unknown) => void): Promise<unknown>;
}

export const hostChannel: WindowChannel = {
  label: currentWindowLabel,
  send: (target, request) => emitTo(target, 'window-op', request),
  answer: (target, answer) => emitTo(target, 'window-op-done', answer),
  onRequest: (handler) => listen('window-op', (event) => handler(event.payload)),
  onAnswer: (handler) => listen('window-op-done', (event) => handler(event.payload)),
};

export interface WindowOps {
  /** The route the window shows; null when it did not answer. */
  path(label?: string): Promise<string | null>;
  open(label: string | undefined, to: string): Promise<OpenStatus>;
  showFile(label: string | undefined, path: string): Promise<ShowFileResult>;
  /** Starts answering other windows' requests; once per window. */
  install(): Promise<void>;
}

export function createWindowOps(channel: WindowChannel, local: LocalWindow, waitMs: number = WINDOW_OP_WAIT_MS): WindowOps {
  const inFlight = new Map<string, (result: unknown) => void>();
  let counter = 0;
  let answers: Promise<unknown> | null = null;

  const listenForAnswers = () =>
    (answers ??= channel
      .onAnswer((payload) => {
        const answer = payload as Partial<WindowOpAnswer> | null;
        if (typeof answer?.id !== 'string') return;
        const settle = inFlight.get(answer.id);
        if (!settle) return;
        inFlight.delete(answer.id);
        settle(answer.result);
      })
      .catch((error: unknown) => {
        // The next request tries to listen again.
        answers = null;
        throw error;
      }));

  async function run(label: string | undefined, op: WindowOpName, args: Record<string, unknown>): Promise<unknown> {
    const here = channel.label();
    if (!label || label === here) {
      try {
        return (await runHere(local, op, args)) ?? fallbacks[op];
      } catch (error) {
        console.warn('[mcp] window operation failed', op, error);
        return fallbacks[op];
      }
    }
    const id = `${here}:${++counter}`;
    return new Promise<unknown>((resolve) => {
      const timer = setTimeout(() => {
        inFlight.delete(id);
        resolve(fallbacks[op]);
      }, waitMs);
      inFlight.set(id, (result) => {
        clearTimeout(timer);
        resolve(checked(op, result));
      });
      listenForAnswers()
        .then(() => channel.send(label, { id, from: here, op, args }))
        .catch((error: unknown) => {
          // Nobody can answer a request that never left; the timer gives the fallback.
          console.warn('[mcp] window operation not sent', op, error);
        });
    });
  }

  return {
    path: (label) => run(label, 'path', {}) as Promise<string | null>,
    open: (label, to) => run(label, 'open', { to }) as Promise<OpenStatus>,
    showFile: (label, path) => run(label, 'showFile', { path }) as Promise<ShowFileResult>,
    async install() {
      await channel.onRequest((payload) => {
        const request = payload as Partial<WindowOpRequest> | null;
        if (typeof request?.id !== 'string' || typeof request.from !== 'string' || typeof request.op !== 'string') return;
        const args = request.args && typeof request.args === 'object' ? (request.args as Record<string, unknown>) : {};
        const op = request.op;
        let pending: Promise<unknown> | undefined;
        try {
          pending = runHere(local, op, args);
        } catch (error) {
          pending = Promise.reject(error);
        }
        if (!pending) return;
        const { id, from } = request;
        void pending
          .catch((error: unknown) => {
            console.warn('[mcp] window operation failed', op, error);
            return fallbacks[op as WindowOpName];
          })
          .then((result) => channel.answer(from, { id, result }))
          .catch((error: unknown) => console.warn('[mcp] window operation answer not sent', op, error));
      });
    },
  };
}

/** This window's operations over the host's event facility. */
export const windowOps: WindowOps = createWindowOps(hostChannel, pageWindow);
