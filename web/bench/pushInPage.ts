// The page's side of the part-worker benchmark (partWorkers.mjs), built into
// one script and run inside the program: the push's own code over workers of
// the program's own worker script, against a cloud store in memory so that
// only the page's and the workers' work is timed.

import { gzipText } from '../src/cloud/partCodec';
import { inThreadEncoder, partWorkerCount, partWorkerPool, type PartWorkerPool } from '../src/cloud/partEncoder';
import { partitionKnowledgeBase } from '../src/cloud/parts';
import { browserWorkerPort } from '../src/cloud/programEncoder';
import { benchBase, firstWholePush } from '../src/cloud/testing/benchBase';
import { memoryCloudStore } from '../src/cloud/testing/memoryCloudStore';
import type { KnowledgeBaseBackup } from '../src/model/types';

let base: KnowledgeBaseBackup | null = null;
let pool: PartWorkerPool | null = null;

export function prepare(pages: number): number {
  base = benchBase(pages);
  return base.nodes.length;
}

/** A pool over fresh workers of the script at `url`, as many as the program starts here unless `size` says. */
export function newPool(url: string, size = partWorkerCount(navigator.hardwareConcurrency || 2)): number {
  pool?.close();
  pool = partWorkerPool(() => browserWorkerPort(new Worker(url, { type: 'module' })), size);
  return size;
}

export function closePool(): void {
  pool?.close();
  pool = null;
}

const since = (start: number) => Math.round(performance.now() - start);

export async function warm(size?: number): Promise<number> {
  const start = performance.now();
  await pool?.warm(size);
  return since(start);
}

/** A first whole push of the base, on the pool or on this thread. */
export async function push(onPool: boolean): Promise<number> {
  const start = performance.now();
  await firstWholePush(memoryCloudStore('bench'), 'bench', base as KnowledgeBaseBackup, onPool && pool ? pool : inThreadEncoder);
  return since(start);
}

/** The whole base as one gzip object. */
export async function whole(): Promise<number> {
  const start = performance.now();
  await gzipText(JSON.stringify(base));
  return since(start);
}

/** The largest part of the base through the pool: the time of one part. */
export async function largestPart(): Promise<number> {
  const set = partitionKnowledgeBase(base as KnowledgeBaseBackup, 6);
  const largest = set.shards.reduce((a, b) => (JSON.stringify(a).length >= JSON.stringify(b).length ? a : b));
  const start = performance.now();
  await (pool as PartWorkerPool).encode(largest);
  return since(start);
}
