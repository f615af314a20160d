// The cycle's timing and the page queue under fake timers: when pushes run
// after edits, hiding and ending, what a KB004 answer stops, how syncSoon
// collapses requests, and how the watchdog fences a hung round.
import { createClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createAppStore, type AppStore } from '../store/appStore';
import { EMPTY_SEED, KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { accountSyncContext } from './accountContext';
import type { LegacyStore } from './legacyStore';
import { CLOUD_UNREACHABLE_TEXT, CloudError } from './syncErrors';
import {
  SYNC_STOPPED_TEXT,
  SyncCycle,
  WARM_UP_AFTER_MS,
  SyncPage,
  SyncScheduler,
  type AccountSyncContext,
  type RoundContexts,
  type RoundRunners,
  type VisibilitySource,
} from './syncCycle';
import { SyncQueue } from './syncQueue';
import { AccountSyncState, memorySyncStorage } from './syncState';
import type { SyncHead } from './head';

const ACCOUNT = 'acc-1';
const S = 1000;

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse('2026-03-01T10:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

function fakeLegacy(overrides: Partial<LegacyStore> = {}): LegacyStore {
  return {
    probe: async () => 'none',
    readCopy: async () => null,
    upload: async () => {},
    readBlobTag: async () => null,
    ensureVersionRow: async () => {},
    readVersion: async () => 0,
    compareAndSet: async () => true,
    bumpVersion: async () => true,
    publishOutline: async () => {},
    ...overrides,
  };
}

interface Harness {
  store: AppStore;
  page: SyncPage;
  cycle: SyncCycle;
  cx: AccountSyncContext;
  /** Seconds since the start at which push rounds ran. */
  pushes: number[];
  pulls: number[];
  reports: number[];
  /** Seconds at which the part workers were warmed. */
  warmUps: number[];
  head: { version: number } | null;
  /** What `changesWaiting` answers; a push round clears it. */
  waiting: boolean;
  edit(): void;
  setHidden(hidden: boolean): void;
  at(): number;
}

/** With `started: false` the harness returns before the cycle's first pull has ended. */
async function harness(
  rounds: Partial<RoundRunners> = {},
  { started = true, warmUp, waiting = false }: { started?: boolean; warmUp?: () => Promise<void>; waiting?: boolean } = {},
): Promise<Harness> {
  const repo = new KnowledgeBaseSnapshot(EMPTY_SEED);
  const store = createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  store.setState({ user: { id: ACCOUNT, email: null, avatarUrl: null, name: null }, autoSync: true, kbScopeReady: true });
  const start = Date.now();
  const at = () => (Date.now() - start) / S;
  const h = {} as Harness;
  h.pushes = [];
  h.pulls = [];
  h.reports = [];
  h.warmUps = [];
  h.head = null;
  h.waiting = waiting;
  const page = new SyncPage(undefined, {
    push: rounds.push ?? (async () => void (h.pushes.push(at()), (h.waiting = false))),
    pull: rounds.pull ?? (async () => (h.pulls.push(at()), true)),
  });
  const cx: AccountSyncContext = {
    account: ACCOUNT,
    client: null as never,
    state: new AccountSyncState(memorySyncStorage(), ACCOUNT),
    legacy: fakeLegacy(),
    ensureAuth: async () => true,
    readHead: async () => h.head as SyncHead | null,
    round: () => ({}) as RoundContexts,
    reportClientSeen: async () => (h.reports.push(at()), true),
    changesWaiting: async () => h.waiting,
  };
  let hidden = false;
  const listeners = new Set<() => void>();
  const visibility: VisibilitySource = {
    hidden: () => hidden,
    watch(changed) {
      listeners.add(changed);
      return () => listeners.delete(changed);
    },
  };
  let edits = 0;
  Object.assign(h, {
    store,
    page,
    cx,
    cycle: new SyncCycle({
      cx,
      page,
      store,
      visibility,
      warmUp: () => {
        h.warmUps.push(at());
        return warmUp ? warmUp() : Promise.resolve();
      },
    }),
    edit: () => store.setState({ kbReplaced: ++edits }),
    setHidden(next: boolean) {
      hidden = next;
      for (const listener of listeners) listener();
    },
    at,
  });
  const starting = h.cycle.start();
  if (started) await starting;
  return h;
}

/** Runs the fake clock to a second since the harness started. */
async function until(h: Harness, second: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(Math.max(0, second * S - h.at() * S));
}

describe('the push timer', () => {
  it.each([
    { edits: [0, 30, 60, 90], push: 120, why: 'steady edits push 120 s after the first' },
    { edits: [0], push: 90, why: 'one edit pushes 90 s later' },
    { edits: [0, 60], push: 120, why: 'the first change caps the wait' },
    { edits: [0, 10], push: 100, why: '90 s after the last while the cap is further' },
  ])('$why', async ({ edits, push }) => {
    const h = await harness();
    for (const second of edits) {
      await until(h, second);
      h.edit();
    }
    await until(h, push - 1);
    expect(h.pushes).toEqual([]);
    await until(h, push + 200);
    expect(h.pushes).toEqual([push]);
  });

  it('pushes at once when the window is hidden, and not again for the same change', async () => {
    const h = await harness();
    h.edit();
    await until(h, 10);
    h.setHidden(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pushes).toEqual([10]);
    await until(h, 300);
    expect(h.pushes).toEqual([10]);
  });

  it.each([
    { why: 'the window is hidden', owe: (h: Harness) => h.setHidden(true), pushAt: 150 },
    { why: 'the push timer falls due', owe: async (h: Harness) => until(h, 95), pushAt: 150 },
  ])('pushes once the first pull ends when $why while it still runs', async ({ owe, pushAt }) => {
    let endPull = () => {};
    const h = await harness({ pull: () => new Promise((resolve) => (endPull = () => resolve(true))) }, { started: false });
    h.edit();
    await until(h, 5);
    await owe(h);
    await until(h, pushAt);
    expect(h.pushes).toEqual([]);
    endPull();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pushes).toEqual([pushAt]);
    await until(h, 400);
    expect(h.pushes).toEqual([pushAt]);
  });

  it('a change of only what the cycle itself writes starts no timer', async () => {
    const h = await harness();
    h.store.getState().setSyncStatus({ state: 'idle', lastSyncedAt: null });
    h.store.getState().setCloudSyncSettled(false);
    await until(h, 300);
    expect(h.pushes).toEqual([]);
  });
});

describe('changes marked without an edit', () => {
  it('a base adopted at sign-in is pushed as soon as the first pull ends, not with the next edit', async () => {
    const h = await harness({}, { waiting: true });
    expect(h.pulls).toEqual([0]);
    expect(h.pushes).toEqual([0]);
    await until(h, 400);
    expect(h.pushes).toEqual([0]);
  });

  it('is not pushed when the first pull failed; the next round that ends well starts the push timer', async () => {
    let fail = true;
    const pulls: number[] = [];
    const start = Date.now();
    const h = await harness(
      {
        pull: async () => {
          pulls.push((Date.now() - start) / S);
          if (fail) throw new TypeError('Load failed');
          return true;
        },
      },
      { waiting: true },
    );
    expect([pulls, h.pushes]).toEqual([[0], []]);
    fail = false;
    h.head = { version: 2 };
    await until(h, 181);
    expect(pulls).toEqual([0, 180]);
    await until(h, 269);
    expect(h.pushes).toEqual([]);
    await until(h, 271);
    expect(h.pushes).toEqual([270]);
  });

  it('a later round that leaves changes marked starts the push timer, and one already running is left as it is', async () => {
    const h = await harness();
    await until(h, 10);
    h.edit();
    h.waiting = true;
    h.head = { version: 3 };
    await until(h, 20);
    h.setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pulls).toEqual([0, 20]);
    await until(h, 101);
    expect(h.pushes).toEqual([100]);
    h.waiting = true;
    h.head = { version: 4 };
    await until(h, 181);
    expect(h.pulls).toEqual([0, 20, 180]);
    await until(h, 400);
    expect(h.pushes).toEqual([100, 270]);
  });
});

describe('warming the part workers', () => {
  const warmAt = WARM_UP_AFTER_MS / S;

  it('warms them a while after the first pull ends, never while it runs, and when a change brings a push in sight', async () => {
    let endPull = () => {};
    const h = await harness({ pull: () => new Promise((resolve) => (endPull = () => resolve(true))) }, { started: false });
    await until(h, 60);
    expect(h.warmUps).toEqual([]);
    endPull();
    await until(h, 60 + warmAt - 1);
    expect(h.warmUps).toEqual([]);
    await until(h, 1000);
    expect(h.warmUps).toEqual([60 + warmAt]);
    // Again whenever a change brings the next push in sight.
    for (const second of [1000, 1010, 1200]) {
      await until(h, second);
      h.edit();
    }
    await until(h, 1500);
    expect(h.pushes).toEqual([1100, 1290]);
    expect(h.warmUps).toEqual([60 + warmAt, 1000 + warmAt, 1200 + warmAt]);
  });

  it('warms them again once a push ends during which a change was made', async () => {
    let endPush = () => {};
    const h = await harness({ push: () => new Promise<void>((resolve) => (endPush = resolve)) });
    await until(h, 10);
    h.edit();
    await until(h, 110);
    h.edit();
    await until(h, 150);
    endPush();
    await until(h, 160);
    expect(h.warmUps).toEqual([warmAt, 10 + warmAt, 110 + warmAt, 150 + warmAt]);
  });

  it.each<[string, () => Promise<void>]>([
    ['fails', () => Promise.reject(new Error('the worker script did not load'))],
    ['throws at once', () => { throw new Error('no workers here'); }],
    ['never ends', () => new Promise(() => {})],
  ])('a warm-up that %s fails nothing and holds up no push', async (_case, warmUp) => {
    const h = await harness({}, { warmUp });
    await until(h, warmAt);
    expect(h.warmUps).toEqual([warmAt]);
    h.edit();
    await until(h, warmAt + 90);
    expect(h.pushes).toEqual([warmAt + 90]);
    expect(h.store.getState().syncStatus.state).toBe('idle');
  });

  it.each([
    { why: 'a push is owed when the first pull ends (its parts start the workers)', owe: (h: Harness) => h.setHidden(true), end: false },
    { why: 'the cycle ended before', owe: () => {}, end: true },
  ])('does not warm them when $why', async ({ owe, end }) => {
    let endPull = () => {};
    const h = await harness({ pull: () => new Promise((resolve) => (endPull = () => resolve(true))) }, { started: false });
    await until(h, 5);
    owe(h);
    endPull();
    await vi.advanceTimersByTimeAsync(0);
    if (end) h.cycle.end();
    await until(h, 600);
    expect(h.warmUps).toEqual([]);
    expect(h.pushes).toHaveLength(end ? 0 : 1);
  });
});

describe('the settled flag', () => {
  it('stays set through a token refresh of the same account, but not for another account', async () => {
    const h = await harness();
    expect(h.store.getState().cloudSyncSettled).toBe(true);
    const session = (id: string) => ({ access_token: `t-${id}`, user: { id, email: null, user_metadata: {} } }) as never;
    h.store.getState().setAuth(session(ACCOUNT));
    expect(h.store.getState().cloudSyncSettled).toBe(true);
    h.store.getState().setAuth(session('someone-else'));
    expect(h.store.getState().cloudSyncSettled).toBe(false);
  });
});

describe('the end of the cycle', () => {
  it.each([
    { edited: true, pushes: 1 },
    { edited: false, pushes: 0 },
  ])('pushes a waiting change once (edited: $edited)', async ({ edited, pushes }) => {
    const h = await harness();
    if (edited) h.edit();
    await until(h, 5);
    h.cycle.end();
    await until(h, 400);
    expect(h.pushes).toHaveLength(pushes);
    h.edit();
    h.setHidden(true);
    await until(h, 800);
    expect(h.pushes).toHaveLength(pushes);
  });
});

describe('checking for news', () => {
  it('pulls when the remote tag moved, on showing the window and every three minutes', async () => {
    const h = await harness();
    expect(h.pulls).toEqual([0]);
    h.setHidden(true);
    h.setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pulls).toEqual([0]);
    h.head = { version: 4 };
    await until(h, 20);
    h.setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pulls).toEqual([0, 20]);
    await until(h, 200);
    expect(h.pulls).toEqual([0, 20]);
    h.head = { version: 5 };
    await until(h, 361);
    expect(h.pulls).toEqual([0, 20, 360]);
  });

  it('pulls nothing for a head this device already agrees with, as after its own push', async () => {
    const h = await harness();
    const known = vi.spyOn(h.cx.state, 'knownHead').mockReturnValue({ version: 6 } as SyncHead);
    h.head = { version: 6 };
    await until(h, 200);
    expect(h.pulls).toEqual([0]);
    known.mockReturnValue({ version: 6 } as SyncHead);
    h.head = { version: 7 };
    h.setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pulls).toEqual([0, 200]);
  });
});

describe('a round that fails', () => {
  it('says the cloud service could not be reached when a request got no answer, the engine\'s text going to the log', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const h = await harness({
      push: async () => {
        throw new CloudError('kb_commit: TypeError: Load failed');
      },
    });
    h.edit();
    await until(h, 91);
    expect(h.store.getState().syncStatus).toMatchObject({ state: 'error', error: CLOUD_UNREACHABLE_TEXT });
    expect(warn).toHaveBeenCalledWith('[sync] round failed:', 'kb_commit: TypeError: Load failed');
    warn.mockRestore();
  });
});

describe('KB004', () => {
  it('stops every round, check and report until reload, and shows the stopped text', async () => {
    let refuse = false;
    const h = await harness({
      push: async () => {
        if (refuse) throw new CloudError('kb_commit: sync protocol 2 is no longer accepted', { code: 'KB004' });
      },
    });
    const reportsBefore = h.reports.length;
    refuse = true;
    h.edit();
    await until(h, 95);
    expect(h.page.suspended).toBe('protocolTooOld');
    expect(h.store.getState().syncStatus).toMatchObject({ state: 'error', error: SYNC_STOPPED_TEXT });
    expect(h.reports).toHaveLength(reportsBefore);

    refuse = false;
    h.head = { version: 9 };
    h.edit();
    h.setHidden(true);
    h.setHidden(false);
    await until(h, 600);
    expect(h.pulls).toEqual([0]);
    expect(h.reports).toHaveLength(reportsBefore);
    expect(h.store.getState().syncStatus.error).toBe(SYNC_STOPPED_TEXT);

    // A new cycle on the suspended page only says it settled.
    h.store.getState().setCloudSyncSettled(false);
    await new SyncCycle({ cx: h.cx, page: h.page, store: h.store }).start();
    expect(h.store.getState().cloudSyncSettled).toBe(true);
    expect(h.pulls).toEqual([0]);
    await expect(h.page.pullOnce(h.cx)).resolves.toBe(false);
  });
});

describe('syncSoon', () => {
  it('pushes at once, then once more 2 s after the last request of a burst', async () => {
    const h = await harness();
    const scheduler = new SyncScheduler(h.page, { client: () => ({}) as never, store: h.store, contextFor: () => h.cx });
    h.pushes.length = 0;
    const start = h.at();
    scheduler.syncSoon();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pushes).toHaveLength(1);
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(1500);
      scheduler.syncSoon();
    }
    await vi.advanceTimersByTimeAsync(1999);
    expect(h.pushes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pushes.map((second) => second - start)).toEqual([0, 6.5]);

    h.store.setState({ kbScopeReady: false });
    scheduler.syncSoon();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.pushes).toHaveLength(2);
  });

  it('syncNow does nothing with automatic sync off', async () => {
    const h = await harness();
    const scheduler = new SyncScheduler(h.page, { client: () => ({}) as never, store: h.store, contextFor: () => h.cx });
    h.store.setState({ autoSync: false });
    await scheduler.syncNow();
    expect(h.pushes).toEqual([]);
  });
});

describe('the queue', () => {
  it('starts the next job 60 s into a hung one, and fences the hung one’s bookkeeping', async () => {
    const storage = memorySyncStorage();
    const client = createClient('http://127.0.0.1:9', 'anon', {
      auth: { persistSession: false, autoRefreshToken: false },
      realtime: { transport: class {} as never },
    });
    const repo = new KnowledgeBaseSnapshot(EMPTY_SEED);
    const appStore = createAppStore({ repository: () => repo });
    const cx = accountSyncContext({ account: ACCOUNT, client, appStore, repository: () => repo, storage, timers: { setTimeout: () => null, clearTimeout: () => {} } });
    const marked: number[] = [];
    Object.assign(repo, { markSyncPushed: async (seq: number) => void marked.push(seq) });

    const queue = new SyncQueue();
    let finishHung!: () => void;
    const hung = queue.enqueue(async (fence) => {
      await new Promise<void>((resolve) => (finishHung = resolve));
      const round = cx.round(fence);
      round.shard.state.setRepushList(['global']);
      round.sync.setLastSyncedAt('2026-03-01T11:00:00.000Z');
      await round.sync.markPushed(7);
      return fence.released;
    });
    const order: string[] = [];
    const next = queue.enqueue(async (fence) => {
      order.push('next');
      const round = cx.round(fence);
      round.sync.setLastSyncedAt('2026-03-01T10:01:00.000Z');
      await round.sync.markPushed(3);
    });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await next;
    expect(order).toEqual(['next']);
    finishHung();
    await expect(hung).resolves.toBe(true);
    expect(cx.state.lastSyncedAt()).toBe('2026-03-01T10:01:00.000Z');
    expect(cx.state.repushList()).toEqual([]);
    expect(marked).toEqual([3]);
  });

  it('shares a waiting round for the same account and raises its failure', async () => {
    let runs = 0;
    const h = await harness({
      push: async () => {
        runs++;
        throw new Error('refused');
      },
    });
    const [a, b] = [h.page.queueRound(h.cx), h.page.queueRound(h.cx)];
    expect(a).toBe(b);
    await expect(a).rejects.toThrow('refused');
    expect(runs).toBe(1);
  });
});
