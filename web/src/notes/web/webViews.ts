// The native web views of one window's web tabs, as the host keeps them: every
// call for one tab id waits for the one before it (so a placement never
// overtakes the open that creates the view and a close comes last), the host's
// "web-page" events become changes of the sources store, new tabs and ask
// quotes, and a tab that leaves the store's list takes its view with it.
// The stored chains never reject; each caller gets its own call's result.
// A reload of the page (a workspace switch) keeps the host's views, so the
// ids this page opened are remembered for the window and closed at the next
// start instead of staying over the new page.
import { listen } from '../../desktop/events';
import { invoke } from '../../desktop/ipc';
import { agentLayer } from '../../shell/neighbours';
import { quoteStore } from '../../shell/window/quotes';
import { savedPageTabIdHere, useSourcesStore, type SourcesState } from '../../sources/sourcesStore';
import { isExternalKey, isSavedPagePath, webIdOf } from '../../sources/tabKeys';
import type { WebRect } from './slotRect';

/** What a web view opens on: a saved page of the workspace, or an address. */
export type WebTarget = { path: string } | { url: string };

/** The payload of the host event "web-page". */
export type WebPageEvent =
  | { kind: 'load'; id: string; url: string; loading: boolean }
  | { kind: 'title'; id: string; title: string }
  | { kind: 'newWindow'; id: string; url: string }
  | { kind: 'ask'; id: string; text: string };

export interface WebSaveResult {
  path: string;
  bytes: number;
}

type SourcesLike = Pick<SourcesState, 'web' | 'tabs' | 'openWeb' | 'updateWeb'>;

/** What the web views need of their window; tests pass their own. */
export interface WebViewsEnvironment {
  invoke(name: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: WebPageEvent) => void): Promise<unknown>;
  sources: {
    getState(): SourcesLike;
    subscribe(listener: (state: SourcesLike, previous: SourcesLike) => void): () => void;
  };
  savedPageTabId(path: string): string;
  addQuote(quote: { url: string; title: string; text: string }): void;
  revealAgent(): void;
  /** The ids of views this window's pages have opened, kept across reloads. */
  opened: { read(): string[]; write(ids: string[]): void };
}

const ignore = () => {};

/** Session storage of the window: the ids its pages opened views for. */
export const OPENED_KEY = 'zemro.desktop.webViews';

/** The ids the open tabs still need a web view for. */
export function neededWebIds(tabs: readonly string[], savedPageTabId: (path: string) => string): Set<string> {
  const ids = new Set<string>();
  for (const key of tabs) {
    const web = webIdOf(key);
    if (web !== null) ids.add(web);
    else if (isSavedPagePath(key) && !isExternalKey(key)) ids.add(savedPageTabId(key));
  }
  return ids;
}

export function createWebViews(env: WebViewsEnvironment) {
  /** Tab id → the last call made for it; an id is here while the host has (or is making) its view. */
  const webViewChains = new Map<string, Promise<void>>();
  /** Tab id → the open or address call the id's presence rests on. */
  const lastOpen = new Map<string, Promise<unknown>>();
  /** Tab id → its close while it runs, so that an open of the same id waits for it. */
  const closing = new Map<string, Promise<void>>();
  let installed = false;

  function chainWebCall<T>(id: string, call: () => Promise<T>): Promise<T> {
    const before = webViewChains.get(id) ?? closing.get(id) ?? Promise.resolve();
    const result = before.then(call);
    webViewChains.set(id, result.then(ignore, ignore));
    return result;
  }

  function handle(event: WebPageEvent): void {
    const sources = env.sources.getState();
    switch (event.kind) {
      case 'load':
        sources.updateWeb(event.id, { url: event.url, loading: event.loading === true });
        break;
      case 'title':
        sources.updateWeb(event.id, { title: event.title });
        break;
      case 'newWindow':
        if (webViewChains.has(event.id) || event.id in sources.web) sources.openWeb(event.url);
        break;
      case 'ask': {
        const entry = sources.web[event.id];
        if (!entry) return;
        env.addQuote({ url: entry.url, title: entry.title, text: event.text });
        env.revealAgent();
        break;
      }
    }
  }

  function remember(id: string, opened: boolean): void {
    const ids = env.opened.read().filter((known) => known !== id);
    env.opened.write(opened ? [...ids, id] : ids);
  }

  /** Closes the id's view after its calls so far (failure ignored); the id leaves the map at once. */
  function closeView(id: string): void {
    const done = chainWebCall(id, () => env.invoke('web_close', { id })).then(ignore, ignore);
    webViewChains.delete(id);
    lastOpen.delete(id);
    remember(id, false);
    closing.set(id, done);
    void done.then(() => closing.get(id) === done && closing.delete(id));
  }

  function closeUnneeded(tabs: readonly string[]): void {
    const needed = neededWebIds(tabs, env.savedPageTabId);
    for (const id of [...webViewChains.keys()]) if (!needed.has(id)) closeView(id);
  }

  /** The event listener and the close watcher, once per window. */
  function install(): void {
    if (installed) return;
    installed = true;
    env.listen('web-page', (event) => event && typeof event.id === 'string' && handle(event)).catch((error: unknown) => {
      installed = false;
      console.warn('[web] events not heard', error);
    });
    env.sources.subscribe((state, previous) => {
      if (state.tabs !== previous.tabs) closeUnneeded(state.tabs);
    });
  }

  /** An open that fails takes the id out again, unless a later open now holds it. */
  function opening(id: string, name: string, args: unknown): Promise<unknown> {
    const result = chainWebCall(id, () => env.invoke(name, args));
    lastOpen.set(id, result);
    remember(id, true);
    result.catch(() => {
      if (lastOpen.get(id) !== result) return;
      webViewChains.delete(id);
      lastOpen.delete(id);
    });
    return result;
  }

  /** Places the view of an id that has none (or whose open is pending), else opens it there. */
  function showWebTab(id: string, target: WebTarget, rect: WebRect, ask: string | null): Promise<unknown> {
    install();
    if (webViewChains.has(id)) return placeWebTab(id, rect);
    return 'path' in target
      ? opening(id, 'web_open_file', { id, path: target.path, ...rect, ask })
      : opening(id, 'web_open', { id, url: target.url, ...rect, ask });
  }

  /** Navigates the id's view to `url`, creating it when there is none. */
  function openWebAddress(id: string, url: string, rect: WebRect, ask: string | null): Promise<unknown> {
    install();
    return opening(id, 'web_open', { id, url, ...rect, ask });
  }

  /** Moves the view, or hides it for null; nothing for an id without a view. */
  function placeWebTab(id: string, rect: WebRect | null): Promise<unknown> {
    if (!webViewChains.has(id)) return Promise.resolve();
    const args = rect ? { id, ...rect, visible: true } : { id, x: 0, y: 0, width: 0, height: 0, visible: false };
    return chainWebCall(id, () => env.invoke('web_place', args));
  }

  /** Saves the shown page into the workspace; rejects with "noPage" for an id without a view. */
  function saveWebTab(id: string, title: string): Promise<WebSaveResult> {
    if (!webViewChains.has(id)) return Promise.reject(new Error('noPage'));
    return chainWebCall(id, () => env.invoke('web_save', { id, title }) as Promise<WebSaveResult>);
  }

  function goWebTab(id: string, to: 'back' | 'forward' | 'reload'): Promise<unknown> {
    if (!webViewChains.has(id)) return Promise.resolve();
    return chainWebCall(id, () => env.invoke('web_go', { id, to }));
  }

  /** Once per page, before any tab shows: the views an earlier page of this window left behind go. */
  function closeLeftovers(): void {
    for (const id of env.opened.read()) if (!webViewChains.has(id)) closeView(id);
  }

  return {
    closeLeftovers,
    chainWebCall,
    showWebTab,
    openWebAddress,
    placeWebTab,
    saveWebTab,
    goWebTab,
  };
}

export type WebViews = ReturnType<typeof createWebViews>;

export const windowWebViewsEnvironment: WebViewsEnvironment = {
  invoke: (name, args) => invoke(name, args),
  listen: (event, handler) => listen<WebPageEvent>(event, (e) => handler(e.payload)),
  sources: useSourcesStore,
  savedPageTabId: savedPageTabIdHere,
  addQuote: ({ url, title, text }) => quoteStore.getState().add({ source: 'web', url, title, text, locator: {} }),
  revealAgent: () => agentLayer()?.reveal?.(),
  opened: {
    read: () => {
      try {
        const ids: unknown = JSON.parse(sessionStorage.getItem(OPENED_KEY) ?? '[]');
        return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
      } catch {
        return [];
      }
    },
    write: (ids) => {
      try {
        if (ids.length === 0) sessionStorage.removeItem(OPENED_KEY);
        else sessionStorage.setItem(OPENED_KEY, JSON.stringify(ids));
      } catch {
        // Not remembered: a later page of this window cannot close these views.
      }
    },
  },
};

/** This window's web views. */
export const webViews: WebViews = createWebViews(windowWebViewsEnvironment);
