import { describe, expect, it } from 'vitest';

import { splitTags } from './publishForm';

describe('splitTags', () => {
  it.each([
    ['biology，memory, biology', ['biology', 'memory']],
    [' a ,, b ，，c ', ['a', 'b', 'c']],
    ['', []],
    ['Biology, biology', ['Biology', 'biology']],
    ['one tag', ['one tag']],
  ])('%j', (field, want) => {
    expect(splitTags(field)).toEqual(want);
  });
});
