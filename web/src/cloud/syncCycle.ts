// The sync cycle of the main window and the rounds it runs. Every round of a
// page goes through one queue; a round chooses between the part-based engine
// and the older whole-base protocol. The cycle pulls once at start, pushes a
// while after local changes (90 s after the last, at most 120 s after the
// first) and at once when the window is hidden, and checks the cloud for news
// when the window is shown and every three minutes. Once the first pull has
// ended, and whenever a change brings a push in sight, it warms the workers
// that hash the parts. A KB004 answer stops every round, check and report of
// the page until it is reloaded.

import type { SupabaseClient } from '@supabase/supabase-js';

import { errorText } from '../model/values';
import type { AppState, AppStore } from '../store/appStore';
import { firstShardPush, pullAndApply, pushWithRetries, type ShardSyncContext, type SyncContext } from './engine';
import type { SyncHead } from './head';
import { canSkipFirstPull, chooseSyncPath, legacyPull, legacySyncOnce, type LegacyRoundContext, type LegacySeed } from './legacySync';
import type { LegacyStore } from './legacyStore';
import { warmProgramPartEncoder } from './programEncoder';
import { CloudFormatMovedError, isNetworkFailure, serviceCode, serviceMessage, syncFailureText } from './syncErrors';
import { SharedJobQueue, SyncQueue, realTimers, type Fence, type Timers } from './syncQueue';
import type { AccountSyncState } from './syncState';

export const SYNC_STOPPED_TEXT =
  'Sync is stopped: this version of Zemro can no longer sync your account. Reload or update Zemro; your changes on this device are kept.';
export const CLOUD_FORMAT_MOVED_TEXT =
  "This account's cloud copy now uses the new sync format and this round could not reach it. Reload Zemro; if this keeps happening, update the app.";

export const PUSH_AFTER_LAST_CHANGE_MS = 90_000;
export const PUSH_AFTER_FIRST_CHANGE_MS = 120_000;
export const CHECK_EVERY_MS = 180_000;
export const SYNC_SOON_WINDOW_MS = 2_000;
/** The part workers are started and warmed this long after a push comes in sight, clear of the work that brought it. */
export const WARM_UP_AFTER_MS = 3_000;

export type SyncSuspension = 'protocolTooOld';

/** The contexts one round works with; their writes of bookkeeping stop once the round's fence is released. */
export interface RoundContexts {
  sync: SyncContext;
  shard: ShardSyncContext;
  legacy: LegacyRoundContext;
}

/** Everything the rounds of one account need; one per account and page. */
export interface AccountSyncContext {
  account: string;
  client: SupabaseClient;
  state: AccountSyncState;
  legacy: LegacyStore;
  /** The session is this account's and the local base belongs to it. */
  ensureAuth(): Promise<boolean>;
  readHead(): Promise<SyncHead | null>;
  round(fence?: Fence): RoundContexts;
  reportClientSeen(): Promise<boolean>;
  /** Changes are marked that no push has taken yet (an adopted base, an edit, a part owed again). */
  changesWaiting(): Promise<boolean>;
}

const carries = (code: string) => (error: unknown) => serviceCode(error) === code || new RegExp(`\\b${code}\\b`).test(serviceMessage(error));
export const isProtocolTooOld = carries('KB004');
export const isFormatMoved = carries('KB003');

/** One round for the account: the engine when it has a head, else the protocol its probe chooses. */
export async function syncOnce(cx: AccountSyncContext, round: RoundContexts): Promise<void> {
  if (!(await cx.ensureAuth())) return;
  const { sync, shard } = round;
  const head = await cx.readHead();
  if (head && (await pushWithRetries(sync, shard, head)) !== 'no-head') return;
  if ((await chooseSyncPath(round.legacy)) === 'shards') {
    await firstShardPush(sync, shard);
    return;
  }
  try {
    await legacySyncOnce(round.legacy);
  } catch (error) {
    if (!isFormatMoved(error)) throw error;
    const moved = await cx.readHead();
    if (moved && (await pushWithRetries(sync, shard, moved)) !== 'no-head') return;
    throw new CloudFormatMovedError(CLOUD_FORMAT_MOVED_TEXT);
  }
}

/** Pulls the account's parts when it has a head, else merges its whole-base copy; whether anything was pulled. */
export async function pullRound(cx: AccountSyncContext, round: RoundContexts, seed?: LegacySeed): Promise<boolean> {
  if ((await cx.readHead()) && (await pullAndApply(round.sync, round.shard)) !== 'no-head') return true;
  return legacyPull(round.legacy, seed);
}

/** What a queued round runs; tests of the cycle's timing give their own. */
export interface RoundRunners {
  push(cx: AccountSyncContext, round: RoundContexts): Promise<void>;
  pull(cx: AccountSyncContext, round: RoundContexts, seed?: LegacySeed): Promise<boolean>;
}

const engineRounds: RoundRunners = { push: syncOnce, pull: pullRound };

/** The page's sync state: its one queue of rounds and its suspension. */
export class SyncPage {
  suspended: SyncSuspension | null = null;
  readonly queue: SyncQueue;
  private readonly waitingRounds = new Map<AccountSyncContext, Promise<void>>();

  constructor(
    readonly timers: Timers = realTimers,
    private readonly rounds: RoundRunners = engineRounds,
  ) {
    this.queue = new SyncQueue(timers);
  }

  /** A KB004 failure suspends the page; the failure is raised on by the caller. */
  noteFailure(error: unknown): void {
    if (isProtocolTooOld(error)) this.suspended = 'protocolTooOld';
  }

  /** Queues one sync round for the account; a round already waiting for it is shared. */
  queueRound(cx: AccountSyncContext): Promise<void> {
    if (this.suspended) return Promise.resolve();
    const waiting = this.waitingRounds.get(cx);
    if (waiting) return waiting;
    const run = this.queue
      .enqueue(async (fence) => {
        this.waitingRounds.delete(cx);
        if (!this.suspended) await this.rounds.push(cx, cx.round(fence));
      })
      .catch((error: unknown) => {
        this.noteFailure(error);
        throw error;
      });
    this.waitingRounds.set(cx, run);
    return run;
  }

  /** Pulls what the cloud holds: parts when the account has a head, else its whole-base copy. Whether anything was pulled. */
  async pullOnce(cx: AccountSyncContext, seed?: LegacySeed): Promise<boolean> {
    if (this.suspended) return false;
    try {
      return await this.queue.enqueue(async (fence) => {
        if (this.suspended || !(await cx.ensureAuth())) return false;
        return this.rounds.pull(cx, cx.round(fence), seed);
      });
    } catch (error) {
      this.noteFailure(error);
      throw error;
    }
  }
}

/** What the scheduler needs of the window. */
export interface SchedulerEnvironment {
  client(): SupabaseClient | null;
  store: AppStore;
  contextFor(account: string): AccountSyncContext;
}

/** `syncNow`, `queueSync` and `syncSoon` of a page. */
export class SyncScheduler {
  private readonly jobs: SharedJobQueue;
  private soon: { account: string; timer: unknown; owed: boolean } | null = null;

  constructor(
    readonly page: SyncPage,
    private readonly env: SchedulerEnvironment,
  ) {
    this.jobs = new SharedJobQueue(new SyncQueue(page.timers));
  }

  /** One sync round for the signed-in account when automatic sync is on. */
  readonly syncNow = async (): Promise<void> => {
    const state = this.env.store.getState();
    if (!this.env.client() || !state.user || !state.autoSync) return;
    await this.page.queueRound(this.env.contextFor(state.user.id));
  };

  /** Runs the job (a sync round by default) behind earlier queued jobs; failures are swallowed. */
  readonly queueSync = (job: () => Promise<unknown> = this.syncNow): Promise<void> => this.jobs.run(job, job);

  /** Asks for a push; requests within 2 s of each other collapse into one more push when the window closes. */
  readonly syncSoon = (): void => {
    const { user, kbScopeReady } = this.env.store.getState();
    if (!user || !kbScopeReady) return;
    const timers = this.page.timers;
    if (this.soon && this.soon.account === user.id) {
      timers.clearTimeout(this.soon.timer);
      this.soon.owed = true;
    } else {
      if (this.soon) timers.clearTimeout(this.soon.timer);
      this.soon = { account: user.id, timer: null, owed: false };
      this.queuePush(user.id);
    }
    const window = this.soon;
    window.timer = timers.setTimeout(() => {
      if (this.soon === window) this.soon = null;
      if (window.owed) this.queuePush(window.account);
    }, SYNC_SOON_WINDOW_MS);
  };

  private queuePush(account: string): void {
    void this.queueSync(async () => {
      const state = this.env.store.getState();
      if (state.kbScopeReady && state.user?.id === account) await this.syncNow();
    });
  }
}

/** How the cycle learns that the window was hidden or shown. */
export interface VisibilitySource {
  hidden(): boolean;
  watch(changed: () => void): () => void;
}

export const documentVisibility: VisibilitySource = {
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  watch(changed) {
    if (typeof document === 'undefined') return () => {};
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  },
};

export interface CycleTimers extends Timers {
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realCycleTimers: CycleTimers = {
  ...realTimers,
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface CycleOptions {
  cx: AccountSyncContext;
  page: SyncPage;
  store: AppStore;
  timers?: CycleTimers;
  now?: () => number;
  visibility?: VisibilitySource;
  /** Readies the part encoder for a push; the program's workers by default. */
  warmUp?: () => Promise<void>;
}

type RoundKind = { kind: 'pull'; seed?: LegacySeed } | { kind: 'push' };

/** What the cycle itself writes to the store; a change of only these is nothing to push. */
const CYCLE_FIELDS = new Set<keyof AppState>(['syncStatus', 'cloudSyncSettled']);

const onlyCycleFields = (state: AppState, previous: AppState) => {
  for (const key of Object.keys(state) as (keyof AppState)[]) if (!CYCLE_FIELDS.has(key) && state[key] !== previous[key]) return false;
  return true;
};

/** The cycle of one signed-in account in the main window, from `start` to `end`. */
export class SyncCycle {
  private ready = false;
  private ended = false;
  /** The window was hidden, or a push fell due, before the first pull ended: push once it has. */
  private pushOwed = false;
  private firstChange: number | null = null;
  private pushTimer: unknown = null;
  private checkTimer: unknown = null;
  private warmTimer: unknown = null;
  private remoteTag: string | null = null;
  private readonly stops: (() => void)[] = [];
  private readonly cx: AccountSyncContext;
  private readonly page: SyncPage;
  private readonly store: AppStore;
  private readonly timers: CycleTimers;
  private readonly now: () => number;
  private readonly visibility: VisibilitySource;
  private readonly warmUp: () => Promise<void>;

  constructor(options: CycleOptions) {
    this.cx = options.cx;
    this.page = options.page;
    this.store = options.store;
    this.timers = options.timers ?? realCycleTimers;
    this.now = options.now ?? Date.now;
    this.visibility = options.visibility ?? documentVisibility;
    this.warmUp = options.warmUp ?? warmProgramPartEncoder;
  }

  /** Pulls once (or skips a pull that would change nothing), then follows changes, visibility and the clock. */
  async start(): Promise<void> {
    if (this.page.suspended) {
      this.store.getState().setCloudSyncSettled(true);
      return;
    }
    this.stops.push(this.store.subscribe((state, previous) => this.changed(state, previous)));
    this.stops.push(this.visibility.watch(() => this.visibilityChanged()));
    this.checkTimer = this.timers.setInterval(() => {
      if (this.ready) void this.check();
    }, CHECK_EVERY_MS);

    const seed = await this.readSeed();
    if (this.ended) return;
    let skip = false;
    try {
      skip = await canSkipFirstPull(this.cx.round().legacy, seed);
    } catch {
      skip = false;
    }
    let pulled = false;
    if (skip) {
      this.status('syncing');
      try {
        await this.store.getState().hydrate();
        await this.housekeeping();
        this.status('idle');
        pulled = true;
      } catch (error) {
        this.failed(error);
      }
    } else pulled = await this.runRound({ kind: 'pull', seed }, true);
    if (this.ended) return;
    const known = this.cx.state.knownHead();
    this.remoteTag = known ? `h:${known.version}` : seed.version !== null ? `s:${seed.version}` : null;
    this.ready = true;
    this.store.getState().setCloudSyncSettled(true);
    // A base adopted at sign-in is marked changed whole: it goes up now, not with the next edit.
    if (this.pushOwed || (pulled && (await this.waiting()))) this.pushNow();
    else {
      void this.report();
      // The first push of the session (a whole one after signing in) comes with a change or a hide.
      this.warmSoon();
    }
  }

  /** Stops following; a change still waiting for its push is queued once. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.ready && this.firstChange !== null) this.page.queueRound(this.cx).catch((error: unknown) => console.warn('[sync] last push failed', errorText(error)));
    this.clearPushTimer();
    if (this.warmTimer !== null) this.timers.clearTimeout(this.warmTimer);
    this.warmTimer = null;
    if (this.checkTimer !== null) this.timers.clearInterval(this.checkTimer);
    this.checkTimer = null;
    for (const stop of this.stops.splice(0)) stop();
  }

  /** Looks for news in the cloud and pulls when the remote tag moved. */
  async check(): Promise<void> {
    if (this.page.suspended || this.ended) return;
    let tag: string;
    try {
      const head = await this.cx.readHead();
      tag = head ? `h:${head.version}` : `s:${await this.cx.legacy.readVersion()}`;
    } catch {
      await this.runRound({ kind: 'pull' });
      return;
    }
    if (tag === this.remoteTag) return;
    // This device's own pushes move the head too: one it already agrees with holds nothing to pull.
    const known = this.cx.state.knownHead();
    if (known && tag === `h:${known.version}`) {
      this.remoteTag = tag;
      return;
    }
    if (tag.startsWith('h:')) {
      if (await this.runRound({ kind: 'pull' })) this.remoteTag = tag;
      return;
    }
    const blobTag = await this.cx.legacy.readBlobTag().catch(() => null);
    if (await this.runRound({ kind: 'pull', seed: { version: Number(tag.slice(2)), blobTag } })) this.remoteTag = tag;
  }

  /**
   * Runs a round with the status around it; whether it ended without failure.
   * A round that ends with changes still marked starts the push timer unless
   * one runs (`first`: the start decides itself).
   */
  async runRound(round: RoundKind, first = false): Promise<boolean> {
    if (this.ended) return false;
    if (this.page.suspended) {
      this.status('error', SYNC_STOPPED_TEXT);
      return false;
    }
    this.status('syncing');
    try {
      if (round.kind === 'pull') {
        await this.page.pullOnce(this.cx, round.seed);
        await this.housekeeping();
      } else await this.page.queueRound(this.cx);
      this.status('idle');
      void this.report();
      if (!first && this.pushTimer === null && !this.pushOwed && (await this.waiting())) this.noteChange();
      return true;
    } catch (error) {
      this.failed(error);
      return false;
    }
  }

  /** Whether marked changes wait for a push; a failed look counts as none (the next change or round looks again). */
  private async waiting(): Promise<boolean> {
    if (this.ended) return false;
    try {
      return await this.cx.changesWaiting();
    } catch {
      return false;
    }
  }

  /** A failed round in the status; a request that got no answer says so plainly, the engine's own text going to the log. */
  private failed(error: unknown): void {
    if (this.page.suspended) {
      this.status('error', SYNC_STOPPED_TEXT);
      return;
    }
    if (isNetworkFailure(error)) console.warn('[sync] round failed:', errorText(error));
    this.status('error', syncFailureText(error));
  }

  private async readSeed(): Promise<LegacySeed> {
    const [version, blobTag] = await Promise.all([
      this.cx.legacy.readVersion().catch(() => null),
      this.cx.legacy.readBlobTag().catch(() => null),
    ]);
    return { version, blobTag };
  }

  private async housekeeping(): Promise<void> {
    const state = this.store.getState();
    await state.reconcilePublishedVolumes().catch(() => undefined);
    await this.store
      .getState()
      .enforceActiveVolumeInvariant()
      .catch(() => undefined);
  }

  private status(state: 'idle' | 'syncing' | 'error', error?: string): void {
    const store = this.store.getState();
    if (store.user?.id !== this.cx.account) return;
    store.setSyncStatus({ state, lastSyncedAt: this.cx.state.lastSyncedAt(), ...(error !== undefined ? { error } : {}) });
  }

  private report(): Promise<boolean> {
    if (this.page.suspended) return Promise.resolve(false);
    return this.cx.reportClientSeen().catch(() => false);
  }

  private changed(state: AppState, previous: AppState): void {
    if (this.ended) return;
    // Every `setAuth` clears the settled flag, a token refresh of this account too; the first round settled it for good.
    if (this.ready && previous.cloudSyncSettled && !state.cloudSyncSettled && state.user?.id === this.cx.account) state.setCloudSyncSettled(true);
    if (onlyCycleFields(state, previous)) return;
    this.noteChange();
  }

  /** A change to push: the push timer runs 90 s after it, at most 120 s after the first change since the last push. */
  private noteChange(): void {
    if (this.ended) return;
    const now = this.now();
    if (this.firstChange === null && this.ready) this.warmSoon();
    this.firstChange ??= now;
    this.clearPushTimer();
    const wait = Math.max(0, Math.min(PUSH_AFTER_LAST_CHANGE_MS, this.firstChange + PUSH_AFTER_FIRST_CHANGE_MS - now));
    this.pushTimer = this.timers.setTimeout(() => {
      this.pushTimer = null;
      if (this.ended) return;
      if (this.ready) this.pushNow();
      else this.pushOwed = true;
    }, wait);
  }

  private visibilityChanged(): void {
    if (this.ended) return;
    if (this.visibility.hidden()) {
      if (this.ready) this.pushNow();
      else this.pushOwed = true;
    } else if (this.ready) void this.check();
  }

  private pushNow(): void {
    this.pushOwed = false;
    this.clearPushTimer();
    this.firstChange = null;
    void this.runRound({ kind: 'push' }).then(() => {
      // A change made while it ran has the next push in sight.
      if (this.firstChange !== null) this.warmSoon();
    });
  }

  /**
   * Warms the part workers ahead of a push: a fresh worker takes its first
   * large part slower than later ones, and a push follows its first change by
   * 90 s. A push started first starts the workers itself; a warm-up that
   * fails only leaves it slower.
   */
  private warmSoon(): void {
    if (this.warmTimer !== null) return;
    this.warmTimer = this.timers.setTimeout(() => {
      this.warmTimer = null;
      if (this.ended) return;
      try {
        this.warmUp().catch(() => undefined);
      } catch {
        // As a failed warm-up.
      }
    }, WARM_UP_AFTER_MS);
  }

  private clearPushTimer(): void {
    if (this.pushTimer !== null) this.timers.clearTimeout(this.pushTimer);
    this.pushTimer = null;
  }
}
