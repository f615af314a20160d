import { describe, expect, it } from 'vitest';

import type { FileAction, TranscriptItem } from '../adapters';
import { changedFilesByTurn, turnTime } from './transcript';

let n = 0;
const user = (): TranscriptItem => ({ id: `u${n++}`, kind: 'user', text: 'go' });
const step = (path: string, action: FileAction, status: 'done' | 'running' | 'error' = 'done'): TranscriptItem => ({
  id: `s${n++}`,
  kind: 'step',
  tool: 'Edit',
  label: 'Edit',
  status,
  file: { path, action },
});
const end = (): TranscriptItem => ({ id: `e${n++}`, kind: 'end', ms: 1000 });

describe('changed files of a turn', () => {
  it.each([
    { name: 'one file: no list', items: [user(), step('a.md', 'edit'), end()], busy: false, lists: {} },
    {
      name: 'two files edited twice each: one list of two after the turn',
      items: [user(), step('a.md', 'edit'), step('b.md', 'edit'), step('A.md', 'edit'), step('b.md', 'write'), end()],
      busy: false,
      lists: { 5: [['a.md', 'edit'], ['b.md', 'write']] },
    },
    {
      name: 'a created file stays created; backslashes count as slashes; reads and failures do not count',
      items: [user(), step('d\\n.md', 'create'), step('d/N.md', 'edit'), step('x.md', 'read'), step('y.md', 'edit', 'error'), step('z.md', 'overwrite')],
      busy: false,
      lists: { 5: [['d\\n.md', 'create'], ['z.md', 'overwrite']] },
    },
    {
      name: 'each turn counts alone, and the running turn gets none',
      items: [user(), step('a', 'edit'), step('b', 'edit'), user(), step('c', 'edit'), step('d', 'edit')],
      busy: true,
      lists: { 2: [['a', 'edit'], ['b', 'edit']] },
    },
  ])('$name', ({ items, busy, lists }) => {
    const got = Object.fromEntries([...changedFilesByTurn(items, busy)].map(([at, files]) => [at, files.map((f) => [f.path, f.action])]));
    expect(got).toEqual(lists);
  });
});

it.each([
  [0, '1s'],
  [1400, '1s'],
  [59_000, '59s'],
  [60_000, '1m 0s'],
  [125_400, '2m 5s'],
])('a turn of %i ms reads %s', (ms, text) => expect(turnTime(ms)).toBe(text));
