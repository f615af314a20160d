// Benchmark of cutting a 5,000-page knowledge base into sync parts, hashing
// and gzipping every part, against one JSON text of the same base gzipped
// whole (the parts should stay within three times that), run on demand:
//   npx vitest bench --run src/cloud/parts.bench.ts

import { bench, describe } from 'vitest';
import { encodePart, gzipText, partHash } from './partCodec';
import { partitionKnowledgeBase } from './parts';
import { benchBase } from './testing/benchBase';

const base = benchBase(5_000);

describe('a 5,000-page base as sync parts', () => {
  bench('JSON.stringify + gzip of the whole base', async () => {
    await gzipText(JSON.stringify(base));
  });
  bench('partition + hash + gzip of every part', async () => {
    const { global, metas, shards } = partitionKnowledgeBase(base, 6);
    await Promise.all([global, ...metas, ...shards].map((part) => Promise.all([partHash(part), encodePart(part)])));
  });
});
