// The part cache: least recently used out first, a budget in characters, and
// a text longer than the whole budget never kept.
import { describe, expect, it } from 'vitest';

import { DEFAULT_PART_CACHE_BUDGET, PartCache, SYNC_PART_CACHE_BUDGET } from './partCache';

describe('part cache', () => {
  it('drops the least recently used entries until a new text fits', () => {
    const cache = new PartCache(10);
    cache.set('a', 'aaaa');
    cache.set('b', 'bbb');
    expect(cache.get('a')).toBe('aaaa');
    cache.set('c', 'cccc');
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
    expect(cache.size).toBe(8);
    cache.set('d', 'dddddd');
    expect([cache.has('a'), cache.has('c'), cache.has('d')]).toEqual([false, true, true]);
    expect(cache.size).toBe(10);
  });

  it('replaces an entry of the same name and keeps nothing over the budget', () => {
    const cache = new PartCache(10);
    cache.set('a', 'aaaa');
    cache.set('a', 'aaaaaaaa');
    expect([cache.get('a'), cache.size, cache.count]).toEqual(['aaaaaaaa', 8, 1]);
    cache.set('a', 'x'.repeat(11));
    expect([cache.has('a'), cache.size]).toEqual([false, 0]);
    cache.set('b', 'y'.repeat(10));
    expect(cache.size).toBe(10);
    expect(cache.get('missing')).toBeUndefined();
  });

  it('has the budgets of a new cache and of the sync engine', () => {
    expect(new PartCache().budget).toBe(DEFAULT_PART_CACHE_BUDGET);
    expect([DEFAULT_PART_CACHE_BUDGET, SYNC_PART_CACHE_BUDGET]).toEqual([32 * 1024 * 1024, 8 * 1024 * 1024]);
  });
});
