// Work that must not compete with the program's own start: it runs once the
// application store has loaded, 1500 ms later, at the page's next idle moment
// (at most 3000 ms on), or, for work wanted soon, once the first screen after
// the load is drawn. Nothing here throws into the caller.
import { useAppStore } from '../store/appStore';

export const STARTUP_DELAY_MS = 1500;
export const STARTUP_IDLE_LIMIT_MS = 3000;

/** What the wait needs of its window; tests pass their own. */
export interface StartupClock {
  isHydrated(): boolean;
  /** Calls back on every change of the application store; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
  setTimeout(callback: () => void, ms: number): unknown;
  /** Absent where the page has no idle callbacks. */
  requestIdleCallback?: (callback: () => void, options: { timeout: number }) => unknown;
  /** Absent where the page draws no frames. */
  requestAnimationFrame?: (callback: () => void) => unknown;
}

export const windowStartupClock: StartupClock = {
  isHydrated: () => useAppStore.getState().hydrated,
  subscribe: (listener) => useAppStore.subscribe(listener),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  requestIdleCallback:
    typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function'
      ? (callback, options) => window.requestIdleCallback(callback, options)
      : undefined,
  requestAnimationFrame:
    typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function' ? (callback) => window.requestAnimationFrame(callback) : undefined,
};

/** Runs `callback` once the store has loaded: at once when it has. */
function whenHydrated(callback: () => void, clock: StartupClock): void {
  if (clock.isHydrated()) {
    callback();
    return;
  }
  let waiting = true;
  const stop = clock.subscribe(() => {
    if (!waiting || !clock.isHydrated()) return;
    waiting = false;
    stop();
    callback();
  });
}

/**
 * Runs `callback` once, after loading, as soon as the first screen has been
 * drawn: for work the first screen does not need but that should not wait long.
 */
export function afterFirstScreen(callback: () => void, clock: StartupClock = windowStartupClock): void {
  whenHydrated(() => {
    const drawn = () => void clock.setTimeout(callback, 0);
    if (clock.requestAnimationFrame) clock.requestAnimationFrame(drawn);
    else drawn();
  }, clock);
}

/** Starts a load once every load asked of it before has settled; answers the load's result. */
export type LoadsInTurn = <T>(load: () => Promise<T>) => Promise<T>;

export function loadsInTurn(): LoadsInTurn {
  let last: Promise<unknown> = Promise.resolve();
  return (load) => {
    const run = last.then(load);
    last = run.catch(() => undefined);
    return run;
  };
}

/**
 * The modules a window loads once its first screen is drawn, one after another:
 * loaded together they share the page's one thread, and the first asked (home's
 * globe, which a user opening home waits for) would come no sooner than the last.
 */
export const startupModules: LoadsInTurn = loadsInTurn();

/** Runs `callback` once, after loading, the delay and the next idle moment. */
export function afterStartupIdle(callback: () => void, clock: StartupClock = windowStartupClock): void {
  const idle = () => {
    if (clock.requestIdleCallback) clock.requestIdleCallback(callback, { timeout: STARTUP_IDLE_LIMIT_MS });
    else callback();
  };
  whenHydrated(() => void clock.setTimeout(idle, STARTUP_DELAY_MS), clock);
}
