// Benchmark of the sync merge on two 5,000-page knowledge bases that differ
// in a tenth of their pages, against a JSON round trip of both inputs (the
// merge should stay within five times that), run on demand:
//   npx vitest bench --run src/cloud/merge.bench.ts

import { bench, describe } from 'vitest';
import { testNode } from '../model/testing/node';
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, WikiNode } from '../model/types';
import { mergeKnowledgeBases } from './merge';

const PAGES = 5_000;
const T0 = '2025-05-01T00:00:00.000Z';
const T1 = '2025-05-02T00:00:00.000Z';

function knowledgeBase(changed: (i: number) => boolean): KnowledgeBaseBackup {
  const nodes: WikiNode[] = [];
  const quizzes: Quiz[] = [];
  const reviewLog: ReviewLogEntry[] = [];
  for (let i = 0; i < PAGES; i++) {
    const id = `n_${String(i).padStart(4, '0')}_abcd`;
    const edited = changed(i);
    nodes.push(
      testNode({
        id,
        title: `Page ${i}`,
        categoryPath: `Chapter ${i % 20}/Section ${i % 7}`,
        summary: `Summary of page ${i}.`,
        tags: ['bench', `t${i % 13}`],
        bodyMd: `# Page ${i}\n\n${'A paragraph of body text for the benchmark. '.repeat(40)}${edited ? 'Edited.' : ''}`,
        updatedAt: edited ? T1 : T0,
        lastReviewedAt: T0,
      }),
    );
    for (let q = 1; q <= 3; q++) quizzes.push({ id: `${id}_q${q}`, nodeId: id, kind: 'truefalse', prompt: `Claim ${q} of ${i}`, answer: 'true' });
    reviewLog.push({ nodeId: id, quizId: `${id}_q1`, reviewedAt: edited ? T1 : T0, correct: true });
  }
  return { version: 2, nodes, sources: [], trees: [], quizzes, reviewLog, tombstones: [] };
}

const local = knowledgeBase(() => false);
const remote = knowledgeBase((i) => i % 10 === 0);
const context = { now: T1, lastSyncedAt: null, activeTreeId: 't_0001' };

describe('merge of two 5,000-page knowledge bases differing in 10 %', () => {
  bench('JSON round trip of both inputs', () => {
    JSON.parse(JSON.stringify(local));
    JSON.parse(JSON.stringify(remote));
  });
  bench('mergeKnowledgeBases', () => {
    mergeKnowledgeBases(local, remote, context);
  });
});
