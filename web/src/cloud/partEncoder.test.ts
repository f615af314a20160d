// Encoding parts off the page's thread: the text of a part hashes and packs
// as the part itself, and the pool gives the same answers as this thread
// however its workers answer or fail.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { gunzipText, partHash } from './partCodec';
import {
  answerPartJob,
  inThreadEncoder,
  PART_WORKERS_FAILED,
  partWorkerPool,
  WARM_UP_CHARS,
  warmUpPartText,
  type PartJob,
  type PartWorkerPort,
  type WarmUpJob,
} from './partEncoder';
import { partitionKnowledgeBase } from './parts';
import { nodePartWorkers } from './testing/nodePartWorkers';
import { syncBase } from './testing/syncBase';

const T = '2025-03-01T10:00:00.000Z';
const shardOfBase = () => partitionKnowledgeBase(syncBase(), 6).shards.find((shard) => shard.nodes.length > 0) as object;

// Records whose JSON text reads back otherwise than they were written.
const parts: [string, () => object][] = [
  ['a shard of the sync base', shardOfBase],
  ['number-like keys and lost values', () => ({ format: 1, dailyStats: [{ b: 1, 10: 'ten', 2: 'two', a: [undefined, () => 1, NaN, -0] }], skip: undefined })],
  ['a parsed "__proto__" key and a toJSON that is no function', () => ({ format: 1, rows: [JSON.parse('{"__proto__":{"y":1,"x":2},"b":1}'), { toJSON: 5 }] })],
  ['dates and nested toJSON', () => ({ format: 1, rows: [{ when: new Date(T), inner: { toJSON: () => ({ z: 1, a: [new Date(T)] }) } }] })],
  ['text beyond ASCII and a lone surrogate', () => ({ format: 1, treeId: 't_知识', rows: [{ bodyMd: 'Line\ttab \u2028 😀 \ud800 "q" \\' }] })],
];

describe('a part sent as its text', () => {
  it.each(parts)('%s hashes and packs as the part', async (_case, make) => {
    const part = make();
    const [answer, transfer] = await answerPartJob({ id: 7, text: JSON.stringify(part) });
    if ('error' in answer) throw new Error(answer.error);
    expect(answer).toMatchObject({ id: 7, hash: await partHash(part) });
    expect(transfer).toEqual([answer.body.buffer]);
    expect(await gunzipText(answer.body)).toBe(JSON.stringify(part));
  });

  it('answers text that is no JSON with an error of its own', async () => {
    expect((await answerPartJob({ id: 3, text: '{"format":' }))[0]).toEqual({ id: 3, error: expect.stringContaining('JSON') });
  });

  it.each([1, 20_000, WARM_UP_CHARS])('a warm-up of %i characters encodes a made-up part of about that size', async (size) => {
    const text = warmUpPartText(size);
    expect(text.length).toBeGreaterThanOrEqual(size);
    expect(text.length).toBeLessThan(size + 2_000);
    const [answer] = await answerPartJob({ id: 4, warm: size });
    if ('error' in answer) throw new Error(answer.error);
    expect(answer.hash).toBe(await partHash(JSON.parse(text) as object));
    expect(await gunzipText(answer.body)).toBe(text);
  });
});

/** Workers in this thread, answering when the test says, in any order. */
function fakeWorkers(options: { spawnFails?: boolean } = {}) {
  type Job = PartJob | WarmUpJob;
  const started: { jobs: Job[]; answer: (job: Job) => Promise<void>; fail: (reason: string) => void; ended: boolean }[] = [];
  const spawn = (): PartWorkerPort => {
    if (options.spawnFails) throw new Error('workers are not allowed here');
    const worker = {
      jobs: [] as Job[],
      ended: false,
      answer: async (_job: Job) => {},
      fail: (_reason: string) => {},
    };
    started.push(worker);
    return {
      post: (job) => worker.jobs.push(job),
      listen(answer, failed) {
        worker.answer = async (job) => answer((await answerPartJob(job))[0]);
        worker.fail = failed;
      },
      terminate: () => void (worker.ended = true),
    };
  };
  return { started, spawn };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the worker pool', () => {
  afterEach(() => vi.restoreAllMocks());

  it('spreads the parts over its workers and answers each with its own hash, text and body', async () => {
    const { started, spawn } = fakeWorkers();
    const pool = partWorkerPool(spawn, 2);
    const list = parts.map(([, make]) => make());
    const encoded = Promise.all(list.map((part) => pool.encode(part)));
    expect(started.map((worker) => worker.jobs.length)).toEqual([3, 2]);
    // Answered last job first.
    for (const worker of [...started].reverse()) for (const job of [...worker.jobs].reverse()) await worker.answer(job);
    const results = await encoded;
    for (const [i, part] of list.entries()) {
      expect(results[i]).toMatchObject({ hash: await partHash(part), text: JSON.stringify(part) });
      expect(await gunzipText(results[i].body as Uint8Array)).toBe(JSON.stringify(part));
    }
    expect(pool.width).toBe(4);
    pool.close();
  });

  it.each<[string, (worker: ReturnType<typeof fakeWorkers>['started'][number]) => Promise<void>, boolean]>([
    ['a worker that fails to load', async (worker) => worker.fail('bad worker script'), true],
    ['a worker that dies', async (worker) => worker.fail('the worker ended (1)'), true],
    ['an answer of an error', async (worker) => worker.answer({ ...worker.jobs[0], text: 'not JSON' }), false],
  ])('does the part on this thread after %s', async (_case, mishap, broken) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { started, spawn } = fakeWorkers();
    const pool = partWorkerPool(spawn, 1);
    const part = shardOfBase();
    const encoded = pool.encode(part);
    await mishap(started[0]);
    expect(await encoded).toMatchObject({ hash: await partHash(part), text: JSON.stringify(part) });
    expect(started[0].ended).toBe(broken);
    // Once broken, later parts stay on this thread; otherwise the worker takes them.
    const later = pool.encode(part);
    await settle();
    if (!broken) await started[0].answer(started[0].jobs[1]);
    expect((await later).hash).toBe(await partHash(part));
    expect(started).toHaveLength(1);
    expect(warn.mock.calls).toEqual(broken ? [[PART_WORKERS_FAILED, expect.any(String)]] : []);
    pool.close();
  });

  it('stays on this thread when no worker may start, and still raises a part that cannot be written', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pool = partWorkerPool(fakeWorkers({ spawnFails: true }).spawn, 2);
    const part = shardOfBase();
    expect((await pool.encode(part)).hash).toBe(await partHash(part));
    expect(warn).toHaveBeenCalledWith(PART_WORKERS_FAILED, 'workers are not allowed here');
    await expect(pool.encode({ format: 1, rows: [{ size: 1n }] })).rejects.toThrow(TypeError);
    await expect(inThreadEncoder.encode({ format: 1, rows: [{ size: 1n }] })).rejects.toThrow(TypeError);
  });

  it('warms each worker once, before any part, and is done when every worker has answered', async () => {
    const { started, spawn } = fakeWorkers();
    const pool = partWorkerPool(spawn, 2);
    let warmed = false;
    const warming = pool.warm(1_000).then(() => (warmed = true));
    void pool.warm();
    expect(started.map((worker) => worker.jobs)).toEqual([[{ id: expect.any(Number), warm: 1_000 }], [{ id: expect.any(Number), warm: 1_000 }]]);
    await started[0].answer(started[0].jobs[0]);
    await settle();
    expect(warmed).toBe(false);
    // A part sent meanwhile waits behind the warm-up on its worker.
    const part = shardOfBase();
    const encoded = pool.encode(part);
    await started[1].answer(started[1].jobs[0]);
    await warming;
    await started[0].answer(started[0].jobs[1]);
    expect(await encoded).toMatchObject({ hash: await partHash(part), text: JSON.stringify(part) });
    expect(started.map((worker) => worker.jobs.length)).toEqual([2, 1]);
    pool.close();
  });

  it('starts idle workers that ran parts afresh to warm them, and leaves busy ones to their push', async () => {
    const { started, spawn } = fakeWorkers();
    const pool = partWorkerPool(spawn, 1);
    const part = shardOfBase();
    const encoded = pool.encode(part);
    void pool.warm();
    expect(started.map((worker) => worker.jobs.length)).toEqual([1]);
    await started[0].answer(started[0].jobs[0]);
    await encoded;
    const warming = pool.warm();
    expect(started[0].ended).toBe(true);
    expect(started[1].jobs).toEqual([{ id: expect.any(Number), warm: WARM_UP_CHARS }]);
    await started[1].answer(started[1].jobs[0]);
    await warming;
    pool.close();
  });

  it.each<[string, { spawnFails?: boolean }, (worker: ReturnType<typeof fakeWorkers>['started'][number]) => Promise<void>, boolean]>([
    ['no worker may start', { spawnFails: true }, async () => {}, true],
    ['the worker fails to load', {}, async (worker) => worker.fail('bad worker script'), true],
    ['the warm-up is answered with an error', {}, async (worker) => worker.answer({ id: worker.jobs[0].id, text: 'not JSON' }), false],
  ])('a warm-up ends quietly when %s, and the parts still get their hashes', async (_case, options, mishap, broken) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { started, spawn } = fakeWorkers(options);
    const pool = partWorkerPool(spawn, 1);
    const warming = pool.warm();
    if (started[0]) await mishap(started[0]);
    await expect(warming).resolves.toBeUndefined();
    expect(warn.mock.calls).toEqual(broken ? [[PART_WORKERS_FAILED, expect.any(String)]] : []);
    // Once broken the pool stays on this thread; else the warmed worker takes the part.
    const part = shardOfBase();
    const encoded = pool.encode(part);
    await settle();
    if (!broken) await started[0].answer(started[0].jobs[1]);
    expect((await encoded).hash).toBe(await partHash(part));
    expect(started.map((worker) => worker.jobs.length)).toEqual(options.spawnFails ? [] : [broken ? 1 : 2]);
    pool.close();
  });

  it('when closed, ends its warm-up and does a part its workers held on this thread; the next part starts new ones', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { started, spawn } = fakeWorkers();
    const pool = partWorkerPool(spawn, 1);
    const warming = pool.warm();
    const part = shardOfBase();
    const held = pool.encode(part);
    pool.close();
    await expect(warming).resolves.toBeUndefined();
    expect(await held).toMatchObject({ hash: await partHash(part), text: JSON.stringify(part) });
    expect(started[0].ended).toBe(true);
    const later = pool.encode(part);
    await settle();
    expect(started).toHaveLength(2);
    await started[1].answer(started[1].jobs[0]);
    expect((await later).hash).toBe(await partHash(part));
    expect(warn).not.toHaveBeenCalled();
    pool.close();
  });

  it('ends idle workers, kept longer after a warm-up than after parts; a job or a warm-up starts the wait again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { started, spawn } = fakeWorkers();
      const pool = partWorkerPool(spawn, 1, { afterWarmUp: 1_000, afterParts: 100 });
      const warming = pool.warm();
      // A job still held keeps the worker.
      await vi.advanceTimersByTimeAsync(5_000);
      expect(started[0].ended).toBe(false);
      await started[0].answer(started[0].jobs[0]);
      await warming;
      await vi.advanceTimersByTimeAsync(600);
      await pool.warm();
      await vi.advanceTimersByTimeAsync(600);
      expect(started[0]).toMatchObject({ ended: false, jobs: [expect.anything()] });
      await vi.advanceTimersByTimeAsync(400);
      expect(started[0].ended).toBe(true);
      // The next part starts a worker again, which ends sooner after it.
      const part = shardOfBase();
      const encoded = pool.encode(part);
      await vi.advanceTimersByTimeAsync(2_000);
      expect(started).toHaveLength(2);
      await started[1].answer(started[1].jobs[0]);
      expect((await encoded).hash).toBe(await partHash(part));
      await vi.advanceTimersByTimeAsync(99);
      expect(started[1].ended).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(started[1].ended).toBe(true);
      pool.close();
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives the hashes of this thread on real worker threads, warmed first', async () => {
    const pool = await nodePartWorkers(2);
    try {
      await pool.warm(20_000);
      const set = partitionKnowledgeBase(syncBase(), 6);
      const list = [set.global, ...set.metas, ...set.shards];
      const encoded = await Promise.all(list.map((part) => pool.encode(part)));
      expect(encoded.map((part) => part.hash)).toEqual(await Promise.all(list.map((part) => partHash(part))));
    } finally {
      pool.close();
    }
  });
});
