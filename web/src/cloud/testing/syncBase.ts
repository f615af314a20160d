// A small knowledge base for sync tests: two volumes, pages with quizzes,
// answers, a translation and an annotation, statistics, and rows of a page
// that exists nowhere. Callers change it through overrides of their own.

import { testNode } from '../../model/testing/node';
import type { KnowledgeBaseBackup, Quiz, Volume, WikiNode } from '../../model/types';

export const T0 = '2025-03-01T10:00:00.000Z';
export const T1 = '2025-03-02T10:00:00.000Z';

export const volume = (id: string, fields: Partial<Volume> = {}): Volume => ({
  id,
  name: `Volume ${id}`,
  status: 'archived',
  createdAt: T0,
  archivedAt: null,
  updatedAt: T0,
  ...fields,
});

export const page = (id: string, treeId: string, fields: Partial<WikiNode> = {}): WikiNode =>
  testNode({ id, treeId, title: `Title ${id}`, bodyMd: `Body of ${id}`, createdAt: T0, updatedAt: T0, ...fields });

export const quiz = (nodeId: string, n: number): Quiz => ({
  id: `${nodeId}_q${n}`,
  nodeId,
  kind: 'truefalse',
  prompt: `Claim ${n} of ${nodeId}`,
  answer: 'true',
});

export function syncBase(): KnowledgeBaseBackup {
  const pages = [
    page('n_0001_abcd', 't_0001'),
    page('n_0042_zz9q', 't_0001'),
    page('n_0007_知识库', 't_0002_beta'),
    page('n_0003_😀x', ''),
  ];
  return {
    version: 2,
    nodes: pages,
    sources: [{ id: 's_0001_abcd', importedAt: T0, title: 'Chat', summaryMd: 'About', updatedAt: T0 }],
    trees: [volume('t_0001', { status: 'active' }), volume('t_0002_beta')],
    quizzes: [...pages.map((p) => quiz(p.id, 1)), quiz('n_9999_gone', 1)],
    reviewLog: [
      { nodeId: 'n_0001_abcd', quizId: 'n_0001_abcd_q1', reviewedAt: T0, correct: true },
      { nodeId: 'n_0003_😀x', quizId: '', reviewedAt: T1, correct: false },
      { nodeId: 'n_9999_gone', quizId: 'n_9999_gone_q1', reviewedAt: T0, correct: true },
    ],
    tombstones: [{ id: 'n_0100_dead', kind: 'node', deletedAt: T0 }],
    translations: [
      { id: 'n_0042_zz9q:de', nodeId: 'n_0042_zz9q', lang: 'de', summary: '', bodyMd: 'Text', createdAt: T0, updatedAt: T0 },
    ],
    annotations: [
      {
        id: 'a_1',
        nodeId: 'n_0007_知识库',
        lang: null,
        quote: 'Body',
        prefix: '',
        suffix: '',
        note: 'note',
        color: null,
        createdAt: T0,
        updatedAt: T0,
      },
    ],
    dailyStats: [
      { id: '2025-03-01|t_0001', date: '2025-03-01', treeId: 't_0001', totalPages: 2, internalizedPages: 1, meanIntervalDays: 1.5, updatedAt: T0 },
      { id: '2025-03-01|', date: '2025-03-01', treeId: '', totalPages: 0, internalizedPages: 0, meanIntervalDays: 0, updatedAt: T0 },
    ],
    internalizedEvents: [{ id: `n_0007_知识库|entered|${T0}`, nodeId: 'n_0007_知识库', treeId: 't_0002_beta', at: T0, kind: 'entered' }],
  };
}
