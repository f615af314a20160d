import { describe, expect, it } from 'vitest';

import { firstPickable, pickerRows, pickOf, stepPickable, type PickerRow } from './pickerRows';

const NOTES = ['Plan.md', 'Projects/Plan.pdf', 'Projects/Planning.md', 'Archive/Old plan.md', 'Week #3.md', 'Plans/x.md', 'Here.md'];

const show = (rows: PickerRow[]) =>
  rows.map((r) => (r.kind === 'web' ? `web ${r.url}` : r.kind === 'new' ? `new ${r.name}${r.refusal ? ` (${r.refusal})` : ''}` : `${r.path}${r.refusal ? ` (${r.refusal})` : ` → ${r.target}`}`));

describe('pickerRows', () => {
  it('lists names starting with the query, then names holding it, then paths holding it; notes first, the asker after its group', () => {
    expect(show(pickerRows('plan', NOTES, 'Here.md', false))).toEqual([
      'Plan.md → Plan',
      'Projects/Planning.md → Planning',
      'Projects/Plan.pdf → Plan.pdf',
      'Archive/Old plan.md → Old plan',
      'Plans/x.md → x',
    ]);
    expect(show(pickerRows('', NOTES, 'Plan.md', false))).toEqual([
      'Here.md → Here',
      'Archive/Old plan.md → Old plan',
      'Projects/Planning.md → Planning',
      'Plans/x.md → x',
      'Projects/Plan.pdf → Plan.pdf',
      'Plan.md → Plan',
      'Week #3.md (unlinkable)',
    ]);
    expect(show(pickerRows('pl', ['Plan.md', 'Plot.md', 'Apple.md'], 'Plan.md', false))).toEqual(['Plot.md → Plot', 'Plan.md → Plan', 'Apple.md → Apple', 'new pl']);
  });

  it.each<[string, string, boolean, string[]]>([
    ['a host name offers the web row first, and then no new note', 'example.com', true, ['web https://example.com/']],
    ['…but not without the web option', 'example.com', false, ['new example.com']],
    ['a name ending in .md is never an address', 'Plans.md', true, ['Plans/x.md → x', 'new Plans']],
    ['a note named # is listed but refused', 'week', false, ['Week #3.md (unlinkable)', 'new week']],
    ['a new name with ":" is refused as invalidName', 'Idea: one', false, ['new Idea: one (invalidName)']],
    ['a new name with "|" is refused as unlinkable', 'a|b', false, ['new a|b (unlinkable)']],
    ['a file name never offers a new note', 'scan.png', false, []],
    ['a path that exists offers no new note', 'plans/x', false, ['Plans/x.md → x']],
    ['a new name may hold a folder', 'Notes/Idea', false, ['new Notes/Idea']],
  ])('%s', (_name, field, web, want) => {
    expect(show(pickerRows(field, NOTES, 'Here.md', web))).toEqual(want);
  });

  it('shows only the web row while the list loads, and at most 200 rows', () => {
    expect(show(pickerRows('https://e.test', null, 'Here.md', true))).toEqual(['web https://e.test/']);
    expect(pickerRows('x', null, 'Here.md', true)).toEqual([]);
    const many = Array.from({ length: 250 }, (_, i) => `n${i}.md`);
    expect(pickerRows('n', [...many, 'n.md'], 'Here.md', false)).toHaveLength(200);
  });
});

describe('picking', () => {
  const rows = pickerRows('week', NOTES, 'Here.md', false);
  const mixed: PickerRow[] = [
    { kind: 'file', path: 'a#.md', target: null, refusal: 'unlinkable' },
    { kind: 'file', path: 'b.md', target: 'b' },
    { kind: 'file', path: 'c#.md', target: null, refusal: 'unlinkable' },
    { kind: 'file', path: 'd.md', target: 'd' },
  ];

  it('starts at the first row that can be picked and steps over refused ones, wrapping', () => {
    expect(firstPickable(mixed)).toBe(1);
    expect(stepPickable(mixed, 1, 1)).toBe(3);
    expect(stepPickable(mixed, 3, 1)).toBe(1);
    expect(stepPickable(mixed, 1, -1)).toBe(3);
    expect(firstPickable(mixed.slice(0, 1))).toBe(-1);
  });

  it('answers a note target or an address, and nothing for a refused row', () => {
    expect(pickOf(rows[0])).toBeNull();
    expect(pickOf(rows[1])).toEqual({ kind: 'note', target: 'week' });
    expect(pickOf(mixed[3])).toEqual({ kind: 'note', target: 'd' });
    expect(pickOf({ kind: 'web', url: 'https://e.test/' })).toEqual({ kind: 'web', url: 'https://e.test/' });
  });
});
