// Which downloaded whole-base copies are taken for a knowledge base.
import { describe, expect, it } from 'vitest';

import { acceptLegacyCopy } from './legacyCopy';

const lists = { nodes: [], sources: [], trees: [], quizzes: [], reviewLog: [] };

describe('accepting a whole-base copy', () => {
  it('takes an object with the five lists, as version 2 with the other lists filled in', () => {
    expect(acceptLegacyCopy(JSON.stringify({ version: 1, ...lists, tombstones: [{ kind: 'node', id: 'n', deletedAt: 't' }] }))).toEqual({
      version: 2,
      ...lists,
      tombstones: [{ kind: 'node', id: 'n', deletedAt: 't' }],
      translations: [],
      annotations: [],
      dailyStats: [],
      internalizedEvents: [],
    });
  });

  it.each<[string, string | null]>([
    ['no copy', null],
    ['text that does not parse', '{"nodes": ['],
    ['a list', '[]'],
    ['an active-volume projection', JSON.stringify({ ...lists, _projection: 'mcp-active-v1' })],
    ['a missing list', JSON.stringify({ ...lists, quizzes: undefined })],
    ['a list that is no list', JSON.stringify({ ...lists, trees: {} })],
  ])('refuses %s', (_case, text) => {
    expect(acceptLegacyCopy(text)).toBeNull();
  });
});
