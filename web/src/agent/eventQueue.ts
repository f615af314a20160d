// The host's agent events, handled in order in tasks of their own, at most
// SLICE_MS at a time, so the page keeps answering while a reply streams. A
// streamed reply's output lines arrive in bursts, and WebKit hands the page
// every waiting event before it runs a timer; handling a burst in slices lets
// timers, input and drawing run between them, and the panel renders once a
// slice rather than once a line.

/** How long one slice of queued events may run before the page gets a turn. */
export const SLICE_MS = 8;

export type EventQueue = (handle: () => void) => void;

export function createEventQueue(now: () => number = () => performance.now(), later: (run: () => void) => void = (run) => void setTimeout(run, 0)): EventQueue {
  let queue: Array<() => void> = [];
  let next = 0;
  let scheduled = false;
  const run = () => {
    scheduled = false;
    const end = now() + SLICE_MS;
    while (next < queue.length) {
      const handle = queue[next++];
      try {
        handle();
      } catch (error) {
        console.error('[agent] an agent event failed', error);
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
