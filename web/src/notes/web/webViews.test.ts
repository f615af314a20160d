// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import { createSourcesStore } from '../../sources/sourcesStore';
import { webIdOf } from '../../sources/tabKeys';
import { createWebViews, neededWebIds, type WebPageEvent } from './webViews';

const RECT = { x: 10, y: 20, width: 300, height: 200 };

interface Deferred {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

/** A host that records its calls; a call named in `held` waits until the test settles it. */
function fakeHost(held: string[] = [], remembered: string[] = []) {
  const calls: string[] = [];
  const waiting: Deferred[] = [];
  let handler: ((event: WebPageEvent) => void) | null = null;
  let ids = 0;
  const sources = createSourcesStore({ isMainWindow: () => false, takeStartupFile: () => null, now: () => 1, newWebTabId: () => `w${++ids}` });
  sources.getState().setWorkspace('/ws');
  const quotes: unknown[] = [];
  let reveals = 0;
  const views = createWebViews({
    invoke: (name, args) => {
      const { id, ...rest } = args as { id: string };
      calls.push(`${name} ${id} ${JSON.stringify(rest)}`);
      if (!held.includes(name)) return Promise.resolve(name === 'web_save' ? { path: 'Websites/x.mhtml', bytes: 10 } : null);
      return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    },
    listen: async (_event, h) => {
      handler = h;
      return () => {};
    },
    sources,
    savedPageTabId: (path) => `f-${path.length}`,
    addQuote: (quote) => quotes.push(quote),
    revealAgent: () => void reveals++,
    opened: { read: () => [...remembered], write: (ids) => void (remembered = ids) },
  });
  const names = () => calls.map((c) => c.split(' ').slice(0, 2).join(' '));
  return { calls, names, waiting, views, sources, quotes, reveals: () => reveals, remembered: () => remembered, send: (e: WebPageEvent) => handler!(e) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('calls for one tab id', () => {
  it('a placement waits for the open it follows, and the next call runs after a failure', async () => {
    const host = fakeHost(['web_open']);
    const opened = host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, 'Ask');
    const placed = host.views.placeWebTab('t1', { ...RECT, x: 11 });
    await settle();
    expect(host.names()).toEqual(['web_open t1']);
    host.waiting[0].resolve();
    await Promise.all([opened, placed]);
    expect(host.calls).toEqual([
      `web_open t1 ${JSON.stringify({ url: 'https://a.test/', ...RECT, ask: 'Ask' })}`,
      `web_place t1 ${JSON.stringify({ ...RECT, x: 11, visible: true })}`,
    ]);

    // Another id is not held up by t1's calls.
    const second = fakeHost(['web_go']);
    await second.views.showWebTab('a', { url: 'https://a.test/' }, RECT, null);
    await second.views.showWebTab('b', { path: 'Websites/b.mhtml' }, RECT, null);
    const go = second.views.goWebTab('a', 'back');
    const closeLater = second.views.placeWebTab('a', null);
    await second.views.placeWebTab('b', null);
    expect(second.names()).toEqual(['web_open a', 'web_open_file b', 'web_go a', 'web_place b']);
    second.waiting[0].reject('gone');
    await expect(go).rejects.toBe('gone');
    await closeLater;
    expect(second.calls.at(-1)).toBe(`web_place a ${JSON.stringify({ x: 0, y: 0, width: 0, height: 0, visible: false })}`);
  });

  it('a failed open leaves the id out, so the next show opens again', async () => {
    const host = fakeHost(['web_open']);
    const first = host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, null);
    await settle();
    host.waiting[0].reject('busy');
    await expect(first).rejects.toBe('busy');
    await host.views.placeWebTab('t1', RECT);
    await host.views.goWebTab('t1', 'reload');
    await expect(host.views.saveWebTab('t1', 'T')).rejects.toThrow('noPage');
    expect(host.names()).toEqual(['web_open t1']);

    const again = host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, null);
    await settle();
    host.waiting[1].resolve();
    await again;
    await host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, null);
    expect(host.names()).toEqual(['web_open t1', 'web_open t1', 'web_place t1']);
  });

  it('an address opened meanwhile keeps the id when the earlier open fails', async () => {
    const host = fakeHost(['web_open']);
    const first = host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, null);
    const address = host.views.openWebAddress('t1', 'https://b.test/', RECT, null);
    await settle();
    host.waiting[0].reject('busy');
    await expect(first).rejects.toBe('busy');
    await settle();
    host.waiting[1].resolve();
    await address;
    await host.views.placeWebTab('t1', null);
    expect(host.names()).toEqual(['web_open t1', 'web_open t1', 'web_place t1']);
  });

  it('saves and moves only a view the host has', async () => {
    const host = fakeHost();
    await expect(host.views.saveWebTab('t1', 'T')).rejects.toThrow('noPage');
    await host.views.showWebTab('t1', { url: 'https://a.test/' }, RECT, null);
    await expect(host.views.saveWebTab('t1', 'Title')).resolves.toEqual({ path: 'Websites/x.mhtml', bytes: 10 });
    await host.views.goWebTab('t1', 'forward');
    expect(host.calls.slice(1)).toEqual(['web_save t1 {"title":"Title"}', 'web_go t1 {"to":"forward"}']);
  });
});

describe('host events', () => {
  const cases: [string, WebPageEvent | ((id: string) => WebPageEvent), (h: ReturnType<typeof fakeHost>, id: string) => void][] = [
    ['a load that starts', (id) => ({ kind: 'load', id, url: 'https://a.test/2', loading: true }), (h, id) => expect(h.sources.getState().web[id]).toEqual({ url: 'https://a.test/2', title: '', loading: true })],
    ['a load that ends', (id) => ({ kind: 'load', id, url: 'https://a.test/3', loading: false }), (h, id) => expect(h.sources.getState().web[id]).toEqual({ url: 'https://a.test/3', title: '', loading: false })],
    ['a title', (id) => ({ kind: 'title', id, title: 'Hello' }), (h, id) => expect(h.sources.getState().web[id].title).toBe('Hello')],
    [
      'a new window of a known tab',
      (id) => ({ kind: 'newWindow', id, url: 'https://b.test/' }),
      (h) => {
        const s = h.sources.getState();
        expect(s.tabs).toHaveLength(2);
        expect(s.openPath).toBe(s.tabs[1]);
        expect(s.web[webIdOf(s.tabs[1])!].url).toBe('https://b.test/');
      },
    ],
    ['a new window of an unknown tab', { kind: 'newWindow', id: 'zz', url: 'https://b.test/' }, (h) => expect(h.sources.getState().tabs).toHaveLength(1)],
    [
      'an ask of a known tab',
      (id) => ({ kind: 'ask', id, text: 'some words' }),
      (h) => {
        expect(h.quotes).toEqual([{ url: 'https://a.test/', title: '', text: 'some words' }]);
        expect(h.reveals()).toBe(1);
      },
    ],
    [
      'an ask of an unknown tab',
      { kind: 'ask', id: 'zz', text: 'some words' },
      (h) => {
        expect(h.quotes).toEqual([]);
        expect(h.reveals()).toBe(0);
      },
    ],
    ['a load of an unknown tab', { kind: 'load', id: 'zz', url: 'https://c.test/', loading: false }, (h) => expect(Object.keys(h.sources.getState().web)).toHaveLength(1)],
  ];

  it.each(cases)('%s', async (_name, event, check) => {
    const host = fakeHost();
    const id = webIdOf(host.sources.getState().openWeb('https://a.test/'))!;
    await host.views.showWebTab(id, { url: 'https://a.test/' }, RECT, null);
    host.send(typeof event === 'function' ? event(id) : event);
    check(host, id);
  });
});

describe('closing views with their tabs', () => {
  let host: ReturnType<typeof fakeHost>;
  beforeEach(() => (host = fakeHost()));
  const closes = () => host.names().filter((n) => n.startsWith('web_close'));

  it('a closed tab sends one close, a close that fails is ignored, and other tabs keep theirs', async () => {
    host = fakeHost(['web_close']);
    const s = () => host.sources.getState();
    const a = webIdOf(s().openWeb('https://a.test/'))!;
    const b = webIdOf(s().openWeb('https://b.test/'))!;
    s().openInNewTab('Websites/page.mhtml');
    await host.views.showWebTab(a, { url: 'https://a.test/' }, RECT, null);
    await host.views.showWebTab(b, { url: 'https://b.test/' }, RECT, null);
    await host.views.showWebTab('f-19', { path: 'Websites/page.mhtml' }, RECT, null);
    s().close(`web:${a}`);
    s().activate(0);
    await settle();
    expect(closes()).toEqual([`web_close ${a}`]);
    host.waiting[0].reject('noPage');
    s().close('Websites/page.mhtml');
    await settle();
    expect(closes()).toEqual([`web_close ${a}`, 'web_close f-19']);
    // The view is gone for the pane too: no placement after its close.
    await host.views.placeWebTab(a, null);
    expect(host.names().at(-1)).toBe('web_close f-19');
  });

  it('a fifth tab that replaces an active web tab closes its view', async () => {
    const s = () => host.sources.getState();
    for (const name of ['a.md', 'b.md', 'c.md']) s().openInNewTab(name);
    const id = webIdOf(s().openWeb('https://a.test/'))!;
    await host.views.showWebTab(id, { url: 'https://a.test/' }, RECT, null);
    s().openInNewTab('d.md');
    await settle();
    expect(s().tabs).toEqual(['a.md', 'b.md', 'c.md', 'd.md']);
    expect(closes()).toEqual([`web_close ${id}`]);
  });

  it('an earlier page\'s views are closed at the start, and an open of the same id waits for its close', async () => {
    const host = fakeHost(['web_close'], ['old', 'kept']);
    const s = () => host.sources.getState();
    const id = webIdOf(s().openWeb('https://a.test/'))!;
    await host.views.showWebTab(id, { url: 'https://a.test/' }, RECT, null);
    expect(host.remembered()).toEqual(['old', 'kept', id]);

    host.views.closeLeftovers();
    expect(host.remembered()).toEqual([id]);
    const reopened = host.views.showWebTab('kept', { url: 'https://b.test/' }, RECT, null);
    await settle();
    expect(host.names()).toEqual([`web_open ${id}`, 'web_close old', 'web_close kept']);
    host.waiting[1].reject('noPage');
    await reopened;
    expect(host.names().at(-1)).toBe('web_open kept');
    // No tab needs either view now.
    s().close(`web:${id}`);
    expect(host.remembered()).toEqual([]);
  });

  it('needs the ids of web tabs and of saved pages, not of outside files', () => {
    expect([...neededWebIds(['web:abc', 'a.md', 'Websites/p.MHT', 'ext:/tmp/p.mhtml'], (p) => `f${p.length}`)]).toEqual(['abc', 'f14']);
  });
});
