import { describe, expect, it } from 'vitest';
import { highestIdCounter, makeId, mergeById, newPageId, newSourceId, newVolumeId, pickActiveVolume, randomIdSuffix } from './ids';
import type { Volume } from './types';

describe('ids', () => {
  it.each([
    [['n_0001', 'n_0007_ab12'], 'n_0008_'],
    [[], 'n_0001_'],
    [['n_ob_intro', 'stub_3', 's_0040_aaaa', 'n_0002_x'], 'n_0003_'],
    [['n_9999_zzzz'], 'n_10000_'],
  ])('with %j in use the next page id begins %s', (ids, prefix) => {
    const id = newPageId(ids.map((id) => ({ id })));
    expect(id.startsWith(prefix)).toBe(true);
    expect(id.slice(prefix.length)).toMatch(/^[0-9a-z]{4}$/);
  });

  it('uses the prefix of each record kind and counts only ids of that prefix', () => {
    const records = [{ id: 't_0001' }, { id: 's_0004_abcd' }, { id: 'n_0009_abcd' }];
    expect(newVolumeId(records)).toMatch(/^t_0002_[0-9a-z]{4}$/);
    expect(newSourceId(records)).toMatch(/^s_0005_[0-9a-z]{4}$/);
    expect(highestIdCounter(['n_0003', 'n_12_ab', 'nn_99'], 'n')).toBe(12);
    expect(makeId(['t_0001'], 't', () => 'abcd')).toBe('t_0002_abcd');
  });

  it('generates 10,000 page ids of the right form, each above every counter in use', () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let i = 0; i < 10000; i++) {
      const inUse = Array.from({ length: 1 + (next() % 6) }, () => {
        const counter = next() % 20000;
        return next() % 2 ? `n_${String(counter).padStart(4, '0')}_ab12` : `n_${counter}`;
      });
      inUse.push('n_ob_welcome', 's_99999_zzzz');
      const id = newPageId(inUse.map((id) => ({ id })));
      expect(id).toMatch(/^n_\d{4,}_[0-9a-z]{4}$/);
      const counter = Number(id.split('_')[1]);
      expect(counter).toBe(Math.max(...inUse.filter((id) => /^n_\d/.test(id)).map((id) => Number(id.split('_')[1]))) + 1);
    }
  });

  it('never repeats a counter while ids are added one by one', () => {
    const pages: { id: string }[] = [];
    const counters = new Set<string>();
    for (let i = 0; i < 1000; i++) {
      const counter = newPageId(pages).split('_')[1];
      expect(counters.has(counter)).toBe(false);
      counters.add(counter);
      pages.push({ id: `n_${counter}_abcd` });
    }
  });

  it('draws random characters from the whole alphabet', () => {
    const seen = new Set(randomIdSuffix(4000));
    expect(seen.size).toBe(36);
    expect(randomIdSuffix(7)).toMatch(/^[0-9a-z]{7}$/);
  });
});

describe('pickActiveVolume', () => {
  const volumes: Pick<Volume, 'id' | 'status'>[] = [
    { id: 't_0001', status: 'archived' },
    { id: 't_0002_aaaa', status: 'active' },
    { id: 't_0003_bbbb', status: 'active' },
  ];

  it.each([
    ['first active without a test', volumes, undefined, 't_0002_aaaa'],
    ['first active passing the test', volumes, (id: string) => id === 't_0003_bbbb', 't_0003_bbbb'],
    ['first active when none passes', volumes, () => false, 't_0002_aaaa'],
    ['the default when none is active', [volumes[0]], undefined, 't_0001'],
    ['the default for no volumes', [], () => true, 't_0001'],
  ])('%s', (_name, list, test, expected) => {
    expect(pickActiveVolume(list, test)).toBe(expected);
  });
});

describe('mergeById', () => {
  // `k` tells which list and place a record came from.
  const rec = (id: string, k: string) => ({ id, k });

  it.each([
    ['sorted lists interleaved', [[rec('a', '0'), rec('c', '0')], [rec('b', '1'), rec('d', '1')]], 'a0 b1 c0 d1'],
    ['an id in two lists kept from the earlier list', [[rec('b', '0')], [rec('a', '1'), rec('b', '1')]], 'a1 b0'],
    ['an unsorted list sorted, its first record of a repeated id kept', [[rec('c', '0'), rec('a', '0'), rec('c', '0b')], []], 'a0 c0'],
    ['a repeated id inside a sorted list once', [[rec('a', '0'), rec('a', '0b'), rec('b', '0')]], 'a0 b0'],
    ['ids ordered as texts, not numbers', [[rec('n_10000_x', '0')], [rec('n_9999_y', '1'), rec('n_0001_z', '1')]], 'n_0001_z1 n_10000_x0 n_9999_y1'],
    ['empty lists', [[], []], ''],
    ['no lists', [], ''],
  ])('%s', (_name, lists, expected) => {
    const merged = mergeById(lists);
    expect(merged.map((r) => r.id + r.k).join(' ')).toBe(expected);
  });

  it('leaves the given lists as they were', () => {
    const unsorted = [rec('b', '0'), rec('a', '0')];
    mergeById([unsorted]);
    expect(unsorted.map((r) => r.id)).toEqual(['b', 'a']);
  });
});
