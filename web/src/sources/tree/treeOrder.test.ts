import { describe, expect, it } from 'vitest';

import type { WorkspaceEntry } from '../commands';
import { createExpandBudget, EXPAND_ALL_FOLDERS, isTooLargeToExpand, sortEntries } from './treeOrder';

const file = (name: string, modified = 0, dir = ''): WorkspaceEntry => ({ name, path: dir ? `${dir}/${name}` : name, isDir: false, modified });
const folder = (name: string, modified = 0): WorkspaceEntry => ({ name, path: name, isDir: true, modified });
const names = (entries: WorkspaceEntry[]) => entries.map((e) => e.name);

describe('sortEntries', () => {
  it.each([
    ['numbers by value', ['file10.md', 'file2.md', 'file1.md'], ['file1.md', 'file2.md', 'file10.md']],
    ['case and accents ignored', ['b.md', 'Äb.md', 'ac.md', 'ab.md'], ['ab.md', 'Äb.md', 'ac.md', 'b.md']],
    ['capitals beside small letters', ['Zeta', 'alpha', 'Beta'], ['alpha', 'Beta', 'Zeta']],
  ])('by name: %s', (_, given, want) => {
    expect(names(sortEntries(given.map((n) => file(n)), 'name'))).toEqual(want);
  });

  it('puts folders first, and by time puts newer first with a missing time as 0', () => {
    const entries = [file('old.md', 10), folder('b', 1), file('new.md', 30), file('none.md', Number.NaN), folder('a', 5)];
    expect(names(sortEntries(entries, 'time'))).toEqual(['a', 'b', 'new.md', 'old.md', 'none.md']);
    expect(names(sortEntries(entries, 'name'))).toEqual(['a', 'b', 'new.md', 'none.md', 'old.md']);
  });

  it('moves placed entries to the front of their group, the latest placed first', () => {
    const entries = [folder('a'), folder('z'), file('b.md'), file('c.md'), file('y.md')];
    expect(names(sortEntries(entries, 'name', ['y.md', 'z', 'c.md']))).toEqual(['z', 'a', 'c.md', 'y.md', 'b.md']);
  });
});

describe('expand-all budget', () => {
  it('opens 200 of 1,000 folders in one turn, and 200 again in the next', () => {
    const budget = createExpandBudget();
    const opened = (turn: number) => Array.from({ length: 1000 }, () => budget.take(turn)).filter(Boolean).length;
    expect(opened(1)).toBe(EXPAND_ALL_FOLDERS);
    expect(opened(1)).toBe(0);
    expect(opened(3)).toBe(EXPAND_ALL_FOLDERS);
  });

  it.each([
    [{ entries: new Array(500), more: 0 }, false],
    [{ entries: new Array(400), more: 101 }, true],
  ])('a listing of %o closes again: %s', (listing, closes) => {
    expect(isTooLargeToExpand(listing)).toBe(closes);
  });
});
