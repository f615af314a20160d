import { describe, expect, it } from 'vitest';
import { fnv1a32 } from '../model/answeredDays';
import { testNode } from '../model/testing/node';
import type { DailyStat, KnowledgeBaseBackup, Quiz, ReviewLogEntry, Volume, WikiNode } from '../model/types';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { canonicalBackup, exportBackup } from './backup';
import { compareTimes, mergeKnowledgeBases, renamedChapters, type MergeContext, type MergeOutcome } from './merge';
import { pageBaseOf, volumeBaseOf, type MergeBase } from './syncBase';

const NOW = '2025-06-01T12:00:00.000Z';
const SYNCED = '2025-05-01T00:00:00.000Z';
const BEFORE = '2025-04-01T00:00:00.000Z';
const AFTER1 = '2025-05-10T00:00:00.000Z';
const AFTER2 = '2025-05-20T00:00:00.000Z';
const context: MergeContext = { now: NOW, lastSyncedAt: SYNCED, activeTreeId: 't_active' };

const base = (parts: Partial<KnowledgeBaseBackup> = {}): KnowledgeBaseBackup => ({
  version: 2,
  nodes: [],
  sources: [],
  trees: [],
  quizzes: [],
  reviewLog: [],
  tombstones: [],
  ...parts,
});
const page = (fields: Partial<WikiNode> = {}) => testNode({ id: 'n_1', title: 'Page', bodyMd: 'Body.', updatedAt: BEFORE, ...fields });
const quiz = (id: string, nodeId = 'n_1', prompt = id): Quiz => ({ id, nodeId, kind: 'truefalse', prompt, answer: 'true' });
const answer = (reviewedAt: string, quizId = 'n_1_q1', nodeId = 'n_1'): ReviewLogEntry => ({ nodeId, quizId, reviewedAt, correct: true });
const volume = (fields: Partial<Volume> = {}): Volume => ({ id: 't_1', name: 'V', status: 'active', createdAt: BEFORE, archivedAt: null, updatedAt: BEFORE, ...fields });
/** The default volume as a device makes it on first opening, later than the account's. */
const untouched = (fields: Partial<Volume> = {}) => volume({ id: 't_0001', name: '', createdAt: AFTER1, updatedAt: AFTER1, ...fields });
/** The account's default volume: named, with chapters, one of them empty. */
const shelf = (fields: Partial<Volume> = {}) =>
  volume({ id: 't_0001', name: 'Shelf', categoryOrder: { A: 1000, B: 2000 }, emptyCategories: ['B'], ...fields });
const daily = (fields: Partial<DailyStat> = {}): DailyStat => ({
  id: '2025-05-01|t_1',
  date: '2025-05-01',
  treeId: 't_1',
  totalPages: 3,
  internalizedPages: 1,
  meanIntervalDays: 2,
  updatedAt: AFTER1,
  ...fields,
});
const daysAgo = (days: number) => new Date(Date.parse(NOW) - days * 86_400_000).toISOString();
const copyId = (body: string) => `n_1__conflict_${fnv1a32(body).toString(16)}`;
const ids = (records: { id: string }[]) => records.map((record) => record.id);
const only = (out: MergeOutcome) => out.merged.nodes.find((node) => node.id === 'n_1');

interface Case {
  name: string;
  local: KnowledgeBaseBackup;
  remote: KnowledgeBaseBackup;
  context?: Partial<MergeContext>;
  /** What both sides last agreed on. */
  agreed?: MergeBase;
  /** Remote pages that are this device's own copies, standing in for parts the cloud left unchanged. */
  own?: string[];
  /** Told apart by side: at a first meeting the remote default is the account's, the local one this device's own; `own` names remote pages. */
  sided?: true;
  check: (out: MergeOutcome) => void;
}

/** The agreed copy: page n_1 in volume t_0001 with quizzes q1 to q3, and volume t_1's chapters. */
const agreed = (volumes = ['t_0001']): MergeBase => ({
  volumes: new Set(volumes),
  quizzes: new Map([['n_1', ['q1', 'q2', 'q3'].map((id) => quiz(id))]]),
  pages: null,
  chapters: new Map([['t_1', { order: { A: 1, B: 2 }, empty: [] }]]),
  names: null,
  kept: new Map(),
});

/**
 * The agreed copy of volume t_1 ("V", active) with chapter C7 and its sections
 * S0 and S1 (`listed`: in its order lists, else known by the pages alone), and
 * its pages in them: n_1 and n_3 in "C7/S0", n_4 in "C7/S1", n_5 in "A".
 */
const PLACES = { n_1: 'C7/S0', n_3: 'C7/S0', n_4: 'C7/S1', n_5: 'A' };
const placed = (id: keyof typeof PLACES | 'n_2', fields: Partial<WikiNode> = {}) =>
  page({ id, treeId: 't_1', categoryPath: id === 'n_2' ? 'C7/S0' : PLACES[id], sortOrder: 1, ...fields });
const agreedOrder = (listed: boolean): Record<string, number> => (listed ? { A: 1, C7: 2 } : {});
const agreedPlaces = (listed: boolean): MergeBase => {
  const pages = canonicalBackup(base({ nodes: (Object.keys(PLACES) as (keyof typeof PLACES)[]).map((id) => placed(id)) })).nodes;
  return {
    volumes: new Set(['t_1']),
    quizzes: new Map([['n_1', [quiz('q1')]]]),
    pages: new Map(pages.map((p) => [p.id, pageBaseOf(p)])),
    chapters: new Map([['t_1', { order: agreedOrder(listed), empty: [] }]]),
    names: new Map([['t_1', volumeBaseOf(volume())]]),
    kept: new Map(),
  };
};
/** The pages of t_1 after C7 was renamed to Seven at `at`. */
const renamedC7 = (at: string, fields: Partial<Record<keyof typeof PLACES, Partial<WikiNode>>> = {}) =>
  (Object.keys(PLACES) as (keyof typeof PLACES)[]).map((id) =>
    placed(id, { ...(PLACES[id].startsWith('C7') ? { categoryPath: PLACES[id].replace('C7', 'Seven'), updatedAt: at } : {}), ...fields[id] }),
  );
const pagesAsAgreed = (fields: Partial<Record<keyof typeof PLACES, Partial<WikiNode>>> = {}) =>
  (Object.keys(PLACES) as (keyof typeof PLACES)[]).map((id) => placed(id, fields[id]));
const paths = (out: MergeOutcome) => out.merged.nodes.map((p) => [p.id, p.categoryPath]);
const RENAMED_PATHS = [['n_1', 'Seven/S0'], ['n_3', 'Seven/S0'], ['n_4', 'Seven/S1'], ['n_5', 'A']];
const quizzes = (...prompts: [string, string][]) => prompts.map(([id, prompt]) => quiz(id, 'n_1', prompt));
const prompts = (out: MergeOutcome, nodeId = 'n_1') => out.merged.quizzes.filter((q) => q.nodeId === nodeId).map((q) => [q.id, q.prompt]);

const cases: Case[] = [
  {
    name: 'with the agreed quizzes known, a change each side made to a quiz the other left alone holds, and so does a deletion',
    local: base({ nodes: [page({ updatedAt: AFTER1 })], quizzes: quizzes(['q1', 'mine'], ['q2', 'q2'], ['q3', 'q3']) }),
    remote: base({ nodes: [page({ updatedAt: AFTER2 })], quizzes: quizzes(['q1', 'q1'], ['q2', 'theirs']) }),
    agreed: agreed(),
    check: (out) => {
      expect(prompts(out)).toEqual([
        ['q1', 'mine'],
        ['q2', 'theirs'],
      ]);
      expect(ids(out.merged.nodes)).toEqual(['n_1']);
    },
  },
  {
    name: 'a quiz deleted on one side and changed on the other stays, changed',
    local: base({ nodes: [page({ updatedAt: AFTER2 })], quizzes: quizzes(['q1', 'q1'], ['q3', 'q3']) }),
    remote: base({ nodes: [page({ updatedAt: AFTER1 })], quizzes: quizzes(['q1', 'q1'], ['q2', 'theirs'], ['q3', 'q3'], ['q4', 'new']) }),
    agreed: agreed(),
    check: (out) => expect(prompts(out)).toEqual([['q1', 'q1'], ['q2', 'theirs'], ['q3', 'q3'], ['q4', 'new']]),
  },
  {
    name: 'a quiz both sides changed: the later side\'s holds and the other list goes to a conflict copy, without a last sync time too',
    local: base({ nodes: [page({ updatedAt: AFTER1 })], quizzes: quizzes(['q1', 'mine'], ['q2', 'q2'], ['q3', 'q3']) }),
    remote: base({ nodes: [page({ updatedAt: AFTER2 })], quizzes: quizzes(['q1', 'theirs'], ['q2', 'q2'], ['q3', 'q3']) }),
    context: { lastSyncedAt: null },
    agreed: agreed(),
    check: (out) => {
      expect(prompts(out)).toEqual([['q1', 'theirs'], ['q2', 'q2'], ['q3', 'q3']]);
      const copy = out.merged.nodes.find((node) => node.id !== 'n_1');
      expect(copy).toMatchObject({ title: 'Page (conflict copy)', flag: 'conflict', treeId: 't_active', bodyMd: 'Body.' });
      expect(copy?.id).toMatch(/^n_1__conflict_[0-9a-f]+$/);
      expect(copy?.id).not.toBe(copyId('Body.'));
      expect(prompts(out, copy?.id)).toEqual([`${copy?.id}__q1`, `${copy?.id}__q2`, `${copy?.id}__q3`].map((id, i) => [id, ['mine', 'q2', 'q3'][i]]));
    },
  },
  {
    name: 'without the agreed quizzes of the page\'s volume, the side that won the page gives its list',
    local: base({ nodes: [page({ updatedAt: AFTER1 })], quizzes: quizzes(['q1', 'mine'], ['q2', 'q2'], ['q3', 'q3']) }),
    remote: base({ nodes: [page({ updatedAt: AFTER2 })], quizzes: quizzes(['q1', 'q1'], ['q2', 'theirs']) }),
    agreed: agreed(['t_0002']),
    check: (out) => expect(prompts(out)).toEqual([['q1', 'q1'], ['q2', 'theirs']]),
  },
  {
    name: 'a volume\'s chapters merge against the agreed ones: a chapter moved on one side and another renamed on the other both hold',
    local: base({ trees: [volume({ categoryOrder: { B: 1, A: 2 }, updatedAt: AFTER1 })] }),
    remote: base({ trees: [volume({ name: 'Renamed too', categoryOrder: { A: 1, C: 2 }, updatedAt: AFTER2 })] }),
    agreed: agreed(),
    check: (out) => expect(out.merged.trees).toEqual([volume({ name: 'Renamed too', categoryOrder: { C: 1, A: 2 }, updatedAt: AFTER2 })]),
  },
  {
    name: 'without an agreed copy, the default volume a device made and left alone gives way, whole, to the older record of the other side',
    local: base({ trees: [untouched()] }),
    remote: base({ trees: [shelf({ status: 'archived', archivedAt: AFTER1 })] }),
    check: (out) => expect(out.merged.trees).toEqual([shelf({ status: 'archived', archivedAt: AFTER1 })]),
  },
  {
    name: 'without an agreed copy, two default volumes made apart and both changed: the cloud\'s name and status, with the chapters of both',
    local: base({ trees: [untouched({ name: 'Laptop', categoryOrder: { Inbox: 1000 }, updatedAt: AFTER2 })] }),
    remote: base({ trees: [shelf()] }),
    sided: true,
    check: (out) => expect(out.merged.trees).toEqual([shelf({ categoryOrder: { A: 1000, B: 2000, Inbox: 1000 }, emptyCategories: ['B'] })]),
  },
  ...[
    {
      what: 'shelved with a page of its own leaves the account\'s active and named',
      local: base({
        trees: [untouched({ name: '2025-05-10', status: 'archived', archivedAt: AFTER2, answeredDays: null, updatedAt: AFTER2 })],
        nodes: [page({ treeId: 't_0001', updatedAt: AFTER2 })],
      }),
      remote: base({ trees: [shelf({ status: 'active' })] }),
      merged: shelf(),
    },
    {
      what: 'shelved while the account\'s, never named, holds pages leaves the account\'s active',
      local: base({ trees: [untouched({ name: '2025-05-10', status: 'archived', archivedAt: AFTER2, updatedAt: AFTER2 })] }),
      remote: base({ trees: [volume({ id: 't_0001', name: '' })], nodes: [page({ id: 'n_2', treeId: 't_0001' })] }),
      merged: volume({ id: 't_0001', name: '' }),
    },
    {
      what: 'renamed and shelved keeps its own where the account\'s holds nothing at all',
      local: base({ trees: [untouched({ name: 'Laptop', status: 'archived', archivedAt: AFTER2, updatedAt: AFTER2 })] }),
      remote: base({ trees: [volume({ id: 't_0001', name: '' })] }),
      merged: untouched({ name: 'Laptop', status: 'archived', archivedAt: AFTER2, updatedAt: AFTER2 }),
    },
  ].map(({ what, local, remote, merged }) => ({
    name: `without an agreed copy, a new device's default volume ${what}`,
    local,
    remote,
    sided: true as const,
    check: (out: MergeOutcome) => expect(out.merged.trees).toEqual([merged]),
  })),
  ...[
    { who: 'this device', local: [], remote: [shelf()], tombstone: 'local' },
    { who: 'the cloud', local: [untouched({ emptyCategories: ['Inbox'], updatedAt: AFTER2 })], remote: [], tombstone: 'remote' },
  ].flatMap(({ who, local, remote, tombstone }) => {
    const gone = { id: 't_0001', kind: 'tree' as const, deletedAt: AFTER2 };
    const sides = (kept: Volume[], on: string) => base({ trees: kept, tombstones: tombstone === on ? [gone] : [] });
    return [
      ...(who === 'this device'
        ? [
            {
              name: 'at a first meeting, a tombstone of the default volume from this device, which holds none, leaves the account\'s',
              local: sides(local, 'local'),
              remote: sides(remote, 'remote'),
              context: { lastSyncedAt: null },
              sided: true as const,
              check: (out: MergeOutcome) => {
                expect(out.merged.trees).toEqual(remote);
                expect(out.merged.tombstones).toEqual([]);
              },
            },
          ]
        : [
            // The account deleted its default (the tombstone may have gone since): the one this device made on
            // opening stays deleted, given chapters or not, unless a page of the device lies in it.
            ...[
              { what: 'with the account\'s tombstone', tombstones: [gone] },
              { what: 'whose tombstone has expired', tombstones: [] },
            ].map(({ what, tombstones }) => ({
              name: `at a first meeting, a default volume the account deleted, ${what}, stays deleted where this device made its own and wrote nothing in it`,
              local: base({ trees: local, nodes: [page({ treeId: 't_0002' })] }),
              remote: base({ trees: [], tombstones }),
              context: { lastSyncedAt: null },
              sided: true as const,
              check: (out: MergeOutcome) => {
                expect(out.merged.trees).toEqual([]);
                expect(out.merged.tombstones).toEqual(tombstones);
              },
            })),
            ...[
              { what: 'a page', nodes: [page({ treeId: 't_0001', updatedAt: AFTER2 })] },
              { what: 'a page in the trash', nodes: [page({ treeId: 't_0001', updatedAt: AFTER2, deletedAt: AFTER2 })] },
            ].map(({ what, nodes }) => ({
              name: `at a first meeting, a default volume the account deleted comes back where this device wrote ${what} in its own`,
              local: base({ trees: local, nodes }),
              remote: sides(remote, 'remote'),
              context: { lastSyncedAt: null },
              sided: true as const,
              check: (out: MergeOutcome) => {
                expect(out.merged.trees).toEqual(local);
                expect(out.merged.tombstones).toEqual([]);
                expect(out.merged.nodes.map((node) => node.treeId)).toEqual(['t_0001']);
              },
            })),
          ]),
      ...[
        { after: 'after a finished sync', context: {}, agreed: undefined },
        { after: 'where the agreed copy holds the default', context: { lastSyncedAt: null }, agreed: { ...agreed(), chapters: new Map([['t_0001', { order: {}, empty: [] }]]) } },
      ].map(({ after, context, agreed: known }) => ({
        name: `${after}, a tombstone of the default volume from ${who} deletes it`,
        local: sides(local, 'local'),
        remote: sides(remote, 'remote'),
        context,
        agreed: known,
        check: (out: MergeOutcome) => {
          expect(out.merged.trees).toEqual([]);
          expect(out.merged.tombstones).toEqual([gone]);
        },
      })),
    ];
  }),
  {
    name: 'the record rule still holds for a default volume the agreed copy knows, one made once, and another volume without name',
    local: base({
      trees: [untouched(), volume({ id: 't_0002_ab12', name: '', createdAt: AFTER2, updatedAt: AFTER2 })],
    }),
    remote: base({ trees: [shelf(), volume({ id: 't_0002_ab12', name: 'Named' })] }),
    agreed: { ...agreed(), chapters: new Map([['t_0001', { order: { A: 1000, B: 2000 }, empty: ['B'] }]]) },
    check: (out) => expect(out.merged.trees).toEqual([untouched(), volume({ id: 't_0002_ab12', name: '', createdAt: AFTER2, updatedAt: AFTER2 })]),
  },
  {
    name: 'without an agreed copy, a default volume made once and changed on one side: the later record whole',
    local: base({ trees: [shelf({ categoryOrder: { Inbox: 1000 }, emptyCategories: undefined, updatedAt: AFTER2 })] }),
    remote: base({ trees: [shelf()] }),
    check: (out) => expect(out.merged.trees).toEqual([shelf({ categoryOrder: { Inbox: 1000 }, emptyCategories: undefined, updatedAt: AFTER2 })]),
  },
  {
    name: 'both edited since the last sync: the later edit wins and the other body becomes a conflict copy with its quizzes',
    local: base({ nodes: [page({ bodyMd: 'Mine.', title: 'Mine', updatedAt: AFTER1 })], quizzes: [quiz('n_1_q1', 'n_1', 'local claim')] }),
    remote: base({ nodes: [page({ bodyMd: 'Theirs.', title: 'Theirs', updatedAt: AFTER2 })], quizzes: [quiz('n_1_q1', 'n_1', 'remote claim')] }),
    check: (out) => {
      expect(only(out)?.bodyMd).toBe('Theirs.');
      const copy = out.merged.nodes.find((node) => node.id === copyId('Mine.'));
      expect(copy).toMatchObject({ title: 'Mine (conflict copy)', treeId: 't_active', flag: 'conflict', provenance: 'user_edited', updatedAt: AFTER1, bodyMd: 'Mine.' });
      expect(out.merged.quizzes.map((q) => [q.id, q.nodeId, q.prompt])).toEqual([
        ['n_1__conflict_' + fnv1a32('Mine.').toString(16) + '__n_1_q1', copyId('Mine.'), 'local claim'],
        ['n_1_q1', 'n_1', 'remote claim'],
      ]);
      expect(out.droppedBodies).toEqual([]);
    },
  },
  {
    name: 'a conflict copy of the same body kept from an earlier round is not made twice',
    local: base({ nodes: [page({ bodyMd: 'Mine.', updatedAt: AFTER1 }), page({ id: copyId('Mine.'), bodyMd: 'Mine.', updatedAt: AFTER1, flag: 'conflict' })] }),
    remote: base({ nodes: [page({ bodyMd: 'Theirs.', updatedAt: AFTER2 })] }),
    check: (out) => {
      expect(ids(out.merged.nodes)).toEqual(['n_1', copyId('Mine.')]);
      expect(out.droppedBodies).toEqual([]);
    },
  },
  {
    name: 'without a known last sync no copy is made and the losing body is handed back',
    local: base({ nodes: [page({ bodyMd: 'Mine.', updatedAt: AFTER1 })] }),
    remote: base({ nodes: [page({ bodyMd: 'Theirs.', updatedAt: AFTER2 })] }),
    context: { lastSyncedAt: null },
    check: (out) => {
      expect(ids(out.merged.nodes)).toEqual(['n_1']);
      expect(out.droppedBodies).toEqual([{ nodeId: 'n_1', title: 'Page', summary: '', bodyMd: 'Mine.' }]);
    },
  },
  {
    name: 'only one side edited since the last sync: no copy, the older body is handed back',
    local: base({ nodes: [page({ bodyMd: 'Old.', updatedAt: BEFORE })] }),
    remote: base({ nodes: [page({ bodyMd: 'New.', updatedAt: AFTER1 })] }),
    check: (out) => {
      expect(ids(out.merged.nodes)).toEqual(['n_1']);
      expect(only(out)?.bodyMd).toBe('New.');
      expect(out.droppedBodies.map((dropped) => dropped.bodyMd)).toEqual(['Old.']);
    },
  },
  {
    name: 'only memory changed: the later review gives R, S and D whichever side won the page',
    local: base({ nodes: [page({ updatedAt: AFTER2, R: 1, S: 10, D: 3, lastReviewedAt: AFTER1 })] }),
    remote: base({ nodes: [page({ updatedAt: AFTER1, R: 2, S: 20, D: 4, lastReviewedAt: AFTER2 })] }),
    check: (out) => expect(only(out)).toMatchObject({ updatedAt: AFTER2, R: 2, S: 20, D: 4, lastReviewedAt: AFTER2 }),
  },
  {
    name: 'a reset on one side beats a review before the reset on the other, and the old answers go',
    local: base({
      nodes: [page({ updatedAt: AFTER2, R: 0, S: 1, D: 5, lastReviewedAt: null, viewCount: 0 })],
      tombstones: [{ id: 'n_1', kind: 'reviewLog', deletedAt: AFTER2 }],
      reviewLog: [answer(NOW)],
    }),
    remote: base({
      nodes: [page({ updatedAt: AFTER1, R: 3, S: 30, D: 2, lastReviewedAt: AFTER1, lastViewedAt: AFTER1, viewCount: 7, firstViewedAt: BEFORE })],
      reviewLog: [answer(AFTER1), answer(AFTER2)],
    }),
    check: (out) => {
      expect(only(out)).toMatchObject({ R: 0, S: 1, D: 5, lastReviewedAt: null, lastViewedAt: null, viewCount: 0 });
      expect(only(out)).not.toHaveProperty('firstViewedAt');
      expect(out.merged.reviewLog.map((entry) => entry.reviewedAt)).toEqual([NOW]);
    },
  },
  {
    name: 'view counts and first views: the larger count of the counting sides, the earliest counting first view',
    local: base({ nodes: [page({ viewCount: 3, lastReviewedAt: AFTER1, lastViewedAt: AFTER1, firstViewedAt: AFTER1, lastImportedAt: BEFORE })] }),
    remote: base({ nodes: [page({ viewCount: 5, lastViewedAt: AFTER2, firstViewedAt: BEFORE, lastVerifiedAt: AFTER1 })] }),
    check: (out) =>
      expect(only(out)).toMatchObject({ viewCount: 5, lastViewedAt: AFTER2, firstViewedAt: BEFORE, lastVerifiedAt: AFTER1, lastImportedAt: BEFORE, lastReviewedAt: AFTER1 }),
  },
  {
    name: 'deleted on one side, edited later on the other: the page comes back and its tombstone goes',
    local: base({ tombstones: [{ id: 'n_1', kind: 'node', deletedAt: AFTER1 }] }),
    remote: base({ nodes: [page({ updatedAt: AFTER2 })], quizzes: [quiz('n_1_q1')], reviewLog: [answer(AFTER2)] }),
    check: (out) => {
      expect(ids(out.merged.nodes)).toEqual(['n_1']);
      expect(out.merged.tombstones).toEqual([]);
      expect(ids(out.merged.quizzes)).toEqual(['n_1_q1']);
      expect(out.merged.reviewLog).toHaveLength(1);
    },
  },
  {
    name: 'deleted after the last edit: it stays deleted with its quizzes, answers, translations and annotations',
    local: base({ tombstones: [{ id: 'n_1', kind: 'node', deletedAt: AFTER2 }] }),
    remote: base({
      nodes: [page({ updatedAt: AFTER1 })],
      quizzes: [quiz('n_1_q1')],
      reviewLog: [answer(AFTER1)],
      translations: [{ id: 'n_1:de', nodeId: 'n_1', lang: 'de', summary: '', bodyMd: 'x', createdAt: AFTER1, updatedAt: AFTER1 }],
      annotations: [{ id: 'a_1', nodeId: 'n_1', lang: null, quote: 'q', prefix: '', suffix: '', note: '', color: null, createdAt: AFTER1, updatedAt: AFTER1 }],
    }),
    check: (out) => {
      expect(out.merged).toMatchObject({ nodes: [], quizzes: [], reviewLog: [], translations: [], annotations: [] });
      expect(out.merged.tombstones).toEqual([{ id: 'n_1', kind: 'node', deletedAt: AFTER2 }]);
    },
  },
  ...[
    { what: 'a page the deleting side never knew, written before the deletion, brings the volume back', other: {}, kept: true },
    { what: 'a page in the trash the deleting side never knew leaves it deleted', other: { deletedAt: AFTER1 }, kept: false },
  ].map(({ what, other, kept }) => {
    const gone = { id: 't_1', kind: 'tree' as const, deletedAt: AFTER2 };
    const known = { id: 'n_1', kind: 'node' as const, deletedAt: AFTER2 };
    return {
      name: `a volume deleted with its pages on one side: ${what}`,
      local: base({ tombstones: [gone, known] }),
      remote: base({ trees: [volume()], nodes: [page({ treeId: 't_1' }), page({ id: 'n_2', treeId: 't_1', updatedAt: AFTER1, ...other })] }),
      check: (out: MergeOutcome) => {
        expect([ids(out.merged.trees), out.merged.nodes.map((p) => [p.id, p.treeId])]).toEqual([kept ? ['t_1'] : [], [['n_2', 't_1']]]);
        expect(out.merged.tombstones).toEqual(kept ? [known] : [known, gone]);
      },
    };
  }),
  {
    name: 'a tombstone at the same time as the edit deletes; on both sides the later tombstone stays',
    local: base({ sources: [{ id: 's_1', importedAt: BEFORE, summaryMd: '', updatedAt: AFTER1 }], tombstones: [{ id: 'x', kind: 'tree', deletedAt: AFTER1 }] }),
    remote: base({ tombstones: [{ id: 's_1', kind: 'source', deletedAt: AFTER1 }, { id: 'x', kind: 'tree', deletedAt: AFTER2 }] }),
    check: (out) => {
      expect(out.merged.sources).toEqual([]);
      expect(out.merged.tombstones.map((t) => `${t.kind}:${t.id}@${t.deletedAt}`)).toEqual([`source:s_1@${AFTER1}`, `tree:x@${AFTER2}`]);
    },
  },
  {
    name: 'times are compared as instants: half a second later wins although its text sorts first',
    local: base({ nodes: [page({ bodyMd: 'Later.', updatedAt: '2025-05-10T00:00:00.500Z' })] }),
    remote: base({ nodes: [page({ bodyMd: 'Earlier.', updatedAt: '2025-05-10T00:00:00Z' })] }),
    check: (out) => expect(only(out)?.bodyMd).toBe('Later.'),
  },
  {
    name: 'equal update times: the greater JSON text wins',
    local: base({ sources: [{ id: 's_1', importedAt: BEFORE, summaryMd: 'a', updatedAt: AFTER1 }] }),
    remote: base({ sources: [{ id: 's_1', importedAt: BEFORE, summaryMd: 'b', updatedAt: AFTER1 }] }),
    check: (out) => expect(out.merged.sources[0].summaryMd).toBe('b'),
  },
  {
    name: 'identical pages take the union of their quizzes, the greater text for a shared id, and keep the lesser in a conflict copy',
    local: base({ nodes: [page()], quizzes: [quiz('n_1_q1', 'n_1', 'a'), quiz('n_1_q2')] }),
    remote: base({ nodes: [page()], quizzes: [quiz('n_1_q1', 'n_1', 'b'), quiz('n_1_q3')] }),
    check: (out) => {
      const copy = out.merged.nodes.find((node) => node.flag === 'conflict');
      expect(out.merged.quizzes.map((q) => [q.nodeId === 'n_1' ? 'page' : q.nodeId === copy?.id ? 'copy' : q.nodeId, `${q.prompt}`])).toEqual([
        ['copy', 'a'],
        ['copy', 'n_1_q2'],
        ['copy', 'n_1_q3'],
        ['page', 'b'],
        ['page', 'n_1_q2'],
        ['page', 'n_1_q3'],
      ]);
    },
  },
  {
    name: 'identical pages whose quizzes differ only in which ids they hold take the union, with no copy',
    local: base({ nodes: [page()], quizzes: [quiz('n_1_q2')] }),
    remote: base({ nodes: [page()], quizzes: [quiz('n_1_q1'), quiz('n_1_q3')] }),
    check: (out) => expect([ids(out.merged.quizzes), ids(out.merged.nodes)]).toEqual([['n_1_q1', 'n_1_q2', 'n_1_q3'], ['n_1']]),
  },
  {
    name: 'differing pages take the winning side’s quizzes, and keep the other side’s list in a conflict copy',
    local: base({ nodes: [page({ summary: 'new', updatedAt: AFTER1 })], quizzes: [quiz('n_1_q2')] }),
    remote: base({ nodes: [page()], quizzes: [quiz('n_1_q1'), quiz('n_1_q3')] }),
    check: (out) => {
      const copy = out.merged.nodes.find((node) => node.flag === 'conflict');
      expect(copy).toMatchObject({ title: 'Page (conflict copy)', flag: 'conflict' });
      expect(out.merged.quizzes.map((q) => [q.nodeId === copy?.id ? 'copy' : q.nodeId, q.id.replace(`${copy?.id}__`, '')])).toEqual([
        ['copy', 'n_1_q1'],
        ['copy', 'n_1_q3'],
        ['n_1', 'n_1_q2'],
      ]);
    },
  },
  {
    name: 'answers are kept once, and only for surviving pages',
    local: base({ nodes: [page()], reviewLog: [answer(AFTER1), answer(AFTER1, 'q', 'n_gone')] }),
    remote: base({ nodes: [page()], reviewLog: [answer(AFTER1), answer(AFTER2)] }),
    check: (out) => expect(out.merged.reviewLog.map((entry) => entry.reviewedAt)).toEqual([AFTER1, AFTER2]),
  },
  {
    name: 'an archived volume without answered days takes them from the other side with the same archive time',
    local: base({ trees: [volume({ status: 'archived', archivedAt: AFTER1, updatedAt: AFTER2 }), volume({ id: 't_2', status: 'archived', archivedAt: AFTER2, updatedAt: AFTER2 })] }),
    remote: base({
      trees: [
        volume({ status: 'archived', archivedAt: AFTER1, updatedAt: AFTER1, answeredDays: { tz: 'UTC', n: 1, h: 5, days: { '2025-05-10': 1 } } }),
        volume({ id: 't_2', status: 'archived', archivedAt: AFTER1, updatedAt: AFTER1, answeredDays: { tz: 'UTC', n: 1, h: 5, days: { '2025-05-10': 1 } } }),
      ],
    }),
    check: (out) => {
      expect(out.merged.trees[0]).toMatchObject({ id: 't_1', updatedAt: AFTER2, answeredDays: { h: 5 } });
      expect(out.merged.trees[1]).not.toHaveProperty('answeredDays');
    },
  },
  {
    name: 'a day checked in on one device and recounted later on another stays checked in with its goal',
    local: base({ dailyStats: [daily({ checkedIn: true, goal: 12, totalPages: 3 })] }),
    remote: base({ dailyStats: [daily({ updatedAt: AFTER2, totalPages: 4 })] }),
    check: (out) => expect(out.merged.dailyStats).toEqual([{ ...daily({ updatedAt: AFTER2, totalPages: 4 }), checkedIn: true, goal: 12 }]),
  },
  {
    name: 'old tombstones and old "left" events vanish; events before an answer reset go',
    local: base({
      nodes: [page()],
      tombstones: [
        { id: 'old', kind: 'node', deletedAt: daysAgo(91) },
        { id: 'recent', kind: 'node', deletedAt: daysAgo(89) },
        { id: 'n_1', kind: 'reviewLog', deletedAt: daysAgo(30) },
      ],
      internalizedEvents: [
        { id: `n_1|left|${daysAgo(401)}`, nodeId: 'n_2', treeId: 't_1', at: daysAgo(401), kind: 'left' },
        { id: `n_2|entered|${daysAgo(401)}`, nodeId: 'n_2', treeId: 't_1', at: daysAgo(401), kind: 'entered' },
        { id: `n_2|left|${daysAgo(399)}`, nodeId: 'n_2', treeId: 't_1', at: daysAgo(399), kind: 'left' },
        { id: `n_1|entered|${daysAgo(31)}`, nodeId: 'n_1', treeId: 't_1', at: daysAgo(31), kind: 'entered' },
      ],
    }),
    remote: base({ nodes: [page()] }),
    check: (out) => {
      expect(out.merged.tombstones.map((t) => t.id)).toEqual(['recent', 'n_1']);
      expect(out.merged.internalizedEvents?.map((e) => e.at)).toEqual([daysAgo(401), daysAgo(399)]);
    },
  },
  {
    name: 'translations and annotations merge by record and follow their page',
    local: base({
      nodes: [page()],
      translations: [{ id: 'n_1:de', nodeId: 'n_1', lang: 'de', summary: '', bodyMd: 'alt', createdAt: BEFORE, updatedAt: AFTER1 }],
      annotations: [{ id: 'a_2', nodeId: 'n_9', lang: null, quote: 'q', prefix: '', suffix: '', note: '', color: null, createdAt: BEFORE, updatedAt: BEFORE }],
    }),
    remote: base({
      nodes: [page()],
      translations: [{ id: 'n_1:de', nodeId: 'n_1', lang: 'de', summary: '', bodyMd: 'neu', createdAt: BEFORE, updatedAt: AFTER2 }],
      tombstones: [{ id: 'a_1', kind: 'annotation', deletedAt: AFTER2 }],
    }),
    check: (out) => {
      expect(out.merged.translations?.map((t) => t.bodyMd)).toEqual(['neu']);
      expect(out.merged.annotations).toEqual([]);
    },
  },
  ...[true, false].flatMap((listed): Case[] => [
    {
      name: `a chapter${listed ? '' : ' known by its pages alone'} renamed on one side holds for a page the other side edited later and one it added there`,
      local: base({ trees: [volume({ categoryOrder: listed ? { A: 1, Seven: 2 } : {}, updatedAt: AFTER1 })], nodes: renamedC7(AFTER1), quizzes: [quiz('q1')] }),
      remote: base({
        trees: [volume({ categoryOrder: listed ? { A: 1, C7: 2 } : {} })],
        nodes: [...pagesAsAgreed({ n_1: { bodyMd: 'Edited later.', updatedAt: AFTER2 } }), placed('n_2', { updatedAt: AFTER2 })],
        quizzes: [quiz('q1')],
      }),
      agreed: agreedPlaces(listed),
      check: (out) => {
        expect(paths(out)).toEqual([['n_1', 'Seven/S0'], ['n_2', 'Seven/S0'], ...RENAMED_PATHS.slice(1)]);
        expect(only(out)).toMatchObject({ bodyMd: 'Edited later.', updatedAt: AFTER2 });
        expect(out.merged.trees[0].categoryOrder ?? {}).toEqual(listed ? { A: 1, Seven: 2 } : {});
      },
    },
    {
      name: `a page moved into a chapter${listed ? '' : ' known by its pages alone'} that the other side renamed later ends in it under the new name`,
      local: base({ trees: [volume()], nodes: pagesAsAgreed({ n_5: { categoryPath: 'C7/S1', sortOrder: 7, updatedAt: AFTER1 } }) }),
      remote: base({ trees: [volume({ categoryOrder: listed ? { A: 1, Seven: 2 } : {}, updatedAt: AFTER2 })], nodes: renamedC7(AFTER2) }),
      agreed: agreedPlaces(listed),
      check: (out) => {
        expect(paths(out)).toEqual([...RENAMED_PATHS.slice(0, 3), ['n_5', 'Seven/S1']]);
        expect(out.merged.nodes.find((p) => p.id === 'n_5')?.sortOrder).toBe(7);
      },
    },
    {
      name: `pages added to and moved into a chapter${listed ? '' : ' known by its pages alone'} the other side renamed follow it where this device's copies stand in for the cloud's`,
      local: base({ trees: [volume()], nodes: [...pagesAsAgreed({ n_5: { categoryPath: 'C7/S1', sortOrder: 7, updatedAt: AFTER1 } }), placed('n_2', { updatedAt: AFTER1 })] }),
      remote: base({
        trees: [volume({ categoryOrder: listed ? { A: 1, Seven: 2 } : {}, updatedAt: AFTER2 })],
        nodes: [...renamedC7(AFTER2, { n_5: { categoryPath: 'C7/S1', sortOrder: 7, updatedAt: AFTER1 } }), placed('n_2', { updatedAt: AFTER1 })],
      }),
      agreed: agreedPlaces(listed),
      own: ['n_2', 'n_5'],
      sided: true,
      check: (out) => expect(paths(out)).toEqual([['n_1', 'Seven/S0'], ['n_2', 'Seven/S0'], ...RENAMED_PATHS.slice(1, 3), ['n_5', 'Seven/S1']]),
    },
    {
      name: `sections reordered on one side keep their order when the other side renames their chapter${listed ? '' : ' known by its pages alone'}`,
      local: base({ trees: [volume({ categoryOrder: { ...(listed ? { A: 1, C7: 2 } : {}), 'C7/S1': 1000, 'C7/S0': 2000 }, updatedAt: AFTER1 })], nodes: pagesAsAgreed() }),
      remote: base({ trees: [volume({ categoryOrder: listed ? { A: 1, Seven: 2 } : {}, updatedAt: AFTER2 })], nodes: renamedC7(AFTER2) }),
      agreed: agreedPlaces(listed),
      check: (out) => {
        expect(out.merged.trees[0].categoryOrder).toEqual({ ...(listed ? { A: 1, Seven: 2 } : {}), 'Seven/S1': 1000, 'Seven/S0': 2000 });
        expect(paths(out)).toEqual(RENAMED_PATHS);
      },
    },
    {
      name: `a section renamed on one side keeps its new name in the chapter${listed ? '' : ' known by its pages alone'} the other side renamed`,
      local: base({
        trees: [volume({ categoryOrder: agreedOrder(listed), updatedAt: AFTER1 })],
        nodes: pagesAsAgreed({ n_1: { categoryPath: 'C7/S0b', updatedAt: AFTER1 }, n_3: { categoryPath: 'C7/S0b', updatedAt: AFTER1 } }),
      }),
      remote: base({ trees: [volume({ categoryOrder: listed ? { A: 1, Seven: 2 } : {}, updatedAt: AFTER2 })], nodes: renamedC7(AFTER2) }),
      agreed: agreedPlaces(listed),
      check: (out) => expect(paths(out)).toEqual([['n_1', 'Seven/S0b'], ['n_3', 'Seven/S0b'], ['n_4', 'Seven/S1'], ['n_5', 'A']]),
    },
  ]),
  {
    name: 'a quiz deleted on one side after the other edited the body: both hold, without a conflict copy',
    local: base({ trees: [volume()], nodes: pagesAsAgreed({ n_1: { bodyMd: 'Edited first.', updatedAt: AFTER1 } }), quizzes: [quiz('q1')] }),
    remote: base({ trees: [volume()], nodes: pagesAsAgreed({ n_1: { updatedAt: AFTER2 } }) }),
    agreed: agreedPlaces(true),
    check: (out) => {
      expect(ids(out.merged.nodes)).toEqual(['n_1', 'n_3', 'n_4', 'n_5']);
      expect(only(out)).toMatchObject({ bodyMd: 'Edited first.', updatedAt: AFTER2 });
      expect(prompts(out)).toEqual([]);
      expect(out.droppedBodies).toEqual([]);
    },
  },
  {
    name: 'a page moved on one side and retitled on the other keeps both; bodies both sides changed keep the Part\'s copy',
    local: base({ trees: [volume()], nodes: pagesAsAgreed({ n_5: { categoryPath: 'B', sortOrder: 3, updatedAt: AFTER1 }, n_3: { bodyMd: 'Mine.', updatedAt: AFTER1 } }) }),
    remote: base({ trees: [volume()], nodes: pagesAsAgreed({ n_5: { title: 'Retitled', updatedAt: AFTER2 }, n_3: { bodyMd: 'Theirs.', updatedAt: AFTER2 } }) }),
    agreed: agreedPlaces(true),
    check: (out) => {
      expect(out.merged.nodes.find((p) => p.id === 'n_5')).toMatchObject({ title: 'Retitled', categoryPath: 'B', sortOrder: 3 });
      expect(out.merged.nodes.find((p) => p.id === 'n_3')?.bodyMd).toBe('Theirs.');
      expect(out.merged.nodes.find((p) => p.id.startsWith('n_3__conflict_'))?.bodyMd).toBe('Mine.');
    },
  },
  {
    name: 'a volume renamed on one side keeps its name when the other side adds a chapter later, and a status change holds the same way',
    local: base({
      trees: [
        volume({ name: 'Renamed', categoryOrder: { A: 1, B: 2 }, updatedAt: AFTER1 }),
        volume({ id: 't_2', name: 'Two', status: 'archived', archivedAt: BEFORE, categoryOrder: { X: 1 }, updatedAt: AFTER2 }),
      ],
    }),
    remote: base({
      trees: [
        volume({ categoryOrder: { A: 1, B: 2, New: 3 }, updatedAt: AFTER2 }),
        volume({ id: 't_2', name: 'Two', status: 'active', activatedAt: AFTER1, updatedAt: AFTER1 }),
      ],
    }),
    agreed: { ...agreed(), names: new Map([['t_1', volumeBaseOf(volume())], ['t_2', volumeBaseOf(volume({ id: 't_2', name: 'Two', status: 'archived', archivedAt: BEFORE }))]]) },
    check: (out) =>
      expect(out.merged.trees).toEqual([
        volume({ name: 'Renamed', categoryOrder: { A: 1, B: 2, New: 3 }, updatedAt: AFTER2 }),
        volume({ id: 't_2', name: 'Two', status: 'active', activatedAt: AFTER1, categoryOrder: { X: 1 }, updatedAt: AFTER2 }),
      ]),
  },
  {
    name: 'a new device\'s default volume renamed and given a chapter keeps the account\'s name and shelving beside its chapter',
    local: base({ trees: [untouched({ name: 'Laptop', emptyCategories: ['Inbox'], updatedAt: AFTER2 })] }),
    remote: base({ trees: [shelf({ status: 'archived', archivedAt: BEFORE })] }),
    sided: true,
    check: (out) => expect(out.merged.trees).toEqual([shelf({ status: 'archived', archivedAt: BEFORE, emptyCategories: ['Inbox', 'B'] })]),
  },
];

describe('mergeKnowledgeBases', () => {
  it.each(cases.map((row) => [row.name, row] as const))('%s', (_name, row) => {
    row.check(mergeKnowledgeBases(row.local, row.remote, { ...context, ...row.context }, row.agreed, new Set(row.own)));
  });

  it('is symmetric in its result when neither side wins by a tie', () => {
    for (const row of cases.filter((one) => !one.sided)) {
      const there = mergeKnowledgeBases(row.local, row.remote, { ...context, ...row.context }, row.agreed).merged;
      const back = mergeKnowledgeBases(row.remote, row.local, { ...context, ...row.context }, row.agreed).merged;
      expect(back, row.name).toEqual(there);
    }
  });

  it('merging the starter wiki with the sample knowledge with itself gives its canonical form', async () => {
    const wiki = await exportBackup(new KnowledgeBaseSnapshot({}, { sampleReviewLog: true }));
    expect(wiki.nodes.length).toBeGreaterThan(0);
    expect(wiki.reviewLog.length).toBeGreaterThan(0);
    const canonical = canonicalBackup(wiki);
    const out = mergeKnowledgeBases(wiki, structuredClone(wiki), { ...context, now: wiki.nodes[0].updatedAt });
    expect(JSON.stringify(out.merged)).toBe(JSON.stringify(canonical));
    expect(out.droppedBodies).toEqual([]);
  });

  it.each([
    ['2025-05-10T00:00:00.500Z', '2025-05-10T00:00:00Z', 1],
    ['2025-05-10T02:00:00+02:00', '2025-05-10T00:00:00.000Z', 0],
    ['b', 'a', 1],
    ['', '2025-01-01T00:00:00Z', -1],
  ])('compares %s with %s', (a, b, sign) => {
    expect(Math.sign(compareTimes(a, b))).toBe(sign);
  });
});

describe('renamedChapters', () => {
  const at = (id: string, categoryPath: string) => page({ id, treeId: 't_1', categoryPath });
  const before = base({ trees: [volume({ categoryOrder: { Ch: 1 } })], nodes: [at('n_1', 'Ch/One'), at('n_2', 'Pages/One')] });
  it.each([
    {
      name: 'a chapter renamed in the lists and a chapter its pages alone name',
      after: base({ trees: [volume({ categoryOrder: { New: 1 } })], nodes: [at('n_1', 'New/One'), at('n_2', 'Moved/One')] }),
      renames: { t_1: { Ch: 'New', Pages: 'Moved' } },
    },
    {
      name: 'not where a page stays under the old name',
      after: base({ trees: [volume()], nodes: [at('n_1', 'Ch/One'), at('n_2', 'Moved/One'), at('n_3', 'Pages/Two')] }),
      renames: {},
    },
    { name: 'nothing for a volume the other lacks', after: base({ nodes: [at('n_2', 'Moved/One')] }), renames: {} },
  ])('tells $name', ({ after, renames }) => {
    const found = Object.fromEntries([...renamedChapters(before, after)].map(([id, map]) => [id, Object.fromEntries(map)]));
    expect(found).toEqual(renames);
  });
});
