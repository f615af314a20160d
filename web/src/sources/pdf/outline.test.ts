import { describe, expect, it, vi } from 'vitest';

import { currentOutlinePath, readOutline, sectionPathOf, type OutlineItem } from './outline';
import { openTinyPdf, tinyPdf } from './testing/tinyPdf';

describe('readOutline', () => {
  it('resolves a reference, a named and a numeric destination to pages', async () => {
    const page = { width: 200, height: 100 };
    const doc = await openTinyPdf(tinyPdf([page, page, page], true));
    const outline = await readOutline(doc);
    expect(outline.map((i) => [i.title, i.page])).toEqual([
      ['One', 1],
      ['Two', 2],
      ['Three', 3],
    ]);
    await doc.destroy();
  });

  it('leaves out untitled and link-only items, gives unknown destinations no page and survives a failed read', async () => {
    const doc = {
      getOutline: async () => [
        { title: '  ', dest: [0] },
        { title: 'Site', url: 'https://example.com', dest: null },
        { title: 'Lost', dest: 'nowhere', items: [{ title: 'Child', dest: [{ num: 9, gen: 0 }] }] },
      ],
      getDestination: async () => null,
      getPageIndex: async () => {
        throw new Error('bad ref');
      },
    };
    expect(await readOutline(doc)).toEqual([{ title: 'Lost', dest: 'nowhere', page: null, items: [{ title: 'Child', dest: [{ num: 9, gen: 0 }], page: null, items: [] }] }]);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await readOutline({ ...doc, getOutline: () => Promise.reject(new Error('broken')) })).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[pdf] outline not read');
    warn.mockRestore();
  });
});

describe('currentOutlinePath', () => {
  const item = (title: string, page: number | null, items: OutlineItem[] = []): OutlineItem => ({ title, dest: null, page, items });
  const outline = [item('A', 2, [item('A.1', 3), item('A.2', 5, [item('A.2.a', 6)])]), item('B', 8), item('No page', null)];

  it.each([
    { page: 1, expanded: [], want: [] },
    { page: 4, expanded: [], want: [0] },
    { page: 4, expanded: ['0'], want: [0, 0] },
    { page: 7, expanded: ['0'], want: [0, 1] },
    { page: 7, expanded: ['0', '0,1'], want: [0, 1, 0] },
    { page: 2, expanded: ['0'], want: [0] },
    { page: 20, expanded: ['0'], want: [1] },
  ])('page $page with $expanded open', ({ page, expanded, want }) => {
    expect(currentOutlinePath(outline, page, (path) => expanded.includes(path.join(',')))).toEqual(want);
  });

  it('places a page in the deepest section regardless of what is open', () => {
    expect(sectionPathOf(outline, 6)).toEqual([0, 1, 0]);
    expect(sectionPathOf(outline, 1)).toEqual([]);
  });
});
