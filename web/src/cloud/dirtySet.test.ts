// Folding change marks into what must be read or pushed again.
import { describe, expect, it } from 'vitest';

import { dirtyPartNames, foldSyncMarks, isDirtySetEmpty } from './dirtySet';
import { shardIndex } from './shard';

describe('dirty set', () => {
  it('folds each kind of mark, shard numbers under six shards', () => {
    const dirty = foldSyncMarks([
      { kind: 'n', treeId: 't_0001', nodeId: 'n_0001_abcd' },
      { kind: 'n', treeId: 't_0001', nodeId: 'n_0042_zz9q' },
      { kind: 'n', treeId: '', nodeId: 'n_0007_知识库' },
      { kind: 'o', treeId: '', nodeId: 'n_0003_😀x' },
      { kind: 'm', treeId: 't_0002_beta', nodeId: '' },
      { kind: 'g', treeId: '', nodeId: '' },
    ]);
    expect(dirty.all).toBe(false);
    expect(dirty.global).toBe(true);
    expect([...dirty.meta]).toEqual(['t_0002_beta']);
    expect([...(dirty.shards.get('t_0001') ?? [])]).toEqual([0, 3]);
    expect([...dirty.orphans]).toEqual([shardIndex('n_0003_😀x')]);
    expect(dirtyPartNames(dirty).sort()).toEqual(['global', 'meta:t_0002_beta', 'shard:_orphans/4', 'shard:_orphans/5', 'shard:t_0001/0', 'shard:t_0001/3']);
    expect(isDirtySetEmpty(dirty)).toBe(false);
  });

  it('knows an empty set and one that says everything', () => {
    expect(isDirtySetEmpty(foldSyncMarks([]))).toBe(true);
    const all = foldSyncMarks([{ kind: 'all', treeId: '', nodeId: '' }]);
    expect([all.all, isDirtySetEmpty(all), dirtyPartNames(all)]).toEqual([true, false, []]);
  });
});
