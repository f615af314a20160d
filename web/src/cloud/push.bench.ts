// Benchmark of the first whole push of a 5,000-page knowledge base to the real
// cloud service (cut into parts, hashed, gzipped, uploaded four at a time and
// committed) against uploading the same base once as one gzip object (the
// push should stay within twice that), run on demand:
//   npx vitest bench --run src/cloud/push.bench.ts
// The push hashes on worker threads as the program's does (the same job code,
// as many workers as the program would start here). The measured line runs on
// fresh workers that only their warm-up has run, as the sync cycle starts and
// warms them after its first pull; beside it, fresh workers started by the
// push itself (a push before that warm-up), workers kept from earlier pushes
// (a later whole push of the session), and this thread alone. Every run of the
// fresh lines has workers of its own, so no earlier run warms them. These are
// Node's threads; web/bench/partWorkers.mjs measures the program's own engine.

import type { SupabaseClient } from '@supabase/supabase-js';
import { availableParallelism } from 'node:os';

import { afterAll, bench, describe } from 'vitest';

import { createCloudStore } from './cloudStore';
import { gzipText } from './partCodec';
import { inThreadEncoder, partWorkerCount, type PartEncoder, type PartWorkerPool } from './partEncoder';
import { benchBase, firstWholePush } from './testing/benchBase';
import { startCloudServiceProcess } from './testing/cloudService';
import { nodePartWorkers } from './testing/nodePartWorkers';

const base = benchBase(5_000);
const service = await startCloudServiceProcess();
const WORKERS = partWorkerCount(availableParallelism());
const kept = await nodePartWorkers(WORKERS);

// A fresh account for every run, so each push is a first one.
const ROUNDS = 5;
const RUNS = ROUNDS + 1; // with the warm-up round
const accounts: { client: SupabaseClient; id: string }[] = [];
for (let i = 0; i < 5 * RUNS; i++) accounts.push(await service.signedIn('bench'));

// Fresh pools warmed one after another before any push, each used by one run.
const warmed: PartWorkerPool[] = [];
const warmUps: number[] = [];
for (let i = 0; i < RUNS; i++) {
  const pool = await nodePartWorkers(WORKERS);
  const start = performance.now();
  await pool.warm();
  warmUps.push(Math.round(performance.now() - start));
  warmed.push(pool);
}
console.log(`warm-up of ${WORKERS} fresh workers, off the push: ${warmUps.join(', ')} ms`);
afterAll(() => {
  for (const pool of [kept, ...warmed]) pool.close();
  return service.stop();
});
let next = 0;
const fresh = () => accounts[next++ % accounts.length];
// Every function is async: the bench calls any other once more to find out whether it is.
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
    await firstWholePush(createCloudStore(client), id, base, encoder);
  };
  const once = async (pool: PartWorkerPool) => {
    try {
      await push(pool);
    } finally {
      pool.close();
    }
  };
  bench(
    'parts: partition, hash and gzip on workers started and warmed at sync start, upload four at a time, commit',
    async () => once(warmed.shift() as PartWorkerPool),
    options,
  );
  bench('parts, on workers the push itself starts', async () => once(await nodePartWorkers(WORKERS)), options);
  bench('parts, on workers kept from earlier pushes', async () => push(kept), options);
  bench('parts, hashed and gzipped on this thread', async () => push(inThreadEncoder), options);
});
