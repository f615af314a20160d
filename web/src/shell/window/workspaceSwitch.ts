// A switch of the open workspace, agreed between every open window: each saves
// and holds its file writes, the switch is made, then every window reloads. A
// window that cannot save, or does not answer in time, stops the switch.
import { flushEverythingIn, hostWindowLink, type WindowLink } from './link';

export const PREPARE_ANSWER_MS = 3_000;
export const REPOSITORY_FLUSH_WAIT_MS = 2_000;

interface Prepare {
  id: string;
  from: string;
}
interface Prepared extends Prepare {
  ok: boolean;
}
interface FromOnly {
  from: string;
}

export type SwitchAction<T> = () => Promise<T>;

export interface WorkspaceSwitch {
  switchWorkspace<T>(action: SwitchAction<T>): Promise<T | 'unsaved'>;
  listenForWorkspaceSwitches(): Promise<void>;
}

function switchId(label: string): string {
  return `${label}:${Date.now()}:${Math.random().toString(36).slice(2)}`;
}

export function createWorkspaceSwitch(link: WindowLink): WorkspaceSwitch {
  let release: (() => void) | null = null;

  const releaseWrites = () => {
    release?.();
    release = null;
  };
  const holdWrites = () => {
    releaseWrites();
    release = link.writes.closeWriteGate();
  };
  const cancel = async () => {
    releaseWrites();
    await link.emit('workspace-cancel', { from: link.label() }).catch(() => {});
  };

  async function prepare(): Promise<boolean> {
    if (!(await flushEverythingIn(link).catch(() => false))) return false;
    let others: string[];
    try {
      const labels = await link.invoke<unknown>('app_window_labels');
      if (!Array.isArray(labels)) return false;
      others = labels.filter((l): l is string => typeof l === 'string' && l !== link.label());
    } catch {
      return false;
    }
    if (others.length === 0) {
      holdWrites();
      return true;
    }

    const id = switchId(link.label());
    const waiting = new Set(others);
    let finish!: (ok: boolean) => void;
    const ended = new Promise<boolean>((resolve) => (finish = resolve));
    let stop: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let ok = false;
    try {
      stop = await link.listen<Prepared>('workspace-prepared', (p) => {
        if (!p || p.id !== id || !waiting.has(p.from)) return;
        if (p.ok !== true) return finish(false);
        waiting.delete(p.from);
        if (waiting.size === 0) finish(true);
      });
      timer = setTimeout(() => finish(false), PREPARE_ANSWER_MS);
      link.emit('workspace-prepare', { id, from: link.label() }).catch(() => finish(false));
      ok = await ended;
    } catch {
      // Not listening: nobody's answer could count.
    } finally {
      clearTimeout(timer);
      stop?.();
    }
    if (ok) holdWrites();
    else await cancel();
    return ok;
  }

  async function finishSwitch(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      link.flushRepository(),
      new Promise<void>((resolve) => (timer = setTimeout(resolve, REPOSITORY_FLUSH_WAIT_MS))),
    ]);
    clearTimeout(timer);
    await link.emit('workspace-switched', { from: link.label() }).catch(() => {});
    // The reload ends the hold.
    link.reload();
  }

  return {
    async switchWorkspace<T>(action: SwitchAction<T>): Promise<T | 'unsaved'> {
      if (!(await prepare())) return 'unsaved';
      let result: T;
      try {
        result = await action();
      } catch (error) {
        await cancel();
        throw error;
      }
      if (typeof result === 'object' && result !== null) await finishSwitch();
      else await cancel();
      return result;
    },

    async listenForWorkspaceSwitches() {
      const own = (p: FromOnly | null | undefined) => !p || p.from === link.label();
      try {
        await link.listen<Prepare>('workspace-prepare', (p) => {
          if (own(p)) return;
          void (async () => {
            const ok = await flushEverythingIn(link).catch(() => false);
            if (ok) holdWrites();
            await link.emit('workspace-prepared', { id: p.id, from: link.label(), ok }).catch(() => {});
          })();
        });
        await link.listen<FromOnly>('workspace-cancel', (p) => {
          if (!own(p)) releaseWrites();
        });
        await link.listen<FromOnly>('workspace-switched', (p) => {
          if (!own(p)) link.reload();
        });
      } catch {
        // A window that cannot listen takes no part; the switching window then times out.
      }
    },
  };
}

const windowSwitch = createWorkspaceSwitch(hostWindowLink);

/** Runs a workspace change once every window has saved and holds its writes; "unsaved" when one could not. */
export const switchWorkspace = windowSwitch.switchWorkspace;
export const listenForWorkspaceSwitches = windowSwitch.listenForWorkspaceSwitches;
