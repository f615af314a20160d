// Several windows over one fake event bus, as the host connects them: every
// window hears every event (its own included), delivered after the sender's
// call returns. Each window has its own write registry and counts its reloads
// and host calls.
import { createWriteRegistry, type WriteRegistry } from '../pendingWrites';
import type { WindowLink } from '../link';

export interface FakeWindow extends WindowLink {
  writes: WriteRegistry;
  reloads: number;
  calls: string[];
  /** The registered repository flush; counts its runs. */
  repositoryFlushes: number;
}

type Handler = (payload: unknown) => void;

export class FakeBus {
  readonly windows = new Map<string, FakeWindow>();
  private readonly handlers = new Map<string, Set<Handler>>();
  /** Answers for host commands other than the window list; by command name. */
  readonly answers = new Map<string, (label: string, args?: Record<string, unknown>) => unknown>();
  sent: { event: string; payload: unknown }[] = [];
  failLabels = false;

  window(label: string, options: { flushRepository?: () => Promise<void> } = {}): FakeWindow {
    const bus = this;
    const win: FakeWindow = {
      label: () => label,
      writes: createWriteRegistry(),
      reloads: 0,
      calls: [],
      repositoryFlushes: 0,
      async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
        win.calls.push(name);
        if (name === 'app_window_labels') {
          if (bus.failLabels) throw new Error('no shell');
          return [...bus.windows.keys()] as T;
        }
        const answer = bus.answers.get(name);
        return (answer ? answer(label, args) : null) as T;
      },
      async emit(event, payload) {
        bus.sent.push({ event, payload: payload ?? null });
        const targets = [...(bus.handlers.get(event) ?? [])];
        // Delivered later, as the host posts its event dispatch.
        void Promise.resolve().then(() => {
          for (const handler of targets) handler(payload ?? null);
        });
      },
      async listen<T>(event: string, handler: (payload: T) => void) {
        const set = bus.handlers.get(event) ?? new Set<Handler>();
        bus.handlers.set(event, set);
        const entry: Handler = (p) => handler(p as T);
        set.add(entry);
        return () => void set.delete(entry);
      },
      async flushRepository() {
        win.repositoryFlushes++;
        await options.flushRepository?.();
      },
      reload() {
        win.reloads++;
      },
    };
    this.windows.set(label, win);
    return win;
  }

  events(name: string): unknown[] {
    return this.sent.filter((s) => s.event === name).map((s) => s.payload);
  }
}

let probes = 0;

/** Queues a write on the window; `ran` tells whether it has run. */
export function probeWrite(win: FakeWindow): { path: string; readonly ran: boolean } {
  let ran = false;
  const path = `probe-${++probes}.md`;
  void win.writes.queueWrite(path, async () => {
    ran = true;
  });
  return {
    path,
    get ran() {
      return ran;
    },
  };
}

/** Whether a write queued now on this window runs at once (no closed gate). */
export async function writesFlow(win: FakeWindow, settle: () => Promise<unknown>): Promise<boolean> {
  const probe = probeWrite(win);
  await settle();
  return probe.ran;
}
