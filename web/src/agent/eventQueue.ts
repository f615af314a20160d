// The host's agent events, handled in order in tasks of their own, at most
// SLICE_MS at a time, so the page keeps answering while a reply streams. A
// streamed reply's output lines arrive in bursts, and WebKit hands the page
// every waiting event before it runs a timer; handling a burst in slices lets
// timers, input and drawing run between them, and the panel renders once a
// slice rather than once a line. A handler that answers a promise (a long line
// read off the page's thread) holds the events after it until it settles.

/** How long one slice of queued events may run before the page gets a turn. */
export const SLICE_MS = 8;

export type EventQueue = (handle: () => void | Promise<void>) => void;

export function createEventQueue(now: () => number = () => performance.now(), later: (run: () => void) => void = (run) => void setTimeout(run, 0)): EventQueue {
  let queue: Array<() => void | Promise<void>> = [];
  let next = 0;
  let scheduled = false;
  const failed = (error: unknown) => console.error('[agent] an agent event failed', error);
  const run = () => {
    scheduled = false;
    const end = now() + SLICE_MS;
    while (next < queue.length) {
      const handle = queue[next++];
      let waiting: Promise<void> | void = undefined;
      try {
        waiting = handle();
      } catch (error) {
        failed(error);
      }
      if (waiting) {
        // Stays scheduled, so nothing starts the queue again before the handler settles.
        scheduled = true;
        void waiting.catch(failed).finally(() => later(run));
        return;
      }
      if (next < queue.length && now() >= end) {
        scheduled = true;
        later(run);
        return;
      }
    }
    queue = [];
    next = 0;
  };
  return (handle) => {
    queue.push(handle);
    if (scheduled) return;
    scheduled = true;
    later(run);
  };
}
