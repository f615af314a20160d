// The engine's small rules: the work set a push sends and the active volume a commit names.
import { describe, expect, it } from 'vitest';

import { emptyDirtySet } from './dirtySet';
import { commitActiveVolume, workSetOf } from './engine';
import type { SyncHead } from './head';

const hash = '0123456789abcdef';
const known: SyncHead = {
  uid: 'u',
  version: 4,
  activeTreeId: null,
  parts: {
    format: 1,
    global: hash,
    volumes: {
      six: { K: 6, meta: hash, shards: new Array(6).fill(hash) },
      eight: { K: 8, meta: hash, shards: new Array(8).fill(hash) },
    },
  },
};

describe('work set', () => {
  it('adds the re-push list to the dirty set; a shard of a volume under another K brings all six', () => {
    const dirty = { ...emptyDirtySet(), shards: new Map([['six', new Set([1])]]) };
    const work = workSetOf(dirty, ['global', 'meta:new', 'shard:six/4', 'shard:eight/7', 'shard:new/2', 'shard:_orphans/3', 'bogus'], known);
    expect(work.global).toBe(true);
    expect([...work.meta]).toEqual(['new']);
    expect(Object.fromEntries([...work.shards].map(([id, set]) => [id, [...set].sort()]))).toEqual({
      six: [1, 4],
      eight: [0, 1, 2, 3, 4, 5],
      new: [2],
      _orphans: [3],
    });
    expect(dirty.shards.get('six')).toEqual(new Set([1]));
  });
});

describe('active volume of a commit', () => {
  const volumes = [
    { id: 'shelved', status: 'archived' as const },
    { id: 'a', status: 'active' as const },
    { id: 'b', status: 'active' as const },
  ];
  it.each<[string, string | null, typeof volumes, string | null]>([
    ["the store's when active in the set", 'b', volumes, 'b'],
    ['else the first active of the set', 'shelved', volumes, 'a'],
    ["else the store's when the set has it", 'shelved', [volumes[0]], 'shelved'],
    ['else none', 'gone', [volumes[0]], null],
  ])('%s', (_case, store, set, expected) => {
    expect(commitActiveVolume(set, store)).toBe(expected);
  });
});
