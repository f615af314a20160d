import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  createWindowOps,
  FILE_BUSY_WHY,
  FILES_OPENING_WHY,
  NO_ANSWER_WHY,
  NOT_SHOWN_WHY,
  TOUR_WHY,
  type LocalWindow,
  type WindowChannel,
  type WindowOpAnswer,
  type WindowOpRequest,
} from './windowOps';

interface WindowState {
  path: string;
  busy?: boolean;
  tour?: boolean;
  /** openRoute answers this; by default whether it could move. */
  reaches?: boolean;
  /** Polls until the files view has its workspace; Infinity for never. */
  filesAfter?: number;
}

function fakeWindow(state: WindowState) {
  const opened: string[] = [];
  let polls = 0;
  const log = { opened, maximizedLeft: 0 };
  const local: LocalWindow = {
    path: () => state.path,
    async openRoute(route) {
      if (state.reaches === false) return false;
      state.path = route;
      return true;
    },
    busy: () => state.busy === true,
    tourActive: () => state.tour === true,
    leaveMaximized: () => void log.maximizedLeft++,
    filesView: () => (polls >= (state.filesAfter ?? 0) ? { openInNewTab: (path: string) => void opened.push(path) } : null),
    sleep: async () => void polls++,
  };
  return { local, log };
}

/** Windows joined by one event bus: requests go to the window named, answers to `from`. */
function bus() {
  const requests = new Map<string, (payload: unknown) => void>();
  const answers = new Map<string, (payload: unknown) => void>();
  const sent: Array<{ target: string; request: WindowOpRequest }> = [];
  const channel = (label: string): WindowChannel => ({
    label: () => label,
    async send(target, request) {
      sent.push({ target, request });
      requests.get(target)?.(request);
    },
    async answer(target, answer: WindowOpAnswer) {
      answers.get(target)?.(answer);
    },
    async onRequest(handler) {
      requests.set(label, handler);
    },
    async onAnswer(handler) {
      answers.set(label, handler);
    },
  });
  return { channel, sent, answers };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('window operations run in this window', () => {
  it.each<[string, WindowState, string, { status: string; why?: string }, number]>([
    ['opens a route', { path: '/sources' }, '/toc', { status: 'opened' }, 1],
    ['the same route while busy is still opened', { path: '/toc', busy: true }, '/toc', { status: 'opened' }, 1],
    ['an edit in progress keeps the window', { path: '/node/a', busy: true }, '/toc', { status: 'busy' }, 0],
    ['the tour holds the window', { path: '/sources', tour: true, reaches: false }, '/toc', { status: 'failed', why: TOUR_WHY }, 0],
    ['a window that does not get there', { path: '/sources', reaches: false }, '/toc', { status: 'failed', why: NOT_SHOWN_WHY }, 0],
  ])('open: %s', async (_name, state, to, expected, leftMaximized) => {
    const { local, log } = fakeWindow(state);
    const ops = createWindowOps(bus().channel('main'), local);
    expect(await ops.open(undefined, to)).toEqual(expected);
    expect(log.maximizedLeft).toBe(leftMaximized);
  });

  it.each<[string, WindowState, Record<string, unknown>, string[]]>([
    ['opens the file in a new tab', { path: '/toc' }, { opened: true }, ['Notes/a.md']],
    ['waits for the workspace to come', { path: '/sources', filesAfter: 10 }, { opened: true }, ['Notes/a.md']],
    ['gives up after three seconds of polls', { path: '/sources', filesAfter: Infinity }, { opened: false, why: FILES_OPENING_WHY }, []],
    ['an edit away from the files view', { path: '/node/a', busy: true }, { opened: false, busy: true, why: FILE_BUSY_WHY }, []],
    ['busy inside the files view still opens', { path: '/sources', busy: true }, { opened: true }, ['Notes/a.md']],
    ['the tour gives its reason', { path: '/toc', tour: true, reaches: false }, { opened: false, why: TOUR_WHY }, []],
  ])('showFile: %s', async (_name, state, expected, tabs) => {
    const { local, log } = fakeWindow(state);
    const ops = createWindowOps(bus().channel('main'), local);
    expect(await ops.showFile('main', 'Notes/a.md')).toEqual(expected);
    expect(log.opened).toEqual(tabs);
  });

  it('a failing operation answers the fallback', async () => {
    const { local } = fakeWindow({ path: '/sources' });
    local.openRoute = () => Promise.reject(new Error('navigator gone'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ops = createWindowOps(bus().channel('main'), local);
    expect(await ops.open(undefined, '/toc')).toEqual({ status: 'failed', why: NO_ANSWER_WHY });
    expect(await ops.showFile(undefined, 'a.md')).toEqual({ opened: false, why: NO_ANSWER_WHY });
    warn.mockRestore();
  });
});

describe('window operations between windows', () => {
  it('asks the named window and takes its answer, each call by its own id', async () => {
    const net = bus();
    const main = createWindowOps(net.channel('main'), fakeWindow({ path: '/sources' }).local);
    const other = fakeWindow({ path: '/node/p1' });
    await createWindowOps(net.channel('win-2'), other.local).install();

    const [path, opened] = await Promise.all([main.path('win-2'), main.open('win-2', '/toc')]);
    expect(path).toBe('/node/p1');
    expect(opened).toEqual({ status: 'opened' });
    expect(other.local.path()).toBe('/toc');
    expect(net.sent.map((s) => [s.target, s.request.id, s.request.from, s.request.op])).toEqual([
      ['win-2', 'main:1', 'main', 'path'],
      ['win-2', 'main:2', 'main', 'open'],
    ]);
  });

  it('a closed window gives the fallbacks after fifteen seconds, and a late answer is ignored', async () => {
    vi.useFakeTimers();
    const net = bus();
    const main = createWindowOps(net.channel('main'), fakeWindow({ path: '/sources' }).local);
    const results = Promise.all([main.path('win-9'), main.open('win-9', '/toc'), main.showFile('win-9', 'a.md')]);
    await vi.advanceTimersByTimeAsync(14_999);
    let settled = false;
    void results.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await results).toEqual([null, { status: 'failed', why: NO_ANSWER_WHY }, { opened: false, why: NO_ANSWER_WHY }]);
    // The late answer finds nothing waiting.
    net.answers.get('main')?.({ id: 'main:1', result: '/late' });
  });

  it.each<[string, unknown, unknown]>([
    ['a path that is not text', { path: 42 }, null],
    ['an open without a status', { open: { ok: true } }, { status: 'failed', why: NO_ANSWER_WHY }],
    ['a failure without a reason', { open: { status: 'failed' } }, { status: 'failed', why: NO_ANSWER_WHY }],
    ['a file answer of another shape', { showFile: 'yes' }, { opened: false, why: NO_ANSWER_WHY }],
  ])('an answer of the wrong shape counts as none: %s', async (_name, reply, expected) => {
    const net = bus();
    const main = createWindowOps(net.channel('main'), fakeWindow({ path: '/' }).local);
    await net.channel('win-3').onRequest((payload) => {
      const request = payload as WindowOpRequest;
      void net.channel('win-3').answer(request.from, { id: request.id, result: (reply as Record<string, unknown>)[request.op] });
    });
    const op = Object.keys(reply as object)[0];
    const result = op === 'path' ? main.path('win-3') : op === 'open' ? main.open('win-3', '/toc') : main.showFile('win-3', 'a.md');
    expect(await result).toEqual(expected);
  });

  it('a failed start of listening for answers is tried again by the next request', async () => {
    vi.useFakeTimers();
    const net = bus();
    const channel = net.channel('main');
    const onAnswer = channel.onAnswer;
    let refusals = 1;
    channel.onAnswer = (handler) => (refusals-- > 0 ? Promise.reject(new Error('not allowed yet')) : onAnswer(handler));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const main = createWindowOps(channel, fakeWindow({ path: '/' }).local);
    await createWindowOps(net.channel('win-2'), fakeWindow({ path: '/toc' }).local).install();
    const first = main.path('win-2');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await first).toBeNull();
    expect(await main.path('win-2')).toBe('/toc');
    warn.mockRestore();
  });

  it('an operation the window does not know gets no answer', async () => {
    const net = bus();
    const answered = vi.fn();
    await net.channel('main').onAnswer(answered);
    await createWindowOps(net.channel('win-2'), fakeWindow({ path: '/' }).local).install();
    await net.channel('main').send('win-2', { id: 'main:7', from: 'main', op: 'resize' as never, args: {} });
    await Promise.resolve();
    expect(answered).not.toHaveBeenCalled();
  });
});
