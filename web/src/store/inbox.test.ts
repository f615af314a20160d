// The inbox over an in-process cloud client and bridge: the pull with its
// newest-wins plan and its time limits, the starter message's offer, the
// payload checks, routing by id, and the automatic imports.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChangeEnvelope, InboxItem } from '../model/change';
import { addConsumedOps, readConsumedOps, recordResolveIntent, setInboxStorage } from '../model/changeInbox';
import { memoryStorage } from '../model/testing/storage';
import type { Volume, WikiNode } from '../model/types';
import { registerDesktopBridge } from '../shell/bridge';
import { createAppStore, type AppStore } from './appStore';
import { setInboxCloudClient } from './inbox/cloud';
import type { CloudInboxRow, InboxBridge, InboxCloudClient } from './inbox/types';
import { KnowledgeBaseSnapshot } from './memoryRepository';
import { contractPage } from './testing/repositoryContract';

const T0 = Date.parse('2026-03-01T10:00:00.000Z');
const at = (minutes: number) => new Date(T0 + minutes * 60_000).toISOString();
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };

const update = (pageId: string, fields: Record<string, unknown>) => ({ kind: 'update_page', target: { id: pageId }, ...fields });
const changeset = (...ops: unknown[]): ChangeEnvelope => ({ type: 'changeset', ops } as unknown as ChangeEnvelope);

/** The cloud inbox of one signed-in account, in memory. */
class FakeCloud implements InboxCloudClient {
  user: string | null = 'u1';
  rows: CloudInboxRow[] = [];
  since: string | null = null;
  pulls = 0;
  calls: string[] = [];
  /** Rewrites of these ids never finish unless aborted. */
  slowRewrites = new Set<string>();
  hangPull = false;

  row(id: string, createdAt: string, payload: unknown, extra: Partial<CloudInboxRow> = {}): this {
    this.rows.push({ id, source: 'chatgpt', payload, created_at: createdAt, status: 'pending', ...extra });
    return this;
  }
  private pending(id: string) {
    return this.rows.find((r) => r.id === id && r.status === 'pending');
  }
  userId = async () => this.user;
  pullPending = async () => {
    this.pulls++;
    if (this.hangPull) await new Promise(() => {});
    return this.rows.filter((r) => r.status === 'pending').sort((a, b) => b.created_at.localeCompare(a.created_at));
  };
  setStatus = async (id: string, status: 'merged' | 'discarded') => {
    this.calls.push(`status ${id} ${status}`);
    const row = this.rows.find((r) => r.id === id);
    if (row) row.status = status;
  };
  reopen = async (id: string) => {
    this.calls.push(`reopen ${id}`);
    const row = this.rows.find((r) => r.id === id);
    if (row) Object.assign(row, { status: 'pending', consumed_at: at(0) });
  };
  rewritePayload = async (id: string, payload: ChangeEnvelope, original: ChangeEnvelope | undefined, signal?: AbortSignal) => {
    if (this.slowRewrites.has(id)) {
      await new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new Error('aborted'))));
    }
    this.calls.push(`rewrite ${id}`);
    const row = this.pending(id);
    if (row) Object.assign(row, { payload, original_payload: row.original_payload ?? original });
  };
  supersede = async (id: string, by: string) => {
    this.calls.push(`supersede ${id} by ${by}`);
    const row = this.pending(id);
    if (row) Object.assign(row, { status: 'superseded', superseded_by: by });
  };
  claim = async (id: string) => {
    this.calls.push(`claim ${id}`);
    const row = this.pending(id);
    if (!row) return false;
    row.status = 'merged';
    return true;
  };
  readAutoImportSince = async () => this.since;
  writeAutoImportSince = async (value: string | null) => {
    this.since = value;
  };
  requestInboxSync = () => void this.calls.push('sync');
}

/** The local agent inbox as the desktop layer hands it over. */
class FakeAgentInbox implements InboxBridge {
  rows: (InboxItem & { status: string })[] = [];
  add(id: string, createdAt: string, payload: unknown): this {
    this.rows.push({ id, source: 'claude', createdAt, payload: payload as ChangeEnvelope, status: 'pending' });
    return this;
  }
  items = () => this.rows.filter((r) => r.status === 'pending').map(({ status: _s, ...item }) => item);
  resolve = async (id: string, status: string) => {
    this.rows.find((r) => r.id === id)!.status = status;
  };
  reopen = async (id: string) => {
    const row = this.rows.find((r) => r.id === id)!;
    row.status = 'pending';
    row.handledBefore = true;
  };
}

let cloud: FakeCloud;
let agents: FakeAgentInbox;
let storage: Storage;

beforeEach(() => {
  cloud = new FakeCloud();
  agents = new FakeAgentInbox();
  storage = memoryStorage();
  storage.setItem('zemro.starterInbox', 'consumed');
  vi.stubGlobal('localStorage', storage);
  setInboxStorage(storage);
  setInboxCloudClient(cloud);
  registerDesktopBridge({ inbox: agents, secondaryWindow: false, reviewSetting: { get: () => null, set: () => {} } });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setInboxStorage(undefined);
  setInboxCloudClient(null);
  registerDesktopBridge({});
});

async function makeStore(pages: WikiNode[] = [contractPage(A, { title: 'Storage' }), contractPage(B, { title: 'Queues' })]): Promise<AppStore> {
  const repo = new KnowledgeBaseSnapshot({ nodes: pages, edges: [], quizzes: [], sources: [], trees: [VOLUME], reviewLog: [] });
  const store = createAppStore({ repository: () => repo, now: () => T0 });
  await store.getState().hydrate();
  // As the sign-in does through the store's user.
  store.getState().switchInboxAccount(cloud.user);
  return store;
}

const ids = (store: AppStore) => store.getState().inboxItems.map((item) => item.id);
const listed = (store: AppStore, id: string) => store.getState().inboxItems.find((item) => item.id === id);

describe('newest wins', () => {
  it('takes the body from the older changesets: the one with nothing left is superseded, the other keeps its summary', async () => {
    cloud
      .row('c0', at(-30), changeset(update(A, { body_md: 'Oldest body.' })))
      .row('c1', at(-20), changeset(update(A, { body_md: 'Old body.', summary: 'Old summary.' })))
      .row('c2', at(-10), changeset(update(A, { body_md: 'New body.' })));
    const store = await makeStore();
    await store.getState().loadInbox();

    expect(ids(store)).toEqual(['c2', 'c1']);
    expect(listed(store, 'c1')).toMatchObject({
      payload: changeset({ kind: 'update_page', target: { id: A }, summary: 'Old summary.' }),
      originalPayload: changeset(update(A, { body_md: 'Old body.', summary: 'Old summary.' })),
    });
    expect(cloud.rows.find((r) => r.id === 'c0')).toMatchObject({ status: 'superseded', superseded_by: 'c2' });
    // The first-received payload is kept in the cloud beside the rewrite.
    expect(cloud.rows.find((r) => r.id === 'c1')?.original_payload).toEqual(changeset(update(A, { body_md: 'Old body.', summary: 'Old summary.' })));
  });

  it('never rewrites the changeset under review, which still claims its fields', async () => {
    const reviewed = changeset(update(A, { body_md: 'Reviewed body.', summary: 'Reviewed.' }));
    cloud
      .row('c0', at(-30), changeset(update(A, { summary: 'Oldest.' })))
      .row('c1', at(-20), reviewed)
      .row('c2', at(-10), changeset(update(A, { body_md: 'New body.' })));
    const store = await makeStore();
    store.setState({ pendingChangeset: { item: { id: 'c1', source: 'chatgpt', createdAt: at(-20), payload: reviewed } } });
    await store.getState().loadInbox();

    expect(listed(store, 'c1')?.payload).toEqual(reviewed);
    expect(cloud.calls.filter((c) => / c1( |$)/.test(c) && !c.endsWith('by c1'))).toEqual([]);
    expect(cloud.calls).toContain('supersede c0 by c1');
    expect(store.getState().pendingChangeset?.item.payload).toEqual(reviewed);
  });

  it('leaves a message as pulled when its rewrite takes longer than 1.5 s, and carries out the quick ones', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const slow = changeset(update(A, { body_md: 'Old body.', summary: 'Old summary.' }));
    cloud
      .row('c0', at(-30), changeset(update(B, { tags: ['x'] })))
      .row('c1', at(-20), slow)
      .row('c2', at(-10), changeset(update(A, { body_md: 'New body.' }), update(B, { tags: ['y'] })));
    cloud.slowRewrites.add('c1');
    const store = await makeStore();
    const pulled = store.getState().loadInbox();
    await vi.advanceTimersByTimeAsync(1_499);
    expect(ids(store)).toEqual([]);
    await vi.advanceTimersByTimeAsync(2);
    await pulled;

    expect(ids(store)).toEqual(['c2', 'c1']);
    expect(listed(store, 'c1')?.payload).toEqual(slow);
    expect(listed(store, 'c1')?.originalPayload).toBeUndefined();
    expect(cloud.calls).toEqual(['supersede c0 by c2']);
  });
});

describe('the pull', () => {
  it('shares one pull between concurrent calls and starts a new one after it settled', async () => {
    cloud.row('c1', at(-1), changeset(update(A, { summary: 'S.' })));
    const store = await makeStore();
    const first = store.getState().loadInbox();
    const second = store.getState().loadInbox();
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(cloud.pulls).toBe(1);
    await store.getState().loadInbox();
    expect(cloud.pulls).toBe(2);
  });

  it('rejects with inbox_pull_timeout after 20 s and keeps the list it had', async () => {
    cloud.row('c1', at(-1), changeset(update(A, { summary: 'S.' })));
    const store = await makeStore();
    await store.getState().loadInbox();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    cloud.hangPull = true;
    const pulled = store.getState().loadInbox();
    const failed = expect(pulled).rejects.toThrow('inbox_pull_timeout');
    await vi.advanceTimersByTimeAsync(20_000);
    await failed;
    expect(ids(store)).toEqual(['c1']);
  });

  it('hides a changeset whose ops were all applied here and resolves it with the recorded intent', async () => {
    const op = update(A, { summary: 'Applied.' });
    cloud.row('c1', at(-2), changeset(op)).row('c2', at(-1), changeset(update(B, { summary: 'Left.' }), update(A, { tags: ['t'] })));
    const store = await makeStore();
    addConsumedOps('c1', [op]);
    recordResolveIntent('c1', 'discarded');
    addConsumedOps('c2', [update(A, { tags: ['t'] })]);
    await store.getState().loadInbox();

    expect(ids(store)).toEqual(['c2']);
    expect(listed(store, 'c2')?.payload).toEqual(changeset(update(B, { summary: 'Left.' })));
    expect(cloud.calls).toContain('status c1 discarded');
  });

  it('shows a reopened message until the pull holds it again, asking the cloud to reopen it', async () => {
    const item: InboxItem = { id: 'c-undone', source: 'chatgpt', createdAt: at(-5), payload: changeset(update(A, { summary: 'Back.' })) };
    storage.setItem('zemro.reopenedInbox.v1.u1', JSON.stringify({ 'c-undone': item }));
    cloud.row('c-undone', at(-5), item.payload, { status: 'merged' });
    const store = await makeStore();
    const reopened = new Promise<void>((resolve) => {
      const reopen = cloud.reopen;
      cloud.reopen = async (id) => {
        await reopen(id);
        resolve();
      };
    });
    await store.getState().loadInbox();
    expect(store.getState().inboxItems).toEqual([{ ...item, handledBefore: true }]);
    await reopened;

    await store.getState().loadInbox();
    expect(ids(store)).toEqual(['c-undone']);
    expect(storage.getItem('zemro.reopenedInbox.v1.u1')).toBe('{}');
  });

  it('tries a failing resolve of a fully applied message at most three times in one run', async () => {
    const op = update(A, { summary: 'Applied.' });
    cloud.row('c1', at(-1), changeset(op));
    cloud.setStatus = async () => {
      cloud.calls.push('status refused');
      throw new Error('offline');
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = await makeStore();
    addConsumedOps('c1', [op]);
    for (let i = 0; i < 5; i++) await store.getState().loadInbox();
    expect(cloud.calls.filter((c) => c === 'status refused')).toHaveLength(3);
    expect(ids(store)).toEqual([]);
  });

  it('sets aside a payload that is too large or malformed, local or cloud, and lists the rest', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const big = { nodes: [{ title: 'Big', body_md: 'x'.repeat(262_144) }] };
    cloud
      .row('c-big', at(-3), big)
      .row('c-bad', at(-2), changeset({ kind: 'update_page', target: { id: A } }))
      .row('c-ok', at(-1), changeset(update(A, { summary: 'Fine.' })));
    agents.add('local_agent_a', at(-2), { type: 'changeset', ops: 'not a list' }).add('local_agent_b', at(-1), { nodes: [{ title: 'Ok', body_md: 'Body.' }] });
    const store = await makeStore();
    await store.getState().loadInbox();

    expect(ids(store)).toEqual(['local_agent_b', 'c-ok']);
    expect(store.getState().inboxSetAside).toEqual([
      { id: 'local_agent_a', source: 'claude', reason: 'payload.ops must be an array' },
      { id: 'c-bad', source: 'chatgpt', reason: 'operation 1 of the changeset is malformed' },
      { id: 'c-big', source: 'chatgpt', reason: 'payload exceeds 256KB' },
    ]);
    expect(warn).toHaveBeenCalledTimes(3);
  });
});

describe('the starter message', () => {
  const cases: [string, { setting?: string | null; signedIn?: boolean; settled?: boolean; pages?: WikiNode[] }, boolean][] = [
    ['a fresh installation', { setting: null, pages: [] }, true],
    ['offered again after the tour is replayed', { setting: 'forced', pages: [contractPage(A)] }, true],
    ['consumed', { setting: 'consumed', pages: [] }, false],
    ['signed in, first sync settled, pages in the store', { setting: null, signedIn: true, settled: true, pages: [contractPage(A)] }, false],
    ['signed in, sync not settled yet', { setting: null, signedIn: true, settled: false, pages: [contractPage(A)] }, true],
    ['a page titled like a starter page', { setting: null, pages: [contractPage(A, { title: '  welcome to zemro ' })] }, false],
    ['an onboarding page id', { setting: null, pages: [contractPage('n_ob_01_welcome', { title: 'Mine' })] }, false],
  ];
  it.each(cases)('%s', async (_name, input, offered) => {
    if (input.setting === null) storage.removeItem('zemro.starterInbox');
    else if (input.setting) storage.setItem('zemro.starterInbox', input.setting);
    cloud.user = input.signedIn ? 'u1' : null;
    const store = await makeStore(input.pages ?? []);
    store.setState({ cloudSyncSettled: input.settled ?? false });
    await store.getState().loadInbox();
    expect(ids(store).includes('local_starter')).toBe(offered);
  });

  it('is not offered when local storage cannot be read', async () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
    });
    const store = await makeStore([]);
    await store.getState().loadInbox();
    expect(ids(store)).toEqual([]);
  });
});

describe('resolve, reopen and the review setting', () => {
  it('routes by id: the starter setting, the agent row, the cloud row', async () => {
    agents.add('local_agent_a', at(-1), changeset(update(A, { summary: 'S.' })));
    cloud.row('c1', at(-1), changeset(update(B, { summary: 'S.' })));
    storage.removeItem('zemro.starterInbox');
    const store = await makeStore([]);
    await store.getState().loadInbox();
    expect(ids(store)).toEqual(['local_agent_a', 'local_starter', 'c1']);

    await store.getState().resolveInboxItem('local_starter', 'merged');
    await store.getState().resolveInboxItem('local_agent_a', 'discarded');
    await store.getState().resolveInboxItem('c1', 'merged');
    expect(ids(store)).toEqual([]);
    expect(storage.getItem('zemro.starterInbox')).toBe('consumed');
    expect(agents.rows[0].status).toBe('discarded');
    expect(cloud.calls).toEqual(['status c1 merged', 'sync']);

    await store.getState().reopenInboxMessage('local_starter');
    await store.getState().reopenInboxMessage('local_agent_a');
    await store.getState().reopenInboxMessage('c1');
    expect(storage.getItem('zemro.starterInbox')).toBeNull();
    expect(agents.rows[0]).toMatchObject({ status: 'pending', handledBefore: true });
    expect(cloud.rows[0].status).toBe('pending');
  });

  it('turns review off from now, or from the newest listed message when that is later, and needs an account or the bridge', async () => {
    cloud.row('c1', at(5), changeset(update(A, { summary: 'From the future.' })));
    const store = await makeStore();
    await store.getState().loadInbox();
    store.setState({ autoImportedCount: 2, autoImportNotices: [{ id: 'x', title: '', held: true, lockedPages: [], reason: 'failed' }] });
    await store.getState().setReviewBeforeImport(false);
    expect(store.getState()).toMatchObject({ autoImportSince: at(5), autoImportedCount: 0, autoImportNotices: [] });
    expect(cloud.since).toBe(at(5));
    await store.getState().setReviewBeforeImport(true);
    expect(cloud.since).toBeNull();

    cloud.user = null;
    registerDesktopBridge({});
    await expect(store.getState().setReviewBeforeImport(false)).rejects.toThrow('signin_required');
  });
});

describe('automatic import', () => {
  const applied = (store: AppStore) => {
    const calls: string[] = [];
    store.setState({
      applyChangeset: (async (item: InboxItem) => {
        calls.push(item.id);
        return { outcome: 'applied', lockedBodyPages: [], lockedBodyRetryable: false, failedPages: [], issues: [] };
      }) as never,
    });
    return calls;
  };

  it('imports only cloud messages created after the switch, unhandled and not volumes or translations, oldest first', async () => {
    const since = at(0);
    cloud.since = since;
    const cases: [string, string, ChangeEnvelope, Partial<CloudInboxRow>, boolean][] = [
      ['before', at(-1), changeset(update(A, { summary: 'Before.' })), {}, false],
      ['after-newer', at(2), changeset(update(B, { summary: 'Later.' })), {}, true],
      ['after-older', at(1), changeset(update(A, { tags: ['a'] })), {}, true],
      ['handled', at(3), changeset(update(A, { links: ['x'] })), { consumed_at: at(-5) }, false],
      ['translation', at(4), { type: 'translation', title: 'Storage', lang: 'de', body_md: 'Speicher.' }, {}, false],
      ['import', at(4), { type: 'import', title: 'Vol', volumeId: 'v1', versionId: 'v1.1' }, {}, false],
    ];
    for (const [id, time, payload, extra] of cases) cloud.row(id, time, payload, extra);
    const store = await makeStore();
    const calls = applied(store);
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(store.getState().autoImportedCount).toBe(2));

    expect(calls).toEqual(['after-older', 'after-newer']);
    for (const [id, , , , imported] of cases) expect(listed(store, id) === undefined, id).toBe(imported);
    expect(cloud.calls.filter((c) => c.startsWith('claim'))).toEqual(['claim after-older', 'claim after-newer']);
    expect(storage.getItem('zemro.autoImport.claims.u1')).toBe('{}');
  });

  it('gives a held message back with a notice, and skips one another device claimed', async () => {
    cloud.since = at(0);
    cloud.row('held', at(1), changeset(update(A, { summary: 'Locked.' }))).row('taken', at(2), changeset(update(B, { summary: 'Gone.' })));
    const store = await makeStore();
    store.setState({
      applyChangeset: (async () => ({ outcome: 'blocked', lockedBodyPages: ['Storage'], lockedBodyRetryable: true, failedPages: [], issues: ['lockedPages'] })) as never,
    });
    const claim = cloud.claim;
    cloud.claim = async (id) => (id === 'taken' ? false : claim(id));
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(store.getState().autoImportNotices).toHaveLength(1));

    expect(store.getState().autoImportNotices).toEqual([{ id: 'held', title: '', held: true, lockedPages: ['Storage'], reason: 'locked' }]);
    expect(listed(store, 'held')?.handledBefore).toBe(true);
    expect(listed(store, 'taken')).toBeUndefined();
    expect(cloud.rows.find((r) => r.id === 'held')?.status).toBe('pending');
  });

  it('holds a message written before the active volume became active', async () => {
    cloud.since = '2020-01-01T00:00:00.000Z';
    cloud.row('early', '2023-01-01T00:00:00.000Z', changeset(update(A, { summary: 'Early.' })));
    const store = await makeStore();
    const calls = applied(store);
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(store.getState().autoImportNotices).toHaveLength(1));
    expect(store.getState().autoImportNotices[0]).toMatchObject({ id: 'early', held: true, reason: 'volume' });
    expect(calls).toEqual([]);
  });

  it('imports local agent messages oldest first, resolves them, and reopens a failed one', async () => {
    cloud.user = null;
    const setting = { value: at(0) as string | null };
    registerDesktopBridge({ inbox: agents, secondaryWindow: false, reviewSetting: { get: () => setting.value, set: (v) => (setting.value = v || null) } });
    agents
      .add('local_agent_new', at(3), changeset(update(A, { body_md: 'Newer text.' })))
      .add('local_agent_old', at(1), changeset(update(A, { body_md: 'Older text.' })))
      .add('local_agent_bad', at(2), changeset(update(B, { summary: 'Fails.' })));
    const store = await makeStore();
    const order: string[] = [];
    store.setState({
      applyChangeset: (async (item: InboxItem) => {
        order.push(item.id);
        if (item.id === 'local_agent_bad') throw new Error('disk full');
        return { outcome: 'applied', lockedBodyPages: [], lockedBodyRetryable: false, failedPages: [], issues: [] };
      }) as never,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(store.getState().autoImportedCount).toBe(2));

    expect(order).toEqual(['local_agent_old', 'local_agent_bad', 'local_agent_new']);
    expect(agents.rows.map((r) => [r.id, r.status])).toEqual([
      ['local_agent_new', 'merged'],
      ['local_agent_old', 'merged'],
      ['local_agent_bad', 'pending'],
    ]);
    expect(ids(store)).toEqual(['local_agent_bad']);
    expect(listed(store, 'local_agent_bad')?.handledBefore).toBe(true);
    expect(store.getState().autoImportNotices).toEqual([{ id: 'local_agent_bad', title: '', held: true, lockedPages: [], reason: 'failed' }]);
  });

  it('holds an ingest message whose updates hit only locked pages, and imports one that wrote other pages with a notice', async () => {
    cloud.since = at(0);
    const onLocked = (title: string) => ({ title, category_path: 'Cloud/Basics', body_md: `${title} again.`, disposition: 'update', target_id: A });
    cloud
      .row('only-locked', at(1), { conversation: { title: 'Locked chat' }, nodes: [onLocked('Storage')] })
      .row('mixed', at(2), { nodes: [onLocked('Storage'), { title: 'Caches', category_path: 'Cloud', body_md: 'Caches keep data close.' }] });
    const store = await makeStore([contractPage(A, { title: 'Storage', locked: true }), contractPage(B, { title: 'Queues' })]);
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(store.getState().autoImportNotices).toHaveLength(2));

    expect(store.getState().autoImportNotices).toEqual([
      { id: 'only-locked', title: 'Locked chat', held: true, lockedPages: ['Storage'], reason: 'locked' },
      { id: 'mixed', title: 'Storage', held: false, lockedPages: ['Storage'], reason: 'locked' },
    ]);
    expect(store.getState().autoImportedCount).toBe(1);
    expect(store.getState().nodes.map((n) => n.title).sort()).toEqual(['Caches', 'Queues', 'Storage']);
    expect(ids(store)).toEqual(['only-locked']);
    expect(cloud.calls).toContain('sync');
  });

  it('gives back a message whose claim went stale, and no longer imports it', async () => {
    cloud.since = at(0);
    cloud.row('stale', at(1), changeset(update(A, { summary: 'Claimed long ago.' })), { status: 'merged' });
    storage.setItem('zemro.autoImport.claims.u1', JSON.stringify({ stale: T0 - 300_001 }));
    storage.setItem('zemro.reopenedInbox.v1.u1', '{}');
    const store = await makeStore();
    const calls = applied(store);
    await store.getState().loadInbox();
    await vi.waitFor(() => expect(cloud.calls).toContain('reopen stale'));
    expect(storage.getItem('zemro.autoImport.claims.u1')).toBe('{}');
    expect(cloud.rows[0].status).toBe('pending');

    await store.getState().loadInbox();
    await store.getState().runAutoImport();
    expect(listed(store, 'stale')?.handledBefore).toBe(true);
    expect(calls).toEqual([]);
  });

  it('neither imports nor prunes the shared ledgers in a secondary window, which lists no local agent messages', async () => {
    cloud.since = at(0);
    cloud.row('c1', at(1), changeset(update(A, { summary: 'S.' })));
    registerDesktopBridge({ inbox: { ...agents, items: () => [] }, secondaryWindow: true });
    const store = await makeStore();
    addConsumedOps('local_agent_x', [update(B, { summary: 'Applied in the main window.' })]);
    const calls = applied(store);
    await store.getState().loadInbox();
    await store.getState().loadInbox();
    expect(calls).toEqual([]);
    expect(ids(store)).toEqual(['c1']);
    expect(Object.keys(readConsumedOps())).toEqual(['local_agent_x']);
  });
});
