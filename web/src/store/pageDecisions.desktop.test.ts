// Decisions on one page's waiting changes through the store over the desktop
// repository, on a temporary vault: page files compared byte for byte before,
// after and after undo, and the messages left waiting checked.

import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lastBodyEdit, pendingEditsByPage, type ChangesetOp, type InboxItem, type UpdatePageOp } from '../model/change';
import { decisionIds, diffBlocks, mergeHunks } from '../model/diff';
import { CONSUMED_OPS_KEY, SNOOZED_KEY } from '../model/changeInbox';
import { hunkRequest } from '../wiki/review/hunkRequest';
import type { AppStore } from './appStore';
import { disposeTemplate } from './testing/nodeVault';
import { A, B, C, changeset, openInboxVault, type InboxVault } from './testing/inboxVault';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

let iv: InboxVault;
beforeEach(async () => {
  iv = await openInboxVault();
});
afterEach(() => {
  iv.dispose();
  vi.restoreAllMocks();
});

const BASE = '# Alpha\n\nFirst paragraph.\n\nSecond paragraph.';
const PROPOSED = '# Alpha\n\nFirst paragraph, revised entirely for this test.\n\nSecond paragraph.\n\nThird paragraph added.';

/** The ids of the body changes the review shows, and the proposal it decides on. */
function review(store: AppStore, pageId: string): { base: string; proposal: string; ids: string[] } {
  const state = store.getState();
  const entries = pendingEditsByPage(state.inboxItems, state.nodes).get(pageId) ?? [];
  const base = state.getNode(pageId)!.bodyMd;
  const proposal = (lastBodyEdit(entries)?.op as UpdatePageOp | undefined)?.body_md ?? base;
  return { base, proposal, ids: decisionIds(diffBlocks(base, proposal).units) };
}

async function decide(store: AppStore, pageId: string, index: number, decision: 'accept' | 'reject') {
  const { base, proposal, ids } = review(store, pageId);
  const result = await store.getState().decidePageChange(pageId, hunkRequest(base, proposal, ids[index], decision));
  await store.getState().settleWrites();
  return result;
}

const actionLog = () => iv.q<{ id: string }>('SELECT id FROM action_log ORDER BY at');

describe('deciding one body change', () => {
  it('accepting one hunk writes exactly its merge and leaves the other waiting; accepting the last consumes the op', async () => {
    const item = changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }]);
    const store = await iv.store([item]);
    const { ids } = review(store, A);
    expect(ids).toHaveLength(2);

    const first = await decide(store, A, 1, 'accept');

    const expected = mergeHunks(BASE, PROPOSED, { [ids[0]]: 'reject', [ids[1]]: 'accept' });
    expect(expected).toBe('# Alpha\n\nFirst paragraph.\n\nSecond paragraph.\n\nThird paragraph added.');
    expect(first).toMatchObject({ outcome: 'applied', undoable: true });
    expect(iv.bodyOnDisk(A)).toBe(expected);
    // The message still proposes the rest.
    expect(review(store, A).ids).toHaveLength(1);
    expect(store.getState().inboxItems).toHaveLength(1);

    expect(await decide(store, A, 0, 'accept')).toMatchObject({ outcome: 'applied' });
    expect(iv.bodyOnDisk(A)).toBe(PROPOSED);
    expect(store.getState().inboxItems).toEqual([]);
    expect(iv.resolved).toEqual([['c1', 'merged']]);
    expect(JSON.parse(iv.ledgers.get(CONSUMED_OPS_KEY)!).c1).toHaveLength(1);
    expect(actionLog()).toHaveLength(2);
  });

  it('turning down the only hunk leaves the page as it was and writes an entry whose undo brings the hunk back', async () => {
    const op: ChangesetOp = { kind: 'update_page', target: { id: A }, body_md: `${BASE}\n\nOnly addition.` };
    const item = changeset('c1', [op]);
    const store = await iv.store([item]);
    const before = iv.fileText(A);

    const result = await decide(store, A, 0, 'reject');

    expect(result).toMatchObject({ outcome: 'nothing', undoable: true });
    expect(iv.fileText(A)).toBe(before);
    expect(iv.resolved).toEqual([['c1', 'merged']]);
    expect(store.getState().inboxItems).toEqual([]);
    expect(store.getState().processedMessages).toMatchObject([{ undoable: true }]);

    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'c1' });
    await store.getState().settleWrites();
    expect(iv.fileText(A)).toBe(before);
    expect(iv.reopened).toEqual(['c1']);
    expect(review(store, A).ids).toHaveLength(1);
    expect(actionLog()).toEqual([]);
  });

  it('a review computed from an older body changes nothing and reports the page', async () => {
    const store = await iv.store([changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }])]);
    const before = iv.everything();

    const result = await store.getState().decidePageChange(A, hunkRequest('Stale body.', PROPOSED, 'x', 'accept'));

    expect(result).toMatchObject({ outcome: 'failed', failedPages: ['Alpha'], issues: ['saveFailed'] });
    expect(iv.everything()).toEqual(before);
  });
});

describe('deciding one field', () => {
  it.each([
    { name: 'tags are accepted on a locked page', page: B, field: 'tags', decision: 'accept', outcome: 'applied', status: 'merged' },
    { name: 'a summary is refused on a locked page', page: B, field: 'summary', decision: 'accept', outcome: 'blocked', status: null },
    { name: 'turning down the last effective field discards the message', page: A, field: 'summary', decision: 'reject', outcome: 'nothing', status: 'discarded' },
  ] as const)('$name', async ({ page, field, decision, outcome, status }) => {
    const op = { kind: 'update_page', target: { id: page }, [field]: field === 'tags' ? ['fresh'] : 'New summary.' } as ChangesetOp;
    const store = await iv.store([changeset('c1', [op])]);

    const result = await store.getState().decidePageField(page, field, decision);
    await store.getState().settleWrites();

    expect(result.outcome).toBe(outcome);
    expect(iv.resolved).toEqual(status ? [['c1', status]] : []);
    const stored = iv.q<{ tags: string; summary: string }>(`SELECT tags, summary FROM nodes WHERE id = '${page}'`)[0];
    if (field === 'tags') expect(JSON.parse(stored.tags)).toEqual(['fresh']);
    else expect(stored.summary).toBe('A summary.');
  });

  it('keeps the op while another of its fields still changes the page', async () => {
    const op: ChangesetOp = { kind: 'update_page', target: { id: A }, summary: 'New summary.', tags: ['fresh'] };
    const store = await iv.store([changeset('c1', [op])]);

    expect((await store.getState().decidePageField(A, 'summary', 'accept')).outcome).toBe('applied');

    expect(iv.resolved).toEqual([]);
    expect((store.getState().inboxItems[0].payload as { ops: unknown[] }).ops).toEqual([{ kind: 'update_page', target: { id: A }, tags: ['fresh'] }]);
  });
});

describe('all changes of a page', () => {
  it('accepting changes from two messages is one entry whose undo reopens both and restores the page file', async () => {
    const one = changeset('c1', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }], { createdAt: '2030-02-01T00:00:00.000Z' });
    const two = changeset('c2', [
      { kind: 'update_page', target: { id: A }, tags: ['fresh'] },
      { kind: 'update_page', target: { id: C }, summary: 'Gamma waits.' },
    ]);
    const store = await iv.store([one, two]);
    const before = iv.fileText(A);

    const result = await store.getState().acceptPageChanges(A);
    await store.getState().settleWrites();

    expect(result).toMatchObject({ outcome: 'applied', undoable: true });
    expect(iv.bodyOnDisk(A)).toBe(PROPOSED);
    expect(actionLog()).toHaveLength(1);
    expect(store.getState().updatedNodeIds).not.toContain(A);
    // c2 keeps its change to Gamma.
    expect(store.getState().inboxItems.map((x) => x.id)).toEqual(['c2']);
    expect(iv.resolved).toEqual([['c1', 'merged']]);

    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'c1' });
    await store.getState().settleWrites();

    expect(iv.fileText(A)).toBe(before);
    expect(iv.reopened).toEqual(['c1', 'c2']);
    expect(store.getState().pendingChangeset?.item.id).toBe('c1');
    const listed = Object.fromEntries(store.getState().inboxItems.map((x) => [x.id, x.payload]));
    expect(listed).toEqual({ c1: one.payload, c2: two.payload });
  });

  it('undo skips an entry whose page was edited since, in favour of an older one', async () => {
    const store = await iv.store([
      changeset('c1', [{ kind: 'update_page', target: { id: C }, summary: 'Gamma, summed up.' }], { createdAt: '2030-02-01T00:00:00.000Z' }),
      changeset('c2', [{ kind: 'update_page', target: { id: A }, body_md: PROPOSED }]),
    ]);
    const gamma = iv.bodyOnDisk(C);
    await store.getState().acceptPageChanges(C);
    iv.advance(1000);
    await store.getState().acceptPageChanges(A);
    const [older, newer] = actionLog();
    iv.advance(1000);
    await store.getState().updateBody(A, 'Edited by hand.');
    await store.getState().settleWrites();
    await store.getState().refreshUndo();

    expect(store.getState().processedMessages.map((m) => m.undoable).sort()).toEqual([false, true]);
    expect(await store.getState().undoLastMessage(newer.id)).toBeNull();
    expect(await store.getState().undoLastMessage()).toEqual({ reopenedItemId: 'c1' });
    await store.getState().settleWrites();

    expect(iv.bodyOnDisk(C)).toBe(gamma);
    expect(iv.q<{ summary: string }>(`SELECT summary FROM nodes WHERE id = '${C}'`)[0].summary).toBe('A summary.');
    expect(iv.bodyOnDisk(A)).toBe('Edited by hand.');
    expect(actionLog().map((x) => x.id)).toEqual([newer.id]);
    expect(older.id).not.toBe(newer.id);
  });

  it('dismissing drops only the page\'s ops, and keeping for later records the messages', async () => {
    const item = changeset('c1', [
      { kind: 'update_page', target: { id: A }, body_md: PROPOSED },
      { kind: 'update_page', target: { id: C }, summary: 'Gamma waits.' },
    ]);
    const other = changeset('c2', [{ kind: 'update_page', target: { id: C }, tags: ['later'] }]);
    const store = await iv.store([item, other]);
    const before = iv.everything();

    expect(await store.getState().discardPageChanges(A)).toMatchObject({ outcome: 'applied' });
    expect(iv.everything()).toEqual(before);
    expect((store.getState().inboxItems[0].payload as { ops: unknown[] }).ops).toEqual([item.payload.type === 'changeset' && item.payload.ops[1]]);
    expect(await store.getState().discardPageChanges(A)).toMatchObject({ outcome: 'nothing' });

    store.getState().keepChangesInInbox(C);
    expect(store.getState().keptInInbox).toEqual({ [C]: ['c1', 'c2'] });
    expect(JSON.parse(iv.ledgers.get(SNOOZED_KEY)!)).toEqual({ [C]: ['c1', 'c2'] });
    expect(actionLog()).toEqual([]);
  });
});

describe('reopening', () => {
  it('puts back the entry\'s messages even when the remote flip fails, then reports it', async () => {
    const item: InboxItem = changeset('c1', [{ kind: 'update_page', target: { id: A }, summary: 'x' }]);
    const store = await iv.store([]);
    store.setState({ reopenInboxMessage: async () => Promise.reject(new Error('offline')) } as never);
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    await expect(
      store.getState().reopenInboxItem({ id: 'e', volumeId: 't_0001', at: 0, source: 'claude', envelopeType: 'changeset', kind: 'discard', inverses: [], item: { id: item.id, payload: item.payload, source: item.source } }),
    ).rejects.toThrow('offline');
    expect(store.getState().inboxItems).toMatchObject([{ id: 'c1', handledBefore: true }]);
    expect(store.getState().pendingChangeset?.item.id).toBe('c1');
  });
});
