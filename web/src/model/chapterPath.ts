// Chapter paths: segments joined by "/", at most MAX_CHAPTER_DEPTH deep where
// a page is filed. Every place that splits, keys or clamps a path uses these,
// so a path means the same in the prompt, the store and the screens.

/** Chapters are at most this deep, in the prompt, the chapter picker and the clamp. */
export const MAX_CHAPTER_DEPTH = 2;

/** The segments of a chapter path: split on "/", trimmed, empty ones dropped. */
export function chapterSegments(path: string | null | undefined): string[] {
  return String(path ?? '')
    .split('/')
    .map((segment) => segment.trim())
    .filter((segment) => segment !== '');
}

/** A chapter path in the form the tree keys it by. */
export function chapterKeyOf(path: string | null | undefined): string {
  return chapterSegments(path).join('/');
}

/** A path cut to its first `depth` segments, trimmed, empty ones dropped. */
export function clampChapterPath(path: string, depth: number = MAX_CHAPTER_DEPTH): string {
  return chapterSegments(path).slice(0, Math.max(0, depth)).join('/');
}

/** A chapter path with trimmed, lower-case segments and no empty ones: the key two paths match by. */
export function chapterKey(path: unknown): string {
  return chapterSegments(path == null ? '' : String(path))
    .map((segment) => segment.toLowerCase())
    .join('/');
}

/** Whether `path` is the chapter `chapter` or lies inside it. */
export const underChapter = (path: string, chapter: string) => path === chapter || path.startsWith(`${chapter}/`);

/** A path moved from one prefix to another; other paths unchanged. */
export function movedPath(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (path.startsWith(`${from}/`)) return `${to}${path.slice(from.length)}`;
  return path;
}

/**
 * A volume's chapter lists (order by path, empty chapters) with each rename
 * (old path → new path) carried out in them, as renaming the chapter here
 * does; a rename whose new name the lists already hold is left alone. The
 * same lists where no rename names a path of theirs.
 */
export function listsRenamed<L extends { order: Record<string, number>; empty: readonly string[] }>(lists: L, renames: ReadonlyMap<string, string>): L {
  let { order, empty } = lists;
  for (const [from, to] of renames) {
    const paths = [...Object.keys(order), ...empty];
    if (!paths.some((path) => underChapter(path, from)) || paths.some((path) => underChapter(path, to))) continue;
    order = Object.fromEntries(Object.entries(order).map(([path, at]) => [movedPath(path, from, to), at]));
    empty = empty.map((path) => movedPath(path, from, to));
  }
  return order === lists.order && empty === lists.empty ? lists : { ...lists, order, empty };
}
