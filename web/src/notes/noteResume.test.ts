// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import { MODE_KEY, RESUME_KEY, RESUME_LIMIT, storeAnchor, storedAnchor, storedMode, storeMode } from './noteResume';

beforeEach(() => localStorage.clear());

describe('remembered note positions and mode', () => {
  it('keeps 300 positions, dropping the least recently stored for the 301st', () => {
    for (let n = 0; n < RESUME_LIMIT; n++) storeAnchor(`/w|${n}.md`, { offset: n, dy: 0 });
    storeAnchor('/w|0.md', { offset: 7.4, dy: -3.6, caret: 9 });
    storeAnchor('/w|new.md', { offset: 1, dy: 2 });
    const keys = Object.keys(JSON.parse(localStorage.getItem(RESUME_KEY)!));
    expect(keys).toHaveLength(RESUME_LIMIT);
    expect(keys).not.toContain('/w|1.md');
    expect(keys.slice(-2)).toEqual(['/w|0.md', '/w|new.md']);
    expect(storedAnchor('/w|0.md')).toEqual({ offset: 7, dy: -4, caret: 9 });
    storeAnchor('/w|0.md', null);
    expect(storedAnchor('/w|0.md')).toBeNull();
  });

  it.each([
    ['not JSON', '{', null],
    ['an array', '[1]', null],
    ['a wrong shape', '{"/w|a.md":{"offset":"1","dy":0}}', null],
    ['a good entry', '{"/w|a.md":{"offset":1,"dy":0}}', { offset: 1, dy: 0 }],
  ])('reads %s as %j', (_name, raw, expected) => {
    localStorage.setItem(RESUME_KEY, raw);
    expect(storedAnchor('/w|a.md')).toEqual(expected);
    storeAnchor('/w|b.md', { offset: 2, dy: 0 });
    expect(storedAnchor('/w|b.md')).toEqual({ offset: 2, dy: 0 });
  });

  it('reads the mode only when it is "read" or "edit"', () => {
    expect(storedMode()).toBeNull();
    storeMode('read');
    expect([localStorage.getItem(MODE_KEY), storedMode()]).toEqual(['"read"', 'read']);
    localStorage.setItem(MODE_KEY, '"view"');
    expect(storedMode()).toBeNull();
  });
});
