// The host's agent events, handled in tasks of their own. A streamed reply
// sends its output lines in bursts, and WebKit hands the page every event that
// waited before it runs a timer: handled as they came, each line rendering the
// panel again, a burst of a few hundred lines held the page for seconds.
// Queued here, a burst is handled after it in slices of SLICE_MS, in order,
// and the panel renders once a slice.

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
