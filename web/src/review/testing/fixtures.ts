// Small builders for the review tests: pages, quizzes, answers, a store state
// to compute over, and a storage that lives in a map.

import { DEFAULT_MEMORY_SETTINGS } from '../../model/memory';
import type { DailyStat, InternalizedEvent, MemorySettings, Quiz, ReviewLogEntry, Volume, WikiNode } from '../../model/types';
import { contractPage } from '../../store/testing/repositoryContract';
import type { VolumeSource } from '../volume';

export const VOLUME_ID = 't_0001';
export const VOLUME: Volume = { id: VOLUME_ID, name: 'Cloud', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };

export function page(id: string, overrides: Partial<WikiNode> = {}): WikiNode {
  return contractPage(id, { sortOrder: 1, ...overrides });
}

export function quiz(nodeId: string, n: number, answer = 'true'): Quiz {
  return { id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n} of ${nodeId}`, answer };
}

export function answer(q: Pick<Quiz, 'id' | 'nodeId'>, reviewedAt: number | string, correct = true): ReviewLogEntry {
  return { nodeId: q.nodeId, quizId: q.id, reviewedAt: typeof reviewedAt === 'number' ? new Date(reviewedAt).toISOString() : reviewedAt, correct };
}

export interface Source extends VolumeSource {
  dailyStats: DailyStat[];
  internalizedEvents: InternalizedEvent[];
  activeTreeId: string;
}

export function source(parts: {
  nodes?: WikiNode[];
  quizzes?: Quiz[];
  reviewLog?: ReviewLogEntry[];
  memorySettings?: MemorySettings;
  dailyStats?: DailyStat[];
  internalizedEvents?: InternalizedEvent[];
}): Source {
  return {
    nodes: parts.nodes ?? [],
    quizzes: parts.quizzes ?? [],
    reviewLog: parts.reviewLog ?? [],
    trees: [VOLUME],
    memorySettings: parts.memorySettings ?? { ...DEFAULT_MEMORY_SETTINGS },
    dailyStats: parts.dailyStats ?? [],
    internalizedEvents: parts.internalizedEvents ?? [],
    activeTreeId: VOLUME_ID,
  };
}

/** A Storage over a map; `broken` makes every call throw. */
export class MapStorage implements Storage {
  readonly map = new Map<string, string>();
  broken = false;

  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.check();
    this.map.clear();
  }
  getItem(key: string): string | null {
    this.check();
    return this.map.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.check();
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    this.check();
    this.map.set(key, String(value));
  }
  private check(): void {
    if (this.broken) throw new Error('storage refused by the test');
  }
}
