// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, type Mock, vi } from 'vitest';

import type { DesktopBridge } from '../bridge';
import { installLinkInterception } from './links';

type Click = { detail?: number; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean };

describe('link interception', () => {
  let bridge: DesktopBridge | null;
  let openExternal: Mock<(url: string) => Promise<void>>;
  let uninstall: () => void;
  let navigations: string[];
  const observe = (e: Event) => {
    if (!e.defaultPrevented) navigations.push((e.target as Element).closest('a')?.getAttribute('href') ?? '');
  };

  beforeEach(() => {
    bridge = null;
    openExternal = vi.fn(async () => {});
    navigations = [];
    uninstall = installLinkInterception(document, { bridge: () => bridge, openExternal });
    // What would have reached the web view itself: the window hears the click last.
    window.addEventListener('click', observe);
  });
  afterEach(() => {
    window.removeEventListener('click', observe);
    uninstall();
    document.body.innerHTML = '';
  });

  function click(html: string, init: Click = {}) {
    document.body.innerHTML = html;
    const target = document.body.querySelector('[data-target]') ?? document.body.querySelector('a')!;
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ...init }));
  }

  it('sends web addresses to the bridge, else to the system browser', () => {
    const openLink = vi.fn((url: string) => url.includes('tab-ok'));
    bridge = { openLink };
    const cases: { html: string; init?: Click; bridged: boolean; browser: string | null }[] = [
      { html: '<a href="https://example.org/tab-ok">x</a>', bridged: true, browser: null },
      { html: '<a href="https://example.org/refused">x</a>', bridged: true, browser: 'https://example.org/refused' },
      { html: '<a href="https://example.org/tab-ok"><b data-target>x</b></a>', bridged: true, browser: null },
      { html: '<a href="http://example.org/tab-ok">x</a>', init: { ctrlKey: true }, bridged: false, browser: 'http://example.org/tab-ok' },
      { html: '<a href="http://example.org/tab-ok">x</a>', init: { metaKey: true }, bridged: false, browser: 'http://example.org/tab-ok' },
      { html: '<a href="http://example.org/tab-ok">x</a>', init: { shiftKey: true }, bridged: false, browser: 'http://example.org/tab-ok' },
      // The second click of a double click opens nothing at all.
      { html: '<a href="https://example.org/tab-ok">x</a>', init: { detail: 2 }, bridged: false, browser: null },
      {
        html: '<svg><a href="https://example.org/tab-ok"><text data-target>x</text></a></svg>',
        bridged: true,
        browser: null,
      },
    ];
    for (const { html, init, bridged, browser } of cases) {
      openLink.mockClear();
      openExternal.mockClear();
      navigations = [];
      click(html, init);
      expect(openLink.mock.calls.length > 0, html).toBe(bridged);
      expect(openExternal.mock.calls.map((c) => c[0]), html).toEqual(browser ? [browser] : []);
      expect(navigations, html).toEqual([]);
    }
  });

  it('opens web addresses in the system browser when there is no bridge', () => {
    click('<a href="https://example.org/a">x</a>');
    expect(openExternal).toHaveBeenCalledWith('https://example.org/a');
  });

  it('passes bare relative references to the bridge and leaves everything else alone', () => {
    const openRelativeLink = vi.fn();
    bridge = { openRelativeLink };
    const taken = ['notes.md', 'sub/dir/page.md', '../up.md', '  spaced.md  '];
    const left = ['#top', 'mailto:a@b.c', 'tel:123', 'zemro://localhost/x'];
    for (const ref of taken) {
      openRelativeLink.mockClear();
      navigations = [];
      click(`<a href="${ref}">x</a>`);
      expect(openRelativeLink.mock.calls, ref).toEqual([[ref.trim()]]);
      expect(navigations, ref).toEqual([]);
    }
    for (const ref of left) {
      openRelativeLink.mockClear();
      navigations = [];
      click(`<a href="${ref}">x</a>`);
      expect(openRelativeLink, ref).not.toHaveBeenCalled();
      expect(navigations, ref).toEqual([ref]);
    }
    openRelativeLink.mockClear();
    click('<a href="report.pdf" download>x</a>');
    expect(openRelativeLink).not.toHaveBeenCalled();
    click('<a href="notes.md">x</a>', { detail: 2 });
    expect(openRelativeLink).not.toHaveBeenCalled();
  });

  it('drops every link that would load the program’s own page again, and lets a fragment of it scroll', () => {
    bridge = { openLink: vi.fn(() => false), openRelativeLink: vi.fn() };
    const page = location.href;
    const here = page.split('#')[0];
    const dropped = ['', '   ', '/', '/toc', '?x=1', here, `${location.origin}/node/n1#part`, `${location.origin}/node/n1`];
    const followed = ['#top', '#', `${here}#part`];
    for (const ref of [...dropped, ...followed]) {
      navigations = [];
      click(`<a href="${ref}">x</a>`);
      expect(navigations, ref).toEqual(dropped.includes(ref) ? [] : [ref]);
    }
    // Nor through a link inside an SVG drawing.
    navigations = [];
    click('<svg><a href=""><text data-target>x</text></a></svg>');
    expect(navigations).toEqual([]);
    expect(bridge.openRelativeLink).not.toHaveBeenCalled();
    expect(openExternal).not.toHaveBeenCalled();
  });

  it('skips clicks whose default is already prevented', () => {
    bridge = { openLink: vi.fn(() => true), openRelativeLink: vi.fn() };
    // The window's capture phase comes before the document's.
    const prevent = (e: Event) => e.preventDefault();
    window.addEventListener('click', prevent, { capture: true });
    click('<a href="https://example.org/x">x</a>');
    click('<a href="notes.md">x</a>');
    window.removeEventListener('click', prevent, { capture: true });
    expect(bridge.openLink).not.toHaveBeenCalled();
    expect(bridge.openRelativeLink).not.toHaveBeenCalled();
    expect(openExternal).not.toHaveBeenCalled();
  });
});
