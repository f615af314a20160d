// zemro_browse_wiki: the table of contents of the active volume, one chapter
// of it, or, for a large wiki, an overview of its top-level chapters; followed
// by the drafts that wait in the inbox. Chapters are matched exactly here,
// letter case included: the agent is told to reuse them as shown.
import type { ToolResult } from '../catalogue';
import { chapterKey } from '../../model/ingestMatch';
import { chapterSegments } from '../../model/chapterPath';
import { stringArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { waitingDrafts, type WaitingDraft } from './pending';
import { wikiResult } from './results';
import { readWikiSnapshot, type OutlineEntry } from './snapshot';
import { chapterLabel, plural, quoted } from './wikiText';

/** Above this many pages the table of contents becomes an overview. */
export const FULL_CONTENTS_LIMIT = 100;
const WAITING_SHOWN = 10;

const pageLine = (entry: OutlineEntry, k: number): string => `  ${k}. ${quoted(entry.title)}${entry.summary ? ` (${entry.summary})` : ''}`;

function chapterView(outline: readonly OutlineEntry[], path: string): string {
  const wanted = chapterSegments(path);
  const joined = wanted.join('/');
  const pages: OutlineEntry[] = [];
  const subs = new Map<string, number>();
  for (const entry of outline) {
    const segments = chapterSegments(entry.categoryPath);
    if (segments.join('/') === joined) pages.push(entry);
    else if (segments.length > wanted.length && wanted.every((segment, i) => segments[i] === segment)) {
      const sub = segments[wanted.length];
      subs.set(sub, (subs.get(sub) ?? 0) + 1);
    }
  }
  if (pages.length === 0 && subs.size === 0) {
    return `No category ${quoted(path)} in the wiki. Call zemro_browse_wiki with no argument to see the top-level categories.`;
  }
  const lines = [`Inside CATEGORY ${quoted(path)}:`];
  if (pages.length > 0) {
    lines.push('Pages at this level, numbered in the order they appear (reuse a title EXACTLY to update it):');
    pages.forEach((entry, i) => lines.push(pageLine(entry, i + 1)));
  }
  if (subs.size > 0) {
    lines.push('Subcategories (call zemro_browse_wiki again with the deeper category_path to drill in):');
    for (const [sub, n] of subs) lines.push(`  > ${quoted(`${path}/${sub}`)} (${plural(n, 'page')})`);
  }
  return lines.join('\n');
}

function overview(outline: readonly OutlineEntry[]): string {
  const tops = new Map<string, { pages: number; deeper: Map<string, number> }>();
  for (const entry of outline) {
    const [top = '(uncategorized)', ...rest] = chapterSegments(entry.categoryPath);
    const group = tops.get(top) ?? { pages: 0, deeper: new Map<string, number>() };
    tops.set(top, group);
    group.pages++;
    if (rest.length > 0) group.deeper.set(rest.join('/'), (group.deeper.get(rest.join('/')) ?? 0) + 1);
  }
  const header =
    `Your wiki is large (${outline.length} pages across ${tops.size} top-level categories), so this is a TIERED overview — ` +
    'top-level categories with page counts and subcategories, NOT every page. To find the exact page to update, call ' +
    'zemro_search_wiki with a query (e.g. the concept name). Reuse a category_path EXACTLY as a quoted CATEGORY name ' +
    `(optionally ${quoted('Top/Subcategory')}).`;
  const blocks = [...tops].map(([name, group]) => {
    const line = `CATEGORY ${quoted(name)} — ${group.pages} page(s)`;
    if (group.deeper.size === 0) return line;
    return `${line}\n  subcategories: ${[...group.deeper].map(([sub, n]) => `${sub} (${n})`).join(', ')}`;
  });
  return [header, ...blocks].join('\n\n');
}

function fullContents(outline: readonly OutlineEntry[]): string {
  if (outline.length === 0) return '(your wiki is empty — every page will be new)';
  const chapters = new Map<string, OutlineEntry[]>();
  for (const entry of outline) {
    const name = chapterLabel(entry.categoryPath);
    chapters.set(name, [...(chapters.get(name) ?? []), entry]);
  }
  const header =
    `Your existing wiki. Reuse a category_path EXACTLY as the quoted CATEGORY name (e.g. category_path ${quoted('Deep Learning')}). ` +
    'Under each category are its existing pages, NUMBERED in the order they appear in that chapter: each line is a slot number, ' +
    'a page TITLE (in quotes) and a one-line summary in parentheses. Reuse a page title EXACTLY to update that page; never treat ' +
    'a page title or summary as part of the category.';
  const blocks = [...chapters].map(([name, pages]) => [`CATEGORY ${quoted(name)}:`, ...pages.map((entry, i) => pageLine(entry, i + 1))].join('\n'));
  return [header, ...blocks].join('\n\n');
}

function waitingFooter(drafts: readonly WaitingDraft[], path: string | undefined): string {
  const within = path === undefined ? drafts : drafts.filter((d) => {
    const key = chapterKey(d.categoryPath);
    const wanted = chapterKey(path);
    return key === wanted || key.startsWith(`${wanted}/`);
  });
  if (within.length === 0) return '';
  const list = within
    .slice(0, WAITING_SHOWN)
    .map((d) => `${quoted(d.title)} [category: ${chapterLabel(d.categoryPath, 'none')}]`)
    .join('; ');
  const more = within.length - WAITING_SHOWN;
  return `\n\nWaiting in the review inbox (saved, not accepted yet): ${list}${more > 0 ? ` (+${more} more)` : ''}. Read one with zemro_read_page before changing it.`;
}

export async function browseWiki(args: ToolArgs, env: ToolEnv): Promise<ToolResult> {
  const snapshot = await readWikiSnapshot(env);
  const raw = stringArg(args, 'category_path')?.trim().replace(/\/+$/, '');
  const path = raw ? raw : undefined;
  const { outline } = snapshot;
  let text: string;
  if (path !== undefined) text = chapterView(outline, path);
  else if (outline.length > FULL_CONTENTS_LIMIT) text = overview(outline);
  else text = fullContents(outline);
  text += waitingFooter(waitingDrafts(env.inbox(), outline), path);
  return wikiResult(text, { formatted: text });
}
