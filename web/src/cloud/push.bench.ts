// Benchmark of the first whole push of a 5,000-page knowledge base to the real
// cloud service (cut into parts, hashed, gzipped, uploaded four at a time and
// committed) against uploading the same base once as one gzip object (the
// push should stay within twice that), run on demand:
//   npx vitest bench --run src/cloud/push.bench.ts
// The push hashes on worker threads as the program's does (the same job code,
// as many workers as the program would start here), and once more on this
// thread alone for comparison. The workers start and first run in the warm-up
// round, as the program's do in the first push of a session.

import type { SupabaseClient } from '@supabase/supabase-js';
import { availableParallelism } from 'node:os';

import { afterAll, bench, describe } from 'vitest';

import { createCloudStore } from './cloudStore';
import { emptyDirtySet } from './dirtySet';
import { gzipText } from './partCodec';
import { PartCache } from './partCache';
import { inThreadEncoder, partWorkerCount, type PartEncoder } from './partEncoder';
import { pushParts } from './push';
import { benchBase } from './testing/benchBase';
import { startCloudServiceProcess } from './testing/cloudService';
import { nodePartWorkers } from './testing/nodePartWorkers';

const base = benchBase(5_000);
const service = await startCloudServiceProcess();
const workers = await nodePartWorkers(partWorkerCount(availableParallelism()));
afterAll(() => {
  workers.close();
  return service.stop();
});

// A fresh account for every run, so each push is a first one.
const ROUNDS = 5;
const accounts: { client: SupabaseClient; id: string }[] = [];
for (let i = 0; i < 3 * (ROUNDS + 1); i++) accounts.push(await service.signedIn('bench'));
let next = 0;
const fresh = () => accounts[next++ % accounts.length];
const options = { iterations: ROUNDS, time: 0, warmupIterations: 1, warmupTime: 0 };

describe('first push of a 5,000-page base', () => {
  bench(
    'one gzip object of the whole base',
    async () => {
      const { client, id } = fresh();
      const { error } = await client.storage
        .from('backups')
        .upload(`${id}/whole-${next}.json.gz`, await gzipText(JSON.stringify(base)), { contentType: 'application/gzip', upsert: true });
      if (error) throw error;
    },
    options,
  );
  const push = async (encoder: PartEncoder) => {
    const { client, id } = fresh();
    const result = await pushParts(createCloudStore(client), {
      account: id,
      local: base,
      base: null,
      dirty: { ...emptyDirtySet(), all: true },
      activeTreeId: 't_0001',
      outline: null,
      cache: new PartCache(),
      encoder,
    });
    if (result.kind !== 'committed') throw new Error(`push ended ${result.kind}`);
  };
  bench('parts: partition, hash and gzip on workers, upload four at a time, commit', () => push(workers), options);
  bench('parts, hashed and gzipped on this thread', () => push(inThreadEncoder), options);
});
