// zemro_read_page: one page in full with its quizzes and what waits in the
// inbox for it, or a whole chapter. A title known only as a waiting draft
// reads as that draft, so the agent revises it instead of starting afresh.
import type { ToolResult } from '../catalogue';
import { targetChapterKey, titleKey } from '../../model/ingestMatch';
import type { WikiNode } from '../../model/types';
import { flagArg, stringArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { pendingVersionView } from './pending';
import { capResponse, wikiResult } from './results';
import { readWikiSnapshot, type WikiSnapshot } from './snapshot';
import { chapterLabel, chaptersFooter, quoted } from './wikiText';

export const CHAPTER_PAGES = 30;
export const CHAPTER_CHARS = 120_000;

function orderedPages(snapshot: WikiSnapshot): WikiNode[] {
  return snapshot.outline.map((entry) => snapshot.pages.get(entry.id)).filter((page): page is WikiNode => page !== undefined);
}

function readChapter(snapshot: WikiSnapshot, chapter: string, brief: boolean) {
  const key = targetChapterKey(chapter);
  const all = orderedPages(snapshot).filter((page) => targetChapterKey(page.categoryPath) === key);
  if (all.length === 0) {
    return wikiResult(
      `No pages found directly in chapter ${quoted(chapter)}. Check the category_path against zemro_browse_wiki, or read a specific page by title.`,
      { found: false },
    );
  }
  const shown: WikiNode[] = [];
  let chars = 0;
  for (const page of all) {
    const size = page.title.length + (page.summary ?? '').length + (page.bodyMd ?? '').length;
    if (shown.length >= CHAPTER_PAGES || (shown.length > 0 && chars + size > CHAPTER_CHARS)) break;
    shown.push(page);
    chars += size;
  }
  const truncated = shown.length < all.length;
  const head = truncated
    ? `Chapter ${chapter} has ${all.length} pages; showing ${shown.length} — fetch specific titles for the rest.`
    : `Chapter ${quoted(chapter)} — ${shown.length} page${shown.length === 1 ? '' : 's'}.`;
  const parts = [
    head,
    ...shown.map((page) => `# ${page.title} [id: ${page.id}]\nsummary: ${page.summary ?? ''}${brief ? '' : `\n\n${page.bodyMd}`}`),
  ];
  let text = parts.join('\n\n');
  if (brief) text += '\n\nBodies omitted (brief).';
  text += chaptersFooter(snapshot.outline);
  const pages = shown.map((page) => {
    const entry: Record<string, unknown> = { id: page.id, title: page.title, category_path: page.categoryPath, summary: page.summary ?? '' };
    if (!brief) entry.body_md = page.bodyMd;
    return entry;
  });
  return wikiResult(capResponse(text), { found: true, pages, total: all.length, truncated });
}

function findPage(snapshot: WikiSnapshot, title: string, chapter: string | undefined): WikiNode | undefined {
  const key = titleKey(title);
  const wanted = chapter === undefined ? undefined : targetChapterKey(chapter);
  return orderedPages(snapshot).find(
    (page) =>
      (wanted === undefined || targetChapterKey(page.categoryPath) === wanted) &&
      [page.title, ...(page.aliases ?? [])].some((name) => typeof name === 'string' && titleKey(name) === key),
  );
}

function readOnePage(snapshot: WikiSnapshot, env: ToolEnv, title: string, chapter: string | undefined): ToolResult {
  const page = findPage(snapshot, title, chapter);
  const inbox = env.inbox();
  if (!page) {
    const pending = pendingVersionView(inbox, { title, categoryPath: chapter ?? '', uniqueTitle: false, exists: false });
    const text =
      (pending ??
        `No existing Zemro page matches ${quoted(title)}${chapter !== undefined ? ` under ${quoted(chapter)}` : ''}. Treat this concept as a NEW page (do not merge).`) +
      chaptersFooter(snapshot.outline);
    return wikiResult(capResponse(text), pending ? { found: false, pending } : { found: false });
  }
  const key = titleKey(page.title);
  const uniqueTitle = snapshot.outline.filter((entry) => titleKey(entry.title) === key).length === 1;
  const pending = pendingVersionView(inbox, { id: page.id, title: page.title, categoryPath: page.categoryPath, uniqueTitle, exists: true });
  const quizzes = snapshot.backup.quizzes.filter((quiz) => quiz.nodeId === page.id);
  const withId = quizzes.filter((quiz) => typeof quiz.id === 'string' && quiz.id !== '');
  const source = snapshot.backup.sources.find((s) => s.id === page.sourceIds?.[0]);

  const lines = [`# ${page.title}  (category: ${chapterLabel(page.categoryPath)})`];
  const idLine = [page.id ? `id: ${page.id}` : '', source ? `source: ${source.title}` : ''].filter(Boolean).join('  ');
  if (idLine) lines.push(idLine);
  lines.push(`summary: ${page.summary ?? ''}`);
  if (withId.length > 0) lines.push('quizzes on this page (id — prompt):', ...withId.map((quiz) => `  ${quiz.id} — ${quiz.prompt}`));
  else lines.push(`quizzes on this page: ${quizzes.length}`);
  lines.push('', page.bodyMd);
  let text = lines.join('\n');
  if (pending) text += `\n\n${pending}`;
  text += chaptersFooter(snapshot.outline);

  const facts: Record<string, unknown> = {
    found: true,
    id: page.id,
    title: page.title,
    category_path: page.categoryPath,
    summary: page.summary ?? '',
    body_md: page.bodyMd,
    tags: page.tags ?? [],
    quiz_count: quizzes.length,
    quizzes: withId.map((quiz) => ({ id: quiz.id, prompt: quiz.prompt })),
  };
  if (source) facts.source_title = source.title;
  if (pending) facts.pending = pending;
  return wikiResult(capResponse(text), facts);
}

export async function readPage(args: ToolArgs, env: ToolEnv): Promise<ToolResult> {
  const title = stringArg(args, 'title')?.trim() || undefined;
  const chapter = stringArg(args, 'category_path')?.trim() || undefined;
  if (title === undefined && chapter === undefined) {
    return wikiResult('Give a page `title` to read one page, or a `category_path` (with no title) to read a whole chapter.', { found: false });
  }
  const snapshot = await readWikiSnapshot(env);
  if (title === undefined) return readChapter(snapshot, chapter!, flagArg(args, 'brief'));
  return readOnePage(snapshot, env, title, chapter);
}
