// Fitting an agent's drafts to the wiki that exists: the existing page a draft
// means takes over its title and chapter, and a draft's chapter is filed into
// an existing chapter where one fits. Pure: works on the outline and the
// drafts given and answers new drafts.
import { chapterSegments, clampChapterPath } from '../../model/chapterPath';
import { categoryKey, matchKey, titleKey } from '../../model/ingestMatch';
import type { IngestCandidate } from '../../model/types';
import { editSimilarity, rewriteDraftLinks, titlesAreClose, type TitleRename } from './matching';
import type { OutlineEntry } from './snapshot';

type Draft = IngestCandidate;

/** The same title key (a title of only punctuation is its own key), or titles close by the shared measure. */
export const isCloseTitle = (a: string, b: string) => titleKey(a) === titleKey(b) || titlesAreClose(a, b);

function bestBySimilarity(title: string, pages: readonly OutlineEntry[]): OutlineEntry | undefined {
  let best: OutlineEntry | undefined;
  let score = -1;
  for (const page of pages) {
    const s = editSimilarity(title, page.title);
    if (s > score) [best, score] = [page, s];
  }
  return best;
}

/** The existing page a draft means: same chapter only when the draft names one; undefined when none is close. */
export function matchExistingPage(draft: Pick<Draft, 'title' | 'category_path'>, outline: readonly OutlineEntry[]): OutlineEntry | undefined {
  const title = draft.title.trim();
  if (!title) return undefined;
  const close = outline.filter((page) => isCloseTitle(title, page.title));
  const chapter = categoryKey(draft.category_path);
  const pool = chapter === '' ? close : close.filter((page) => categoryKey(page.categoryPath) === chapter);
  return pool.find((page) => titleKey(page.title) === titleKey(title)) ?? bestBySimilarity(title, pool);
}

/** Each draft takes the title and chapter of the page it means; renamed titles are followed in every draft's links. */
export function remapDrafts(drafts: readonly Draft[], outline: readonly OutlineEntry[]): Draft[] {
  const renames: TitleRename[] = [];
  const remapped = drafts.map((draft) => {
    const match = matchExistingPage(draft, outline);
    if (!match) return draft;
    if (titleKey(match.title) === titleKey(draft.title) && categoryKey(match.categoryPath) === categoryKey(draft.category_path)) return draft;
    if (titleKey(match.title) !== titleKey(draft.title)) renames.push({ from: draft.title, to: match.title });
    return { ...draft, title: match.title, category_path: match.categoryPath };
  });
  return rewriteDraftLinks(remapped, renames);
}

const pathKey = (path: string) => categoryKey(path).replace(/\s+/g, ' ');

/** Whether a page with this title (or alias) already lives in the chapter. */
function titleLivesIn(title: string, chapter: string, outline: readonly OutlineEntry[]): boolean {
  const key = titleKey(title);
  const at = pathKey(chapter);
  return outline.some((page) => pathKey(page.categoryPath) === at && [page.title, ...(page.aliases ?? [])].some((name) => titleKey(name) === key));
}

/** The existing chapter a proposed path belongs in: exact, ancestor, subchapter or prefix; undefined when none. */
export function findChapter(proposed: string, chapters: readonly string[]): string | undefined {
  const segments = chapterSegments(clampChapterPath(proposed));
  if (segments.length === 0) return undefined;
  const key = pathKey(segments.join('/'));
  const sorted = [...chapters].sort((a, b) => (pathKey(a) < pathKey(b) ? -1 : pathKey(a) > pathKey(b) ? 1 : 0));
  const exact = sorted.find((chapter) => pathKey(chapter) === key);
  if (exact) return chapterSegments(exact).join('/');
  const below = sorted.find((chapter) => pathKey(chapter).startsWith(`${key}/`));
  if (below) return chapterSegments(below).slice(0, segments.length).join('/');
  let prefix: string[] | undefined;
  for (const chapter of sorted) {
    const own = chapterSegments(chapter);
    if (key.startsWith(`${pathKey(chapter)}/`) && (!prefix || own.length > prefix.length)) prefix = own;
  }
  if (!prefix) return undefined;
  if (segments.length === prefix.length + 1 && segments.length <= 2) return [...prefix, segments[segments.length - 1]].join('/');
  return prefix.join('/');
}

/** The chapter the draft's links point at: most votes, at least two, no tie; titles known in several chapters do not vote. */
function chapterByLinks(draft: Draft, outline: readonly OutlineEntry[]): string | undefined {
  const votes = new Map<string, { chapter: string; count: number }>();
  for (const key of new Set(draft.links.map((link) => titleKey(link)).filter((k) => k !== ''))) {
    const homes = new Map<string, string>();
    for (const page of outline) {
      if ([page.title, ...(page.aliases ?? [])].some((name) => titleKey(name) === key)) homes.set(pathKey(page.categoryPath), page.categoryPath);
    }
    if (homes.size !== 1) continue;
    const [[at, chapter]] = [...homes];
    if (at === '') continue;
    const vote = votes.get(at) ?? { chapter, count: 0 };
    vote.count++;
    votes.set(at, vote);
  }
  const ranked = [...votes.values()].sort((a, b) => b.count - a.count);
  if (ranked.length === 0 || ranked[0].count < 2 || ranked[1]?.count === ranked[0].count) return undefined;
  return chapterSegments(ranked[0].chapter).join('/');
}

/** Top-level chapters (lower case) that at least two drafts of the call open with a path of two or more segments. */
function newTrees(drafts: readonly Draft[]): Set<string> {
  const counts = new Map<string, number>();
  for (const draft of drafts) {
    const segments = chapterSegments(draft.category_path);
    if (segments.length < 2) continue;
    const top = segments[0].toLowerCase();
    counts.set(top, (counts.get(top) ?? 0) + 1);
  }
  return new Set([...counts].filter(([, n]) => n >= 2).map(([top]) => top));
}

/** The chapters of the outline's pages with their parents ("Physics/Thermo" means "Physics" exists too), one per key. */
export function existingChapters(outline: readonly OutlineEntry[]): string[] {
  const chapters = new Map<string, string>();
  for (const page of outline) {
    const segments = chapterSegments(page.categoryPath);
    for (let depth = 1; depth <= segments.length; depth++) {
      const path = segments.slice(0, depth).join('/');
      if (!chapters.has(pathKey(path))) chapters.set(pathKey(path), path);
    }
  }
  return [...chapters.values()];
}

/** Files each draft into an existing chapter where one fits, else by the chapters its links point at. */
export function refileDrafts(drafts: readonly Draft[], outline: readonly OutlineEntry[]): Draft[] {
  const chapters = existingChapters(outline);
  const trees = newTrees(drafts);
  return drafts.map((draft) => {
    const proposed = clampChapterPath(draft.category_path);
    const found = findChapter(proposed, chapters);
    if (found !== undefined) {
      if (found === proposed) return draft;
      if (pathKey(found) === pathKey(proposed) || !titleLivesIn(draft.title, found, outline)) return { ...draft, category_path: found };
      return draft;
    }
    const top = (chapterSegments(draft.category_path)[0] ?? '').toLowerCase();
    if (top !== '' && trees.has(top)) return draft;
    const voted = chapterByLinks(draft, outline);
    if (voted === undefined || pathKey(voted) === pathKey(draft.category_path) || titleLivesIn(draft.title, voted, outline)) return draft;
    return { ...draft, category_path: voted };
  });
}

/** "update" when an outline page has the draft's strict title key and chapter, else "new". */
export function placementKind(draft: Pick<Draft, 'title' | 'category_path'>, outline: readonly OutlineEntry[]): 'new' | 'update' {
  const key = matchKey(draft.title);
  const chapter = categoryKey(draft.category_path);
  return outline.some((page) => key !== '' && matchKey(page.title) === key && categoryKey(page.categoryPath) === chapter) ? 'update' : 'new';
}
