// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appWindowRoute, applyStartupRoute, takeStartupFile } from './windows';

afterEach(() => {
  delete window.__ZEMRO_WINDOW__;
  vi.resetModules();
});

describe('window identity', () => {
  it('reads the label the host injected once, and falls back to "main"', async () => {
    window.__ZEMRO_WINDOW__ = { label: 'win-7' };
    const first = await import('./windows');
    expect(first.currentWindowLabel()).toBe('win-7');
    expect(first.isMainWindow()).toBe(false);
    window.__ZEMRO_WINDOW__ = { label: 'win-8' };
    expect(first.currentWindowLabel()).toBe('win-7');

    vi.resetModules();
    delete window.__ZEMRO_WINDOW__;
    const bare = await import('./windows');
    expect(bare.currentWindowLabel()).toBe('main');
    expect(bare.isMainWindow()).toBe(true);
  });
});

describe('window targets', () => {
  it.each([
    [{ pageId: 'n_0001_ab cd' }, '/node/n_0001_ab%20cd'],
    [{ pageId: 'a/b', chapter: 'x' } as never, '/node/a%2Fb'],
    [{ chapter: 'Cloud/Basics & more' }, '/toc?chapter=Cloud%2FBasics%20%26%20more'],
    [{ file: 'notes/a b#1.md' }, '/sources?open=notes%2Fa%20b%231.md'],
  ])('%j opens at %s', (target, route) => {
    expect(appWindowRoute(target)).toBe(route);
  });
});

describe('the start route', () => {
  it('keeps a file for the sources view once and leaves "/sources"', () => {
    history.replaceState({ kept: 1 }, '', '/sources?open=notes%2Fa%20b.md');
    applyStartupRoute();
    expect(location.pathname + location.search).toBe('/sources');
    expect(history.state).toEqual({ kept: 1 });
    expect(takeStartupFile()).toBe('notes/a b.md');
    expect(takeStartupFile()).toBeNull();
  });

  it('opens the contents on a chapter through the router state', () => {
    history.replaceState(null, '', '/toc?chapter=Cloud%2FBasics');
    applyStartupRoute();
    expect(location.pathname + location.search).toBe('/toc');
    expect(history.state).toEqual({ usr: { focusCategory: 'Cloud/Basics' }, key: 'start', idx: 0 });
    expect(takeStartupFile()).toBeNull();
  });

  it('leaves a page address alone', () => {
    history.replaceState(null, '', '/node/n1?open=x');
    applyStartupRoute();
    expect(location.pathname + location.search).toBe('/node/n1?open=x');
    expect(takeStartupFile()).toBeNull();
  });
});
