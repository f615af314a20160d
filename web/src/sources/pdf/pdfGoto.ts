// Requests to open a PDF at a page, shared by the whole window: a page's source
// list or the agent asks before the file is shown, and the reader takes the
// request when its pages are ready (or at once while it is open already).

type Listener = (path: string) => void;

const requested = new Map<string, number>();
const listeners = new Set<Listener>();

/** Stores the page for the path (replacing an earlier one) and tells every listener. */
export function requestPage(path: string, page: number): void {
  requested.set(path, page);
  for (const listener of [...listeners]) listener(path);
}

/** The stored page of the path, forgotten at once; undefined when none waits. */
export function takePage(path: string): number | undefined {
  const page = requested.get(path);
  requested.delete(path);
  return page;
}

/** Forgets the path's request only while it is still that page (a later request stays). */
export function clearPage(path: string, page?: number): void {
  if (!requested.has(path)) return;
  if (page === undefined || requested.get(path) === page) requested.delete(path);
}

/** Adds a listener; answers the function that removes it. */
export function onPageRequest(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
