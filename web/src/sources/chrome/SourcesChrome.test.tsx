// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { TOP_BAR_SLOT_ID } from '../../shell/layout/PageFrame';
import { useSourcesStore } from '../sourcesStore';
import { SourcesChrome } from './SourcesChrome';

const FILES = ['mars/notes.md', 'b/Mars.md', 'x/plan.md'];

function hostWithFiles(files: string[] | Promise<string[]>) {
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string) => {
      if (name !== 'list_workspace_files') throw 'unavailable';
      return (await files).map((path) => ({ name: path.split('/').pop(), path, isDir: false, modified: 0 })) as T;
    },
    listen: async () => () => {},
  };
}

function withTabs(tabs: string[], active = tabs.length - 1) {
  useSourcesStore.setState({ ready: true, workspace: '/w', tabs, activeTab: active, openPath: tabs[active] ?? null, layout: 'row', web: {}, history: {}, recent: [] });
}

async function renderChrome() {
  const slot = document.createElement('div');
  slot.id = TOP_BAR_SLOT_ID;
  document.body.append(slot);
  render(<SourcesChrome showPanelToggle />);
  await act(async () => {});
}

const ctrlO = () => fireEvent.keyDown(window, { key: 'o', ctrlKey: true });
const itemTypes = () => [...document.querySelectorAll('[data-newtab-item]')].map((el) => (el as HTMLElement).dataset.newtabItem);
const filePaths = () => [...document.querySelectorAll('[data-newtab-item=file]')].map((el) => (el as HTMLElement).dataset.path);

beforeEach(() => {
  addDesktopTexts();
  hostWithFiles(FILES);
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('the layout switch', () => {
  it('is hidden with one tab and shows the stored layout with two', async () => {
    withTabs(['a.md']);
    await renderChrome();
    expect(document.querySelector('[data-layout-switch]')).toBeNull();
    act(() => useSourcesStore.getState().openInNewTab('b.md'));
    expect(screen.getByRole('button', { name: 'Side by side' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Stacked' }));
    expect(useSourcesStore.getState().layout).toBe('column');
  });
});

describe('the new-tab menu', () => {
  it('with four tabs has no button, yet Ctrl+O opens it and a file replaces the active tab', async () => {
    withTabs(['a.md', 'b.md', 'c.md', 'd.md'], 1);
    await renderChrome();
    expect(document.querySelector('[data-newtab-button]')).toBeNull();
    act(ctrlO);
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: 'plan' } });
    await act(async () => {});
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useSourcesStore.getState()).toMatchObject({ tabs: ['a.md', 'x/plan.md', 'c.md', 'd.md'], activeTab: 1 });
    expect(document.querySelector('[data-newtab-menu]')).toBeNull();
  });

  it('offers Open and Search for an address, Search only for words, and files by name before path', async () => {
    withTabs(['a.md']);
    await renderChrome();
    fireEvent.click(screen.getByRole('button', { name: 'New note, a file or the web' }));
    await act(async () => {});
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: 'example.com/x' } });
    expect(itemTypes()).toEqual(['newNote', 'address', 'search']);
    expect(screen.getByText('Open https://example.com/x')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'two words' } });
    expect(itemTypes()).toEqual(['newNote', 'search']);
    fireEvent.change(input, { target: { value: 'mars' } });
    expect(filePaths()).toEqual(['b/Mars.md', 'mars/notes.md']);
    // Opened with the button, the selection starts on the web row; Enter searches.
    fireEvent.keyDown(input, { key: 'Enter' });
    const key = useSourcesStore.getState().openPath!;
    expect(useSourcesStore.getState().web[key.slice(4)].url).toBe('https://www.google.com/search?q=mars');
  });

  it('acts on an Enter typed before the file list arrived', async () => {
    let arrive!: (files: string[]) => void;
    hostWithFiles(new Promise((resolve) => (arrive = resolve)));
    withTabs(['a.md']);
    await renderChrome();
    act(ctrlO);
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: 'plan' } });
    expect(screen.getByText('Searching…')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter', ctrlKey: true });
    expect(useSourcesStore.getState().tabs).toEqual(['a.md']);
    await act(async () => arrive(FILES));
    expect(useSourcesStore.getState().tabs).toEqual(['a.md', 'x/plan.md']);
  });
});

describe('the tab strip', () => {
  it('a press that moves less than 4 pixels is a click', async () => {
    withTabs(['a.md', 'b.md', 'c.md'], 2);
    await renderChrome();
    const tab = document.querySelector('[data-tab-key="a.md"]')!;
    fireEvent.pointerDown(tab, { button: 0, clientX: 10, pointerId: 1 });
    fireEvent.pointerMove(tab, { clientX: 13, pointerId: 1 });
    expect(useSourcesStore.getState().movingTab).toBeNull();
    fireEvent.pointerUp(tab, { clientX: 13, pointerId: 1 });
    fireEvent.click(tab);
    expect(useSourcesStore.getState()).toMatchObject({ tabs: ['a.md', 'b.md', 'c.md'], activeTab: 0 });
  });

  it('a middle click closes a tab; the close button closes without activating', async () => {
    withTabs(['a.md', 'b.md', 'c.md'], 0);
    await renderChrome();
    fireEvent(document.querySelector('[data-tab-key="c.md"]')!, new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent.click(document.querySelector('[data-tab-key="b.md"] [data-tab-close]')!);
    expect(useSourcesStore.getState()).toMatchObject({ tabs: ['a.md'], activeTab: 0 });
  });
});
