import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReloadPayload } from '../store/slices/reload';
import {
  connectWikiChanges,
  isEmptyNotice,
  mergeNotices,
  wikiChangeSender,
  type ChangeNotice,
  type WikiChangeLink,
  type WikiChangeRepository,
} from './wikiChanges';

/** Several windows on one event bus: every window hears every emit, its own included. */
function fakeBus() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const sent: { from: string; event: string; payload: unknown }[] = [];
  return {
    sent,
    window(label: string, options: { failListen?: boolean } = {}): WikiChangeLink {
      return {
        label: () => label,
        async emit(event, payload) {
          sent.push({ from: label, event, payload });
          for (const listener of listeners.get(event) ?? []) listener(JSON.parse(JSON.stringify(payload)));
        },
        async listen<T>(event: string, handler: (payload: T) => void) {
          if (options.failListen) throw new Error('not allowed');
          const set = listeners.get(event) ?? new Set();
          listeners.set(event, set);
          const listener = (payload: unknown) => handler(payload as T);
          set.add(listener);
          return () => set.delete(listener);
        },
      };
    },
  };
}

/** A window's store: records its row reloads; each takes `ms` of (fake) time. */
function fakeStore(ms = 0) {
  const reloads: ReloadPayload[] = [];
  let fail = false;
  return {
    reloads,
    failNext: () => (fail = true),
    getState: () => ({
      activeTreeId: 't_0002',
      async reloadRows(payload: ReloadPayload) {
        reloads.push(payload);
        if (ms > 0) await new Promise((resolve) => setTimeout(resolve, ms));
        if (fail) {
          fail = false;
          throw new Error('reload broke');
        }
      },
    }),
  };
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
});

describe('change notices', () => {
  it('merge as unions in order, with flags true when either is', () => {
    const cases: [ChangeNotice, ChangeNotice, ChangeNotice][] = [
      [{ nodes: ['a', 'b'] }, { nodes: ['b', 'c'], quizzes: ['a'] }, { nodes: ['a', 'b', 'c'], quizzes: ['a'] }],
      [{ trees: true, nodes: [] }, { reviewLog: [] }, { trees: true }],
      [{ agentInbox: true, agentInboxReopened: ['i1'] }, { agentInboxReopened: ['i2', 'i1'] }, { agentInbox: true, agentInboxReopened: ['i1', 'i2'] }],
      [{ translations: ['t'], annotations: ['x'] }, { annotations: ['y'], trees: false }, { translations: ['t'], annotations: ['x', 'y'] }],
    ];
    for (const [a, b, merged] of cases) expect(mergeNotices(a, b)).toEqual(merged);
  });

  it('are empty without rows, volumes or inbox changes', () => {
    const empty: ChangeNotice[] = [{}, { nodes: [], quizzes: [], translations: [], annotations: [], reviewLog: [] }, { trees: false, agentInbox: false, agentInboxReopened: [] }];
    const full: ChangeNotice[] = [{ trees: true }, { reviewLog: ['a'] }, { agentInbox: true }, { agentInboxReopened: ['i'] }];
    expect(empty.map(isEmptyNotice)).toEqual([true, true, true]);
    expect(full.map(isEmptyNotice)).toEqual([false, false, false, false]);
  });
});

describe('the sender', () => {
  it('gathers the writes of 50 ms into one event and never sends an empty one', async () => {
    const bus = fakeBus();
    const sender = wikiChangeSender(bus.window('main'));
    sender.note({ nodes: ['n_1'] });
    await vi.advanceTimersByTimeAsync(20);
    sender.note({ nodes: ['n_2'], quizzes: ['n_1'] });
    await vi.advanceTimersByTimeAsync(20);
    sender.note({ nodes: ['n_3', 'n_1'] });
    expect(bus.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(bus.sent).toEqual([{ from: 'main', event: 'wiki-changed', payload: { nodes: ['n_1', 'n_2', 'n_3'], quizzes: ['n_1'], from: 'main' } }]);

    // A later note starts a new gathering; one whose lists are all empty sends nothing.
    sender.note({ nodes: [], reviewLog: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(bus.sent).toHaveLength(1);
    sender.note({ trees: true, nodes: [] });
    sender.flush();
    expect(bus.sent[1].payload).toEqual({ trees: true, from: 'main' });
    await vi.advanceTimersByTimeAsync(100);
    expect(bus.sent).toHaveLength(2);
  });

  it('logs a failed send and goes on', async () => {
    const link: WikiChangeLink = { label: () => 'win-2', emit: () => Promise.reject(new Error('gone')), listen: async () => () => {} };
    const sender = wikiChangeSender(link);
    sender.note({ nodes: ['a'] });
    sender.flush();
    await sender.lastSend();
    expect(warn).toHaveBeenCalledWith('[wiki-changed] not sent', expect.any(Error));
  });
});

describe('windows connected through the notices', () => {
  async function twoWindows(options: { reloadMs?: number } = {}) {
    const bus = fakeBus();
    const repoA: WikiChangeRepository = {};
    const repoB: WikiChangeRepository = {};
    const storeA = fakeStore();
    const storeB = fakeStore(options.reloadMs ?? 0);
    const inbox: string[][] = [];
    const a = await connectWikiChanges(repoA, { store: storeA, link: bus.window('main'), target: new EventTarget() });
    const b = await connectWikiChanges(repoB, {
      store: storeB,
      link: bus.window('win-1'),
      target: new EventTarget(),
      reloadAgentInbox: async (reopened) => void inbox.push(reopened),
    });
    return { bus, repoA, repoB, storeA, storeB, a, b, inbox };
  }

  it('makes the other window reload just the named rows, and never the sender', async () => {
    const { bus, repoA, storeA, storeB, b } = await twoWindows();
    repoA.onWrite!({ nodes: ['n_1'] });
    repoA.onWrite!({ nodes: ['n_2'] });
    repoA.onWrite!({ nodes: ['n_3'], reviewLog: ['n_3'] });
    await vi.advanceTimersByTimeAsync(50);
    await b.reloaded();
    expect(bus.sent.map((s) => s.event)).toEqual(['wiki-changed']);
    expect(storeB.reloads).toEqual([{ nodes: ['n_1', 'n_2', 'n_3'], reviewLog: ['n_3'] }]);
    expect(storeA.reloads).toEqual([]);
  });

  it('applies a notice that arrives during a reload after it, merged with any later one', async () => {
    const { repoA, storeB, b } = await twoWindows({ reloadMs: 500 });
    repoA.onWrite!({ nodes: ['n_1'] });
    await vi.advanceTimersByTimeAsync(60);
    repoA.onWrite!({ nodes: ['n_2'] });
    await vi.advanceTimersByTimeAsync(60);
    repoA.onWrite!({ quizzes: ['n_2'], trees: true });
    await vi.advanceTimersByTimeAsync(60);
    storeB.failNext();
    expect(storeB.reloads).toEqual([{ nodes: ['n_1'] }]);
    await vi.advanceTimersByTimeAsync(1_000);
    await b.reloaded();
    expect(storeB.reloads).toEqual([{ nodes: ['n_1'] }, { nodes: ['n_2'], quizzes: ['n_2'], trees: true }]);
    // The first reload failed: logged, and the queue went on.
    expect(warn).toHaveBeenCalledWith('[wiki-changed] reload failed', expect.any(Error));
  });

  it('reloads the agent inbox for inbox notices and the rows only when others are named', async () => {
    const { repoA, storeB, b, inbox } = await twoWindows();
    repoA.onWrite!({ agentInbox: true, agentInboxReopened: ['i_1'] });
    await vi.advanceTimersByTimeAsync(50);
    await b.reloaded();
    expect(inbox).toEqual([['i_1']]);
    expect(storeB.reloads).toEqual([]);
    repoA.onWrite!({ agentInbox: true });
    repoA.onWrite!({ annotations: ['a_1'] });
    await vi.advanceTimersByTimeAsync(50);
    await b.reloaded();
    expect(inbox).toEqual([['i_1'], []]);
    expect(storeB.reloads).toEqual([{ annotations: ['a_1'] }]);
  });

  it('has an adopted outside edit reloaded in its own window and in the others', async () => {
    const { repoA, storeA, storeB, b } = await twoWindows();
    repoA.onOutsideEdits!(['n_7']);
    expect(storeA.reloads).toEqual([{ nodes: ['n_7'] }]);
    await vi.advanceTimersByTimeAsync(50);
    await b.reloaded();
    expect(storeB.reloads).toEqual([{ nodes: ['n_7'] }]);
  });

  it('flushes before a close: waits for running writes (2 s at most), sends what is pending, then resolves', async () => {
    const bus = fakeBus();
    let finishWrites!: () => void;
    let running = new Promise<void>((resolve) => (finishWrites = resolve));
    const repo: WikiChangeRepository = { idle: () => running };
    let registered: (() => Promise<void>) | null = null;
    const target = new EventTarget();
    const { flushWrites } = await connectWikiChanges(repo, {
      store: fakeStore(),
      link: bus.window('win-2'),
      target,
      setFlushWrites: (flush) => (registered = flush),
    });
    expect(registered).toBe(flushWrites);

    let flushed = false;
    void flushWrites().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(300);
    repo.onWrite!({ nodes: ['n_1'] });
    finishWrites();
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    expect(bus.sent.map((s) => s.payload)).toEqual([{ nodes: ['n_1'], from: 'win-2' }]);

    // Writes that never end hold the flush for 2 s only.
    running = new Promise<void>(() => {});
    repo.onWrite!({ nodes: ['n_2'] });
    flushed = false;
    void flushWrites().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(40);
    expect(bus.sent).toHaveLength(1);
    // The gathering timer would have sent it by now; the flush sends nothing twice.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(flushed).toBe(true);
    expect(bus.sent).toHaveLength(2);

    // Hiding the page sends at once.
    repo.onWrite!({ nodes: ['n_3'] });
    target.dispatchEvent(new Event('pagehide'));
    expect(bus.sent.at(-1)!.payload).toEqual({ nodes: ['n_3'], from: 'win-2' });
  });

  it('looks for outside edits in the active volume whenever the window gains focus', async () => {
    const bus = fakeBus();
    const target = new EventTarget();
    const looked: (string | undefined)[] = [];
    const repo: WikiChangeRepository = {
      markExternalEdits: async (volume) => {
        looked.push(volume);
        if (looked.length === 2) throw new Error('unreadable');
        return 0;
      },
    };
    await connectWikiChanges(repo, { store: fakeStore(), link: bus.window('main'), target });
    target.dispatchEvent(new Event('focus'));
    target.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(looked).toEqual(['t_0002', 't_0002']);
    expect(warn).toHaveBeenCalledWith('[wiki-changed] could not look at page files', expect.any(Error));
  });

  it('logs a window that may not listen, and still announces its own writes', async () => {
    const bus = fakeBus();
    const repo: WikiChangeRepository = {};
    await connectWikiChanges(repo, { store: fakeStore(), link: bus.window('win-3', { failListen: true }), target: new EventTarget() });
    expect(warn).toHaveBeenCalledWith('[wiki-changed] not listening', expect.any(Error));
    repo.onWrite!({ nodes: ['n_1'] });
    await vi.advanceTimersByTimeAsync(50);
    expect(bus.sent).toHaveLength(1);
  });
});
