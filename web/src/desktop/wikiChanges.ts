// Writes announced between windows. Every window has its own store and
// repository over the one database and vault; a window gathers the rows its
// repository wrote into one "wiki-changed" notice per 50 ms, and every other
// window reloads just those rows, one reload at a time.

import { emit, listen } from './events';
import { currentWindowLabel } from './window';
import type { ChangeNotice } from '../store/desktop/platform';
import type { ReloadPayload } from '../store/slices/reload';

export type { ChangeNotice };

export const WIKI_CHANGED_EVENT = 'wiki-changed';
/** How long a window gathers its writes before it announces them. */
export const GATHER_MS = 50;
/** The longest the flush before a close or reload waits for running writes. */
export const FLUSH_IDLE_WAIT_MS = 2_000;

const ID_LISTS = ['nodes', 'quizzes', 'translations', 'annotations', 'reviewLog'] as const;

/** The ids of a list, strings only; anything else in a notice from elsewhere is dropped. */
function idsOf(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
}

function union(a: unknown, b: unknown): string[] {
  return [...new Set([...idsOf(a), ...idsOf(b)])];
}

/** Both notices in one: each id list the union (the first's ids first), flags true when either is. */
export function mergeNotices(a: ChangeNotice, b: ChangeNotice): ChangeNotice {
  const out: ChangeNotice = {};
  for (const key of ID_LISTS) {
    const ids = union(a[key], b[key]);
    if (ids.length > 0) out[key] = ids;
  }
  if (a.trees === true || b.trees === true) out.trees = true;
  if (a.agentInbox === true || b.agentInbox === true) out.agentInbox = true;
  const reopened = union(a.agentInboxReopened, b.agentInboxReopened);
  if (reopened.length > 0) out.agentInboxReopened = reopened;
  return out;
}

/** Nothing to reload: never sent. */
export function isEmptyNotice(notice: ChangeNotice): boolean {
  return (
    notice.trees !== true &&
    ID_LISTS.every((key) => idsOf(notice[key]).length === 0) &&
    notice.agentInbox !== true &&
    idsOf(notice.agentInboxReopened).length === 0
  );
}

// ---- The window's side ----

/** What the change notices need of their window and of the host; tests put several windows on one fake bus. */
export interface WikiChangeLink {
  label(): string;
  /** To every window of the program, this one included. */
  emit(event: string, payload: unknown): Promise<void>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
}

export const hostWikiChangeLink: WikiChangeLink = {
  label: currentWindowLabel,
  emit: (event, payload) => emit(event, payload),
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
};

export interface WikiChangeSender {
  /** Adds the notice to the pending one; it goes out within 50 ms. */
  note(notice: ChangeNotice): void;
  /** Sends the pending notice now. */
  flush(): void;
  /** Settles when the last send has ended. */
  lastSend(): Promise<void>;
}

/** One per window. */
export function wikiChangeSender(link: WikiChangeLink): WikiChangeSender {
  let pending: ChangeNotice = {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: Promise<void> = Promise.resolve();

  function flush(): void {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (isEmptyNotice(pending)) return;
    const notice = pending;
    pending = {};
    last = link.emit(WIKI_CHANGED_EVENT, { ...notice, from: link.label() }).catch((error: unknown) => {
      console.warn('[wiki-changed] not sent', error);
    });
  }

  return {
    note(notice) {
      pending = mergeNotices(pending, notice);
      // Later notes within the 50 ms do not move the timer.
      timer ??= setTimeout(flush, GATHER_MS);
    },
    flush,
    lastSend: () => last,
  };
}

/**
 * Applies notices one at a time; a notice that comes in while one is applied
 * waits, merged with every other that comes meanwhile.
 */
export function reloadQueue(apply: (notice: ChangeNotice) => Promise<void>): { push(notice: ChangeNotice): void; idle(): Promise<void> } {
  let waiting: ChangeNotice | null = null;
  let running: Promise<void> | null = null;

  async function drain(): Promise<void> {
    while (waiting !== null) {
      const notice: ChangeNotice = waiting;
      waiting = null;
      try {
        await apply(notice);
      } catch (error) {
        console.warn('[wiki-changed] reload failed', error);
      }
    }
    running = null;
  }

  return {
    push(notice) {
      waiting = waiting === null ? mergeNotices({}, notice) : mergeNotices(waiting, notice);
      running ??= drain();
    },
    idle: () => running ?? Promise.resolve(),
  };
}

/** What the change notices use of the desktop repository. */
export interface WikiChangeRepository {
  onWrite?: (notice: ChangeNotice) => void;
  onOutsideEdits?: (ids: string[]) => void;
  markExternalEdits?(volumeId?: string): Promise<number>;
  idle?(): Promise<void>;
}

/** What they use of the window's store. */
export interface WikiChangeStore {
  getState(): { activeTreeId: string; reloadRows(payload: ReloadPayload): Promise<void> };
}

export interface WikiChangeOptions {
  store: WikiChangeStore;
  link?: WikiChangeLink;
  /** The local agent inbox's reload from the repository, with the ids of reopened items; absent until the inbox exists. */
  reloadAgentInbox?: (reopened: string[]) => Promise<void>;
  /** Registers the flush that the close guard and the workspace switch wait for. */
  setFlushWrites?: (flush: () => Promise<void>) => void;
  /** The window whose focus and page hiding count; the page's own window by default. */
  target?: Pick<Window, 'addEventListener'>;
}

export interface WikiChanges {
  sender: WikiChangeSender;
  /** Waits for running writes (2 s at most), sends what is pending and waits for that send. */
  flushWrites(): Promise<void>;
  /** Settles when the reloads that were asked for have run. */
  reloaded(): Promise<void>;
}

function withoutInbox(notice: ChangeNotice): ReloadPayload {
  const payload: ReloadPayload = {};
  for (const key of ID_LISTS) if (notice[key]) payload[key] = notice[key];
  if (notice.trees) payload.trees = true;
  return payload;
}

/**
 * Connects the window's repository to the other windows: its writes are
 * announced, outside edits it adopts reload here and there, focus looks for
 * outside edits, and the notices of other windows reload the rows they name.
 * Done once per window, by the desktop layer's start.
 */
export async function connectWikiChanges(repository: WikiChangeRepository, options: WikiChangeOptions): Promise<WikiChanges> {
  const link = options.link ?? hostWikiChangeLink;
  const { store } = options;
  const target = options.target ?? (typeof window === 'undefined' ? null : window);
  const sender = wikiChangeSender(link);

  repository.onWrite = (notice) => sender.note(notice);
  repository.onOutsideEdits = (ids) => {
    sender.note({ nodes: ids });
    // This window's store holds the old body too.
    store
      .getState()
      .reloadRows({ nodes: ids })
      .catch((error: unknown) => console.warn('[wiki-changed] reload failed', error));
  };

  target?.addEventListener('focus', () => {
    const volume = store.getState().activeTreeId;
    if (!volume || !repository.markExternalEdits) return;
    repository.markExternalEdits(volume).catch((error: unknown) => console.warn('[wiki-changed] could not look at page files', error));
  });

  const flushWrites = async () => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, FLUSH_IDLE_WAIT_MS)));
    await Promise.race([repository.idle ? repository.idle() : Promise.resolve(), waited]);
    clearTimeout(timer);
    sender.flush();
    await sender.lastSend();
  };
  options.setFlushWrites?.(flushWrites);
  target?.addEventListener('pagehide', () => sender.flush());

  const queue = reloadQueue(async (notice) => {
    const reopened = notice.agentInboxReopened ?? [];
    if ((notice.agentInbox || reopened.length > 0) && options.reloadAgentInbox) {
      // The rows are reloaded even when the inbox could not be.
      await options.reloadAgentInbox(reopened).catch((error: unknown) => console.warn('[wiki-changed] reload failed', error));
    }
    const rows = withoutInbox(notice);
    if (!isEmptyNotice(rows)) await store.getState().reloadRows(rows);
  });

  try {
    await link.listen<(ChangeNotice & { from?: unknown }) | null>(WIKI_CHANGED_EVENT, (payload) => {
      if (!payload || typeof payload !== 'object' || payload.from === link.label()) return;
      const { from: _from, ...notice } = payload;
      queue.push(notice);
    });
  } catch (error) {
    console.warn('[wiki-changed] not listening', error);
  }

  return { sender, flushWrites, reloaded: () => queue.idle() };
}
