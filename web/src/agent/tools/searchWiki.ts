// zemro_search_wiki: the accepted pages a concept names, then the drafts of it
// that wait in the inbox, so that the agent changes a waiting draft instead of
// saving a second one. Every miss is an ordinary answer.
import type { ToolResult } from '../catalogue';
import { stringArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { draftKey, pendingDraftKeys, waitingDrafts } from './pending';
import { wikiResult } from './results';
import { scorePages } from './scoring';
import { readWikiSnapshot } from './snapshot';
import { chapterLabel, chaptersFooter, quoted } from './wikiText';

const WAITING_LIMIT = 5;
const WAITING_MARK = '(waiting for review, not accepted yet)';

export async function searchWiki(args: ToolArgs, env: ToolEnv): Promise<ToolResult> {
  const snapshot = await readWikiSnapshot(env);
  const query = stringArg(args, 'query') ?? '';
  const scope = stringArg(args, 'category_path')?.trim() || undefined;
  const inScope = scope ? ` in ${quoted(scope)}` : '';
  const inbox = env.inbox();

  const hits = scorePages(snapshot.outline, query, scope);
  const waiting = scorePages(
    waitingDrafts(inbox, snapshot.outline).map((draft) => ({ ...draft, summary: draft.summary || undefined })),
    query,
    scope,
    WAITING_LIMIT,
  );
  const line = (title: string, chapter: string, summary?: string) => `  · ${quoted(title)}  [category: ${chapter}]${summary ? ` (${summary})` : ''}`;

  const blocks: string[] = [];
  if (hits.length > 0) {
    blocks.push(
      [
        `Existing pages matching ${quoted(query)}. Reuse a page TITLE and its category EXACTLY to update that page; if none is the same concept, treat it as a NEW page.`,
        ...hits.map(({ entry }) => line(entry.title, chapterLabel(entry.categoryPath), entry.summary)),
      ].join('\n'),
    );
  } else if (waiting.length === 0) {
    blocks.push(`No existing page matches ${quoted(query)}${inScope}. Treat these concepts as NEW pages.`);
  }
  if (waiting.length > 0) {
    const head =
      hits.length === 0
        ? `No accepted page matches ${quoted(query)}${inScope}, but ${waiting.length === 1 ? 'this page is' : 'these pages are'} waiting in the user's Zemro review inbox (saved, not accepted yet):`
        : "Also waiting in the user's Zemro review inbox (saved, not accepted yet):";
    blocks.push(
      [
        head,
        ...waiting.map(({ entry }) => line(entry.title, chapterLabel(entry.categoryPath, 'none; leave category_path empty'), entry.summary)),
        'Read it with zemro_read_page (it shows the waiting draft and its quizzes) and change it from there: send the complete page with zemro_save_notes under the same title and category, which replaces the waiting draft. Do not save it as a new page.',
      ].join('\n'),
    );
  }
  const pendingKeys = pendingDraftKeys(inbox);
  for (const { entry } of hits) {
    if (pendingKeys.has(draftKey(entry.title, entry.categoryPath))) {
      blocks.push(`A newer version of ${quoted(entry.title)} is waiting for review; zemro_read_page shows it.`);
    }
  }
  const text = blocks.join('\n\n') + chaptersFooter(snapshot.outline);
  const found = hits.map(({ entry }) => ({ title: entry.title, category_path: entry.categoryPath, summary: entry.summary ?? '' }));
  const held = waiting.map(({ entry }) => ({
    title: entry.title,
    category_path: entry.categoryPath,
    summary: entry.summary ? `${WAITING_MARK} ${entry.summary}` : WAITING_MARK,
  }));
  return wikiResult(text, { hits: [...found, ...held] });
}
