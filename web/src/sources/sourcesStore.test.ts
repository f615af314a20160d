// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import { createSourcesStore, type SourcesEnvironment } from './sourcesStore';
import { HISTORY_LIMIT } from './tabHistory';
import { recentKey, tabsKey } from './tabStorage';

const WS = '/home/u/Sources/Research';

function storeFor(options: { main?: boolean; startup?: string | null } = {}) {
  let clock = 1_000;
  let ids = 0;
  let startup = options.startup ?? null;
  const env: SourcesEnvironment = {
    isMainWindow: () => options.main ?? true,
    takeStartupFile: () => {
      const file = startup;
      startup = null;
      return file;
    },
    now: () => ++clock,
    newWebTabId: () => `id${++ids}`,
  };
  return createSourcesStore(env);
}

/** A ready store in the workspace with these tabs opened in order, the last active. */
function withTabs(keys: string[], options: { main?: boolean } = {}) {
  localStorage.removeItem(tabsKey(WS));
  const store = storeFor(options);
  store.getState().setWorkspace(WS);
  for (const key of keys) store.getState().openInNewTab(key);
  return store;
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;

beforeEach(() => localStorage.clear());

describe('opening tabs', () => {
  it('a fifth item replaces the active tab, or the tab it was opened from', () => {
    const fromTree = withTabs(['a.md', 'b.md', 'c.md', 'd.md']);
    fromTree.getState().activate(1);
    fromTree.getState().openInNewTab('e.md');
    expect(fromTree.getState()).toMatchObject({ tabs: ['a.md', 'e.md', 'c.md', 'd.md'], activeTab: 1, openPath: 'e.md' });

    const fromLink = withTabs(['a.md', 'b.md', 'c.md', 'd.md']);
    fromLink.getState().openInNewTab('e.md', 'b.md');
    expect(fromLink.getState()).toMatchObject({ tabs: ['a.md', 'e.md', 'c.md', 'd.md'], activeTab: 1 });
    // The replaced tab's place in history goes with it: back leads to it.
    expect(fromLink.getState().history['e.md']).toEqual({ back: ['b.md'], forward: [] });
  });

  it('an open file only activates its tab, recording where a link came from', () => {
    const store = withTabs(['a.md', 'b.md']);
    store.getState().open('a.md', 'b.md');
    expect(store.getState()).toMatchObject({ tabs: ['a.md', 'b.md'], activeTab: 0 });
    expect(store.getState().history['a.md']).toEqual({ back: ['b.md'], forward: [] });
  });

  it('keeps recent files newest first without web tabs or outside files', () => {
    const store = withTabs(['a.md', 'ext:/tmp/x.md', 'b.md']);
    store.getState().openWeb('https://example.com/');
    store.getState().activate(0);
    expect(store.getState().recent.map((r) => r.path)).toEqual(['a.md', 'b.md']);
    expect((stored(recentKey(WS)) as { path: string }[]).map((r) => r.path)).toEqual(['a.md', 'b.md']);
  });

  it('opens the file the window was started on', () => {
    const store = storeFor({ main: false, startup: 'notes/a b.md' });
    store.getState().setWorkspace(WS);
    expect(store.getState()).toMatchObject({ ready: true, tabs: ['notes/a b.md'], openPath: 'notes/a b.md' });
  });
});

describe('tab state in storage', () => {
  it('restores what survives: no outside files, no web tab without an address, four tabs, a known layout', () => {
    localStorage.setItem(
      tabsKey(WS),
      JSON.stringify({
        tabs: ['ext:/tmp/x.md', 'a.md', 'web:gone', 'web:ok', 7, 'b.md', 'c.md', 'd.md'],
        active: 2,
        layout: 'grid',
        web: { gone: { title: 'no address' }, ok: { url: 'https://example.com/', title: 5 } },
      }),
    );
    const store = storeFor();
    store.getState().setWorkspace(WS);
    expect(store.getState()).toMatchObject({
      tabs: ['a.md', 'web:ok', 'b.md', 'c.md'],
      activeTab: 2,
      openPath: 'b.md',
      layout: 'single',
      web: { ok: { url: 'https://example.com/', title: '' } },
    });
  });

  it.each([
    ['not JSON', '{tabs', []],
    ['no list', JSON.stringify({ tabs: 'a.md' }), []],
  ])('reads %s as absent', (_, text, tabs) => {
    localStorage.setItem(tabsKey(WS), text);
    const store = storeFor();
    store.getState().setWorkspace(WS);
    expect(store.getState().tabs).toEqual(tabs);
  });

  it('falls back on the older one-file key', () => {
    localStorage.setItem(`zemro.desktop.openFile.${WS}`, JSON.stringify('old.md'));
    const store = storeFor();
    store.getState().setWorkspace(WS);
    expect(store.getState().tabs).toEqual(['old.md']);
  });

  it('writes tabs without outside files, the active index among them and the web records', () => {
    const store = withTabs(['ext:/tmp/x.md', 'a.md']);
    const key = store.getState().openWeb('https://example.com/');
    store.getState().updateWeb(key.slice(4), { title: 'Example' });
    store.getState().setLayout('row');
    expect(stored(tabsKey(WS))).toEqual({
      tabs: ['a.md', key],
      active: 1,
      layout: 'row',
      web: { [key.slice(4)]: { url: 'https://example.com/', title: 'Example' } },
    });
  });

  it('an application window reads recent files but never writes', () => {
    localStorage.setItem(recentKey(WS), JSON.stringify([{ path: 'old.md', at: 1 }, { path: 3 }]));
    localStorage.setItem(tabsKey(WS), JSON.stringify({ tabs: ['kept.md'], active: 0 }));
    const before = { ...localStorage };
    const store = storeFor({ main: false });
    store.getState().setWorkspace(WS);
    expect(store.getState()).toMatchObject({ tabs: [], recent: [{ path: 'old.md', at: 1 }] });
    for (const key of ['a.md', 'b.md']) store.getState().openInNewTab(key);
    store.getState().setLayout('column');
    store.getState().moved('a.md', 'z.md');
    store.getState().removed('b.md');
    expect({ ...localStorage }).toEqual(before);
  });

  it('keeps two workspaces apart', () => {
    const first = withTabs(['a.md']);
    const second = storeFor();
    second.getState().setWorkspace('/other');
    second.getState().openInNewTab('b.md');
    expect(first.getState().tabs).toEqual(['a.md']);
    expect((stored(tabsKey(WS)) as { tabs: string[] }).tabs).toEqual(['a.md']);
    expect((stored(tabsKey('/other')) as { tabs: string[] }).tabs).toEqual(['b.md']);
  });
});

describe('closing and moving tabs', () => {
  it.each([
    ['the first of three, the third active', 'a.md', 2, 1, 'c.md'],
    ['the active last tab', 'c.md', 2, 1, 'b.md'],
    ['the active first tab', 'a.md', 0, 0, 'b.md'],
    ['a tab after the active one', 'c.md', 0, 0, 'a.md'],
  ])('closing %s', (_, key, active, activeAfter, shown) => {
    const store = withTabs(['a.md', 'b.md', 'c.md']);
    store.getState().activate(active);
    store.getState().close(key);
    expect(store.getState()).toMatchObject({ activeTab: activeAfter, openPath: shown });
  });

  it('closing the last tab leaves nothing shown; a key that is no tab does nothing', () => {
    const store = withTabs(['a.md']);
    store.getState().close('nope.md');
    expect(store.getState().tabs).toEqual(['a.md']);
    store.getState().close();
    expect(store.getState()).toMatchObject({ tabs: [], openPath: null, activeTab: 0 });
  });

  it('moving a tab keeps the same key active', () => {
    const store = withTabs(['a.md', 'b.md', 'c.md']);
    store.getState().activate(0);
    store.getState().moveTab(0, 2);
    expect(store.getState()).toMatchObject({ tabs: ['b.md', 'c.md', 'a.md'], activeTab: 2, openPath: 'a.md' });
    store.getState().moveTab(1, 9);
    expect(store.getState().tabs).toEqual(['b.md', 'c.md', 'a.md']);
  });

  it('a web tab takes the active place when four are open', () => {
    const store = withTabs(['a.md', 'b.md', 'c.md', 'd.md']);
    store.getState().activate(0);
    const key = store.getState().openWeb('https://example.com/');
    expect(store.getState()).toMatchObject({ tabs: [key, 'b.md', 'c.md', 'd.md'], activeTab: 0 });
    expect(store.getState().history[key]).toBeUndefined();
  });
});

describe('link history', () => {
  it('back shows the earlier file in the same tab and forward returns', () => {
    const store = withTabs(['a.md']);
    store.getState().open('b.md');
    expect(store.getState().history['b.md']).toEqual({ back: ['a.md'], forward: [] });
    store.getState().goBack('b.md');
    expect(store.getState()).toMatchObject({ tabs: ['a.md'], history: { 'a.md': { back: [], forward: ['b.md'] } } });
    store.getState().goForward('a.md');
    expect(store.getState()).toMatchObject({ tabs: ['b.md'], history: { 'b.md': { back: ['a.md'], forward: [] } } });
  });

  it('back to a target open in another tab only activates that tab', () => {
    const store = withTabs(['a.md']);
    store.getState().open('b.md');
    store.getState().openInNewTab('a.md');
    store.getState().activate(0);
    const history = store.getState().history;
    store.getState().goBack('b.md');
    expect(store.getState()).toMatchObject({ tabs: ['b.md', 'a.md'], activeTab: 1 });
    expect(store.getState().history).toBe(history);
  });

  it(`stops a list at ${HISTORY_LIMIT}, dropping the oldest`, () => {
    const store = withTabs(['f0.md']);
    for (let i = 1; i <= HISTORY_LIMIT + 5; i++) store.getState().open(`f${i}.md`);
    const back = store.getState().history[`f${HISTORY_LIMIT + 5}.md`].back;
    expect(back).toHaveLength(HISTORY_LIMIT);
    expect(back[0]).toBe('f5.md');
  });

  it('web and saved-page keys keep no history', () => {
    const store = withTabs(['a.md']);
    store.getState().open('Websites/page.mhtml');
    store.getState().open('b.md');
    expect(store.getState().history).toEqual({});
  });
});

describe('moves and deletions', () => {
  it('a folder rename remaps tabs, recent files, context lists and history', () => {
    const store = withTabs(['notes/a.md', 'x.md']);
    store.getState().open('notes/sub/b.md', 'x.md');
    store.getState().select('notes/sub');
    store.getState().mention('notes/c.md');
    store.getState().place('notes/new.md');
    store.getState().place('top.md');
    store.getState().moved('notes', 'papers');
    const s = store.getState();
    expect(s.tabs).toEqual(['papers/a.md', 'papers/sub/b.md']);
    expect(s.openPath).toBe('papers/sub/b.md');
    expect(s.recent.map((r) => r.path)).toEqual(['papers/sub/b.md', 'x.md', 'papers/a.md']);
    expect(s.history).toEqual({ 'papers/sub/b.md': { back: ['x.md'], forward: [] } });
    expect(s).toMatchObject({ selectedDir: 'papers/sub', mentions: ['papers/c.md'], placed: ['top.md'] });
    expect((stored(tabsKey(WS)) as { tabs: string[] }).tabs).toEqual(['papers/a.md', 'papers/sub/b.md']);
  });

  it('a delete removes everything under the path and never leaves the same file twice in a row', () => {
    const store = withTabs(['a.md']);
    for (const key of ['old/x.md', 'a.md', 'old/y.md', 'b.md']) store.getState().open(key);
    store.getState().openInNewTab('old/z.md');
    store.getState().select('old');
    store.getState().activate(0);
    // The first tab came a.md → old/x.md → a.md → old/y.md → b.md.
    expect(store.getState().history['b.md'].back).toEqual(['a.md', 'old/x.md', 'a.md', 'old/y.md']);
    store.getState().removed('old');
    const s = store.getState();
    expect(s).toMatchObject({ tabs: ['b.md'], activeTab: 0, openPath: 'b.md', selectedDir: '' });
    expect(s.history['b.md'].back).toEqual(['a.md']);
    expect(s.recent.map((r) => r.path)).toEqual(['b.md', 'a.md']);
  });

  it('keeps the old index when the active tab is deleted', () => {
    const store = withTabs(['a.md', 'b.md', 'c.md']);
    store.getState().activate(1);
    store.getState().removed('b.md');
    expect(store.getState()).toMatchObject({ tabs: ['a.md', 'c.md'], activeTab: 1, openPath: 'c.md' });
  });
});

describe('tree state and agent context', () => {
  it('sort, expand-all and reveal', () => {
    const store = withTabs([]);
    store.getState().place('a.md');
    store.getState().setTreeSort('time');
    expect(localStorage.getItem('zemro.desktop.treeSort')).toBe('time');
    expect(storeFor().getState().treeSort).toBe('time');
    store.getState().place('b.md');
    store.getState().toggleExpandAll();
    expect(store.getState()).toMatchObject({ treeExpand: { all: true, n: 1 }, placed: ['b.md'] });
    store.getState().toggleExpandAll();
    expect(store.getState()).toMatchObject({ treeExpand: { all: false, n: 2 }, placed: [] });
    const version = store.getState().treeVersion;
    store.getState().reveal('x/y.md');
    expect(store.getState()).toMatchObject({ revealed: { path: 'x/y.md' }, treeVersion: version + 1 });
  });

  it('creating starts in the selected folder unless told; renaming ends it', () => {
    const store = withTabs([]);
    store.getState().select('notes');
    store.getState().startCreate('note');
    expect(store.getState().creating).toEqual({ dir: 'notes', kind: 'note', newTab: false });
    store.getState().startCreate('folder', '', { newTab: true });
    expect(store.getState().creating).toEqual({ dir: '', kind: 'folder', newTab: true });
    store.getState().startRename('notes/a.md');
    expect(store.getState()).toMatchObject({ creating: null, renaming: 'notes/a.md' });
  });

  it('mentions, inclusions and exclusions', () => {
    const store = withTabs(['a.md', 'b.md']);
    store.getState().mention('a.md');
    store.getState().mention('b.md');
    store.getState().mention('c.md');
    store.getState().mention('c.md');
    expect(store.getState()).toMatchObject({ included: ['a.md'], mentions: ['c.md'] });
    store.getState().toggleContext('a.md');
    store.getState().toggleContext('b.md');
    expect(store.getState()).toMatchObject({ included: [], excluded: ['b.md'] });
    // Showing a file takes it out of the lists.
    store.getState().activate(0);
    store.getState().openInNewTab('c.md');
    expect(store.getState()).toMatchObject({ mentions: [], excluded: ['b.md'] });
    store.getState().unmention('b.md');
    expect(store.getState().excluded).toEqual([]);
  });
});
