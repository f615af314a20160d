import { describe, expect, it } from 'vitest';
import type { KnowledgeBaseBackup, WikiNode } from '../model/types';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { contractPage } from '../store/testing/repositoryContract';
import { backupText, canonicalBackup, compareText, exportBackup, importBackup, prepareBackup, PROJECTION_MESSAGE } from './backup';

const T0 = '2025-01-01T00:00:00.000Z';
const T1 = '2025-02-01T00:00:00.000Z';

function emptyBackup(overrides: Partial<KnowledgeBaseBackup> = {}): KnowledgeBaseBackup {
  return { version: 2, nodes: [], sources: [], trees: [], quizzes: [], reviewLog: [], tombstones: [], ...overrides };
}

const page = (id: string, overrides: Partial<WikiNode> = {}) => contractPage(id, { treeId: 't_0001', ...overrides });

describe('canonical form', () => {
  it.each([
    [
      'page: unset optional fields are absent, lists present',
      { nodes: [{ ...page('n_1'), tags: undefined, sourceRef: null, deletedAt: null, sortOrder: null, firstViewedAt: '', lastImportedAt: null }] },
      'nodes',
      ['id', 'title', 'categoryPath', 'summary', 'tags', 'links', 'aliases', 'sourceIds', 'treeId', 'provenance', 'locked', 'flag', 'R', 'S', 'D', 'viewCount', 'lastReviewedAt', 'lastViewedAt', 'lastVerifiedAt', 'prevBodyMd', 'createdAt', 'updatedAt', 'bodyMd'],
    ],
    [
      'page in the trash with its order',
      { nodes: [page('n_1', { sourceRef: 's_1', deletedAt: T1, sortOrder: 2, firstViewedAt: T0, lastImportedAt: T0 })] },
      'nodes',
      ['id', 'title', 'categoryPath', 'summary', 'tags', 'links', 'aliases', 'sourceIds', 'treeId', 'sourceRef', 'provenance', 'locked', 'flag', 'R', 'S', 'D', 'viewCount', 'lastReviewedAt', 'lastViewedAt', 'lastVerifiedAt', 'prevBodyMd', 'deletedAt', 'sortOrder', 'firstViewedAt', 'lastImportedAt', 'createdAt', 'updatedAt', 'bodyMd'],
    ],
    [
      'source without title or trace takes its import time',
      { sources: [{ id: 's_1', importedAt: T0, title: '', summaryMd: 'x', trace: { files: [{ path: '../out' }] } }] },
      'sources',
      ['id', 'importedAt', 'summaryMd', 'updatedAt'],
    ],
    [
      'volume with empty extras',
      { trees: [{ id: 't_1', name: 'A', status: 'archived', createdAt: T0, archivedAt: T1, emptyCategories: [], categoryOrder: { a: 'x' }, publishedVolumeId: null, answeredDays: { tz: 'UTC', n: 1, h: 0, days: { '2025-01-01': 2 } } }] },
      'trees',
      ['id', 'name', 'status', 'createdAt', 'archivedAt', 'updatedAt'],
    ],
    [
      'quiz without options or explanation',
      { quizzes: [{ id: 'n_1_q1', nodeId: 'n_1', kind: 'truefalse', prompt: 'p', answer: 'true', options: [], explanation: '' }] },
      'quizzes',
      ['id', 'nodeId', 'kind', 'prompt', 'answer'],
    ],
    [
      'annotation with defaults filled',
      { annotations: [{ id: 'a_1', nodeId: 'n_1', lang: '', quote: 'q', color: '', createdAt: T0, updatedAt: T0 } as never] },
      'annotations',
      ['id', 'nodeId', 'lang', 'quote', 'prefix', 'suffix', 'note', 'color', 'createdAt', 'updatedAt'],
    ],
  ] as const)('%s', (_what, lists, key, keys) => {
    const out = canonicalBackup(emptyBackup(lists as unknown as Partial<KnowledgeBaseBackup>));
    expect(Object.keys((out[key] as object[])[0])).toEqual(keys);
  });

  it('keeps daily records and events as they are and writes the top level in order', () => {
    const stat = { id: 'd|t', date: 'd', treeId: 't', totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, updatedAt: T0, extra: 1 };
    const out = canonicalBackup(emptyBackup({ dailyStats: [stat as never] }));
    expect(out.dailyStats).toEqual([stat]);
    expect(Object.keys(out)).toEqual(['version', 'nodes', 'sources', 'trees', 'quizzes', 'reviewLog', 'tombstones', 'translations', 'annotations', 'dailyStats', 'internalizedEvents']);
  });

  it.each([
    ['collation before code units', ['b', 'B', 'a', 'A', '_x', '10', '9'], ['_x', '10', '9', 'a', 'A', 'b', 'B']],
    ['equal under collation: code units decide, whatever the input order', ['e\u0301', '\u00e9'], ['e\u0301', '\u00e9']],
    ['same, given the other way round', ['\u00e9', 'e\u0301'], ['e\u0301', '\u00e9']],
  ])('text order: %s', (_what, input, sorted) => {
    expect([...input].sort(compareText)).toEqual(sorted);
  });

  it('sorts answers by their joined key and tombstones by kind and id', () => {
    const out = canonicalBackup(
      emptyBackup({
        reviewLog: [
          { nodeId: 'n_2', quizId: '', reviewedAt: T0, correct: true },
          { nodeId: 'n_1', quizId: 'q', reviewedAt: T1, correct: true },
          { nodeId: 'n_1', quizId: 'q', reviewedAt: T1, correct: false },
          { nodeId: 'n_1', quizId: '', reviewedAt: T1, correct: true },
        ],
        tombstones: [
          { id: 'a', kind: 'tree', deletedAt: T0 },
          { id: 'z', kind: 'node', deletedAt: T0 },
          { id: 'a', kind: 'reviewLog', deletedAt: T0 },
        ],
      }),
    );
    expect(out.reviewLog.map((e) => `${e.nodeId}|${e.quizId}|${e.correct}`)).toEqual(['n_1||true', 'n_1|q|false', 'n_1|q|true', 'n_2||true']);
    expect(out.tombstones.map((t) => `${t.kind}:${t.id}`)).toEqual(['node:z', 'reviewLog:a', 'tree:a']);
  });
});

describe('importBackup', () => {
  const good = () => ({ ...emptyBackup(), nodes: [page('n_new', { bodyMd: 'New.' })], trees: [{ id: 't_0001', name: 'V', status: 'active', createdAt: T0, archivedAt: null }] });

  it.each([
    ['a projection', { ...good(), _projection: 'mcp-active-v1' }, PROJECTION_MESSAGE],
    ['version 3', { ...good(), version: 3 }, 'Unsupported backup version: 3'],
    ['no version', { ...good(), version: undefined }, 'Unsupported backup version: undefined'],
    ['version as text', { ...good(), version: '2' }, 'Unsupported backup version: 2'],
    ['nodes not a list', { ...good(), nodes: {} }, 'Invalid backup: "nodes" must be an array'],
    ['sources checked before trees', { ...good(), sources: null, trees: null }, 'Invalid backup: "sources" must be an array'],
    ['reviewLog missing', { ...good(), reviewLog: undefined }, 'Invalid backup: "reviewLog" must be an array'],
    ['version 2 without tombstones', { ...good(), tombstones: undefined }, 'Invalid backup: "tombstones" must be an array'],
    ['translations present but not a list', { ...good(), translations: 'x' }, 'Invalid backup: "translations" must be an array'],
    ['internalizedEvents present but not a list', { ...good(), internalizedEvents: {} }, 'Invalid backup: "internalizedEvents" must be an array'],
    ['a page id leaving its folder', { ...good(), nodes: [page('../x')] }, 'Invalid backup: bad id ../x'],
    ['a page id too long', { ...good(), nodes: [page('n'.repeat(201))] }, `Invalid backup: bad id ${'n'.repeat(201)}`],
    ['a volume id with a separator', { ...good(), trees: [{ ...good().trees[0], id: 'a/b' }] }, 'Invalid backup: bad id a/b'],
    ['a page in a volume named by a path', { ...good(), nodes: [page('n_1', { treeId: '..' })] }, 'Invalid backup: bad id ..'],
  ])('refuses %s and changes nothing', async (_what, parsed, message) => {
    const repository = new KnowledgeBaseSnapshot({ nodes: [page('n_old')], edges: [], quizzes: [], sources: [], trees: [], reviewLog: [] });
    await expect(importBackup(repository, parsed)).rejects.toThrow(message);
    expect((await repository.loadNodes()).map((n) => n.id)).toEqual(['n_old']);
  });

  it('restores version 1 without its tombstones, and fills what older files lack', async () => {
    const repository = new KnowledgeBaseSnapshot({ nodes: [page('n_old')], edges: [], quizzes: [], sources: [], trees: [], reviewLog: [] });
    await importBackup(repository, {
      ...good(),
      version: 1,
      tombstones: [{ id: 'n_x', kind: 'node', deletedAt: T1 }],
      sources: [{ id: 's_1', importedAt: T0, summaryMd: '' }],
    });
    expect(await repository.loadTombstones()).toEqual([]);
    expect((await repository.loadNodes()).map((n) => n.id)).toEqual(['n_new']);
    expect((await repository.loadSources())[0].updatedAt).toBe(T0);
    expect((await repository.loadTrees())[0].updatedAt).toBe(T0);
    expect(await repository.loadTranslations()).toEqual([]);
  });

  it('groups quizzes by page in the order of each page first quiz', () => {
    const q = (id: string, nodeId: string) => ({ id, nodeId, kind: 'truefalse' as const, prompt: id, answer: 'true' });
    const set = prepareBackup({ ...good(), quizzes: [q('b1', 'b'), q('a1', 'a'), q('b2', 'b'), q('a2', 'a'), q('c1', 'c')] });
    expect(set.quizzes.map((quiz) => quiz.id)).toEqual(['b1', 'b2', 'a1', 'a2', 'c1']);
  });

  it('round-trips the sample wiki through the row-by-row restore', async () => {
    const source = new KnowledgeBaseSnapshot({}, { sampleReviewLog: true });
    const exported = await exportBackup(source);
    expect(exported.nodes.length).toBeGreaterThan(0);
    const target = new KnowledgeBaseSnapshot({ nodes: [page('n_old')], edges: [], quizzes: [], sources: [], trees: [], reviewLog: [{ nodeId: 'n_gone', quizId: '', reviewedAt: T0, correct: true }] });
    await importBackup(target, JSON.parse(backupText(exported)));
    expect(canonicalBackup(await exportBackup(target))).toEqual(canonicalBackup(exported));
  });
});
