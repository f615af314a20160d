// Recovery from a failed chunk load (a new build replaced the files, a read went
// wrong): reload the page once, but never twice within 10 s, so a chunk that keeps
// failing reaches the code that asked for it instead of reloading forever.
//
// A navigation away stops the page's loads after its `beforeunload` and before the
// next page replaces it: a chunk failing then is no broken file, and a reload would
// cancel the navigation and bring this page back. Such a failure goes to its caller.
//
// A page that was replaced (reloaded) can still have code running, a promise it
// awaited settling late. Its imports then fail at once, its document being gone, and
// its chunk loader raises the failure on `window`, which by then names the page that
// replaced it. That event is made by the other page's code, so it is no instance of
// this page's `Event`, and it is left alone: reloading would end this page's work.

export const CHUNK_RELOAD_KEY = 'zq.chunkReloadAt';
export const CHUNK_RELOAD_WINDOW_MS = 10_000;
/** The cancelable event the chunk loader raises when a chunk or one of its files fails. */
export const PRELOAD_ERROR_EVENT = 'vite:preloadError';
/** How long after `beforeunload` the page counts as being left; still here after that, the navigation did not happen. */
export const LEAVING_MS = 10_000;

export interface ChunkRecoveryDeps {
  storage: () => Storage;
  now: () => number;
  reload: () => void;
}

let reloading = false;

/** Whether a reload after a chunk failure is under way in this page. */
export function isReloadingAfterChunkFailure(): boolean {
  return reloading;
}

export function installChunkRecovery(
  target: Window,
  deps: ChunkRecoveryDeps = {
    storage: () => target.sessionStorage,
    now: () => Date.now(),
    reload: () => target.location.reload(),
  },
): () => void {
  let leftAt: number | undefined;
  const onLeave = () => {
    leftAt = deps.now();
  };
  // Back from the back-forward cache: the page lives again.
  const onShow = () => {
    leftAt = undefined;
  };
  const onFailure = (event: Event) => {
    if (!(event instanceof Event)) return;
    const now = deps.now();
    if (leftAt !== undefined && now - leftAt < LEAVING_MS) return;
    try {
      const storage = deps.storage();
      const last = Number(storage.getItem(CHUNK_RELOAD_KEY) ?? 0);
      if (Number.isFinite(last) && now - last < CHUNK_RELOAD_WINDOW_MS) return;
      storage.setItem(CHUNK_RELOAD_KEY, String(now));
    } catch {
      // Without session storage there is no guard against reloading in a loop.
      return;
    }
    event.preventDefault();
    reloading = true;
    deps.reload();
  };
  target.addEventListener(PRELOAD_ERROR_EVENT, onFailure);
  target.addEventListener('beforeunload', onLeave);
  target.addEventListener('pageshow', onShow);
  return () => {
    target.removeEventListener(PRELOAD_ERROR_EVENT, onFailure);
    target.removeEventListener('beforeunload', onLeave);
    target.removeEventListener('pageshow', onShow);
  };
}
