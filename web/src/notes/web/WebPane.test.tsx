// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { registerAgentLayer, type AgentSetupState } from '../../shell/neighbours';
import { uiZoomStore } from '../../shell/window/zoom';
import { savedPageTabIdHere, useSourcesStore } from '../../sources/sourcesStore';
import { webTabsReady } from './ready';
import { savedSize } from './saveState';
import { installLayout, placeBox } from './testing/layout';
import { createWebViews, type WebViews } from './webViews';
import { WebPane } from './WebPane';

addDesktopTexts();
const undoLayout = installLayout();
afterAll(undoLayout);

const FRAME = 16;

/** A host whose answers the test may hold back or make fail by command name. */
function fakeViews() {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const failing = new Set<string>();
  const held: Record<string, ((value: unknown) => void)[]> = {};
  const views: WebViews = createWebViews({
    invoke: (name, args) => {
      calls.push({ name, args: args as Record<string, unknown> });
      if (failing.has(name)) return Promise.reject(new Error('busy'));
      if (held[name]) return new Promise((resolve) => held[name].push(resolve));
      return Promise.resolve(null);
    },
    listen: async () => () => {},
    sources: useSourcesStore,
    savedPageTabId: savedPageTabIdHere,
    addQuote: () => {},
    revealAgent: () => {},
    opened: { read: () => [], write: () => {} },
  });
  const named = (name: string) => calls.filter((c) => c.name === name).map(({ args }) => args);
  return { calls, failing, held, views, named };
}

function showTab(tabKey: string, web: Record<string, { url: string; title: string; loading?: boolean }> = {}) {
  useSourcesStore.setState({ workspace: '/ws', ready: true, tabs: [tabKey], activeTab: 0, openPath: tabKey, web });
}

async function frames(count = 1) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(FRAME * count);
  });
}

async function mount(tabKey: string, host = fakeViews()) {
  const view = render(<WebPane tabKey={tabKey} views={host.views} />);
  const slot = placeBox(view.container.querySelector<HTMLElement>('[data-web-slot]')!, 200, 80, 600, 400);
  await frames();
  return { host, slot, view };
}

const bar = (kind: string) => ({ id: 't1', x: 200, y: 80, width: 600, height: 400, ...(kind === 'open' ? {} : { visible: true }) });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  webTabsReady.setState({ ready: true });
  uiZoomStore.setState({ zoom: 100 });
  showTab('web:t1', { t1: { url: 'https://example.test/a', title: 'Example' } });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  registerAgentLayer(null);
  document.body.innerHTML = '';
});

describe('the placement loop', () => {
  it('opens on the first frame, then calls the host once per change of geometry and never for a frame without one', async () => {
    const { host, slot } = await mount('web:t1');
    await frames(5);
    expect(host.calls).toEqual([{ name: 'web_open', args: { ...bar('open'), url: 'https://example.test/a', ask: null } }]);

    placeBox(slot, 200, 80, 601, 400);
    await frames(5);
    expect(host.named('web_place')).toEqual([{ ...bar('place'), width: 601 }]);

    // A display zoom of 150 % sends the same CSS rectangle in logical pixels.
    act(() => uiZoomStore.setState({ zoom: 150 }));
    await frames(3);
    expect(host.named('web_place').at(-1)).toEqual({ id: 't1', x: 300, y: 120, width: 902, height: 600, visible: true });
    expect(host.calls).toHaveLength(3);
  });

  it('a menu over the pane gives exactly one hide and one show at the same rectangle', async () => {
    const { host } = await mount('web:t1');
    const menu = placeBox(document.body.appendChild(Object.assign(document.createElement('div'), { role: 'menu' })), 700, 60, 200, 150);
    menu.setAttribute('role', 'menu');
    await frames(4);
    menu.remove();
    await frames(4);
    expect(host.named('web_place')).toEqual([
      { id: 't1', x: 0, y: 0, width: 0, height: 0, visible: false },
      bar('place'),
    ]);
  });

  it('does nothing before web tabs are ready or without an address, and hides on unmount', async () => {
    webTabsReady.setState({ ready: false });
    showTab('web:t1', { t1: { url: '', title: '' } });
    const { host, view } = await mount('web:t1');
    await frames(3);
    expect(host.calls).toEqual([]);

    act(() => webTabsReady.setState({ ready: true }));
    await frames(3);
    expect(host.calls).toEqual([]);
    act(() => useSourcesStore.getState().updateWeb('t1', { url: 'https://example.test/b' }));
    await frames(3);
    expect(host.named('web_open')).toHaveLength(1);

    view.unmount();
    await frames(1);
    expect(host.calls.at(-1)).toEqual({ name: 'web_place', args: { id: 't1', x: 0, y: 0, width: 0, height: 0, visible: false } });
  });

  it('shows the loading state in its place until web tabs are ready and while the first page loads, not after', async () => {
    webTabsReady.setState({ ready: false });
    showTab('web:t1', { t1: { url: 'https://example.test/a', title: '', loading: true } });
    const { view } = await mount('web:t1');
    const loading = () => view.container.querySelector('[data-web-slot] [data-loading]');
    expect(loading()).not.toBeNull();
    act(() => webTabsReady.setState({ ready: true }));
    await frames(2);
    expect(loading()).not.toBeNull();
    act(() => useSourcesStore.getState().updateWeb('t1', { title: 'Example', loading: false }));
    expect(loading()).toBeNull();
    // A later load of a page already shown keeps its page: only the bar's line says so.
    act(() => useSourcesStore.getState().updateWeb('t1', { loading: true }));
    expect(loading()).toBeNull();
  });

  it('a failed open is tried again at the next frame, a few times only while the rectangle stays', async () => {
    const host = fakeViews();
    host.failing.add('web_open');
    await mount('web:t1', host);
    host.failing.clear();
    await frames(3);
    expect(host.calls.map((c) => c.name)).toEqual(['web_open', 'web_open']);

    const failing = fakeViews();
    failing.failing.add('web_open');
    const { slot } = await mount('web:t1', failing);
    await frames(20);
    expect(failing.calls).toHaveLength(4);
    placeBox(slot, 200, 80, 500, 400);
    await frames(1);
    expect(failing.calls).toHaveLength(5);
  });

  it('opens a saved page by its file under its own id, with the ask label while asking is offered', async () => {
    const agent = { setupDone: true, providers: [{ installed: true }] } satisfies AgentSetupState;
    registerAgentLayer({ store: { getState: () => agent, subscribe: () => () => {} } });
    const path = 'Websites/Page.mhtml';
    showTab(path);
    const { host } = await mount(path);
    const id = savedPageTabIdHere(path);
    expect(host.calls).toEqual([{ name: 'web_open_file', args: { id, path, x: 200, y: 80, width: 600, height: 400, ask: 'Ask' } }]);
    expect(useSourcesStore.getState().web[id]).toEqual({ url: '', title: '' });
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe(path);
    act(() => useSourcesStore.getState().updateWeb(id, { url: 'file:///ws/Websites/Page.mhtml' }));
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe(path);
    expect(document.querySelector('[data-web-save]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open in your browser' })).toBeNull();
  });
});

describe('the address field', () => {
  it('a text with a space opens a search address in the same tab', async () => {
    const { host } = await mount('web:t1');
    const field = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'web views explained' } });
    fireEvent.submit(field.form!);
    await frames(1);
    const address = 'https://www.google.com/search?q=web%20views%20explained';
    expect(useSourcesStore.getState()).toMatchObject({ tabs: ['web:t1'], web: { t1: { url: address, title: '' } } });
    expect(host.named('web_open').at(-1)).toEqual({ ...bar('open'), url: address, ask: null });
    expect(field.value).toBe(address);
  });

  it('Escape or leaving drops the edit', async () => {
    await mount('web:t1');
    const field = screen.getByRole('textbox') as HTMLInputElement;
    for (const leave of [() => fireEvent.keyDown(field, { key: 'Escape' }), () => fireEvent.blur(field)]) {
      fireEvent.change(field, { target: { value: 'half typed' } });
      expect(field.value).toBe('half typed');
      leave();
      expect(field.value).toBe('https://example.test/a');
    }
  });
});

describe('saving the page', () => {
  it.each([
    [1_572_864, '1.5 MB'],
    [1_048_576, '1.0 MB'],
    [100, '1 KB'],
    [0, '1 KB'],
    [1_535, '1 KB'],
    [1_536, '2 KB'],
    [1_048_575, '1024 KB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(savedSize(bytes)).toBe(text);
  });

  const button = () => document.querySelector<HTMLButtonElement>('[data-web-save]')!;

  async function saving(result: { path: string; bytes: number }, title = 'Example') {
    showTab('web:t1', { t1: { url: 'https://www.example.test/a', title } });
    const host = fakeViews();
    host.held.web_save = [];
    const mounted = await mount('web:t1', host);
    fireEvent.click(button());
    await frames(1);
    expect(button().textContent).toBe('Saving…');
    expect(button().disabled).toBe(true);
    await act(async () => host.held.web_save[0](result));
    return mounted;
  }

  it('reads "Saving…", then the size; the tree shows the file, and a click opens it', async () => {
    const tree = useSourcesStore.getState().treeVersion;
    const { host } = await saving({ path: 'Websites/Example.mhtml', bytes: 1_572_864 });
    expect(host.named('web_save')).toEqual([{ id: 't1', title: 'Example' }]);
    expect(button().textContent).toBe('Saved · 1.5 MB');
    expect(button().title).toBe('Saved to Websites/Example.mhtml');
    expect(button().dataset.webSave).toBe('saved');
    expect(useSourcesStore.getState().treeVersion).toBeGreaterThan(tree);
    expect(useSourcesStore.getState().revealed).toEqual({ path: 'Websites/Example.mhtml' });
    fireEvent.click(button());
    expect(useSourcesStore.getState().tabs).toEqual(['web:t1', 'Websites/Example.mhtml']);

    // A new address is a new page: the button offers saving again.
    act(() => useSourcesStore.getState().updateWeb('t1', { url: 'https://example.test/b' }));
    expect(button().dataset.webSave).toBe('idle');
  });

  it('saves an untitled page under its host less "www."', async () => {
    const { host } = await saving({ path: 'Websites/example.test.mhtml', bytes: 100 }, '');
    expect(host.named('web_save')).toEqual([{ id: 't1', title: 'example.test' }]);
  });

  it('a failure shows for 4 s, then the button offers saving again', async () => {
    const host = fakeViews();
    host.failing.add('web_save');
    await mount('web:t1', host);
    fireEvent.click(button());
    await frames(1);
    expect(button().textContent).toBe('Could not save this page');
    await act(async () => vi.advanceTimersByTimeAsync(3_900));
    expect(button().dataset.webSave).toBe('failed');
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(button().dataset.webSave).toBe('idle');
    expect(button().textContent).toBe('Save to workspace');
  });

  it('is offered for http and https pages that are not loading', async () => {
    for (const [record, shown] of [
      [{ url: 'https://example.test/', title: '' }, true],
      [{ url: 'HTTP://example.test/', title: '' }, true],
      [{ url: 'https://example.test/', title: '', loading: true }, false],
      [{ url: 'about:blank', title: '' }, false],
    ] as const) {
      showTab('web:t1', { t1: record });
      const { view } = await mount('web:t1');
      expect([record.url, document.querySelector('[data-web-save]') !== null]).toEqual([record.url, shown]);
      expect(document.querySelector('[data-web-loading]') !== null).toBe(record.loading === true);
      view.unmount();
    }
  });
});
