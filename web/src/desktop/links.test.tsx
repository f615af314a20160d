// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useAppNavigator } from '../shell/navigation';
import { registerSourcesTabStore, type SourcesTabState } from '../shell/neighbours';
import { linkCandidates, openLink, openRelativeLink, resolveRelativeLink } from './links';

function Navigator() {
  useAppNavigator();
  return null;
}

/** Mounts the navigator on a path, so the links know where the window is. */
function at(path: string) {
  cleanup();
  render(
    <MemoryRouter initialEntries={[path]}>
      <Navigator />
    </MemoryRouter>,
  );
}

class FakeTabs implements SourcesTabState {
  workspace: string | null = '/w';
  ready = true;
  openPath: string | null = 'notes/sub/plan.md';
  layout = 'single';
  log: string[] = [];
  setLayout(layout: string) {
    this.layout = layout;
  }
  open(path: string) {
    this.log.push(`open ${path}`);
  }
  openInNewTab(path: string) {
    this.log.push(`tab ${path}`);
  }
  openWeb(url: string) {
    this.log.push(`web ${url}`);
  }
  mention() {}
}

let tabs: FakeTabs;
beforeEach(() => {
  tabs = new FakeTabs();
  registerSourcesTabStore({ getState: () => tabs, subscribe: () => () => {} });
});
afterEach(() => {
  cleanup();
  registerSourcesTabStore(null);
});

describe('relative links', () => {
  it.each([
    ['other.md', 'notes/sub/other.md'],
    ['./img/a b.png', 'notes/sub/img/a b.png'],
    ['../top.md#part', 'notes/top.md'],
    ['..\\..\\root.md?x=1', 'root.md'],
    ['caf%C3%A9.md', 'notes/sub/café.md'],
    ['100%.md', 'notes/sub/100%.md'],
    ['../../../escape.md', null],
    ['..', 'notes'],
    ['../..', null],
  ])('%s from notes/sub/plan.md names %s', (ref, want) => {
    expect(resolveRelativeLink(ref, 'notes/sub/plan.md')).toBe(want);
  });

  it('tries a name without extension with ".md" first', () => {
    expect(linkCandidates('notes/idea')).toEqual(['notes/idea.md', 'notes/idea']);
    expect(linkCandidates('notes/idea.txt')).toEqual(['notes/idea.txt']);
    expect(linkCandidates('notes/.hidden')).toEqual(['notes/.hidden.md', 'notes/.hidden']);
  });

  it('opens the first candidate that exists, only from a file tab of the sources view', async () => {
    const exists = new Set(['notes/sub/idea']);
    const stamp = async (path: string) => {
      if (!exists.has(path)) throw 'notFound';
      return { size: 1, modified: 0 };
    };
    at('/sources');
    await openRelativeLink('idea', stamp);
    expect(tabs.log).toEqual(['open notes/sub/idea']);
    exists.add('notes/sub/idea.md');
    await openRelativeLink('idea', stamp);
    expect(tabs.log.at(-1)).toBe('open notes/sub/idea.md');
    await openRelativeLink('missing', stamp);
    expect(tabs.log).toHaveLength(2);

    tabs.openPath = 'web:https://e.test';
    await openRelativeLink('idea', stamp);
    at('/toc');
    tabs.openPath = 'notes/sub/plan.md';
    await openRelativeLink('idea', stamp);
    expect(tabs.log).toHaveLength(2);
  });
});

describe('external links', () => {
  it('open beside the shown file on the sources view, and nowhere else', () => {
    at('/sources');
    expect(openLink('https://e.test/a')).toBe(true);
    expect(tabs.log).toEqual(['web https://e.test/a']);
    expect(tabs.layout).toBe('row');

    tabs.openPath = 'web:https://e.test/a';
    tabs.layout = 'single';
    expect(openLink('https://e.test/b')).toBe(true);
    expect(tabs.layout).toBe('single');

    tabs.workspace = null;
    expect(openLink('https://e.test/c')).toBe(false);
    tabs.workspace = '/w';
    at('/node/n1');
    expect(openLink('https://e.test/d')).toBe(false);
    registerSourcesTabStore(null);
    at('/sources');
    expect(openLink('https://e.test/e')).toBe(false);
  });
});
