import { describe, expect, it } from 'vitest';
import {
  canonicalAnnotation,
  canonicalNode,
  canonicalQuiz,
  canonicalReviewEntry,
  canonicalSource,
  canonicalSourceTrace,
  canonicalTombstone,
  canonicalTranslation,
  canonicalVolume,
  sourceFileLabel,
} from './records';
import type { Annotation, Quiz, ReviewLogEntry, Source, Tombstone, Translation, Volume, WikiNode } from './types';

function reversedKeys<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).reverse()) as T;
}

const node: WikiNode = {
  id: 'n_0001_ab12',
  title: 'Entropy',
  categoryPath: 'Physics/Thermo',
  summary: 'Disorder.',
  tags: ['physics'],
  links: ['Energy'],
  aliases: [],
  sourceIds: ['s_0001_aaaa'],
  treeId: 't_0001',
  sourceRef: 'chat',
  provenance: 'llm_unverified',
  locked: false,
  flag: 'none',
  R: 0.05,
  S: 1.5,
  D: 5,
  viewCount: 2,
  lastReviewedAt: null,
  lastViewedAt: '2024-05-01T10:00:00.000Z',
  lastVerifiedAt: null,
  prevBodyMd: null,
  sortOrder: 1000000,
  firstViewedAt: '2024-04-30T10:00:00.000Z',
  createdAt: '2024-04-01T10:00:00.000Z',
  updatedAt: '2024-05-01T10:00:00.000Z',
  bodyMd: '# Entropy',
};

const volume: Volume = {
  id: 't_0002_abcd',
  name: 'Spring',
  status: 'archived',
  createdAt: '2024-01-01T00:00:00.000Z',
  archivedAt: '2024-06-01T00:00:00.000Z',
  updatedAt: '2024-06-01T00:00:00.000Z',
  emptyCategories: ['Drafts'],
  categoryOrder: { Physics: 1, Maths: 2 },
  answeredDays: { tz: 'Europe/Berlin', n: 3, h: 12345, first: 1714557600000, days: { '2024-05-01': 2, '2024-05-02': 1 } },
};

const source: Source = {
  id: 's_0001_aaaa',
  importedAt: '2024-04-01T10:00:00.000Z',
  title: 'Chat about heat',
  summaryMd: 'We talked.',
  updatedAt: '2024-04-02T10:00:00.000Z',
  trace: { chatId: 'c1', workspaceKey: 'ws', files: [{ path: 'notes/heat.md', pages: [1, 2] }] },
};

const quiz: Quiz = { id: 'n_0001_ab12_q0', nodeId: 'n_0001_ab12', kind: 'mcq', prompt: 'p', answer: 'a', options: ['a', 'b', 'c'], explanation: 'e' };
const translation: Translation = { id: 'n_1:de', nodeId: 'n_1', lang: 'de', summary: 's', bodyMd: 'b', createdAt: 'c', updatedAt: 'u' };
const annotation: Annotation = { id: 'a1', nodeId: 'n_1', lang: 'de', quote: 'q', prefix: 'p', suffix: 's', note: 'n', color: 'yellow', createdAt: 'c', updatedAt: 'u' };
const entry: ReviewLogEntry = { nodeId: 'n_1', quizId: 'n_1_q0', reviewedAt: '2024-05-01T10:00:00.000Z', correct: true };
const tombstone: Tombstone = { id: 'n_2', kind: 'node', deletedAt: '2024-05-01T10:00:00.000Z' };

describe.each([
  ['canonicalNode', canonicalNode, node],
  ['canonicalVolume', canonicalVolume, volume],
  ['canonicalSource', canonicalSource, source],
  ['canonicalQuiz', canonicalQuiz, quiz],
  ['canonicalTranslation', canonicalTranslation, translation],
  ['canonicalAnnotation', canonicalAnnotation, annotation],
  ['canonicalReviewEntry', canonicalReviewEntry, entry],
  ['canonicalTombstone', canonicalTombstone, tombstone],
] as const)('%s', (_name, canonical, record) => {
  const fn = canonical as (r: object) => object;

  it('returns a record already in canonical form unchanged', () => {
    expect(fn(record)).toBe(record);
  });

  it('gives byte-identical JSON for a key-reordered copy', () => {
    const reordered = reversedKeys(record);
    const result = fn(reordered);
    expect(result).not.toBe(reordered);
    expect(JSON.stringify(result)).toBe(JSON.stringify(record));
  });
});

describe('canonical defaults and omissions', () => {
  it('fills a page’s defaulted fields and leaves out its unset optional ones', () => {
    const loose = {
      ...node,
      sourceRef: null,
      tags: 'x',
      locked: 1,
      viewCount: undefined,
      lastVerifiedAt: undefined,
      prevBodyMd: undefined,
      deletedAt: null,
      sortOrder: null,
      firstViewedAt: '',
      lastImportedAt: undefined,
    } as unknown as WikiNode;
    const result = canonicalNode(loose);
    expect(result).toMatchObject({ tags: [], locked: true, viewCount: 0, lastVerifiedAt: null, prevBodyMd: null });
    for (const key of ['sourceRef', 'deletedAt', 'sortOrder', 'firstViewedAt', 'lastImportedAt']) {
      expect(result).not.toHaveProperty(key);
    }
    const withoutOptional = { ...node } as Partial<WikiNode>;
    delete withoutOptional.sourceRef;
    delete withoutOptional.sortOrder;
    delete withoutOptional.firstViewedAt;
    const fromNulls = { ...withoutOptional, sourceRef: null, sortOrder: null, firstViewedAt: null } as WikiNode;
    expect(JSON.stringify(canonicalNode(fromNulls))).toBe(JSON.stringify(canonicalNode(withoutOptional as WikiNode)));
  });

  it('keeps a sortOrder of 0 and a page in the trash', () => {
    const result = canonicalNode({ ...node, sortOrder: 0, deletedAt: '2024-06-01T00:00:00.000Z' });
    expect(result.sortOrder).toBe(0);
    expect(result.deletedAt).toBe('2024-06-01T00:00:00.000Z');
  });

  it('cleans volumes: updatedAt, empty lists, non-finite orders, broken answeredDays', () => {
    const loose = {
      id: 't_1',
      name: '',
      status: 'active',
      createdAt: 'c',
      updatedAt: null,
      emptyCategories: [],
      categoryOrder: { A: 1, B: 'x', C: null },
      publishedVolumeId: null,
      answeredDays: { ...volume.answeredDays!, days: { '2024-05-01': 0 } },
    } as unknown as Volume;
    expect(canonicalVolume(loose)).toStrictEqual({
      id: 't_1',
      name: '',
      status: 'active',
      createdAt: 'c',
      archivedAt: null,
      updatedAt: 'c',
      categoryOrder: { A: 1 },
    });
    expect(canonicalVolume({ ...volume, categoryOrder: { A: Number.NaN } })).not.toHaveProperty('categoryOrder');
  });

  it.each([
    ['a day above n', { days: { d: 4 } }],
    ['a day of 0', { days: { d: 0 } }],
    ['a fractional day', { days: { d: 1.5 } }],
    ['days as a list', { days: [1] }],
    ['a negative n', { n: -1 }],
    ['a fractional h', { h: 0.5 }],
    ['a missing tz', { tz: undefined }],
  ])('drops answeredDays with %s', (_name, change) => {
    const result = canonicalVolume({ ...volume, answeredDays: { ...volume.answeredDays!, ...change } as never });
    expect(result).not.toHaveProperty('answeredDays');
  });

  it('reorders answeredDays and drops a non-numeric first', () => {
    const days = volume.answeredDays!;
    const result = canonicalVolume({ ...volume, answeredDays: { days: days.days, first: 'x', h: days.h, n: days.n, tz: days.tz } as never });
    expect(Object.keys(result.answeredDays!)).toEqual(['tz', 'n', 'h', 'days']);
  });

  it('cleans quizzes, annotations, review entries and sources', () => {
    expect(canonicalQuiz({ ...quiz, options: [], explanation: '' })).toStrictEqual({
      id: quiz.id,
      nodeId: quiz.nodeId,
      kind: 'mcq',
      prompt: 'p',
      answer: 'a',
    });
    const bare = { id: 'a', nodeId: 'n', lang: '', quote: 'q', color: '', createdAt: 'c', updatedAt: 'u' } as unknown as Annotation;
    expect(canonicalAnnotation(bare)).toStrictEqual({
      id: 'a',
      nodeId: 'n',
      lang: null,
      quote: 'q',
      prefix: '',
      suffix: '',
      note: '',
      color: null,
      createdAt: 'c',
      updatedAt: 'u',
    });
    expect(canonicalReviewEntry({ ...entry, quizId: null, correct: 0 } as unknown as ReviewLogEntry)).toMatchObject({ quizId: '', correct: false });
    const plain = canonicalSource({ id: 's', importedAt: 'i', title: '', summaryMd: '', trace: { workspaceKey: 'ws' } } as Source);
    expect(plain).toStrictEqual({ id: 's', importedAt: 'i', summaryMd: '', updatedAt: 'i' });
  });

  it('keeps a clean stored trace object and replaces a dirty one', () => {
    expect(canonicalSource({ ...source, title: 'x' }).trace).toBe(source.trace);
    const dirty = { chatId: 'c1', extra: true };
    expect(canonicalSource({ ...source, trace: dirty as never }).trace).toStrictEqual({ chatId: 'c1' });
  });
});

describe('canonicalSourceTrace', () => {
  it.each([
    ['a workspace key alone', { workspaceKey: 'ws' }, undefined],
    ['a blank chat id', { chatId: '   ' }, undefined],
    ['a chat id over 1000 characters', { chatId: 'x'.repeat(1001) }, undefined],
    ['not an object', 'c1', undefined],
    ['a chat id kept untrimmed', { chatId: ' c1 ', workspaceKey: 'ws' }, { chatId: ' c1 ', workspaceKey: 'ws' }],
    [
      'absolute, drive, "..", any ":" (an "ext:" key) and backslash escapes dropped; relative backslash paths kept as written',
      {
        files: [
          { path: 'C:\\notes\\a.pdf' },
          { path: '/etc/passwd' },
          { path: '\\\\server\\share' },
          { path: 'notes/../../secret' },
          { path: 'notes\\..\\x' },
          { path: 'ext:0123abcd' },
          { path: 'notes/ext:a.pdf' },
          { path: 'notes\\a.pdf', pages: [3, 0, -1, 2.5, '4', 1] },
          { path: 'b.md', pages: [] },
        ],
      },
      { files: [{ path: 'notes\\a.pdf', pages: [3, 1] }, { path: 'b.md' }] },
    ],
  ])('%s', (_name, input, expected) => {
    expect(canonicalSourceTrace(input)).toStrictEqual(expected);
  });

  it('takes only the first 50 files and 50 pages, in key order', () => {
    const files = Array.from({ length: 60 }, (_, i) => ({ path: `f${i}.pdf`, pages: Array.from({ length: 60 }, (_, p) => p + 1) }));
    const trace = canonicalSourceTrace({ files, workspaceKey: 'ws', chatId: 'c' })!;
    expect(Object.keys(trace)).toEqual(['chatId', 'workspaceKey', 'files']);
    expect(trace.files).toHaveLength(50);
    expect(trace.files![0].pages).toHaveLength(50);
    expect(trace.files![49].path).toBe('f49.pdf');
  });
});

describe('sourceFileLabel', () => {
  it.each([
    [{ path: 'books/physics.pdf', pages: [5, 3, 1, 2, 3] }, { name: 'physics.pdf', pages: '1-3, 5' }],
    [{ path: 'a.pdf', pages: [9, 7] }, { name: 'a.pdf', pages: '7, 9' }],
    [{ path: 'folder/' }, { name: 'folder/', pages: '' }],
  ])('%j', (file, expected) => {
    expect(sourceFileLabel(file)).toEqual(expected);
  });
});
