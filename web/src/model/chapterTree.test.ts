import { describe, expect, it } from 'vitest';
import {
  buildChapterTree,
  chapterPagesOf,
  contentsOrder,
  findChapter,
  volumeContentsOrder,
  type ChapterNode,
} from './chapterTree';
import { chapterSegments } from './chapterPath';

const T = '2024-01-01T00:00:00.000Z';
const page = (id: string, categoryPath: string, sortOrder?: number | null, updatedAt = T) => ({ id, categoryPath, sortOrder, updatedAt, treeId: 't_1' });

/** The tree as nested [path, page ids, children] for comparison. */
function shape(node: ChapterNode): unknown {
  return [node.path, node.pages.map((p) => p.id), node.children.map(shape)];
}

describe('chapter tree', () => {
  it('groups pages by trimmed chapter segments, creates empty chapters, and sorts pages by order, then updatedAt, then id', () => {
    const pages = [
      page('u1', '', 2),
      page('a2', 'A', 2_000_000),
      page('b1', ' A / B ', 5),
      page('a1', 'A', 1_000_000),
      page('u0', '//', 1),
      // A missing order stands for the updatedAt time; equal orders fall back to the id.
      page('c2', 'C', null, '2024-01-02T00:00:00.000Z'),
      page('c1', 'C', Date.parse('2024-01-02T00:00:00.000Z')),
    ];
    const tree = buildChapterTree(pages, ['A/Empty', 'D', 'A/B']);
    expect(shape(tree)).toEqual([
      '',
      ['u0', 'u1'],
      [
        ['A', ['a1', 'a2'], [['A/B', ['b1'], []], ['A/Empty', [], []]]],
        ['C', ['c1', 'c2'], []],
        ['D', [], []],
      ],
    ]);
    expect(tree.children[0].children[0].name).toBe('B');
  });

  it('orders chapters by number, numbered before unnumbered, the rest as first met', () => {
    const pages = [page('1', 'Z'), page('2', 'Y'), page('3', 'X'), page('4', 'W/inner2'), page('5', 'W/inner1')];
    const tree = buildChapterTree(pages, ['V'], { X: 5, Y: 1, 'W/inner1': 3, Q: 0 });
    expect(tree.children.map((c) => c.path)).toEqual(['Y', 'X', 'Z', 'W', 'V']);
    expect(findChapter(tree, 'W')!.children.map((c) => c.path)).toEqual(['W/inner1', 'W/inner2']);
    // Numbers that are not finite count as none.
    const odd = buildChapterTree([page('1', 'A'), page('2', 'B')], [], { A: Number.NaN, B: 2 });
    expect(odd.children.map((c) => c.path)).toEqual(['B', 'A']);
  });

  // Store order in a session (loaded pages by id, then pages created since, appended)
  // against the order a reload lists them in (by id): chapters must come out the same.
  const at = (minute: number) => `2024-01-01T00:${String(minute).padStart(2, '0')}:00.000Z`;
  const made = (id: string, chapter: string, minute: number) => ({ ...page(id, chapter), createdAt: at(minute) });
  it.each([
    {
      name: 'starter pages made first, a numbered page later',
      session: [made('n_ob_01_welcome', 'Getting Started', 0), made('n_ob_02_capture', 'Getting Started', 0), made('n_0001_ab12', 'Cooking', 5)],
      want: ['Getting Started', 'Cooking'],
    },
    {
      name: 'a chapter made later with a lower id',
      session: [made('n_0007_zz00', 'Physics', 1), made('n_0002_aa00', 'Biology', 2), made('n_0009_cc00', 'Physics', 3)],
      want: ['Physics', 'Biology'],
    },
    {
      name: 'sub-chapters by creation too; equal times by id',
      session: [made('n_0003_x', 'Cloud/Storage', 2), made('n_0004_y', 'Cloud/Networking', 2), made('n_0001_z', 'Cloud/Storage', 3)],
      want: ['Cloud', 'Cloud/Storage', 'Cloud/Networking'],
    },
  ])('keeps unnumbered chapters in creation order across a reload: $name', ({ session, want }) => {
    const paths = (root: ChapterNode): string[] => root.children.flatMap((c) => [c.path, ...paths(c)]);
    const reloaded = [...session].sort((a, b) => (a.id < b.id ? -1 : 1));
    expect(paths(buildChapterTree(session))).toEqual(want);
    expect(paths(buildChapterTree(reloaded))).toEqual(want);
  });

  it('walks the contents depth first: own pages, then sub-chapters, then pages without a chapter', () => {
    const pages = [page('root', ''), page('ab', 'A/B', 1), page('a', 'A', 9), page('c', 'C'), page('abc', 'A/B/C')];
    expect(contentsOrder(buildChapterTree(pages)).map((p) => p.id)).toEqual(['a', 'ab', 'abc', 'c', 'root']);
    const volume = { id: 't_1', emptyCategories: [], categoryOrder: { C: 1 } };
    const other = { ...page('x', 'A'), treeId: 't_2' };
    expect(volumeContentsOrder([...pages, other], volume).map((p) => p.id)).toEqual(['c', 'a', 'ab', 'abc', 'root']);
    expect(volumeContentsOrder(pages, undefined)).toEqual([]);
  });

  it('lists the pages of one chapter of one volume', () => {
    const pages = [page('a2', 'A', 2), { ...page('other', 'A', 0), treeId: 't_2' }, page('a1', ' A ', 1), page('b', 'A/B')];
    expect(chapterPagesOf(pages, pages[0]).map((p) => p.id)).toEqual(['a1', 'a2']);
    expect(chapterSegments(' x // y /')).toEqual(['x', 'y']);
  });
});
