// Applying changesets through the store over the desktop repository, on a
// temporary vault and zemro.db: rows, page files and the inbox bookkeeping
// checked after each apply and after its undo.

import { existsSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChangesetOp, InboxItem } from '../model/change';
import { CONSUMED_OPS_KEY, dropConsumedOps, readConsumedOps, RESOLVE_INTENT_KEY } from '../model/changeInbox';
import { bodyOfText } from './desktop/pages';
import { disposeTemplate } from './testing/nodeVault';
import { A, B, C, changeset, D, NOW, openInboxVault, quiz, type InboxVault } from './testing/inboxVault';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

let iv: InboxVault;
let repo: InboxVault['repo'];
let ledgers: InboxVault['ledgers'];
let resolved: InboxVault['resolved'];
let rewritten: InboxVault['rewritten'];

beforeEach(async () => {
  iv = await openInboxVault();
  ({ repo, ledgers, resolved, rewritten } = iv);
});
afterEach(() => {
  iv.dispose();
  vi.restoreAllMocks();
});

const hydrated = (items?: InboxItem[], quizzes?: Parameters<InboxVault['store']>[1]) => iv.store(items, quizzes);
const q = <T = Record<string, unknown>>(sql: string) => iv.q<T>(sql);
const fileOf = (id: string) => iv.fileOf(id);
const fileText = (id: string) => iv.fileText(id);
const bodyOnDisk = (id: string) => iv.bodyOnDisk(id);
const everything = () => iv.everything();
const row = (id: string) => q<{ title: string; category_path: string; tags: string; deleted_at: string | null }>(`SELECT * FROM nodes WHERE id = '${id}'`)[0];

const actionLog = () => q<{ id: string }>('SELECT id FROM action_log');

describe('a changeset on a locked page', () => {
  it.each([
    {
      name: 'its only op applies the tags and is locked',
      ops: [{ kind: 'update_page', target: { id: B }, body_md: 'New beta.', tags: ['fresh'] }] as ChangesetOp[],
      outcome: 'blocked',
    },
    {
      name: 'a further op settles, so the outcome is partial',
      ops: [
        { kind: 'update_page', target: { id: B }, body_md: 'New beta.', tags: ['fresh'] },
        { kind: 'update_page', target: { title: 'Alpha' }, summary: 'Alpha, summed up.' },
      ] as ChangesetOp[],
      outcome: 'partial',
    },
  ])('$name', async ({ ops, outcome }) => {
    const item = changeset('c1', ops);
    const store = await hydrated([item]);
    const before = fileText(B);

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome, lockedBodyPages: ['Beta'], lockedBodyRetryable: false, issues: ['lockedPages'], undoable: true });
    expect(bodyOnDisk(B)).toBe(bodyOfText(before));
    expect(JSON.parse(row(B).tags)).toEqual(['fresh']);
    expect(resolved).toEqual([['c1', 'merged']]);
    expect(store.getState().inboxItems).toEqual([]);
    expect(actionLog()).toHaveLength(1);

    // Undo brings the tags back and leaves the page file as it was, byte for byte.
    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'c1' });
    await store.getState().settleWrites();
    expect(fileText(B)).toBe(before);
  });

  it('only rewriting the body records nothing and keeps the message, retryable', async () => {
    const item = changeset('c1', [{ kind: 'update_page', target: { id: B }, body_md: 'New beta.' }]);
    const store = await hydrated([item]);
    const before = everything();

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'blocked', lockedBodyPages: ['Beta'], lockedBodyRetryable: true });
    expect(everything()).toEqual(before);
    expect(store.getState().inboxItems).toEqual([item]);
    expect(resolved).toEqual([]);
    expect(readConsumedOps()).toEqual({});
  });
});

describe('targets', () => {
  it('a page that only waits in another message stops the whole changeset before any change', async () => {
    const draft: InboxItem = {
      id: 'local_agent_x',
      source: 'codex',
      createdAt: NOW,
      payload: { type: 'ingest', nodes: [{ title: 'Draft Page', category_path: 'Cloud/Basics', body_md: 'Draft.' }] },
    };
    const item = changeset('c1', [
      { kind: 'update_page', target: { title: 'Alpha' }, summary: 'Changed.' },
      { kind: 'update_page', target: { title: 'draft page' }, body_md: 'More.' },
    ]);
    const store = await hydrated([draft, item]);
    const before = everything();

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'blocked', pendingPages: ['Draft Page'], issues: ['pendingPages'] });
    expect(everything()).toEqual(before);
    expect(store.getState().inboxItems).toEqual([draft, item]);
    expect(resolved).toEqual([]);
  });

  it('a target that exists nowhere is dropped and reported while the others apply; an id from before the volume reaches nothing', async () => {
    const trees = await repo.loadTrees();
    await repo.upsertTree({ ...trees[0], activatedAt: '2030-02-01T00:00:00.000Z' });
    const early = '2030-01-15T00:00:00.000Z';
    const item = changeset(
      'c1',
      [
        { kind: 'update_page', target: { title: 'Nowhere' }, summary: 'x' },
        { kind: 'update_page', target: { id: 'n_0099_zzzz' }, summary: 'y' },
        { kind: 'update_page', target: { title: 'Alpha' }, summary: 'Alpha, summed up.' },
      ],
      { createdAt: early },
    );
    const store = await hydrated([item]);

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'applied', issues: ['missingPages'], missingPages: ['Nowhere', 'n_0099_zzzz'] });
    expect(q<{ summary: string }>(`SELECT summary FROM nodes WHERE id = '${A}'`)[0].summary).toBe('Alpha, summed up.');
    expect(resolved).toEqual([['c1', 'merged']]);
  });

  it('an update that repeats the page settles without an inverse and resolves the message as discarded', async () => {
    const item = changeset('c1', [{ kind: 'update_page', target: { id: A }, summary: 'A summary.', tags: ['cloud'] }]);
    const store = await hydrated([item]);
    const before = everything();

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'applied', issues: [] });
    expect(result.undoable).toBeUndefined();
    expect(resolved).toEqual([['c1', 'discarded']]);
    expect(everything()).toEqual(before);
  });
});

describe('keeping the remaining ops', () => {
  it('applies one op of three, records it as consumed and rewrites the message to the other two', async () => {
    const ops: ChangesetOp[] = [
      { kind: 'update_page', target: { id: A }, summary: 'First.' },
      { kind: 'update_page', target: { id: C }, summary: 'Second.' },
      { kind: 'update_page', target: { id: D }, summary: 'Third.' },
    ];
    const item = changeset('c1', ops);
    const store = await hydrated([item]);

    const result = await store.getState().applyChangeset(item, [0], { keepRemaining: true });

    expect(result.outcome).toBe('applied');
    expect(readConsumedOps()).toEqual({ c1: [JSON.stringify(ops[0])] });
    const listed = store.getState().inboxItems;
    expect(listed).toHaveLength(1);
    expect((listed[0].payload as { ops: unknown[] }).ops).toEqual(ops.slice(1));
    expect(listed[0].originalPayload).toEqual(item.payload);
    expect(rewritten).toEqual([['c1', { ...item.payload, ops: ops.slice(1) }]]);
    expect(JSON.parse(ledgers.get(RESOLVE_INTENT_KEY)!)).toEqual({ c1: ['merged'] });
    expect(resolved).toEqual([]);
  });

  it('indices that name no op discard the message unless the rest is kept', async () => {
    const item = changeset('c1', [{ kind: 'update_page', target: { id: A }, summary: 'First.' }]);
    const store = await hydrated([item]);

    expect((await store.getState().applyChangeset(item, [5], { keepRemaining: true })).outcome).toBe('nothing');
    expect(store.getState().inboxItems).toEqual([item]);
    expect((await store.getState().applyChangeset(item, [5, -1])).outcome).toBe('nothing');
    expect(resolved).toEqual([['c1', 'discarded']]);
    expect(store.getState().inboxItems).toEqual([]);
  });
});

describe('every kind of op and its undo', () => {
  it('applies add, move, rename, merge, delete, quiz and page updates, and undoes them all', async () => {
    const quizzes = [quiz(A, 0, 'Alpha one'), quiz(D, 0, 'Delta one')];
    const ops: ChangesetOp[] = [
      { kind: 'add_page', node: { title: 'Epsilon', category_path: 'Cloud/Basics', body_md: 'Epsilon body.', quizzes: [{ kind: 'truefalse', prompt: 'E?', answer: 'True' }] } },
      { kind: 'move', target: { id: C }, to_category_path: 'Cloud/Basics', position: { before: 'Alpha' } },
      { kind: 'rename', target: { id: A }, new_title: 'Alpha Prime' },
      { kind: 'merge', from: { id: D }, into: { title: 'Gamma' } },
      { kind: 'edit_quizzes', target: { id: C }, add: [{ kind: 'truefalse', prompt: 'C?', answer: 'False' }] },
      { kind: 'update_page', target: { id: C }, body_md: 'Gamma rewritten.', links: ['Alpha Prime'] },
    ];
    const item = changeset('c1', ops);
    const store = await hydrated([item], quizzes);
    const bodies = Object.fromEntries([A, C, D].map((id) => [id, bodyOnDisk(id)]));

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'applied', issues: [], undoable: true });
    const added = store.getState().nodes.find((p) => p.title === 'Epsilon')!;
    expect(bodyOnDisk(added.id)).toBe('Epsilon body.');
    expect(q(`SELECT id FROM quiz WHERE node_id = '${added.id}'`)).toHaveLength(1);
    expect(row(A).title).toBe('Alpha Prime');
    expect(row(C).category_path).toBe('Cloud/Basics');
    expect(bodyOnDisk(C)).toBe('Gamma rewritten.');
    expect(row(D)).toBeUndefined();
    expect(q(`SELECT id FROM quiz WHERE node_id = '${C}'`)).toHaveLength(2);
    expect(store.getState().newNodeIds).toContain(added.id);
    expect(store.getState().updatedNodeIds).toEqual(expect.arrayContaining([C]));

    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'c1' });
    await store.getState().settleWrites();

    expect(existsSync(fileOf(added.id))).toBe(false);
    expect(q(`SELECT id FROM tombstones WHERE id = '${added.id}'`)).toHaveLength(1);
    expect(row(A).title).toBe('Alpha');
    expect(row(C).category_path).toBe('Cloud/Other');
    for (const id of [A, C, D]) expect(bodyOnDisk(id)).toBe(bodies[id]);
    expect(q<{ id: string }>(`SELECT id FROM quiz WHERE node_id IN ('${C}', '${D}') ORDER BY id`).map((x) => x.id)).toEqual([`${D}_q0`]);
    expect(actionLog()).toEqual([]);
    // The message is back, marked as handled once, and open for review.
    expect(store.getState().inboxItems).toMatchObject([{ id: 'c1', payload: item.payload, handledBefore: true }]);
    expect(store.getState().pendingChangeset?.item.id).toBe('c1');
  });

  it('a delete of a locked page is refused while the rest applies', async () => {
    const item = changeset('c1', [
      { kind: 'delete', target: { id: B } },
      { kind: 'delete', target: { id: D } },
    ]);
    const store = await hydrated([item]);

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'partial', lockedBodyPages: ['Beta'], pageIds: [D] });
    expect(row(B).deleted_at).toBeNull();
    expect(row(D).deleted_at).not.toBeNull();
  });
});

describe('ops that change nothing or are refused', () => {
  it.each([
    { name: 'a rename to the same title and chapter', op: { kind: 'rename', target: { id: A }, new_title: 'Alpha', new_category_path: 'Cloud/Basics' }, outcome: 'applied', locked: [] },
    { name: 'a move to the place the page already has', op: { kind: 'move', target: { id: D }, position: { after: 'Beta' } }, outcome: 'applied', locked: [] },
    { name: 'a merge into a locked page', op: { kind: 'merge', from: { id: D }, into: { id: B } }, outcome: 'blocked', locked: ['Beta'] },
    { name: 'a rename of a locked page', op: { kind: 'rename', target: { id: B }, new_title: 'Beta Two' }, outcome: 'blocked', locked: ['Beta'] },
    { name: 'quizzes equal to the current ones', op: { kind: 'edit_quizzes', target: { id: A }, replace: [{ kind: 'truefalse', prompt: 'Alpha one', answer: 'True' }] }, outcome: 'applied', locked: [] },
  ] as { name: string; op: ChangesetOp; outcome: string; locked: string[] }[])('$name leaves every row and file as it was', async ({ op, outcome, locked }) => {
    const item = changeset('c1', [op]);
    const store = await hydrated([item], [{ ...quiz(A, 0, 'Alpha one'), answer: 'true' }]);
    const before = everything();

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome, lockedBodyPages: locked, pageIds: [] });
    expect(everything()).toEqual(before);
  });
});

describe('an undo record that cannot be written', () => {
  it('still settles the message and records its ops as consumed, so a re-pulled copy never adds the page twice', async () => {
    const ops: ChangesetOp[] = [{ kind: 'add_page', node: { title: 'Epsilon', body_md: 'Epsilon body.' } }];
    const item = changeset('c1', ops);
    const store = await hydrated([item]);
    vi.spyOn(repo, 'putActionLog').mockRejectedValue(new Error('disk full'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    const result = await store.getState().applyChangeset(item);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'applied', undoRecordFailed: true });
    expect(result.undoable).toBeUndefined();
    expect(resolved).toEqual([['c1', 'merged']]);
    expect(store.getState().inboxItems).toEqual([]);
    expect(JSON.parse(ledgers.get(CONSUMED_OPS_KEY)!)).toEqual({ c1: [JSON.stringify(ops[0])] });
    expect(dropConsumedOps([item]).fullyConsumed).toEqual(['c1']);
    expect(q(`SELECT id FROM nodes WHERE title = 'Epsilon'`)).toHaveLength(1);
  });
});

describe('opening and closing reviews', () => {
  it('opens the review that fits the payload and closes the others', async () => {
    const cs = changeset('c1', [{ kind: 'update_page', target: { id: A }, summary: 'x' }]);
    const ingest: InboxItem = { id: 'local_agent_i', source: 'codex', createdAt: NOW, payload: { type: 'ingest', nodes: [{ title: 'New', body_md: 'Body.' }] } };
    const store = await hydrated([cs, ingest]);

    store.getState().beginInboxReview('c1');
    expect(store.getState().pendingChangeset).toEqual({ item: cs });
    store.getState().beginInboxReview(ingest);
    expect(store.getState().pendingChangeset).toBeNull();
    expect(store.getState().pendingReview).toMatchObject({ inboxId: 'local_agent_i', candidates: [{ title: 'New' }] });
    store.getState().beginInboxReview('missing');
    expect(store.getState().pendingReview).not.toBeNull();

    await store.getState().finishInboxReview('discarded');
    expect(resolved).toEqual([['local_agent_i', 'discarded']]);
    expect(store.getState().pendingReview).toBeNull();
    expect(store.getState().inboxItems).toEqual([cs]);
    expect(store.getState().processedMessages).toMatchObject([{ kind: 'discard', undoable: true }]);

    store.getState().beginInboxReview(cs);
    store.getState().cancelInboxReview();
    expect(store.getState().pendingChangeset).toBeNull();
  });
});
