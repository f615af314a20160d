// zemro_search_files: the workspace's files that hold any of the words, a file
// named exactly like one of them first; when no file has such a name, the
// wiki's best pages for the words come before them, so that an agent finds the
// user's organised notes on a subject as well as the raw material.
import type { SearchHit } from '../../sources/commands';
import type { ToolResult } from '../catalogue';
import { stringArg, stringListArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { errorCode, pageFileEnv, type FileEnv } from './fileEnv';
import { NO_WORKSPACE_TEXT } from './fileRefusals';
import { localResult } from './results';
import { scorePages } from './scoring';
import { readWikiSnapshot, type OutlineEntry } from './snapshot';
import { chapterLabel } from './wikiText';

export const FILE_SEARCH_LIMIT = 10;
const WIKI_PAGE_LIMIT = 3;
/** 60 looks 50 ms apart: three seconds for the wiki to finish opening. */
const HYDRATION_TRIES = 60;
const HYDRATION_STEP_MS = 50;

const NEXT_WORDING =
  "Matching is on wording alone: call again with the same idea in other words and in the file's likely language (often English), e.g. a title, a synonym, a file name.";

const two = (n: number) => String(n).padStart(2, '0');

/** A stamp in milliseconds as the local day, YYYY-MM-DD; "" for none. */
export function dayOf(modified: number): string {
  if (!Number.isFinite(modified) || modified <= 0) return '';
  const date = new Date(modified);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

async function waitForWiki(env: ToolEnv, sleep: (ms: number) => Promise<void>): Promise<boolean> {
  for (let i = 0; i < HYDRATION_TRIES; i++) {
    if (env.store.getState().hydrated) return true;
    await sleep(HYDRATION_STEP_MS);
  }
  return env.store.getState().hydrated;
}

/** The current volume's best pages for any of the terms, each scored by its best term. */
async function bestPages(terms: readonly string[], env: ToolEnv): Promise<OutlineEntry[]> {
  const { outline } = await readWikiSnapshot(env);
  const best = new Map<OutlineEntry, number>();
  for (const term of terms) {
    for (const hit of scorePages(outline, term, undefined, WIKI_PAGE_LIMIT)) {
      best.set(hit.entry, Math.max(best.get(hit.entry) ?? 0, hit.score));
    }
  }
  return [...best].sort((a, b) => b[1] - a[1]).slice(0, WIKI_PAGE_LIMIT).map(([entry]) => entry);
}

const sleepFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function searchFiles(args: ToolArgs, env: ToolEnv, files: FileEnv = pageFileEnv, sleep = sleepFor): Promise<ToolResult> {
  const terms = stringListArg(args, 'terms').filter((term) => term.trim() !== '');
  const query = stringArg(args, 'query');
  if (query !== undefined && query.trim() !== '') terms.push(query);
  if (terms.length === 0) return localResult("Give `terms`: the words to look for in the user's files.", { files: [] }, true);
  if (!(await waitForWiki(env, sleep))) {
    return localResult('Zemro on this computer is still opening its wiki. Wait a moment and call this again.', { files: [] }, true);
  }

  let hits: SearchHit[];
  let noWorkspace = false;
  try {
    hits = await files.search(terms, FILE_SEARCH_LIMIT);
  } catch (error) {
    if (errorCode(error) !== 'noWorkspace') throw error;
    noWorkspace = true;
    hits = [];
  }
  const names = new Set(terms.map((term) => term.trim().toLowerCase()));
  const named = (path: string) => names.has(path.slice(path.lastIndexOf('/') + 1).toLowerCase());
  const ordered = [...hits.filter((hit) => named(hit.path)), ...hits.filter((hit) => !named(hit.path))];
  const pages = ordered.some((hit) => named(hit.path)) ? [] : await bestPages(terms, env);
  const wikiPages = pages.map((page) => ({ id: page.id, title: page.title, category_path: page.categoryPath, summary: page.summary ?? '' }));
  if (noWorkspace) return localResult(NO_WORKSPACE_TEXT, { found: false, wiki_pages: wikiPages, files: [] }, true);

  const blocks: string[] = [];
  if (pages.length > 0) {
    blocks.push(
      [
        "Already in the user's wiki (their organized knowledge on this; open one with zemro_open_page if that is what the user wants):",
        ...pages.map((page) => `- "${page.title}" [id: ${page.id}] chapter "${chapterLabel(page.categoryPath)}"`),
      ].join('\n') + '\n',
    );
  }
  const facts: Record<string, unknown> = {
    wiki_pages: wikiPages,
    files: ordered.map((hit) => ({ path: hit.path, title: hit.title, modified: dayOf(hit.modified), matched: hit.matched, snippet: hit.snippet })),
  };
  if (ordered.length > 0) {
    blocks.push(
      [
        'Files in the workspace (open one with zemro_open_file, read it with zemro_read_file):',
        ...ordered.map((hit) => `- ${hit.path}${hit.title ? ` "${hit.title}"` : ''}${hit.snippet ? `: ${hit.snippet}` : ''}`),
      ].join('\n'),
    );
  } else {
    blocks.push(`No file in the workspace has any of: ${terms.map((term) => `"${term}"`).join(', ')}. ${NEXT_WORDING}`);
    facts.next = NEXT_WORDING;
  }
  return localResult(blocks.join('\n'), facts);
}
