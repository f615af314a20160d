// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InboxItem } from '../../model/change';
import type { Volume, WikiNode } from '../../model/types';
import { registerDesktopBridge } from '../../shell/bridge';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import { editTarget, recordEdit } from './editing';
import NodePage from './NodePage';
import { PAGE_LANG_KEY } from './pageStorage';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

// Every text the Markdown pipeline parses, to count how often the body is drawn.
const parsed = vi.hoisted(() => [] as string[]);
vi.mock('../markdown/pipeline', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../markdown/pipeline')>();
  const counter = () => (_tree: unknown, file: { value: unknown }) => void parsed.push(String(file.value));
  return { ...actual, remarkPlugins: (options: Parameters<typeof actual.remarkPlugins>[0]) => [...actual.remarkPlugins(options), counter] };
});

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const C = 'n_0003_cccc';

const page = (id: string, overrides: Partial<WikiNode> = {}) =>
  contractPage(id, { title: `Title ${id.slice(-4)}`, categoryPath: 'Cloud', bodyMd: `Body of ${id}.\n\nSecond paragraph.`, ...overrides });

let now = 0;

async function seed(nodes: WikiNode[]): Promise<void> {
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes }));
  useAppStore.setState({ pageUndoStacks: new Map(), inboxItems: [], keptInInbox: {}, mergeRedirects: {} });
  await useAppStore.getState().hydrate();
}

function Where() {
  const location = useLocation();
  return <output data-testid="where">{`${location.pathname}${location.hash}|${JSON.stringify(location.state ?? null)}`}</output>;
}

function show(path: string, state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: path, state }]}>
      <Routes>
        <Route path="/node/:id" element={<NodePage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent!;
const screenEl = () => document.querySelector<HTMLElement>('[data-node-page]')!;
const notice = () => document.querySelector('[data-notice]')?.textContent ?? null;
const key = (k: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(document.body, { key: k, ctrlKey: true, ...init }));
const get = useAppStore.getState;

beforeEach(() => {
  localStorage.clear();
  registerDesktopBridge({});
  now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  // A mouse: fields can be edited in place in read mode.
  window.matchMedia = ((query: string) => ({ matches: query.includes('pointer: fine'), addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('finding the page', () => {
  it('lands on the surviving page of a merge chain with the navigation state, and ends a circle in the not-found text', async () => {
    await seed([page(A)]);
    useAppStore.setState({ mergeRedirects: { x: 'y', y: A } });
    show('/node/x', { from: 'graph' });
    await screen.findByText(`Body of ${A}.`);
    expect(where()).toBe(`/node/${A}|{"from":"graph"}`);
    cleanup();

    useAppStore.setState({ mergeRedirects: { p: 'q', q: 'p' } });
    show('/node/p');
    expect(screen.getByText('Page not found.')).toBeTruthy();
    expect(screen.getByRole('link', { name: '← Wiki' }).getAttribute('href')).toBe('/toc');
  });
});

describe('counting a view', () => {
  it('counts a visit of 5 s, not one of 4.9 s, and records an import as seen just before it', async () => {
    await seed([page(A)]);
    show(`/node/${A}`);
    now += 10_000;
    const importedAt = '2025-06-01T12:00:00.000Z';
    act(() => useAppStore.setState({ nodes: get().nodes.map((p) => (p.id === A ? { ...p, lastImportedAt: importedAt } : p)) }));
    expect(get().getNode(A)!).toMatchObject({ viewCount: 1, lastViewedAt: '2025-06-01T11:59:59.999Z' });
    // The sum started again at the import.
    now += 3000;
    cleanup();
    expect(get().getNode(A)!.viewCount).toBe(1);

    show(`/node/${A}`);
    now += 4900;
    cleanup();
    expect(get().getNode(A)!.viewCount).toBe(1);

    show(`/node/${A}`);
    now += 5000;
    cleanup();
    expect(get().getNode(A)!.viewCount).toBe(2);
  });
});

describe('modes and keys', () => {
  it('switches to edit mode with Ctrl+E, and hints instead on a locked page', async () => {
    await seed([page(A)]);
    show(`/node/${A}`);
    key('e');
    expect(screenEl().dataset.mode).toBe('edit');
    key('e', { metaKey: true, ctrlKey: false });
    expect(screenEl().dataset.mode).toBe('read');
    key('e', { shiftKey: true });
    expect(screenEl().dataset.mode).toBe('read');

    act(() => get().toggleLock(A));
    key('e');
    expect(screenEl().dataset.mode).toBe('read');
    expect(notice()).toBe(`“Title aaaa” is locked, so it cannot be edited. Unlock it first.`);
    act(() => get().toggleLock(A));
    expect(notice()).toBeNull();
  });

  it('undoes and redoes the page stack with the keys, and reports a stale stack', async () => {
    await seed([page(A)]);
    show(`/node/${A}`);
    act(() => void recordEdit(get, editTarget(get(), A, null)!, { ...editTarget(get(), A, null)!.snapshot, bodyMd: 'Edited.' }));
    expect(get().getNode(A)!.bodyMd).toBe('Edited.');

    // Inside a field its own undo works.
    const field = document.createElement('textarea');
    document.body.append(field);
    act(() => void fireEvent.keyDown(field, { key: 'z', ctrlKey: true }));
    expect(get().getNode(A)!.bodyMd).toBe('Edited.');
    field.remove();

    key('z');
    expect(get().getNode(A)!.bodyMd).toBe(`Body of ${A}.\n\nSecond paragraph.`);
    key('y');
    expect(get().getNode(A)!.bodyMd).toBe('Edited.');
    key('z');
    await act(() => get().updateBody(A, 'Rewritten elsewhere.'));
    key('Z', { shiftKey: true });
    expect(notice()).toBe('This page has changed since that edit, so it can no longer be undone.');
    expect(get().getNode(A)!.bodyMd).toBe('Rewritten elsewhere.');
  });

  it('renames in place, and keeps what was typed when the title changed meanwhile', async () => {
    await seed([page(A)]);
    show(`/node/${A}`);
    const title = () => document.querySelector('[data-page-title]')!;
    act(() => void fireEvent.doubleClick(title().querySelector('span')!));
    const input = title().querySelector('input, textarea') as HTMLInputElement;
    act(() => void fireEvent.change(input, { target: { value: '   ' } }));
    act(() => void fireEvent.keyDown(input, { key: 'Enter' }));
    expect(get().getNode(A)!.title).toBe('Title aaaa');

    act(() => void fireEvent.doubleClick(title().querySelector('span')!));
    const again = title().querySelector('input, textarea') as HTMLInputElement;
    act(() => void fireEvent.change(again, { target: { value: 'My title' } }));
    await act(() => get().renameNode(A, 'Renamed elsewhere'));
    expect(notice()).toBe('This page changed while you were editing, so that edit was not saved. What you typed: “My title”');
    act(() => void fireEvent.keyDown(again, { key: 'Enter' }));
    expect(notice()).toBe('This page changed while you were editing, so that edit was not saved.');
    expect(get().getNode(A)!.title).toBe('Renamed elsewhere');

    act(() => void fireEvent.doubleClick(title().querySelector('span')!));
    const third = title().querySelector('input, textarea') as HTMLInputElement;
    act(() => void fireEvent.change(third, { target: { value: ' Kept ' } }));
    act(() => void fireEvent.keyDown(third, { key: 'Enter' }));
    expect(get().getNode(A)!.title).toBe('Kept');
    expect(get().pageUndoStack(A).past).toHaveLength(1);
  });

  it('keeps a paragraph edit open with its draft when the page changes underneath, then refuses its save', async () => {
    await seed([page(A)]);
    show(`/node/${A}`);
    const first = [...document.querySelectorAll('[data-edit-range]')].find((el) => el.textContent === `Body of ${A}.`)!;
    act(() => void fireEvent.doubleClick(first));
    const field = () => document.querySelector<HTMLTextAreaElement>('[data-node-page] textarea.zemro-seamless-editor');
    act(() => void fireEvent.change(field()!, { target: { value: 'Mine.' } }));
    await act(() => get().updateBody(A, `Theirs, longer than before.\n\nSecond paragraph.`));
    expect(notice()).toBe('This page changed while you were editing, so that edit was not saved. What you typed: “Mine.”');
    expect(field()?.value).toBe('Mine.');
    act(() => void fireEvent.keyDown(field()!, { key: 'Enter', ctrlKey: true }));
    expect(notice()).toBe('This page changed while you were editing, so that edit was not saved.');
    expect(get().getNode(A)!.bodyMd).toBe('Theirs, longer than before.\n\nSecond paragraph.');
    expect(screen.getByText('Theirs, longer than before.')).toBeTruthy();
  });

  it('turns to review mode for a waiting change, keeps Ctrl+E out of it, and shows the waiting line while editing', async () => {
    await seed([page(A)]);
    const item: InboxItem = {
      id: 'i1',
      source: 'claude',
      createdAt: '2025-01-01T00:00:00.000Z',
      payload: { type: 'changeset', ops: [{ kind: 'update_page', target: { id: A }, body_md: 'Proposed.' }] } as never,
    };
    useAppStore.setState({ inboxItems: [item] });
    show(`/node/${A}`);
    expect(screenEl().dataset.review).toBe('');
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
    key('e');
    expect(screenEl().dataset.mode).toBe('read');
    // An in-place edit puts the review aside and says a change is waiting.
    act(() => void fireEvent.doubleClick(document.querySelector('[data-page-title] span')!));
    expect(screenEl().dataset.review).toBeUndefined();
    expect(screen.getByText('A change for this page is waiting. It stays out of your way until you finish editing.')).toBeTruthy();
    cleanup();

    // Kept in the inbox for this page: no review.
    useAppStore.setState({ keptInInbox: { [A]: ['i1'] } });
    show(`/node/${A}`);
    expect(screenEl().dataset.review).toBeUndefined();
    cleanup();

    // A changeset that also moves a page is reviewed in the inbox.
    const moving: InboxItem = { ...item, id: 'i2', payload: { type: 'changeset', ops: [...(item.payload as { ops: unknown[] }).ops, { kind: 'move', target: { id: A }, to_category_path: 'X' }] } as never };
    useAppStore.setState({ keptInInbox: {}, inboxItems: [moving] });
    show(`/node/${A}`);
    expect(screenEl().dataset.review).toBeUndefined();
    expect(screen.getByText('This change also moves pages around, so it is reviewed all at once instead of here.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Review it now' }).getAttribute('href')).toBe('/ingest');
  });
});

describe('drawing the body', () => {
  it('parses the body again when it changes, not for the screen\'s other state', async () => {
    const body = 'Counted lead, see [the second](#second).\n\n## Second\n\nText.';
    await seed([page(A, { bodyMd: body }), page(B)]);
    // A mouse on a large screen, where the details can be collapsed.
    window.matchMedia = ((query: string) => ({ matches: /pointer: fine|min-width/.test(query), addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    show(`/node/${A}`);
    const drawn = () => parsed.filter((text) => text.includes('Counted lead')).length;
    const first = drawn();
    expect(first).toBeGreaterThan(0);

    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Hide details' })));
    expect(document.querySelector('.zp-layout')!.classList.contains('is-details-collapsed')).toBe(true);
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Show details' })));
    // jsdom has no scrolling.
    const noScroll = vi.spyOn(document, 'getElementById').mockReturnValue(null);
    act(() => void fireEvent.click(screen.getByText('the second')));
    noScroll.mockRestore();
    expect(where()).toMatch(new RegExp(`^/node/${A}#second\\|`));
    act(() => useAppStore.setState({ nodes: get().nodes.map((p) => (p.id === B ? { ...p, viewCount: 7 } : p)) }));
    expect(drawn()).toBe(first);

    // Typing a new title.
    const title = document.querySelector('[data-page-title]')!;
    act(() => void fireEvent.doubleClick(title.querySelector('span')!));
    const input = title.querySelector('input, textarea') as HTMLInputElement;
    act(() => void fireEvent.change(input, { target: { value: 'A new title' } }));
    expect(drawn()).toBe(first);
    act(() => void fireEvent.keyDown(input, { key: 'Escape' }));
    expect(title.querySelector('input, textarea')).toBeNull();

    // Locking redraws the body, which is no longer editable in place; the hint that follows does not.
    act(() => get().toggleLock(A));
    const locked = drawn();
    key('e');
    expect(notice()).toBe(`“Title aaaa” is locked, so it cannot be edited. Unlock it first.`);
    expect(drawn()).toBe(locked);
    act(() => get().toggleLock(A));

    const unlocked = drawn();
    await act(() => get().updateBody(A, body.replace('Counted lead', 'Counted lead, edited elsewhere')));
    expect(drawn()).toBeGreaterThan(unlocked);
    expect(screen.getByText(/Counted lead, edited elsewhere/)).toBeTruthy();
  });
});

describe('around the page', () => {
  it('offers the chapter contents, the neighbours in contents order and the way back along the trail', async () => {
    await seed([
      page(A, { sortOrder: 1 }),
      page(B, { sortOrder: 2 }),
      page(C, { categoryPath: 'Alone', sortOrder: 1 }),
      page('n_0004_gone', { title: 'Other', categoryPath: 'Zeta' }),
    ]);
    show(`/node/${B}`, { from: 'toc', viaTrail: [{ id: C, title: 'Alone page' }, { id: 'n_9999_none', title: 'Deleted' }] });
    expect(screen.getByRole('button', { name: 'Contents 2 / 2' })).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Previous page: Title aaaa' }).getAttribute('href')).toBe(`/node/${A}`);
    expect(screen.getByRole('link', { name: 'Next page: Title cccc' }).getAttribute('href')).toBe(`/node/${C}`);
    const back = screen.getByRole('link', { name: '← Back' });
    expect(back.getAttribute('title')).toBe('Back to Alone page');
    expect(back.getAttribute('href')).toBe(`/node/${C}`);
    cleanup();

    show(`/node/${C}`);
    expect(screen.queryByRole('button', { name: /^Contents/ })).toBeNull();
    expect(screen.getByRole('link', { name: '← Wiki' })).toBeTruthy();
  });

  it('moves the page to the trash and goes back', async () => {
    await seed([page(A)]);
    show(`/node/${A}`, { from: 'internalize' });
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
    expect(get().getNode(A)).toBeUndefined();
    expect(get().trashedNodes.map((p) => p.id)).toEqual([A]);
    expect(where()).toBe('/internalize|null');
  });

  it('shows a remembered language version, falls back when it is gone, and lists its annotations as unanchored', async () => {
    await seed([page(A)]);
    await act(() => get().putTranslation({ id: `${A}:de`, nodeId: A, lang: 'de', summary: 'Z', bodyMd: 'Deutscher Text.', createdAt: 'x', updatedAt: 'y' }));
    await act(() =>
      get().putAnnotation({ id: 'an1', nodeId: A, lang: 'de', quote: 'Deutscher', prefix: '', suffix: ' Text', note: '', color: null, createdAt: 'x', updatedAt: 'x' }),
    );
    localStorage.setItem(PAGE_LANG_KEY, JSON.stringify({ [A]: 'de' }));
    show(`/node/${A}`);
    expect(screen.getByText(/Deutscher/)).toBeTruthy();
    expect(document.querySelector('.zp-main')!.getAttribute('lang')).toBe('de');
    cleanup();

    await act(() => get().deleteTranslation(`${A}:de`));
    show(`/node/${A}`);
    expect(screen.getByText(`Body of ${A}.`)).toBeTruthy();
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Page notes (1)' })));
    expect(screen.getByText(/Text not found/)).toBeTruthy();
  });

  it('treats a heading link with a malformed address as plain text', async () => {
    await seed([page(A, { bodyMd: '[broken](#%E0%A4%A) and [fine](#second)\n\n## Second\n\nText.' })]);
    show(`/node/${A}`);
    const broken = screen.getByText('broken').closest('a')!;
    expect(() => act(() => void fireEvent.click(broken))).not.toThrow();
    expect(where()).toBe(`/node/${A}|null`);
  });
});
