// A page record for tests: every stored field set to a plain value, the
// caller's fields over them.
import type { WikiNode } from '../types';

export const TEST_TIME = '2024-01-01T00:00:00.000Z';

export function testNode(fields: Partial<WikiNode> = {}): WikiNode {
  return {
    id: 'n_0001_aaaa',
    title: 'A page',
    categoryPath: '',
    summary: '',
    tags: [],
    links: [],
    aliases: [],
    sourceIds: [],
    treeId: 't_0001',
    provenance: 'llm_unverified',
    locked: false,
    flag: 'none',
    R: 0,
    S: 1,
    D: 5,
    viewCount: 0,
    lastReviewedAt: null,
    lastViewedAt: null,
    createdAt: TEST_TIME,
    updatedAt: TEST_TIME,
    bodyMd: '',
    ...fields,
  };
}
