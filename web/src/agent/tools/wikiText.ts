// Small pieces of text the reading tools share: quoting, chapter labels and
// the chapters footer that ends most answers, so the agent always knows where
// a new page may go.
import type { OutlineEntry } from './snapshot';

export const quoted = (text: string): string => `"${text}"`;

/** A page's chapter as the answers print it. */
export function chapterLabel(path: string | undefined, none = '(uncategorized)'): string {
  const trimmed = (path ?? '').trim();
  return trimmed === '' ? none : trimmed;
}

/** The distinct non-empty chapters (trimmed, compared in lower case) in page order. */
export function distinctChapters(pages: readonly Pick<OutlineEntry, 'categoryPath'>[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const page of pages) {
    const chapter = (page.categoryPath ?? '').trim();
    if (chapter === '' || seen.has(chapter.toLowerCase())) continue;
    seen.add(chapter.toLowerCase());
    out.push(chapter);
  }
  return out;
}

export const FOOTER_CHAPTERS = 40;

/** Two line breaks and the wiki's chapters (the first 40); empty when the wiki has none. */
export function chaptersFooter(pages: readonly Pick<OutlineEntry, 'categoryPath'>[]): string {
  const chapters = distinctChapters(pages);
  if (chapters.length === 0) return '';
  const more = chapters.length - FOOTER_CHAPTERS;
  return (
    `\n\nChapters in this wiki: ${chapters.slice(0, FOOTER_CHAPTERS).join(', ')}` +
    (more > 0 ? `, and ${more} more` : '') +
    '. File a new page under one of these when it fits.'
  );
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;
