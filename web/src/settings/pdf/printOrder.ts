// What the printed document holds, worked out apart from drawing it: the
// contents as indented chapter rows and page links, and the pages in contents
// order with the ones that open a chapter (and a new sheet) marked.
import { buildChapterTree, contentsOrder, type ChapterNode } from '../../model/chapterTree';
import { chapterSegments } from '../../model/chapterPath';
import type { Volume, WikiNode } from '../../model/types';

export type PrintPage = Pick<WikiNode, 'id' | 'title' | 'categoryPath' | 'bodyMd' | 'updatedAt' | 'treeId'> &
  Pick<Partial<WikiNode>, 'sortOrder' | 'createdAt'>;

export type ContentsRow =
  | { kind: 'chapter'; label: string; depth: number }
  | { kind: 'uncategorized' }
  | { kind: 'page'; id: string; title: string };

export interface PrintSection<P extends PrintPage = PrintPage> {
  page: P;
  chapterStart: boolean;
}

export interface PrintPlan<P extends PrintPage = PrintPage> {
  contents: ContentsRow[];
  sections: PrintSection<P>[];
}

type ChapterLists = Pick<Volume, 'emptyCategories' | 'categoryOrder'>;

const topChapter = (path: string) => chapterSegments(path)[0] ?? '';

/** Chapter rows show the whole path ("A / B"); pages without chapter come last under their own heading. */
export function printPlan<P extends PrintPage>(pages: readonly P[], volume: ChapterLists | undefined): PrintPlan<P> {
  const tree = buildChapterTree(pages, volume?.emptyCategories ?? [], volume?.categoryOrder ?? {});
  const contents: ContentsRow[] = [];
  const pageRows = (node: ChapterNode<P>) => {
    for (const page of node.pages) contents.push({ kind: 'page', id: page.id, title: page.title });
  };
  const walk = (node: ChapterNode<P>, depth: number) => {
    contents.push({ kind: 'chapter', label: chapterSegments(node.path).join(' / '), depth });
    pageRows(node);
    for (const child of node.children) walk(child, depth + 1);
  };
  for (const child of tree.children) walk(child, 1);
  if (tree.pages.length > 0) {
    contents.push({ kind: 'uncategorized' });
    pageRows(tree);
  }

  let previous: string | null = null;
  const sections = contentsOrder(tree).map((page, index) => {
    const top = topChapter(page.categoryPath);
    const chapterStart = index === 0 || top !== previous;
    previous = top;
    return { page, chapterStart };
  });
  return { contents, sections };
}
