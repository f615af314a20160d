// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InboxItem } from '../../model/change';
import type { Volume, WikiNode } from '../../model/types';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import IngestPage from './IngestPage';

const VOLUME: Volume = { id: 't_0001', name: 'Physics', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const get = useAppStore.getState;
const { loadInbox } = get();

const page = (n: number, overrides: Partial<WikiNode> = {}) =>
  contractPage(`n_${String(n).padStart(4, '0')}_abcd`, { title: `Page ${n}`, categoryPath: 'Physics', sortOrder: n, bodyMd: `Body ${n}.`, ...overrides });

async function seed(nodes: WikiNode[]): Promise<void> {
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes }));
  useAppStore.setState({ user: null, loadInbox, autoImportSince: null });
  useAppStore.setState({ newNodeIds: [], updatedNodeIds: [], inboxItems: [], pendingTranslation: null, pendingReview: null });
  await get().hydrate();
}

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname}</output>;
}

function show(state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: '/ingest', state }]}>
      <Routes>
        <Route path="/ingest" element={<IngestPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const reply = (nodes: object[]) => '```json\n' + JSON.stringify({ conversation: { title: 'Chat', summary: 'A talk.' }, nodes }) + '\n```';
const node = (title: string, chapter: string, body = `${title} explained.`) => ({ title, category_path: chapter, summary: '', body_md: body, quizzes: [] });
const where = () => screen.getByTestId('where').textContent;

async function pasteAndContinue(text: string) {
  fireEvent.click(screen.getByRole('tab', { name: 'Manual' }));
  fireEvent.change(document.querySelector('[data-paste-box]')!, { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
  await screen.findByText(/Review what your chatbot pulled out/);
}

const cards = () => [...document.querySelectorAll('[data-candidate]')].map((card) => `${card.querySelector('.zi-chip')?.textContent}:${card.getAttribute('data-candidate')}`);

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('Manual tab', () => {
  it('tracks the paste, hints at an unreadable one, and files the reviewed candidates with the user\'s corrections', async () => {
    await seed([page(1, { title: 'Entropy' })]);
    show();
    fireEvent.click(screen.getByRole('tab', { name: 'Manual' }));
    const box = document.querySelector('[data-paste-box]')!;
    const step = (name: string) => document.querySelector(`[data-step=${name}]`)!.className;

    fireEvent.change(box, { target: { value: 'no json here' } });
    expect(screen.getByText(/That isn't an answer Zemro can read/)).toBeTruthy();
    expect([step('run'), step('paste')]).toEqual(['', '']);
    fireEvent.change(box, { target: { value: reply([node('Entropy', 'Physics'), node('Carnot engine', 'Physics/Engines'), node('Noise', 'Misc')]) } });
    expect(document.querySelector('[data-unreadable]')).toBeNull();
    // No prompt was copied here, so only the paste is ticked.
    expect([step('run'), step('paste')]).toEqual(['', 'is-done']);
    fireEvent.change(box, { target: { value: '' } });
    expect([step('run'), step('paste')]).toEqual(['', '']);

    fireEvent.change(box, { target: { value: reply([node('Entropy', 'Physics'), node('Carnot engine', 'Physics/Engines'), node('Noise', 'Misc')]) } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByText(/3 candidate pages/);
    expect(cards()).toEqual(['Update:Entropy', 'New:Carnot engine', 'New:Noise']);
    expect(screen.getByText('Appended by the rules.')).toBeTruthy();

    // "don't merge" turns the update into a new page; "Noise" is dropped.
    fireEvent.click(screen.getByRole('button', { name: "don't merge" }));
    const noise = document.querySelector('[data-candidate="Noise"]')!;
    fireEvent.click(noise.querySelector('.zi-link')!);
    await waitFor(() => expect(cards()).toEqual(['New:Entropy', 'New:Carnot engine']));
    expect(screen.getByText(/2 candidate pages/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add to wiki' }));
    await waitFor(() => expect(where()).toBe('/toc'));
    const titles = get()
      .nodes.map((p) => `${p.title}@${p.categoryPath}`)
      .sort();
    expect(titles).toEqual(['Carnot engine@Physics/Engines', 'Entropy@Physics', 'Entropy@Physics']);
    expect(get().sources.map((s) => s.title)).toContain('Chat');
  });

  it.each([
    { wiki: 'empty', pages: [] as WikiNode[], selects: 0 },
    { wiki: 'with a page', pages: [page(1, { title: 'Entropy' })], selects: 1 },
  ])('offers "merge into one…" only with pages to merge into (wiki $wiki)', async ({ pages, selects }) => {
    await seed(pages);
    show();
    await pasteAndContinue(reply([node('Carnot engine', 'Physics/Engines')]));
    fireEvent.click(screen.getByText('View full content'));
    expect(screen.queryAllByRole('combobox', { name: 'merge into one…' })).toHaveLength(selects);
  });

  it('opens the one written page, and copies the prompt through the clipboard', async () => {
    await seed([]);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show();
    fireEvent.click(screen.getByRole('tab', { name: 'Manual' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByRole('button', { name: 'Copied!' });
    expect(writeText.mock.calls[0][0]).toMatch(/^You are helping me file a conversation[\s\S]*\(empty — everything will be new\)/);
    expect(document.querySelector('[data-step=copy]')!.className).toBe('is-done');
    // The language hint's mark is drawn: the circled-i character is missing from common fonts.
    const hint = document.querySelector('[data-language-hint]')!;
    expect([hint.textContent!.trim(), !!hint.querySelector('svg')]).toEqual(['Knowledge language', true]);

    await pasteAndContinue(reply([node('Kernel', 'Systems')]));
    fireEvent.click(screen.getByRole('button', { name: 'Add to wiki' }));
    await waitFor(() => expect(where()).toMatch(/^\/node\/n_0001_/));
  });

  it.each([
    ['one unreadable page by name', '{"title": "Heat pump", "summary": see above}', '1 page of the reply could not be read and is missing here: “Heat pump”. Ask your chatbot to send it again.'],
    ['two pages, one of them nameless', '{"title": "Heat pump", "summary": see above}, {"summary": unsure}', '2 pages of the reply could not be read and are missing here: “Heat pump”. Ask your chatbot to send them again.'],
    ['a page without any readable title', '{"summary": unsure}', '1 page of the reply could not be read and is missing here. Ask your chatbot to send it again.'],
  ])('says what a pasted reply lost: %s', async (_name, broken, notice) => {
    await seed([]);
    show();
    await pasteAndContinue('```json\n{"conversation": {"title": "Chat", "summary": "A talk."}, "nodes": [{"title": "Kept", "category_path": "Physics"}, ' + broken + ']}\n```');
    expect(cards()).toEqual(['New:Kept']);
    expect(document.querySelector('[data-unreadable-pages]')!.textContent).toBe(notice);
    expect(screen.getByText('This conversation is saved as a source you can cite.')).toBeTruthy();
  });
});

describe('Add to wiki', () => {
  it('writes the other pages and says which locked page was left, or keeps the review when only locked pages were named', async () => {
    await seed([page(1, { title: 'Locked one', locked: true, provenance: 'user_locked' }), page(2, { title: 'Open one' })]);
    show();
    await pasteAndContinue(reply([node('Locked one', 'Physics', 'New text.')]));
    expect(screen.getByText('Can’t import: unlock “Locked one” first.'.replace('’', "'"))).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add to wiki' }));
    await screen.findByText(/“Locked one” is locked, so nothing was imported\. A pasted reply is not kept/);
    expect(screen.getByText(/Review what your chatbot pulled out/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.change(document.querySelector('[data-paste-box]')!, { target: { value: reply([node('Locked one', 'Physics', 'New text.'), node('Fresh', 'Physics')]) } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Add to wiki' }));
    await screen.findByText(/“Locked one” is locked, so its text was left as it is\. The rest of the change was applied\./);
    expect(get().nodes.map((p) => p.title)).toContain('Fresh');
    expect(where()).toBe('/ingest');
  });

  it('offers to shelve a full volume and files merge targets as new pages in the fresh one', async () => {
    await seed(Array.from({ length: 500 }, (_, i) => page(i + 1)));
    show();
    await pasteAndContinue(reply([node('Page 1', 'Physics', 'Something new about it.'), node('Brand new', 'Physics')]));
    fireEvent.click(screen.getByRole('button', { name: 'Add to wiki' }));
    await screen.findByText('This volume is full');
    expect(screen.getByText(/1 page you chose to merge into will be filed as a new page instead/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Shelve now' }));
    await waitFor(() => expect(where()).toBe('/toc'));
    const active = get().activeTreeId;
    expect(active).not.toBe('t_0001');
    expect(
      get()
        .nodes.filter((p) => p.treeId === active)
        .map((p) => p.title)
        .sort(),
    ).toEqual(['Brand new', 'Page 1']);
  });
});

describe('incoming messages', () => {
  const translation = (extra: Record<string, unknown>): InboxItem => ({
    id: 'local_starter_x',
    source: 'claude',
    createdAt: new Date().toISOString(),
    payload: { type: 'translation', title: 'Entropy', lang: 'de', body_md: 'Ein Maß für Unordnung.', ...extra } as InboxItem['payload'],
  });

  it('opens a translation passed in the navigation state, shows refusals in words and stores an accepted version', async () => {
    await seed([page(1, { title: 'Entropy', categoryPath: 'Physics' }), page(2, { title: 'Entropy', categoryPath: 'Information' })]);
    const ambiguous = translation({ category_path: 'Chemistry' });
    useAppStore.setState({ inboxItems: [ambiguous] });
    localStorage.setItem('zemro.tourDone', '1');
    show({ reviewInboxId: ambiguous.id });
    await screen.findByText('Add the German version of Entropy');
    fireEvent.click(screen.getByRole('button', { name: 'Add version' }));
    await screen.findByText(/Several pages carry this title/);

    act(() => useAppStore.setState({ pendingTranslation: { item: translation({ category_path: 'Information' }) } }));
    fireEvent.click(screen.getByRole('button', { name: 'Add version' }));
    await waitFor(() => expect(where()).toBe('/node/n_0002_abcd'));
    expect(get().translations.map((t) => t.id)).toEqual(['n_0002_abcd:de']);
  });

  it('writes an Arabic version right to left and names the language of the interface', async () => {
    await seed([page(1, { title: 'Entropy' })]);
    useAppStore.setState({ pendingTranslation: { item: translation({ lang: 'Arabic', body_md: 'نص', summary: 'ملخص' }) } });
    show();
    await screen.findByText('Add the Arabic version of Entropy');
    expect(screen.getByText('نص').getAttribute('dir')).toBe('rtl');
    expect(screen.getByText('ملخص').getAttribute('dir')).toBe('rtl');
  });
});

describe('Messages tab', () => {
  const message = (n: number): InboxItem => ({
    id: `m${n}`,
    source: n === 1 ? 'chatgpt' : 'codex',
    createdAt: new Date(Date.now() - n * 3_600_000).toISOString(),
    payload: { nodes: [{ title: `Idea ${n}` }, { title: 'More' }] } as InboxItem['payload'],
  });

  it('lists the waiting messages with their labels and counts the plural of what still needs the user', async () => {
    await seed([]);
    // A change of account empties the inbox lists, so the account comes first.
    useAppStore.setState({ user: { id: 'u', email: null, avatarUrl: null, name: null } });
    useAppStore.setState({
      loadInbox: async () => {},
      autoImportSince: '2024-01-01T00:00:00.000Z',
      inboxItems: [message(1), message(2), message(3)],
    });
    show();
    await screen.findByText('Automatic import is on · 3 below still need you');
    const rows = [...document.querySelectorAll('[data-inbox-item]')].map((row) => row.textContent);
    expect(rows[0]).toMatch(/^Idea 1ChatGPT2 pages· 1 hour ago$/);
    expect(rows[1]).toMatch(/Idea 2Codex2 pages· 2 hours ago/);
    expect(screen.getByLabelText('3 unread in inbox').textContent).toBe('3');
  });

  it('reviews a changeset: skips an op naming another volume, describes the rest and applies the chosen ones', async () => {
    const shelved = page(9, { title: 'Elsewhere', treeId: 't_0002_old' });
    await seed([page(1, { title: 'Heat', categoryPath: 'Physics', bodyMd: 'Heat flows. It moves from hot to cold.' }), page(2, { title: 'Work', categoryPath: 'Physics' }), shelved]);
    const item: InboxItem = {
      id: 'cs1',
      source: 'claude',
      createdAt: new Date().toISOString(),
      payload: {
        type: 'changeset',
        intent: 'Tidy physics',
        ops: [
          { kind: 'update_page', target: { title: 'Heat' }, body_md: 'Heat flows. It always moves from hot to cold.' },
          { kind: 'move', target: { title: 'Work' }, to_category_path: 'Mechanics' },
          { kind: 'delete', target: { id: shelved.id } },
        ],
      },
    };
    useAppStore.setState({ loadInbox: async () => {}, inboxItems: [item] });
    show({ reviewInboxId: 'cs1' });
    await screen.findByText('Tidy physics');
    const ops = [...document.querySelectorAll('[data-op]')];
    expect(ops.map((op) => op.querySelector('label')!.textContent)).toEqual([
      'UPDATE Heat content updated',
      ' Work to Mechanics',
      ' Skipped: this change names a page that is not in the current volume.',
    ]);
    expect((ops[2].querySelector('input') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('Before')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show details' }));
    expect(screen.getByText('It always moves from hot to cold.')).toBeTruthy();

    fireEvent.click(ops[0].querySelector('input')!);
    fireEvent.click(screen.getByRole('button', { name: 'Accept 1' }));
    await waitFor(() => expect(get().nodes.find((p) => p.title === 'Work')?.categoryPath).toBe('Mechanics'));
    expect(get().nodes.find((p) => p.title === 'Heat')?.bodyMd).toBe('Heat flows. It moves from hot to cold.');
  });
});
