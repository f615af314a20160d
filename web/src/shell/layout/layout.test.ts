import { describe, expect, it } from 'vitest';

import { badgeText } from './badge';
import { settingsViewOf } from './PageFrame';
import { scrollTargetFor } from './useLayoutServices';

describe('inbox badge', () => {
  it('hides at 0 and caps at "9+"', () => {
    const cases: Array<[number, string | null]> = [
      [0, null],
      [-2, null],
      [Number.NaN, null],
      [1, '1'],
      [9, '9'],
      [10, '9+'],
      [12, '9+'],
    ];
    for (const [count, text] of cases) expect(badgeText(count), String(count)).toBe(text);
  });
});

describe('scroll restoration', () => {
  const byKey = new Map([['k-back', 420]]);
  const byPath = new Map([
    ['/toc', 300],
    ['/node/n_0001_abcd', 900],
  ]);
  const at = (key: string, pathname: string, extra: { hash?: string; state?: unknown } = {}) => ({
    key,
    pathname,
    hash: extra.hash ?? '',
    state: extra.state ?? null,
  });

  it('restores entries on back and forward, paths on new entries, and keeps replaces', () => {
    const cases: Array<[string, 'POP' | 'PUSH' | 'REPLACE', ReturnType<typeof at>, number | null]> = [
      ['back to an entry', 'POP', at('k-back', '/toc'), 420],
      ['back, entry unknown', 'POP', at('k-other', '/toc'), 300],
      ['back, nothing known', 'POP', at('k-other', '/ingest'), 0],
      ['new entry of a known path', 'PUSH', at('k-new', '/toc'), 300],
      ['opening a page by a link', 'PUSH', at('k-new', '/node/n_0001_abcd'), 0],
      ['new entry, unknown path', 'PUSH', at('k-new', '/internalize'), 0],
      ['replace', 'REPLACE', at('k-new', '/toc'), null],
      ['hash', 'POP', at('k-back', '/toc', { hash: '#part' }), null],
      ['chapter focus', 'PUSH', at('k-new', '/toc', { state: { focusCategory: 'Maths' } }), null],
    ];
    for (const [name, kind, location, target] of cases) {
      expect(scrollTargetFor(kind, location, byKey, byPath), name).toBe(target);
    }
  });
});

describe('settings views', () => {
  it('are the settings, account and licence paths', () => {
    expect(['/settings', '/account/', '/licenses', '/', '/settings/x', '/accounts'].map(settingsViewOf)).toEqual([
      'settings',
      'account',
      'licenses',
      null,
      null,
      null,
    ]);
  });
});
