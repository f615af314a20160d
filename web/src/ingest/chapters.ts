// Where the review list files a candidate when the user chose a chapter to
// file everything under.

/** The candidate's chapter when it is that chapter or lies under it, else the chapter itself; unchanged without one. */
export function keepUnderChapter(path: string, fileUnder: string | null | undefined): string {
  if (!fileUnder) return path;
  return path === fileUnder || path.startsWith(`${fileUnder}/`) ? path : fileUnder;
}
