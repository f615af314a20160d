// Benchmark of the sync merge on two 5,000-page knowledge bases that differ
// in a tenth of their pages, against a JSON round trip of both inputs (the
// merge should stay within five times that), run on demand:
//   npx vitest bench --run src/cloud/merge.bench.ts

import { bench, describe } from 'vitest';
import { mergeKnowledgeBases } from './merge';
import { BENCH_EDIT_TIME, benchBase } from './testing/benchBase';

const local = benchBase(5_000);
const remote = benchBase(5_000, { edited: (i) => i % 10 === 0 });
const context = { now: BENCH_EDIT_TIME, lastSyncedAt: null, activeTreeId: 't_0001' };

describe('merge of two 5,000-page knowledge bases differing in 10 %', () => {
  bench('JSON round trip of both inputs', () => {
    JSON.parse(JSON.stringify(local));
    JSON.parse(JSON.stringify(remote));
  });
  bench('mergeKnowledgeBases', () => {
    mergeKnowledgeBases(local, remote, context);
  });
});
