// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { WorkspaceEntry } from '../commands';
import { useSourcesStore } from '../sourcesStore';
import { FolderChildren, type TreeContext } from './TreeRows';

const ctx: TreeContext = { notify: () => {}, pressRow: () => {}, takeSwallowedClick: () => false, dropDir: null };
const file = (path: string): WorkspaceEntry => ({ name: path.split('/').pop()!, path, isDir: false, modified: 0 });
const folder = (path: string): WorkspaceEntry => ({ ...file(path), isDir: true });

beforeEach(() => {
  addDesktopTexts();
  window.__ZEMRO_IPC__ = { invoke: async () => ({ entries: [], more: 0 }) as never, listen: async () => () => {} };
  useSourcesStore.setState({ tabs: ['notes.md'], openPath: 'notes.md', mentions: ['deck.pptx'], creating: null, placed: [], treeSort: 'name', selectedDir: '' });
});
afterEach(cleanup);

const rows = (container: HTMLElement) =>
  [...container.querySelectorAll('[data-tree-row], [data-tree-create], [data-tree-more]')].map((el) =>
    el.matches('[data-tree-create]') ? `input:${(el as HTMLElement).dataset.treeCreate}` : el.textContent,
  );

describe('a folder listing', () => {
  it('shows folders first, drawings without their extension, open, muted and mentioned files, and what is not listed', async () => {
    const { container } = render(
      <FolderChildren dir="" entries={[file('plan.excalidraw'), file('notes.md'), folder('b'), file('deck.pptx')]} more={7} depth={0} ctx={ctx} />,
    );
    await act(async () => {});
    expect(rows(container)).toEqual(['›b', 'deck.pptx@', 'notes.md', 'plan', '7 more not shown. Search to find them.']);
    expect(container.querySelector('[data-tree-path="notes.md"]')?.className).toContain('is-open');
    expect(container.querySelector('[data-tree-path="deck.pptx"]')?.className).toContain('is-muted');
  });

  it.each([
    ['folder', ['input:folder', '›b', 'a.md']],
    ['note', ['›b', 'input:note', 'a.md']],
  ] as const)('puts the input of a new %s in its place', async (kind, want) => {
    useSourcesStore.setState({ creating: { dir: '', kind, newTab: false } });
    const { container } = render(<FolderChildren dir="" entries={[file('a.md'), folder('b')]} more={0} depth={0} ctx={ctx} />);
    await act(async () => {});
    expect(rows(container)).toEqual(want);
  });

  it('opens a file in the active tab on a click and in a new one with Ctrl, selecting its folder', async () => {
    const { container } = render(<FolderChildren dir="d" entries={[file('d/x.md'), file('d/y.md')]} more={0} depth={1} ctx={ctx} />);
    await act(async () => {});
    fireEvent.click(container.querySelector('[data-tree-path="d/x.md"]')!);
    expect(useSourcesStore.getState().tabs).toEqual(['d/x.md']);
    fireEvent.click(container.querySelector('[data-tree-path="d/y.md"]')!, { ctrlKey: true });
    expect(useSourcesStore.getState().tabs).toEqual(['d/x.md', 'd/y.md']);
    expect(useSourcesStore.getState().selectedDir).toBe('d');
  });
});
