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
