import { describe, expect, it } from 'vitest';

import { testNode } from '../../model/testing/node';
import { printPlan } from './printOrder';

const page = (id: string, categoryPath: string, sortOrder: number) => testNode({ id, title: `Title ${id}`, categoryPath, sortOrder });

describe('the printed document', () => {
  const pages = [
    page('loose', '', 1),
    page('b1', 'Biology', 2),
    page('c1', 'Chemistry/Organic', 1),
    page('c0', 'Chemistry', 5),
    page('b2', ' Biology / Cells', 1),
    page('c2', 'Chemistry/Organic', 0),
  ];
  const volume = { emptyCategories: ['Physics', 'Chemistry/Inorganic'], categoryOrder: { Chemistry: 0, Biology: 1 } };
  const plan = printPlan(pages, volume);

  it('lists chapters in their order with whole paths and depths, empty chapters too, pages without chapter last', () => {
    expect(plan.contents).toEqual([
      { kind: 'chapter', label: 'Chemistry', depth: 1 },
      { kind: 'page', id: 'c0', title: 'Title c0' },
      { kind: 'chapter', label: 'Chemistry / Organic', depth: 2 },
      { kind: 'page', id: 'c2', title: 'Title c2' },
      { kind: 'page', id: 'c1', title: 'Title c1' },
      { kind: 'chapter', label: 'Chemistry / Inorganic', depth: 2 },
      { kind: 'chapter', label: 'Biology', depth: 1 },
      { kind: 'page', id: 'b1', title: 'Title b1' },
      { kind: 'chapter', label: 'Biology / Cells', depth: 2 },
      { kind: 'page', id: 'b2', title: 'Title b2' },
      { kind: 'chapter', label: 'Physics', depth: 1 },
      { kind: 'uncategorized' },
      { kind: 'page', id: 'loose', title: 'Title loose' },
    ]);
  });

  it('prints the pages in contents order, starting a new sheet where the top chapter changes', () => {
    expect(plan.sections.map((s) => [s.page.id, s.chapterStart])).toEqual([
      ['c0', true],
      ['c2', false],
      ['c1', false],
      ['b1', true],
      // A sub-chapter of the same top chapter goes on in the same sheet run.
      ['b2', false],
      ['loose', true],
    ]);
  });

  it('has nothing to print for an empty volume', () => {
    expect(printPlan([], undefined)).toEqual({ contents: [], sections: [] });
  });
});
