import { describe, expect, it } from 'vitest';
import { endListChange, listTabChanges, renumberChanges, type TextChange } from './lists';

function apply(text: string, changes: readonly TextChange[]): string {
  let out = text;
  for (const c of [...changes].sort((x, y) => y.from - x.from)) out = out.slice(0, c.from) + c.insert + out.slice(c.to);
  return out;
}

/** "|" marks the caret. */
function tab(marked: string, outdent = false): string | null {
  const at = marked.indexOf('|');
  const text = marked.replace('|', '');
  const changes = listTabChanges(text, at, at, outdent);
  return changes === null ? null : apply(text, changes);
}

describe('listTabChanges', () => {
  it.each<[string, string, boolean, string | null]>([
    ['the first item of a list changes nothing', '- |a\n- b', false, '- a\n- b'],
    ['a second number under 1. indents by three and becomes 1.', '1. y\n3. |x', false, '1. y\n   1. x'],
    ['a bullet goes under its sibling with its children', '- a\n- |b\n  - c\n- d', false, '- a\n  - b\n    - c\n- d'],
    ['a later sibling that is not the first child keeps its number', '1. a\n   1. c\n2. |b', false, '1. a\n   1. c\n   2. b'],
    ['a less indented item above stops the search', '- a\n  - b\n  - |c', false, '- a\n  - b\n    - c'],
    ['an item after a paragraph at column 0 has nothing to go under', 'text\n- |a', false, 'text\n- a'],
    ['a non-item line is left to the normal indent', 'te|xt', false, null],
    ['outdent goes to the nearest less indented item', '- a\n  - b\n    - |c', true, '- a\n  - b\n  - c'],
    ['outdent without a parent goes to column 0', '  - |a', true, '- a'],
    ['outdent at column 0 changes nothing', '- |a', true, '- a'],
    ['tabs count four columns', '- a\n\t- |b', true, '- a\n- b'],
  ])('%s', (_name, input, outdent, want) => {
    expect(tab(input, outdent)).toBe(want);
  });
});

describe('endListChange', () => {
  it.each<[string, string | null]>([
    ['- a\n- |', '- a\n\n|'],
    ['- a\n3. |', '- a\n\n|'],
    ['- a\n- [ ] |', '- a\n\n|'],
    ['- a\n- b|', null],
    ['- |', null],
  ])('%s', (marked, want) => {
    const at = marked.indexOf('|');
    const text = marked.replace('|', '');
    const r = endListChange(text, at);
    if (want === null) return expect(r).toBeNull();
    const out = apply(text, [r!.change]);
    expect(out.slice(0, r!.caret) + '|' + out.slice(r!.caret)).toBe(want);
  });
});

describe('renumberChanges', () => {
  it.each<[string, string, string]>([
    ['counts up from the first item', '3. a\n1. b\n1. c', '3. a\n4. b\n5. c'],
    ['children and blank lines stay inside the list', '1. a\n   - x\n\n5. b', '1. a\n   - x\n\n2. b'],
    ['nested lists count on their own', '1. a\n   4. x\n   9. y\n7. b', '1. a\n   4. x\n   5. y\n2. b'],
    ['a paragraph ends the list', '1. a\ntext\n5. b', '1. a\ntext\n5. b'],
    ['another delimiter is another list', '1. a\n1) b', '1. a\n1) b'],
  ])('%s', (_name, text, want) => {
    expect(apply(text, renumberChanges(text, 0, text.length))).toBe(want);
  });

  it('leaves lines the host marks as code', () => {
    const text = '1. a\n1. b';
    expect(renumberChanges(text, 0, text.length, (from) => from > 0)).toEqual([]);
  });
});
