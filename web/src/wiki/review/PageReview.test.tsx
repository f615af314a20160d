// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChangesetOp, InboxItem } from '../../model/change';
import type { Volume, WikiNode } from '../../model/types';
import { registerDesktopBridge } from '../../shell/bridge';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import NodePage from '../page/NodePage';
import { onQuizDeckClose } from '../quiz/deck';
import { ReviewBar } from './PageReview';
import './reviewParts';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const A = 'n_0001_aaaa';
const BODY = 'First paragraph.\n\nSecond paragraph.';
const PROPOSED = 'First paragraph, rewritten from scratch here.\n\nSecond paragraph.\n\nThird paragraph.';
const get = useAppStore.getState;

function changeset(id: string, ops: ChangesetOp[], intent = 'Tidy the alpha page'): InboxItem {
  return { id, source: 'claude', createdAt: '2025-01-01T00:00:00.000Z', payload: { type: 'changeset', intent, ops } };
}

async function seed(items: InboxItem[], overrides: Partial<WikiNode> = {}): Promise<void> {
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: [contractPage(A, { title: 'Alpha', categoryPath: 'Cloud', bodyMd: BODY, ...overrides })] }));
  useAppStore.setState({ pageUndoStacks: new Map(), inboxItems: [], keptInInbox: {}, mergeRedirects: {} });
  await get().hydrate();
  useAppStore.setState({
    inboxItems: items,
    resolveInboxItem: async () => {},
    rewriteInboxPayload: async () => {},
    reopenInboxMessage: async () => {},
  } as never);
}

function show() {
  return render(
    <MemoryRouter initialEntries={[`/node/${A}`]}>
      <Routes>
        <Route path="/node/:id" element={<NodePage />} />
      </Routes>
    </MemoryRouter>,
  );
}

const bar = () => document.querySelector('[data-review-bar]');
const notice = () => document.querySelector('[data-notice]')?.textContent ?? null;
const press = async (name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
};

beforeEach(() => {
  localStorage.clear();
  registerDesktopBridge({});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the review bar', () => {
  it('names the source, the parts and the intent, and warns when the page was edited over', async () => {
    await seed([
      changeset('c1', [
        { kind: 'update_page', target: { id: A }, body_md: PROPOSED, summary: 'New summary.', tags: ['fresh'] },
        { kind: 'edit_quizzes', target: { id: A }, add: [{ kind: 'truefalse', prompt: 'Is alpha first?', answer: 'True' }] },
      ]),
    ]);
    show();
    expect(bar()!.textContent).toContain('Changes from Claude');
    expect(bar()!.textContent).toContain('summary · 2 changes to this page · tags · +1 questions');
    expect(bar()!.textContent).toContain('Tidy the alpha page');
    expect(screen.getByText('Questions this adds')).toBeTruthy();
    expect(screen.getByText('Is alpha first?')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Apply the new Summary' })).toBeTruthy();
    cleanup();

    render(<ReviewBar page={get().getNode(A)!} editedOver={new Set(['c1'])} setNotice={() => {}} />);
    expect(bar()!.textContent).toContain('You edited this page after this change was written, so accepting replaces your newer text.');
  });

  it('accepts everything with an undo, and the undo brings the change back', async () => {
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])]);
    show();
    const closed = vi.fn();
    const stop = onQuizDeckClose(A, closed);
    await press('Accept');
    stop();
    expect(closed).toHaveBeenCalledTimes(1);
    expect(get().getNode(A)!.bodyMd).toBe(PROPOSED);
    expect(notice()).toBe('Changes applied.Undo');
    expect(bar()).toBeNull();

    await press('Undo');
    await act(async () => {
      await get().settleWrites();
    });
    expect(get().getNode(A)!.bodyMd).toBe(BODY);
    expect(get().inboxItems.map((x) => x.id)).toEqual(['c1']);
  });

  it('dismisses only after the question, and keeps for later on request', async () => {
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])]);
    show();
    await press('Dismiss');
    expect(bar()!.textContent).toContain('Dismissing discards this change for good.');
    await press('Cancel');
    expect(get().inboxItems).toHaveLength(1);
    await press('Keep in inbox');
    expect(bar()).toBeNull();
    expect(notice()).toBe('Left in your inbox. This page will not ask again.');
    expect(get().keptInInbox[A]).toEqual(['c1']);
    cleanup();

    await seed([changeset('c2', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])]);
    show();
    await press('Dismiss');
    await press('Dismiss anyway');
    expect(notice()).toBe('Change dismissed. It cannot be brought back.');
    expect(get().inboxItems).toEqual([]);
    expect(get().getNode(A)!.bodyMd).toBe(BODY);
  });

  it('unlocks a locked page once, accepts, locks it again and offers to leave it unlocked', async () => {
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])], { locked: true, provenance: 'user_locked' });
    show();
    expect(bar()!.textContent).toContain('“Alpha” is locked, so it cannot be imported.');
    await press('Unlock once and accept');
    expect(get().getNode(A)).toMatchObject({ bodyMd: PROPOSED, locked: true });
    expect(notice()).toContain('“Alpha” is locked again.');
    await press('Leave it unlocked');
    expect(get().getNode(A)!.locked).toBe(false);
  });
});

describe('single decisions', () => {
  it('applies one change of two, then turns the other down, leaving the page with exactly the first', async () => {
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])]);
    show();
    expect(screen.getByText('Added block')).toBeTruthy();
    await press('Apply change 2 of 2');
    expect(get().getNode(A)!.bodyMd).toBe(`${BODY}\n\nThird paragraph.`);
    await press('Keep the current text, change 1 of 1');
    expect(get().getNode(A)!.bodyMd).toBe(`${BODY}\n\nThird paragraph.`);
    expect(get().inboxItems).toEqual([]);
    expect(bar()).toBeNull();
  });

  it('puts a decision pair beside each word edit of a merged paragraph, and applies just that edit', async () => {
    const body = 'The quick brown fox jumps. Then the lazy dog sleeps.';
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: 'The quick red fox jumps. Then the lazy cat sleeps.' }])], { bodyMd: body });
    show();
    const groups = [...document.querySelectorAll('[data-diff-group]')].map((el) => el.getAttribute('data-diff-group'));
    expect(new Set(groups).size).toBe(2);
    expect(document.querySelectorAll('.zpr-merged .zpr-inline-controls')).toHaveLength(2);
    await press('Apply change 2 of 2');
    expect(get().getNode(A)!.bodyMd).toBe('The quick brown fox jumps. Then the lazy cat sleeps.');
  });

  it('keeps the stacked decision pairs of one line inside their paragraph, clear of the next block', async () => {
    // Both edits sit on the paragraph's first line, 12 px below its top: their pairs stack from there.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const top = this.hasAttribute('data-diff-group') ? 12 : 0;
      return { top, bottom: top + 20, left: 0, right: 0, width: 0, height: 20, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    const body = 'The quick brown fox jumps. Then the lazy dog sleeps.';
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: 'The quick red fox jumps. Then the lazy cat sleeps.' }])], { bodyMd: body });
    show();
    const tops = [...document.querySelectorAll<HTMLElement>('.zpr-merged .zpr-inline-controls')].map((el) => parseFloat(el.style.top));
    expect(tops).toEqual([12, 42]);
    const box = document.querySelector<HTMLElement>('.zpr-merged')!;
    expect(parseFloat(box.style.minHeight)).toBeGreaterThanOrEqual(42 + 30);
  });

  it('draws section headings with their icon and resolves reference links from elsewhere in the body', async () => {
    const body = '## Setup\n\nSee the [guide][g] first.\n\n[g]: https://example.test/guide';
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: `${body}\n\nA new closing line.` }])], { bodyMd: body });
    show();
    const diff = document.querySelector('[data-review-body]')!;
    expect(diff.querySelector('[role="heading"][aria-level="2"] svg')).toBeTruthy();
    expect(diff.querySelector('a')?.getAttribute('href')).toBe('https://example.test/guide');
    expect(diff.querySelector('pre.zpr-defs')?.textContent).toBe('[g]: https://example.test/guide');
  });

  it('reports a locked page when a field cannot be taken', async () => {
    await seed([changeset('c1', [{ kind: 'update_page', target: { id: A }, summary: 'New summary.' }])], { locked: true, provenance: 'user_locked' });
    show();
    await press('Apply the new Summary');
    expect(notice()).toContain('“Alpha” is locked, so its text was not changed.');
    expect(get().getNode(A)!.summary).toBe('A summary.');
  });
});
