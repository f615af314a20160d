// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Volume, WikiNode } from '../../model/types';
import { registerDesktopBridge } from '../../shell/bridge';
import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { TRASH_RETENTION_MS, useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import { COLLAPSED_CHAPTERS_KEY } from '../../store/collapsedChapters';
import TocPage from './TocPage';
import { trashDaysLeft } from './TrashDialog';

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const get = useAppStore.getState;

const page = (n: number, overrides: Partial<WikiNode> = {}) => {
  const id = `n_${String(n).padStart(4, '0')}_abcd`;
  return contractPage(id, { title: `Page ${n}`, categoryPath: 'A/B', sortOrder: n * 1_000_000, flag: 'none', ...overrides });
};

async function seed(nodes: WikiNode[], volume: Partial<Volume> = {}): Promise<void> {
  setRepository(new KnowledgeBaseSnapshot({ trees: [{ ...VOLUME, ...volume }], nodes }));
  useAppStore.setState({ newNodeIds: [], updatedNodeIds: [] });
  await get().hydrate();
}

function Where() {
  const location = useLocation();
  return <output data-testid="where">{`${location.pathname}|${JSON.stringify(location.state ?? null)}`}</output>;
}

function show(state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: '/toc', state }]}>
      <Routes>
        <Route path="/toc" element={<TocPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const chapterRows = () => [...document.querySelectorAll('.zt-chapter-row')].map((row) => row.id.replace(/^cat-/, ''));
const pageRows = () => [...document.querySelectorAll('[data-toc-page]')].map((row) => row.querySelector('a')?.textContent);
const row = (path: string) => document.getElementById(`cat-${path}`)!;

/** A drag from one element onto another, the pointer in the given half of the target. */
function dragOnto(from: Element, to: Element, half: 'before' | 'after' = 'after') {
  vi.spyOn(to, 'getBoundingClientRect').mockReturnValue({ top: 0, height: 20, left: 0, width: 100 } as DOMRect);
  const dataTransfer = { setData: vi.fn(), effectAllowed: '', dropEffect: '' };
  const clientY = half === 'before' ? 2 : 18;
  fireEvent.dragStart(from, { dataTransfer });
  fireEvent.dragOver(to, { dataTransfer, clientY });
  fireEvent.drop(to, { dataTransfer, clientY });
}

// jsdom has no DragEvent; without one the pointer position of a drag is lost.
class TestDragEvent extends MouseEvent {
  dataTransfer: unknown;
  constructor(type: string, init: MouseEventInit & { dataTransfer?: unknown } = {}) {
    super(type, init);
    this.dataTransfer = init.dataTransfer ?? null;
  }
}
Object.assign(window, { DragEvent: TestDragEvent });
addDesktopTexts();

beforeEach(() => {
  localStorage.clear();
  registerDesktopBridge({});
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1280 });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the chapter tree', () => {
  it('folds a chapter whose only child has no children, and brings the child row back once the parent has a page', async () => {
    await seed([page(1), page(2)]);
    show();
    expect(chapterRows()).toEqual(['A']);
    expect(pageRows()).toEqual(['Page 1', 'Page 2']);
    await act(() => get().createNode({ title: 'Direct', categoryPath: 'A' }));
    expect(chapterRows()).toEqual(['A', 'A/B']);
    expect(pageRows()).toEqual(['Direct', 'Page 1', 'Page 2']);
  });

  it('collapses into local storage, filters flagged and marked pages, and disables New on a full volume', async () => {
    const pages = Array.from({ length: 500 }, (_, i) => page(i + 1, { categoryPath: i < 2 ? 'Top' : 'Rest' }));
    pages[0] = { ...pages[0], flag: 'conflict' };
    await seed(pages);
    useAppStore.setState({ updatedNodeIds: [pages[1].id] });
    show();
    fireEvent.click(row('Rest'));
    expect(JSON.parse(localStorage.getItem(COLLAPSED_CHAPTERS_KEY)!)).toEqual(['Rest']);
    expect(pageRows()).toEqual(['Page 1', 'Page 2']);
    fireEvent.click(row('Rest'));
    expect(localStorage.getItem(COLLAPSED_CHAPTERS_KEY)).toBeNull();

    fireEvent.click(document.querySelector('[data-filter-flagged]')!);
    expect(pageRows()).toEqual(['Page 1', 'Page 2']);
    expect(screen.getByText('Updated')).toBeTruthy();
    const newButton = document.querySelector<HTMLButtonElement>('[data-new-page]')!;
    expect(newButton.disabled).toBe(true);
    expect(newButton.title).toBe('This volume is full. Archive it to add more pages.');
  });

  it('expands and rings a focused chapter inside a collapsed parent', async () => {
    localStorage.setItem(COLLAPSED_CHAPTERS_KEY, JSON.stringify(['A', 'A/B', 'Z']));
    await seed([page(1), page(2, { categoryPath: 'A' })]);
    show({ focusCategory: 'A/B' });
    await waitFor(() => expect(row('A/B').className).toContain('is-focused'));
    expect(JSON.parse(localStorage.getItem(COLLAPSED_CHAPTERS_KEY)!)).toEqual(['Z']);
  });

  it('draws a page row\'s delete button as an icon, since an emoji needs a font the system may lack', async () => {
    await seed([page(1)]);
    show();
    const button = document.querySelector(`[data-toc-page="${page(1).id}"] [data-delete-page]`)!;
    expect(button.querySelector('svg')).not.toBeNull();
    expect(button.textContent).toBe('');
  });
});

describe('drag and drop', () => {
  it('moves a page before another, onto a chapter and to Uncategorized, and reorders sibling chapters only', async () => {
    await seed([page(1, { categoryPath: 'A' }), page(2, { categoryPath: 'A' }), page(3, { categoryPath: 'C' }), page(4, { categoryPath: 'X/Y' }), page(5, { categoryPath: '' }), page(6, { categoryPath: 'X' })]);
    show();
    const handle = (n: number) => document.querySelector(`[data-toc-page="${page(n).id}"] [data-drag-page]`)!;
    const pageRow = (n: number) => document.querySelector(`[data-toc-page="${page(n).id}"]`)!;

    dragOnto(handle(2), pageRow(1), 'before');
    expect(get().getNode(page(2).id)).toMatchObject({ categoryPath: 'A', sortOrder: 0 });
    dragOnto(handle(1), pageRow(1));
    expect(get().getNode(page(1).id)?.sortOrder).toBe(1_000_000);

    dragOnto(handle(3), row('A'));
    expect(get().getNode(page(3).id)).toMatchObject({ categoryPath: 'A', sortOrder: 2_000_000 });
    dragOnto(handle(1), document.querySelector('.zt-uncategorized')!);
    expect(get().getNode(page(1).id)?.categoryPath).toBe('');

    // X/Y is under another parent: nothing happens.
    const chapterHandle = (path: string) => row(path).querySelector('[data-drag-chapter]')!;
    dragOnto(chapterHandle('A'), row('X/Y'));
    expect(get().trees[0].categoryOrder ?? {}).toEqual({});
    dragOnto(chapterHandle('X'), row('A'), 'before');
    await waitFor(() => expect(get().trees[0].categoryOrder).toEqual({ X: 1_000_000, A: 2_000_000 }));
    expect(chapterRows()).toEqual(['X', 'X/Y', 'A']);
  });

  it('offers no drag handles or chapter add buttons on a narrow window, and shows delete after a long press', async () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 767 });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await seed([page(1)]);
      show();
      expect(document.querySelector('[data-drag-page], [data-drag-chapter], [data-add-in-chapter]')).toBeNull();
      const target = document.querySelector(`[data-toc-page="${page(1).id}"]`)!;
      fireEvent.touchStart(target);
      act(() => void vi.advanceTimersByTime(499));
      expect(target.className).not.toContain('is-pressed');
      act(() => void vi.advanceTimersByTime(1));
      expect(target.className).toContain('is-pressed');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('renaming and creating', () => {
  it('keeps a refused chapter name open with its reason after Enter, and files a new page under a clamped path', async () => {
    registerDesktopBridge({ revealWiki: async () => {} });
    await seed([page(1, { categoryPath: 'A' }), page(2, { categoryPath: 'B' })]);
    show();
    fireEvent.contextMenu(row('A'));
    const { useContextMenuStore } = await import('../../shell/widgets/contextMenu');
    act(() => useContextMenuStore.getState().menu!.items[0].onSelect!());
    const field = row('A').querySelector('input')!;
    fireEvent.change(field, { target: { value: 'B' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe('A chapter with this name is already here.');
    fireEvent.change(field, { target: { value: 'x/y' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe('A chapter name cannot contain "/".');
    fireEvent.change(field, { target: { value: 'C' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(chapterRows()).toEqual(['C', 'B']));

    fireEvent.click(document.querySelector('[data-new-page]')!);
    fireEvent.change(document.querySelector('[data-new-page-category]')!, { target: { value: ' Cloud / Networking / VPN ' } });
    const create = document.querySelector<HTMLButtonElement>('[data-new-page-create]')!;
    fireEvent.click(create);
    // No title: an empty chapter is proposed first.
    expect(document.querySelector('[data-new-chapter-confirm]')?.textContent).toContain('Cloud/Networking');
    fireEvent.change(document.querySelector('[data-new-page-title]')!, { target: { value: 'VPN basics' } });
    expect(document.querySelector('[data-new-chapter-confirm]')).toBeNull();
    fireEvent.click(document.querySelector('[data-new-page-create]')!);
    await waitFor(() => expect(screen.getByTestId('where').textContent).toMatch(/^\/node\/n_0003_\w{4}\|\{"from":"toc","edit":true\}$/));
    expect(get().nodes.find((p) => p.title === 'VPN basics')?.categoryPath).toBe('Cloud/Networking');
  });
});

describe('the trash', () => {
  it('counts the days left by rounding up, and reads an unknown deletion time as 30 days', () => {
    const now = Date.parse('2025-03-31T12:00:00.000Z');
    const ago = (ms: number) => new Date(now - ms).toISOString();
    expect(trashDaysLeft(ago(TRASH_RETENTION_MS - 23 * 3_600_000), now)).toBe(1);
    expect(trashDaysLeft(ago(TRASH_RETENTION_MS + 60_000), now)).toBe(0);
    expect(trashDaysLeft(ago(0), now)).toBe(30);
    expect(trashDaysLeft('not a time', now)).toBe(30);
  });
});
