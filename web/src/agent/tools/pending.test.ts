import { describe, expect, it } from 'vitest';
import { pendingDraftList, pendingVersionView, waitingDrafts, type PendingTarget } from './pending';
import { pendingInbox as inboxOf } from './testing/toolEnv';

const PAGE: PendingTarget = { id: 'n_1', title: 'Attention', categoryPath: 'ML', uniqueTitle: true, exists: true };
const notesOf = (view: string | undefined) => /Other pending changes to this page: (.*)\.$/m.exec(view ?? '')?.[1];

describe('notes on other pending changes', () => {
  it.each([
    [{ kind: 'update_page', target: 'Attention', summary: 'Shorter' }, 'summary change'],
    [{ kind: 'edit_quizzes', target: { id: 'n_1' }, replace: [{}] }, 'quiz changes (1 replaced)'],
    [{ kind: 'move', target: 'Attention', to_category_path: 'ml' }, 'reorder within its chapter'],
    [{ kind: 'move', target: 'Attention', to_category_path: 'AI' }, 'move to chapter "AI"'],
    [{ kind: 'rename', target: 'Attention', new_title: 'Attn', new_category_path: 'AI' }, 'rename to "Attn" in chapter "AI"'],
    [{ kind: 'rename', target: 'Attention', new_category_path: 'AI' }, 'move to chapter "AI"'],
    [{ kind: 'rename', target: 'Attention', new_title: 'Attn' }, 'rename to "Attn"'],
    [{ kind: 'delete', target: { title: 'attention', category_path: '(uncategorized)' } }, 'delete this page'],
    [{ kind: 'merge', from: { id: 'n_1' }, into: 'Transformer' }, 'merge this page into "Transformer"'],
    [{ kind: 'merge', from: { id: 'n_1' }, into: { id: 'n_9' } }, 'merge this page into another page'],
    [{ kind: 'merge', from: { id: 'n_9' }, into: 'Attention' }, 'merge another page into this page'],
  ])('%j gives %j', (op, note) => {
    expect(notesOf(pendingVersionView(inboxOf([{ type: 'changeset', ops: [op] }]), PAGE))).toBe(note);
  });

  it.each([
    ['an op on another page', { kind: 'delete', target: 'Convolution' }],
    ['a same title in another chapter when the title is not unique', { kind: 'delete', target: { title: 'Attention', category_path: 'Physics' } }],
    ['another id', { kind: 'delete', target: { id: 'n_2' } }],
  ])('gives no view for %s', (_name, op) => {
    expect(pendingVersionView(inboxOf([{ type: 'changeset', ops: [op] }]), { ...PAGE, uniqueTitle: false })).toBeUndefined();
  });

  it('gives no view of notes alone for a title without a page', () => {
    const inbox = inboxOf([{ type: 'changeset', ops: [{ kind: 'delete', target: 'Attention' }] }]);
    expect(pendingVersionView(inbox, { title: 'Attention', categoryPath: '', uniqueTitle: false, exists: false })).toBeUndefined();
  });
});

describe('waiting and pending drafts', () => {
  const inbox = inboxOf([
    { nodes: [{ title: 'Layer norm', category_path: 'ML' }, { title: 'Attention', category_path: 'ml' }, { title: ' ' }] },
    { type: 'changeset', ops: [{ kind: 'add_page', node: { title: 'Batch norm', category_path: 'ML' } }, { kind: 'add_page', title: 'Bias' }] },
    { nodes: [{ title: 'layer-norm', category_path: 'ML ', summary: ' newer ' }] },
  ]);

  it('lists the waiting drafts newest save first, one per key, without accepted pages', () => {
    expect(waitingDrafts(inbox, [{ id: 'n_1', title: 'Attention', categoryPath: 'ML' }])).toEqual([
      { title: 'layer-norm', categoryPath: 'ML', summary: 'newer' },
    ]);
  });

  it('lists the pending drafts in queue order, from saves and added pages', () => {
    expect(pendingDraftList(inbox).map((d) => d.title)).toEqual(['Layer norm', 'Attention', 'Batch norm', 'Bias']);
  });
});
