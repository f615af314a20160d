// What every slice of the store shares: the state accessors, the repository,
// the counters that order loads and row reloads, and the one way writes reach
// the repository (in order per row, failures kept for a retry and shown).

import type { StoreApi } from 'zustand';
import type { Repository } from '../repository';
import type { AppState, ReloadPayload } from './types';
import { StoreNotLoadedError } from './errors';
import { errorText } from '../../model/values';

/** A stored change that did not reach the repository; the user is told it was not saved. */
export interface UnsavedNotice {
  /** The row the write was for, e.g. "node:n_0001_abcd". */
  key: string;
  /** The repository member that failed. */
  operation: string;
  /** The error's text. */
  error: string;
  /** Milliseconds since 1970 of the last failure. */
  at: number;
}

/**
 * How a failed write is retried by the next write of its row: "latest" writes
 * carry the whole row, so the next one supersedes a failed one; "replay"
 * writes (appends, deletions, tombstones) are run again before it.
 */
export type WriteMode = 'latest' | 'replay';

interface FailedWrite {
  operation: string;
  mode: WriteMode;
  run: () => Promise<void>;
}

export interface StoreOptions {
  /** The repository the store persists through; the installed one by default. */
  repository?: () => Repository;
  /** The clock, in milliseconds since 1970. */
  now?: () => number;
}

/** What a task that has the rows to itself holds back: the rows written meanwhile, each write numbered in turn. */
interface Gate {
  open: Promise<void>;
  rows: Set<string>;
  writes: number;
  /** Row → the number up to which its whole-row writes queued meanwhile are superseded. */
  superseded: Map<string, number>;
}

export class StoreRuntime {
  /** Raised each time a load replaces page or record lists. */
  generation = 0;
  /** Full loads running now. */
  busy = 0;
  /** Full loads started so far; a row reload that saw one start re-queues. */
  fullLoadStarts = 0;
  queuedReload: ReloadPayload | null = null;
  /** Raised by a version restore so that its own edits take no automatic version. */
  restoringVersion = false;
  /** Pages whose automatic version capture is running. */
  readonly capturing = new Set<string>();

  private readonly chains = new Map<string, Promise<void>>();
  private readonly queued = new Map<string, number>();
  private readonly failed = new Map<string, FailedWrite[]>();
  /** While a task has the rows to itself: writes queued meanwhile wait for its end, and their rows are noted. */
  private gate: Gate | null = null;
  private exclusiveTurn: Promise<void> = Promise.resolve();

  constructor(
    private readonly setNotices: (update: (notices: UnsavedNotice[]) => UnsavedNotice[]) => void,
    readonly clock: () => number,
  ) {}

  /** Whether a write of this row is queued, running, or failed and waiting for its retry. */
  holdsRow(key: string): boolean {
    return (this.queued.get(key) ?? 0) > 0 || (this.failed.get(key)?.length ?? 0) > 0;
  }

  /**
   * Runs the write after the earlier writes of the same row, first re-running
   * failed "replay" writes of that row. A failure is logged, kept for the
   * next write of the row and raised as an unsaved notice; the promise
   * rejects with it.
   */
  write(operation: string, key: string, run: () => Promise<void>, mode: WriteMode = 'latest'): Promise<void> {
    this.queued.set(key, (this.queued.get(key) ?? 0) + 1);
    const gate = this.gate;
    const number = gate ? ++gate.writes : 0;
    const previous = this.behindGate([key], this.chains.get(key) ?? Promise.resolve());
    const superseded = () => gate !== null && mode === 'latest' && (gate.superseded.get(key) ?? 0) >= number;
    const task = previous.then(async () => {
      const retries = (this.failed.get(key) ?? []).filter((entry) => entry.mode === 'replay');
      this.failed.delete(key);
      const stillFailed: FailedWrite[] = [];
      for (const entry of retries) {
        try {
          await entry.run();
        } catch {
          stillFailed.push(entry);
        }
      }
      try {
        if (!superseded()) await run();
      } catch (error) {
        stillFailed.push({ operation, mode, run });
        this.failed.set(key, stillFailed);
        this.report(operation, key, error);
        throw error;
      }
      if (stillFailed.length > 0) this.failed.set(key, stillFailed);
      else this.setNotices((notices) => (notices.some((n) => n.key === key) ? notices.filter((n) => n.key !== key) : notices));
    });
    const settled = task.then(
      () => {},
      () => {},
    );
    this.chains.set(key, settled);
    void settled.then(() => {
      const left = (this.queued.get(key) ?? 1) - 1;
      if (left > 0) this.queued.set(key, left);
      else this.queued.delete(key);
      if (this.chains.get(key) === settled) this.chains.delete(key);
    });
    return task;
  }

  /**
   * One write over several rows that is stored whole or not at all: it runs
   * after the earlier writes of each row and before their later ones. A
   * failure left nothing stored, so it is neither kept for a retry nor shown
   * as unsaved; it rejects to the caller. A success supersedes the failed
   * whole-row writes of those rows.
   */
  writeRows(keys: readonly string[], run: () => Promise<void>): Promise<void> {
    const rows = [...new Set(keys)];
    for (const key of rows) this.queued.set(key, (this.queued.get(key) ?? 0) + 1);
    const previous = this.behindGate(rows, Promise.all(rows.map((key) => this.chains.get(key) ?? Promise.resolve())));
    const task = previous.then(run).then(() => {
      for (const key of rows) {
        const left = (this.failed.get(key) ?? []).filter((entry) => entry.mode === 'replay');
        if (left.length > 0) {
          this.failed.set(key, left);
          continue;
        }
        this.failed.delete(key);
        this.setNotices((notices) => (notices.some((n) => n.key === key) ? notices.filter((n) => n.key !== key) : notices));
      }
    });
    const settled = task.then(
      () => {},
      () => {},
    );
    for (const key of rows) this.chains.set(key, settled);
    void settled.then(() => {
      for (const key of rows) {
        const left = (this.queued.get(key) ?? 1) - 1;
        if (left > 0) this.queued.set(key, left);
        else this.queued.delete(key);
        if (this.chains.get(key) === settled) this.chains.delete(key);
      }
    });
    return task;
  }

  /** Resolves once every write queued so far has ended, whatever its outcome. */
  async settled(): Promise<void> {
    while (this.chains.size > 0) await Promise.all([...this.chains.values()]);
  }

  /**
   * Runs `work` with the rows to itself, once every write queued before it has
   * ended: writes queued while it runs wait behind it in their order, and
   * `typed` tells whether a row was written so, `typedRows` lists those rows
   * (the screen keeps the edit in memory meanwhile). `work` writes through the repository directly; a store
   * write it awaited would wait for its own end.
   */
  exclusive<T>(work: (typed: (key: string) => boolean, typedRows: () => string[]) => Promise<T>): Promise<T> {
    const run = this.exclusiveTurn.then(async () => {
      let open!: () => void;
      const gate: Gate = { open: new Promise<void>((resolve) => (open = resolve)), rows: new Set(), writes: 0, superseded: new Map() };
      const before = [...this.chains.values()];
      this.gate = gate;
      try {
        await Promise.all(before);
        return await work(
          (key) => gate.rows.has(key),
          () => [...gate.rows],
        );
      } finally {
        this.gate = null;
        open();
      }
    });
    this.exclusiveTurn = run.then(
      () => {},
      () => {},
    );
    return run;
  }

  /**
   * Drops the whole-row ("latest") writes of these rows queued so far behind the task that has the rows to
   * itself: that task has written what memory holds of them now, which those writes' copies led up to.
   * Later writes, and writes of other modes, run as queued. Nothing happens outside such a task.
   */
  supersede(keys: Iterable<string>): void {
    const gate = this.gate;
    if (!gate) return;
    for (const key of keys) gate.superseded.set(key, gate.writes);
  }

  /** `previous`, and the end of the task that has the rows to itself now, if any. */
  private behindGate(rows: readonly string[], previous: Promise<unknown>): Promise<unknown> {
    const gate = this.gate;
    if (!gate) return previous;
    for (const key of rows) gate.rows.add(key);
    return Promise.all([previous, gate.open]);
  }

  private report(operation: string, key: string, error: unknown): void {
    console.error(`[persist] ${operation} failed; the in-memory change may not survive a reload`, error);
    const notice: UnsavedNotice = { key, operation, error: errorText(error, true), at: this.clock() };
    this.setNotices((notices) => [...notices.filter((n) => n.key !== key), notice]);
  }
}

export interface StoreContext {
  set: StoreApi<AppState>['setState'];
  get: () => AppState;
  repo: () => Repository;
  rt: StoreRuntime;
  now: () => number;
  nowIso: () => string;
  /** A write that is not awaited: its failure is reported and kept for the retry. */
  save: (operation: string, key: string, run: () => Promise<void>, mode?: WriteMode) => void;
  /** An awaited write: reported like `save`, and the failure rejects to the caller. */
  persist: (operation: string, key: string, run: () => Promise<void>, mode?: WriteMode) => Promise<void>;
  /** Refuses a change while the last load failed: ids and rows computed from an empty state would clash. */
  guard: (action: string) => void;
  /** Runs a full load inside the busy counter, then a row reload that waited for it. */
  busy: <T>(work: () => Promise<T>) => Promise<T>;
}

export function makeContext(
  set: StoreApi<AppState>['setState'],
  get: () => AppState,
  repo: () => Repository,
  rt: StoreRuntime,
): StoreContext {
  const now = rt.clock;
  const ctx: StoreContext = {
    set,
    get,
    repo,
    rt,
    now,
    nowIso: () => new Date(now()).toISOString(),
    save(operation, key, run, mode) {
      rt.write(operation, key, run, mode).catch(() => {});
    },
    persist: (operation, key, run, mode) => rt.write(operation, key, run, mode),
    guard(action) {
      const failure = get().hydrateError;
      if (failure) throw new StoreNotLoadedError(action, failure);
    },
    async busy(work) {
      rt.busy++;
      rt.fullLoadStarts++;
      try {
        return await work();
      } finally {
        rt.busy--;
        if (rt.busy === 0 && rt.queuedReload && get().hydrated) {
          const payload = rt.queuedReload;
          rt.queuedReload = null;
          get()
            .reloadRows(payload)
            .catch((error: unknown) => console.warn('[reload] rows after a load failed', error));
        }
      }
    },
  };
  return ctx;
}

// ---- Row keys of the writes ----

export const nodeKey = (id: string) => `node:${id}`;
export const quizzesKey = (nodeId: string) => `quizzes:${nodeId}`;
export const reviewKey = (nodeId: string) => `reviewLog:${nodeId}`;
export const treeKey = (id: string) => `tree:${id}`;
export const sourceKey = (id: string) => `source:${id}`;
export const tombstoneKey = (kind: string, id: string) => `tombstone:${kind}:${id}`;
export const translationKey = (id: string) => `translation:${id}`;
export const annotationKey = (id: string) => `annotation:${id}`;
export const versionKey = (nodeId: string) => `version:${nodeId}`;
export const actionLogKey = (id: string) => `actionLog:${id}`;
