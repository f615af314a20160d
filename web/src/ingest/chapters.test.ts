import { describe, expect, it } from 'vitest';
import { keepUnderChapter } from './chapters';

describe('keepUnderChapter', () => {
  it.each([
    ['Cloud', 'AI', 'AI'],
    ['AI', 'AI', 'AI'],
    ['AI/Agents', 'AI', 'AI/Agents'],
    // A sibling whose name only begins like the chapter is not under it.
    ['AIOps', 'AI', 'AI'],
    ['', 'AI', 'AI'],
    ['Cloud', '', 'Cloud'],
    ['Cloud', null, 'Cloud'],
  ])('files %j under %j as %j', (path, fileUnder, expected) => {
    expect(keepUnderChapter(path, fileUnder)).toBe(expected);
  });
});
