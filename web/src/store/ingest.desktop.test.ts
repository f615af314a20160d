// Committing an ingest through the store over the desktop repository, on a
// temporary vault and zemro.db, with rows and page files checked on disk.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { IngestCandidate } from '../model/replyParser';
import type { InboxItem } from '../model/change';
import type { NormalizedQuiz, Quiz, WikiNode } from '../model/types';
import { createAppStore, type AppStore } from './appStore';
import type { DesktopRepository } from './desktop/repository';
import { bodyOfText } from './desktop/pages';
import { contractPage } from './testing/repositoryContract';
import { disposeTemplate, nodeRepositoryFs, openTestVault, type TestVault } from './testing/nodeVault';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const NOW = new Date(T0).toISOString();
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';

let vault: TestVault;
let repo: DesktopRepository;

beforeEach(async () => {
  vault = await openTestVault();
  repo = vault.repository();
});
afterEach(() => {
  vault.dispose();
  vi.restoreAllMocks();
});

function candidate(title: string, chapter: string, body: string, extra: Partial<IngestCandidate> = {}): IngestCandidate {
  return { title, category_path: chapter, summary: '', body_md: body, links: [], tags: [], disposition: 'new', target_id: null, quizzes: [], ...extra };
}

const mcq = (prompt: string, options: string[], answer: string): NormalizedQuiz => ({ kind: 'mcq', prompt, options, answer });

function q<T = Record<string, unknown>>(sql: string): T[] {
  return vault.db.query<T>(sql);
}

function count(table: string): number {
  return q<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`)[0].n;
}

function bodyOnDisk(id: string): string {
  return bodyOfText(readFileSync(vault.file('t_0001', `${id}.md`), 'utf8'));
}

async function hydrated(pages: WikiNode[] = [], quizzes: Quiz[] = []): Promise<AppStore> {
  if (pages.length > 0) await repo.writeBatch({ nodes: pages });
  for (const id of new Set(quizzes.map((x) => x.nodeId))) await repo.replaceNodeQuizzes(id, quizzes.filter((x) => x.nodeId === id));
  const store = createAppStore({ repository: () => repo, now: () => T0 });
  await store.getState().hydrate();
  expect(store.getState().hydrateError).toBeNull();
  await store.getState().settleWrites();
  return store;
}

/** Every row of every table and every file of the vault. */
function everything(): { tables: Record<string, unknown[]>; files: Record<string, string> } {
  const names = q<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  const tables = Object.fromEntries(names.map(({ name }) => [name, q(`SELECT * FROM "${name}" ORDER BY rowid`)]));
  const files: Record<string, string> = {};
  const walk = (dir: string, prefix: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
      else files[`${prefix}${entry.name}`] = readFileSync(join(dir, entry.name), 'utf8');
    }
  };
  walk(vault.wikiRoot, '');
  return { tables, files };
}

describe('a pasted reply', () => {
  it('files the same chapter and title twice as one new page with an "## Added" section, and logs it for undo', async () => {
    const store = await hydrated();
    const result = await store.getState().commitIngest(
      [
        candidate('Load balancers', 'Cloud', 'Spread requests across servers.', { quizzes: [mcq('What spreads load?', ['LB', 'DNS', 'CDN'], 'LB')] }),
        candidate('load balancers!', ' cloud ', 'Health checks take bad backends out.', { source_ref: 'turns 3-4' }),
      ],
      { title: 'A chat about load', summary: 'Load balancing.' },
    );

    expect(result.lockedPages).toEqual([]);
    expect(result.persisted.map((entry) => entry.isNew)).toEqual([true, false]);
    const id = result.persisted[0].node.id;
    expect(result.persisted[1].node.id).toBe(id);
    expect(q('SELECT id, title, category_path, sort_order, last_imported_at, flag FROM nodes')).toEqual([
      { id, title: 'Load balancers', category_path: 'Cloud', sort_order: 1_000_000, last_imported_at: NOW, flag: 'none' },
    ]);
    expect(bodyOnDisk(id)).toBe('Spread requests across servers.\n\n## Added (2025-03, turns 3-4)\n\nHealth checks take bad backends out.');
    const [source] = q<{ id: string; title: string }>('SELECT id, title FROM sources');
    expect(source.title).toBe('A chat about load');
    expect(store.getState().getNode(id)?.sourceIds).toEqual([source.id]);
    expect(q('SELECT id, node_id, prompt FROM quiz')).toEqual([{ id: `${id}_q0`, node_id: id, prompt: 'What spreads load?' }]);

    const [entry] = await repo.listActionLog('t_0001');
    expect(entry).toMatchObject({ volumeId: 't_0001', at: T0, source: 'manual', envelopeType: 'ingest', kind: 'accept', inverses: [{ kind: 'add_page', targetId: id }] });
    expect(entry.item).toBeUndefined();
    expect(entry.applied).toEqual([store.getState().appliedSnapshot(id)]);
    expect(store.getState().newNodeIds).toContain(id);
  });

  it('keeps the text of a page it appends to as a version, kept when its conversation came in', async () => {
    const store = await hydrated([contractPage(A, { title: 'Kubernetes', categoryPath: 'Platform', bodyMd: 'Pods group containers.' })]);
    await store.getState().commitIngest([candidate('Kubernetes', 'Platform', 'Services route traffic to pods.')], { title: 'More on Kubernetes' });

    expect(bodyOnDisk(A)).toMatch(/^Pods group containers\.\n\n## Added .*\n\nServices route traffic to pods\.$/);
    const [source] = q<{ updated_at: string }>('SELECT updated_at FROM sources');
    expect(q('SELECT node_id, body_md, created_at FROM node_versions')).toEqual([{ node_id: A, body_md: 'Pods group containers.', created_at: source.updated_at }]);
  });

  it('skips a body 95% alike, and writes nothing for an addition the page already holds', async () => {
    const words = Array.from({ length: 40 }, (_, i) => `word${i}`);
    const long = contractPage(A, { title: 'Caching', categoryPath: 'Cloud', bodyMd: `${words.join(' ')}.` });
    const short = contractPage(B, { title: 'Queues', categoryPath: 'Cloud', bodyMd: 'Queues decouple producers from consumers.' });
    const store = await hydrated([long, short], [{ id: `${B}_q0`, nodeId: B, kind: 'truefalse', prompt: 'Queues decouple?', answer: 'true' }]);
    const before = everything();

    const result = await store.getState().commitIngest(
      [
        // One word of forty changed: similarity 39/41.
        candidate('Caching', 'Cloud', `${[...words.slice(0, 39), 'other'].join(' ')}.`),
        candidate('QUEUES', 'Cloud', 'queues DECOUPLE producers, from consumers', { quizzes: [mcq('Why queues?', ['Decoupling', 'Speed', 'Cost'], 'Decoupling')] }),
      ],
      { title: 'Nothing new' },
    );

    expect(result).toEqual({ persisted: [], lockedPages: [] });
    expect(everything()).toEqual(before);
    expect(store.getState().quizzes).toHaveLength(1);
    expect(store.getState().sources).toEqual([]);
  });

  it('keeps a page\'s flag at its second source and stores a quiz it already has, in another option order, once', async () => {
    const page = contractPage(A, { title: 'DNS', categoryPath: 'Network', bodyMd: 'DNS maps names to addresses.', sourceIds: ['s_0001_aaaa'] });
    const known: Quiz = { id: `${A}_q0`, nodeId: A, kind: 'mcq', prompt: 'What does DNS map?', options: ['Names', 'Ports', 'Keys'], answer: 'Names' };
    const store = await hydrated([page], [known]);
    await repo.upsertSource({ id: 's_0001_aaaa', importedAt: NOW, summaryMd: '' });

    const result = await store.getState().commitIngest(
      [
        candidate('DNS', 'Network', 'Records are cached for their TTL.', {
          quizzes: [mcq('What does DNS map?', ['Keys', 'Names', 'Ports'], 'Names'), mcq('What limits caching?', ['TTL', 'MTU', 'RTT'], 'TTL')],
        }),
      ],
      { title: 'Second chat' },
    );

    expect(result.persisted).toHaveLength(1);
    const stored = q<{ flag: string; source_ids: string }>(`SELECT flag, source_ids FROM nodes WHERE id = '${A}'`)[0];
    expect(stored.flag).toBe('none');
    expect(JSON.parse(stored.source_ids)).toHaveLength(2);
    expect(q('SELECT id, prompt FROM quiz ORDER BY id')).toEqual([
      { id: `${A}_q0`, prompt: 'What does DNS map?' },
      { id: `${A}_q1`, prompt: 'What limits caching?' },
    ]);
    const [entry] = await repo.listActionLog('t_0001');
    expect(entry.inverses).toEqual([
      {
        kind: 'update_page',
        targetId: A,
        before: { bodyMd: page.bodyMd, summary: page.summary, tags: page.tags, links: page.links, lastVerifiedAt: null, flag: 'none', lastReviewedAt: null, sourceIds: ['s_0001_aaaa'] },
      },
      { kind: 'edit_quizzes', targetId: A, before: [known] },
    ]);
  });
});

describe('undoing a pasted reply', () => {
  it('takes its conversation off every page it was added to, in memory and in the database', async () => {
    const cited = contractPage(A, { title: 'DNS', categoryPath: 'Network', bodyMd: 'DNS maps names to addresses.', sourceIds: ['s_0001_aaaa'] });
    const bare = contractPage(B, { title: 'TLS', categoryPath: 'Network', bodyMd: 'TLS encrypts a connection.', sourceIds: [] });
    const store = await hydrated([cited, bare]);
    await repo.upsertSource({ id: 's_0001_aaaa', importedAt: NOW, title: 'First chat', summaryMd: '' });
    await store.getState().hydrate();
    const sourcesOf = (id: string) => store.getState().sourcesForNode(id).map((source) => source.title);
    const storedSources = (id: string) => JSON.parse(q<{ source_ids: string }>(`SELECT source_ids FROM nodes WHERE id = '${id}'`)[0].source_ids) as string[];

    const result = await store.getState().commitIngest(
      [
        candidate('DNS', 'Network', 'Records are cached for their TTL.'),
        candidate('TLS', 'Network', 'Certificates prove who the server is.'),
        candidate('HTTP', 'Network', 'Requests and responses.'),
      ],
      { title: 'Second chat' },
    );
    expect(result.persisted.map((entry) => entry.isNew)).toEqual([false, false, true]);
    expect(sourcesOf(A)).toEqual(['First chat', 'Second chat']);
    expect(sourcesOf(B)).toEqual(['Second chat']);

    expect(await store.getState().undoLastAction()).toEqual({ reopenedItemId: '' });
    await store.getState().settleWrites();

    expect(sourcesOf(A)).toEqual(['First chat']);
    expect(sourcesOf(B)).toEqual([]);
    expect(storedSources(A)).toEqual(['s_0001_aaaa']);
    expect(storedSources(B)).toEqual([]);
    expect([bodyOnDisk(A), bodyOnDisk(B)]).toEqual([cited.bodyMd, bare.bodyMd]);
    expect(store.getState().getNode(result.persisted[2].node.id)).toBeUndefined();
  });
});

describe('the volume cap', () => {
  const seedPages = (n: number) => Array.from({ length: n }, (_, i) => contractPage(`n_${String(i + 1).padStart(4, '0')}_seed`, { sortOrder: i + 1 }));
  const fresh = (n: number, from = 0) => Array.from({ length: n }, (_, i) => candidate(`Fresh ${from + i}`, 'New', `Page ${from + i}.`));
  const counts = () => ({ nodes: count('nodes'), sources: count('sources'), quiz: count('quiz'), actions: count('action_log') });

  it('takes a volume of 499 pages to 500 and refuses two more, changing nothing', async () => {
    const store = await hydrated(seedPages(499));
    const before = counts();

    await expect(store.getState().commitIngest(fresh(2), { title: 'Two' })).rejects.toThrow('active_volume_cap_exceeded');
    expect(counts()).toEqual(before);
    expect(store.getState().nodes).toHaveLength(499);

    const accepted = await store.getState().commitIngest(fresh(1), { title: 'One' });
    expect(accepted.persisted).toHaveLength(1);
    expect(counts()).toEqual({ ...before, nodes: 500, sources: 1, actions: 1 });
  });

  it('refuses 501 new pages into an empty volume as a batch too large', async () => {
    const store = await hydrated();
    await expect(store.getState().commitIngest(fresh(501), { title: 'Too many' })).rejects.toThrow('ingest_batch_too_large');
    expect(counts()).toEqual({ nodes: 0, sources: 0, quiz: 0, actions: 0 });
  });
});

describe('an inbox message', () => {
  it('overwrites an edited page keeping a version, leaves a locked one, and can be undone', async () => {
    const edited = contractPage(A, { title: 'Kubernetes', categoryPath: 'Platform', bodyMd: 'My own notes.', provenance: 'user_edited' });
    const locked = contractPage(B, { title: 'Helm', categoryPath: 'Platform', bodyMd: 'Charts.', locked: true, provenance: 'user_locked' });
    const store = await hydrated([edited, locked]);
    const fileBefore = readFileSync(vault.file('t_0001', `${A}.md`), 'utf8');
    const item: InboxItem = { id: 'local_agent_1', source: 'claude', createdAt: NOW, payload: { nodes: [{ title: 'Kubernetes' }] } };

    const result = await store.getState().commitIngest(
      [
        candidate('Kubernetes', 'Platform', '  Pods, deployments and services.  ', { summary: 'Orchestration.', tags: ['k8s'] }),
        candidate('Helm', 'Platform', 'Charts package applications.'),
        candidate('Blank', 'Platform', '   ', { disposition: 'update', target_id: A }),
      ],
      null,
      { overwriteUpdates: true, item },
    );

    expect(result.lockedPages).toEqual(['Helm']);
    expect(result.persisted.map((entry) => [entry.node.id, entry.overwrite])).toEqual([[A, true]]);
    expect(bodyOnDisk(A)).toBe('Pods, deployments and services.');
    expect(q(`SELECT summary, tags FROM nodes WHERE id = '${A}'`)).toEqual([{ summary: 'Orchestration.', tags: '["k8s"]' }]);
    expect(bodyOnDisk(B)).toBe('Charts.');
    expect(count('sources')).toBe(0);
    expect(q('SELECT node_id, body_md FROM node_versions')).toEqual([{ node_id: A, body_md: 'My own notes.' }]);
    expect(store.getState().updatedNodeIds).toEqual([A]);

    const [entry] = await repo.listActionLog('t_0001');
    expect(entry).toMatchObject({ source: 'claude', item: { id: item.id, source: 'claude', payload: item.payload } });
    await vi.waitFor(() => expect(store.getState().processedMessages).toHaveLength(1));
    expect(store.getState().processedMessages[0]).toMatchObject({ id: entry.id, undoable: true });

    store.setState({ reopenInboxItem: async () => item });
    await store.getState().undoLastMessage(entry.id);
    await store.getState().settleWrites();
    expect(bodyOnDisk(A)).toBe('My own notes.');
    expect(readFileSync(vault.file('t_0001', `${A}.md`), 'utf8').split('\n---\n')[1]).toBe(fileBefore.split('\n---\n')[1]);
    expect(count('action_log')).toBe(0);
  });
});

describe('a page file the user may not write', () => {
  it('is left out of a pasted reply that touches it, the rest is stored, and the user is told once which page', async () => {
    const file = vault.file('t_0001', `${A}.md`);
    let readOnly = false;
    repo = vault.repository({ fs: { ...nodeRepositoryFs, stat: async (path) => ({ ...(await nodeRepositoryFs.stat(path)), readonly: readOnly && path === file }) } });
    const store = await hydrated([contractPage(A, { title: 'Kubernetes', categoryPath: 'Platform', bodyMd: 'Pods group containers.' })]);
    readOnly = true;

    const result = await store.getState().commitIngest(
      [candidate('Kubernetes', 'Platform', 'Services route traffic to pods.'), candidate('Helm', 'Platform', 'Charts package applications.')],
      { title: 'More on Kubernetes' },
    );
    expect([result.lockedPages, result.persisted.map((entry) => entry.node.title)]).toEqual([['Kubernetes'], ['Helm']]);
    expect(bodyOnDisk(A)).toBe('Pods group containers.');
    expect(q('SELECT title FROM nodes ORDER BY title')).toEqual([{ title: 'Helm' }, { title: 'Kubernetes' }]);
    expect(store.getState().pageLeftOutNotices).toEqual([{ pageId: A, title: 'Kubernetes', by: 'import' }]);

    await store.getState().commitIngest([candidate('Kubernetes', 'Platform', 'Ingress routes outside traffic.')], { title: 'Even more' });
    expect(store.getState().pageLeftOutNotices).toHaveLength(1);
    expect(bodyOnDisk(A)).toBe('Pods group containers.');
  });
});

describe('a commit that fails', () => {
  it('leaves the database, the page files and memory as they were when a write fails after the first page row', async () => {
    const store = await hydrated([contractPage(A, { title: 'Storage', categoryPath: 'Cloud', bodyMd: 'Blocks and objects.' })]);
    q("CREATE TRIGGER fail_second BEFORE INSERT ON nodes WHEN NEW.title = 'Second' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const before = everything();
    const memory = () => {
      const s = store.getState();
      return { nodes: s.nodes, sources: s.sources, quizzes: s.quizzes, edges: s.edges, newNodeIds: s.newNodeIds, updatedNodeIds: s.updatedNodeIds, notices: s.unsavedNotices };
    };
    const inMemory = memory();
    const candidates = [
      candidate('Storage', 'Cloud', 'Object stores keep blobs.', { quizzes: [mcq('Where do blobs go?', ['Object store', 'RAM', 'Cache'], 'Object store')] }),
      candidate('First', 'Cloud', 'The first new page.', { links: ['Storage'] }),
      candidate('Second', 'Cloud', 'The second new page.'),
    ];

    await expect(store.getState().commitIngest(candidates, { title: 'Doomed' })).rejects.toThrow('injected failure');
    expect(everything()).toEqual(before);
    expect(memory()).toEqual(inMemory);

    // The same commit goes through once the fault is gone.
    q('DROP TRIGGER fail_second');
    const result = await store.getState().commitIngest(candidates, { title: 'Doomed' });
    expect(result.persisted).toHaveLength(3);
    expect(count('nodes')).toBe(3);
    expect(store.getState().edges).toHaveLength(1);
  });
});
