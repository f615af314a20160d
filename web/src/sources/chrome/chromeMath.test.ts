import { describe, expect, it } from 'vitest';

import { initialSelection, isNewTabShortcut, matchFiles, menuModel, opensInNewTab } from './newTabMenu';
import { clampOffset, dropIndex, isDragging, slideOffsets } from './tabDrag';

describe('new-tab menu rows', () => {
  it('offers Open and Search for an address, Search alone for words', () => {
    const types = (query: string) => menuModel(query, [], []).items.map((item) => item.type);
    expect(types('example.com/x')).toEqual(['newNote', 'address', 'search']);
    expect(types('two words')).toEqual(['newNote', 'search']);
    expect(menuModel('localhost:3000', [], []).items[1]).toEqual({ type: 'address', address: 'https://localhost:3000/' });
  });

  it('ranks name matches above path matches and keeps list order in each', () => {
    const files = ['mars/notes.md', 'b/Mars.md', 'x/plan.md', 'a/mars-2.pdf', 'marsh/other.md'];
    expect(matchFiles('MARS', files)).toEqual(['b/Mars.md', 'a/mars-2.pdf', 'mars/notes.md', 'marsh/other.md']);
    expect(matchFiles('F', Array.from({ length: 300 }, (_, i) => `f${i}.md`))).toHaveLength(200);
  });

  it.each([
    ['', null, [], 'noRecent', 'recent'],
    ['x', null, [], 'searching', 'inWorkspace'],
    ['zzz', ['a.md'], [], 'noMatch', 'inWorkspace'],
    ['', [], [{ path: 'r.md', at: 1 }], null, 'recent'],
  ])('query %j with files %j says %s', (query, files, recent, empty, heading) => {
    expect(menuModel(query, files, recent)).toMatchObject({ empty, heading });
  });

  it('selects New note, the first file from the keyboard, else the first web row', () => {
    const model = menuModel('mars', ['mars.md'], []);
    expect(initialSelection(model, 'mars', true)).toBe(2);
    expect(initialSelection(model, 'mars', false)).toBe(1);
    expect(initialSelection(menuModel('', null, []), '', true)).toBe(0);
    expect(initialSelection(menuModel('zzz', [], []), 'zzz', true)).toBe(1);
  });

  it('opens in a new tab from the keyboard with Ctrl, from the button without', () => {
    expect([opensInNewTab(true, false), opensInNewTab(true, true), opensInNewTab(false, false), opensInNewTab(false, true)]).toEqual([false, true, true, false]);
  });

  it.each([
    [{ key: 'o', ctrlKey: true }, true],
    [{ key: 'P', metaKey: true }, true],
    [{ key: 'o', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'o', ctrlKey: true, altKey: true }, false],
    [{ key: 'o', ctrlKey: true, repeat: true }, false],
    [{ key: 'o' }, false],
  ])('%j is the shortcut: %s', (event, want) => {
    expect(isNewTabShortcut({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...event })).toBe(want);
  });
});

describe('tab dragging', () => {
  const boxes = [0, 100, 200, 300].map((left) => ({ left, width: 96 }));

  it('is a drag only from 4 pixels on', () => {
    expect([isDragging(3), isDragging(-3.9), isDragging(4), isDragging(-6)]).toEqual([false, false, true, true]);
  });

  it('stays between the first and last tab and lands past the centres it crossed', () => {
    expect(clampOffset(boxes, 1, -500)).toBe(-100);
    expect(clampOffset(boxes, 1, 500)).toBe(200);
    expect(dropIndex(boxes, 1, 0)).toBe(1);
    expect(dropIndex(boxes, 1, 60)).toBe(1);
    expect(dropIndex(boxes, 1, 110)).toBe(2);
    expect(dropIndex(boxes, 1, 200)).toBe(3);
    expect(dropIndex(boxes, 2, -110)).toBe(1);
    expect(slideOffsets(boxes, 0, 2, 4)).toEqual([0, -100, -100, 0]);
    // A tab wider than the first still reaches the front, and a narrow one the end.
    const mixed = [{ left: 0, width: 60 }, { left: 64, width: 160 }, { left: 228, width: 40 }];
    expect(dropIndex(mixed, 1, clampOffset(mixed, 1, -1000))).toBe(0);
    expect(dropIndex(mixed, 1, clampOffset(mixed, 1, 1000))).toBe(2);
    expect(slideOffsets(boxes, 3, 1, 4)).toEqual([0, 100, 100, 0]);
  });
});
