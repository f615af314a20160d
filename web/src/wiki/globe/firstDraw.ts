// Whether a globe is on its way to its first drawn chips. Work loaded after
// the first screen (the tool server, the cloud) waits for it rather than
// sharing the page's one thread with the globe's set-up while the user looks
// at an empty panel. The wait is bounded: a globe that never draws (no size,
// no pages, its fallback) holds nothing for long.

/** The longest a wait for a globe's first draw lasts. */
export const FIRST_DRAW_LIMIT_MS = 2500;

let expected = 0;
let waiters: (() => void)[] = [];

function settle(): void {
  if (expected > 0) return;
  const woken = waiters;
  waiters = [];
  woken.forEach((wake) => wake());
}

/**
 * Says a globe is on its way to the screen; the answer says it is drawn or
 * gone, and is safe to call more than once.
 */
export function expectGlobe(): () => void {
  expected++;
  let open = true;
  return () => {
    if (!open) return;
    open = false;
    expected--;
    settle();
  };
}

/** Settles at once when no globe is on its way, else once every one is drawn or gone, or after `limitMs`. */
export function whenGlobesDrawn(limitMs = FIRST_DRAW_LIMIT_MS, setTimer: (callback: () => void, ms: number) => unknown = setTimeout): Promise<void> {
  if (expected === 0) return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const wake = () => {
      if (done) return;
      done = true;
      waiters = waiters.filter((waiter) => waiter !== wake);
      resolve();
    };
    waiters.push(wake);
    setTimer(wake, limitMs);
  });
}
