// The chapter tree of a volume: its pages grouped by chapter path, chapters
// in the volume's chapter order, pages in page order. The contents page draws
// it; the page screen walks it for the previous and next page.
import { chapterKeyOf, chapterSegments } from './chapterPath';
import { compareByOrder } from './order';
import type { Volume, WikiNode } from './types';

export type ChapterPage = Pick<WikiNode, 'id' | 'categoryPath' | 'updatedAt'> & { sortOrder?: number | null; createdAt?: string };

export interface ChapterNode<P extends ChapterPage = ChapterPage> {
  /** The last segment; "" for the root. */
  name: string;
  /** Segments joined by "/"; "" for the root. */
  path: string;
  children: ChapterNode<P>[];
  pages: P[];
}

const orderNumber = (order: Readonly<Record<string, number>> | undefined, path: string): number | undefined => {
  const value = order?.[path];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
};

/** Creation time, then id: the same in a session and after a load, whatever order the store holds. */
function compareByCreation(a: ChapterPage, b: ChapterPage): number {
  const x = a.createdAt ?? '';
  const y = b.createdAt ?? '';
  if (x !== y) return x < y ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/**
 * Builds the tree from pages (in any order), the volume's empty chapters and
 * its chapter order. Chapters with an order number come first, by number; the
 * others in the order their pages were created (then the empty chapters), so
 * that a reload, which lists the pages by id, keeps the order the user saw.
 */
export function buildChapterTree<P extends ChapterPage>(
  pages: readonly P[],
  emptyCategories: readonly string[] = [],
  categoryOrder: Readonly<Record<string, number>> = {},
): ChapterNode<P> {
  const root: ChapterNode<P> = { name: '', path: '', children: [], pages: [] };
  const byPath = new Map<string, ChapterNode<P>>([['', root]]);
  const met = new Map<string, number>();

  const nodeFor = (segments: readonly string[]): ChapterNode<P> => {
    let node = root;
    for (let i = 0; i < segments.length; i++) {
      const path = segments.slice(0, i + 1).join('/');
      let child = byPath.get(path);
      if (!child) {
        child = { name: segments[i], path, children: [], pages: [] };
        byPath.set(path, child);
        met.set(path, met.size);
        node.children.push(child);
      }
      node = child;
    }
    return node;
  };

  for (const page of [...pages].sort(compareByCreation)) nodeFor(chapterSegments(page.categoryPath)).pages.push(page);
  for (const path of emptyCategories) nodeFor(chapterSegments(path));

  const compareChapters = (a: ChapterNode<P>, b: ChapterNode<P>): number => {
    const x = orderNumber(categoryOrder, a.path);
    const y = orderNumber(categoryOrder, b.path);
    if (x !== undefined && y !== undefined && x !== y) return x - y;
    if (x !== undefined && y === undefined) return -1;
    if (x === undefined && y !== undefined) return 1;
    return (met.get(a.path) ?? 0) - (met.get(b.path) ?? 0);
  };
  for (const node of byPath.values()) {
    node.pages.sort(compareByOrder);
    node.children.sort(compareChapters);
  }
  return root;
}

/** The pages in contents order: depth first, a chapter's own pages before its sub-chapters, pages without a chapter last. */
export function contentsOrder<P extends ChapterPage>(root: ChapterNode<P>): P[] {
  const out: P[] = [];
  const walk = (node: ChapterNode<P>) => {
    out.push(...node.pages);
    for (const child of node.children) walk(child);
  };
  for (const child of root.children) walk(child);
  out.push(...root.pages);
  return out;
}

/** The live pages of a volume in contents order, from the volume's own chapter lists. */
export function volumeContentsOrder<P extends ChapterPage & Pick<WikiNode, 'treeId'>>(
  pages: readonly P[],
  volume: Pick<Volume, 'id' | 'emptyCategories' | 'categoryOrder'> | undefined,
): P[] {
  if (!volume) return [];
  const own = pages.filter((page) => page.treeId === volume.id);
  return contentsOrder(buildChapterTree(own, volume.emptyCategories ?? [], volume.categoryOrder ?? {}));
}

/** The pages of the same volume and chapter as the page, in page order. */
export function chapterPagesOf<P extends ChapterPage & Pick<WikiNode, 'treeId'>>(pages: readonly P[], page: P): P[] {
  const key = chapterKeyOf(page.categoryPath);
  return pages.filter((p) => p.treeId === page.treeId && chapterKeyOf(p.categoryPath) === key).sort(compareByOrder);
}

/** The chapter node of a path, or undefined. */
export function findChapter<P extends ChapterPage>(root: ChapterNode<P>, path: string): ChapterNode<P> | undefined {
  let node: ChapterNode<P> | undefined = root;
  const segments = chapterSegments(path);
  for (let i = 0; i < segments.length && node; i++) {
    const prefix = segments.slice(0, i + 1).join('/');
    node = node.children.find((child: ChapterNode<P>) => child.path === prefix);
  }
  return node;
}
