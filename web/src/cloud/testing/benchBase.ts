// A knowledge base of many pages for the sync benchmarks: a long body each,
// three quizzes and one answer per page, chapters and tags.

import { testNode } from '../../model/testing/node';
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, WikiNode } from '../../model/types';
import type { CloudStore } from '../cloudStore';
import { emptyDirtySet } from '../dirtySet';
import { PartCache } from '../partCache';
import type { PartEncoder } from '../partEncoder';
import { pushParts } from '../push';

export const BENCH_TIME = '2025-05-01T00:00:00.000Z';
export const BENCH_EDIT_TIME = '2025-05-02T00:00:00.000Z';

export function benchPageId(i: number): string {
  return `n_${String(i).padStart(4, '0')}_abcd`;
}

/** Volume id of the page's volume when the pages are spread over `volumes` volumes. */
export function benchVolumeId(v: number): string {
  return `t_${String(v + 1).padStart(4, '0')}`;
}

export interface BenchBaseOptions {
  /** The pages go in turn to this many volumes; the first is the active one. */
  volumes?: number;
  /** Pages edited a day later: their body, time and answer. */
  edited?: (i: number) => boolean;
}

export function benchBase(pages: number, { volumes = 1, edited = () => false }: BenchBaseOptions = {}): KnowledgeBaseBackup {
  const nodes: WikiNode[] = [];
  const quizzes: Quiz[] = [];
  const reviewLog: ReviewLogEntry[] = [];
  for (let i = 0; i < pages; i++) {
    const id = benchPageId(i);
    const changed = edited(i);
    nodes.push(
      testNode({
        id,
        title: `Page ${i}`,
        categoryPath: `Chapter ${i % 20}/Section ${i % 7}`,
        summary: `Summary of page ${i}.`,
        tags: ['bench', `t${i % 13}`],
        treeId: benchVolumeId(i % volumes),
        bodyMd: `# Page ${i}\n\n${'A paragraph of body text for the benchmark. '.repeat(40)}${changed ? 'Edited.' : ''}`,
        createdAt: BENCH_TIME,
        updatedAt: changed ? BENCH_EDIT_TIME : BENCH_TIME,
        lastReviewedAt: BENCH_TIME,
      }),
    );
    for (let q = 1; q <= 3; q++) quizzes.push({ id: `${id}_q${q}`, nodeId: id, kind: 'truefalse', prompt: `Claim ${q} of ${i}`, answer: 'true' });
    reviewLog.push({ nodeId: id, quizId: `${id}_q1`, reviewedAt: changed ? BENCH_EDIT_TIME : BENCH_TIME, correct: true });
  }
  return {
    version: 2,
    nodes,
    sources: [],
    trees: Array.from({ length: volumes }, (_, v) => ({
      id: benchVolumeId(v),
      name: `Bench ${v + 1}`,
      status: v === 0 ? ('active' as const) : ('archived' as const),
      createdAt: BENCH_TIME,
      archivedAt: v === 0 ? null : BENCH_TIME,
      updatedAt: BENCH_TIME,
    })),
    quizzes,
    reviewLog,
    tombstones: [],
  };
}

/** A first whole push of the base: every part uploaded and committed, no head known before. */
export async function firstWholePush(store: CloudStore, account: string, local: KnowledgeBaseBackup, encoder: PartEncoder): Promise<void> {
  const result = await pushParts(store, {
    account,
    local,
    base: null,
    dirty: { ...emptyDirtySet(), all: true },
    activeTreeId: benchVolumeId(0),
    outline: null,
    cache: new PartCache(),
    encoder,
  });
  if (result.kind !== 'committed') throw new Error(`push ended ${result.kind}`);
}
