// zemro_list_pages_to_review: what the user should read, test or refresh in
// the active volume (or one chapter of it), from the memory model with the
// default parameters, plus the mean state per top-level chapter.
import type { ToolResult } from '../catalogue';
import { chapterSegments } from '../../model/chapterPath';
import { categoryKey } from '../../model/ingestMatch';
import { computeKnowledgeState, DEFAULT_PARAMS, nodeAttemptKey } from '../../model/memory';
import type { KnowledgeState, WikiNode } from '../../model/types';
import { stringArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { wikiResult } from './results';
import { readWikiSnapshot, type WikiSnapshot } from './snapshot';
import { plural, quoted } from './wikiText';

export const BUCKET_CAP = 30;
const CHAPTERS_KEPT = 20;
const CHAPTERS_SHOWN = 8;
const LINES_SHOWN = 10;
const BACKLOG = 8;

interface Rated {
  page: WikiNode;
  state: KnowledgeState;
}

function rate(snapshot: WikiSnapshot, page: WikiNode, now: number): KnowledgeState {
  const { quizzes, reviewLog, trees } = snapshot.backup;
  const attempts: Record<string, { quizId: string; reviewedAt: string; correct: boolean }[]> = {};
  let tested = false;
  for (const entry of reviewLog) {
    if (entry.nodeId !== page.id) continue;
    tested = true;
    (attempts[entry.quizId ? entry.quizId : nodeAttemptKey(page.id)] ??= []).push(entry);
  }
  return computeKnowledgeState(
    { viewCount: page.viewCount, lastViewedAt: page.lastViewedAt, S: page.S, createdAt: page.createdAt, everTested: tested, decayAnchor: page.lastReviewedAt },
    quizzes.filter((quiz) => quiz.nodeId === page.id),
    attempts,
    trees.find((tree) => tree.id === page.treeId) ?? null,
    now,
    DEFAULT_PARAMS,
  );
}

const viewed = (page: WikiNode): boolean => (page.viewCount ?? 0) > 0;
const pct = (scores: readonly number[]): number => (scores.length === 0 ? 0 : Math.round((scores.reduce((a, b) => a + b, 0) / scores.length) * 100));
const entryOf = (page: WikiNode) => ({ id: page.id, title: page.title, category_path: page.categoryPath });

function inChapter(page: WikiNode, wanted: string[]): boolean {
  const segments = chapterSegments(categoryKey(page.categoryPath));
  return wanted.every((segment, i) => segments[i] === segment);
}

export async function listPagesToReview(args: ToolArgs, env: ToolEnv): Promise<ToolResult> {
  const snapshot = await readWikiSnapshot(env);
  const now = env.now();
  const chapter = stringArg(args, 'category_path');
  const wanted = chapterSegments(categoryKey(chapter));
  const order = new Map(snapshot.outline.map((entry, i) => [entry.id, i]));
  const pages = snapshot.backup.nodes
    .filter((page) => !page.deletedAt && inChapter(page, wanted))
    .sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
  const rated: Rated[] = pages.map((page) => ({ page, state: rate(snapshot, page, now) }));

  const toRead = rated.filter(({ page }) => !viewed(page)).sort((a, b) => (a.page.createdAt < b.page.createdAt ? 1 : a.page.createdAt > b.page.createdAt ? -1 : 0));
  const toTest = rated.filter(({ page, state }) => viewed(page) && state.reviewReason === 'untested');
  const fading = rated
    .filter(({ page, state }) => viewed(page) && (state.reviewReason === 'decayed' || state.reviewReason === 'failed'))
    .sort((a, b) => {
      const x = a.page.lastReviewedAt;
      const y = b.page.lastReviewedAt;
      if (!x || !y) return !x && !y ? 0 : x ? -1 : 1;
      return x < y ? -1 : x > y ? 1 : 0;
    });

  const tops = new Map<string, Rated[]>();
  for (const item of rated) {
    const top = chapterSegments(item.page.categoryPath)[0] ?? '';
    tops.set(top, [...(tops.get(top) ?? []), item]);
  }
  const chapters = [...tops]
    .map(([name, items], seen) => ({ name, items, seen }))
    .sort((a, b) => b.items.length - a.items.length || a.seen - b.seen)
    .slice(0, CHAPTERS_KEPT)
    .map(({ name, items }) => ({ chapter: name, pages: items.length, mastery_pct: pct(items.map((i) => i.state.stateScore)) }));

  const volumeName = snapshot.volume?.name;
  const masteryPct = pct(rated.map((i) => i.state.stateScore));
  const gold = rated.filter((i) => i.state.stage === 'mastered').length;
  const backlog = toRead.length > BACKLOG;
  const summary = {
    tree: volumeName ?? '',
    lang: 'en',
    total: rated.length,
    mastery_pct: masteryPct,
    gold_count: gold,
    backlog,
    chapters,
    chapter_count: tops.size,
    counts: { to_read: toRead.length, to_test: toTest.length, fading: fading.length },
    to_read: toRead.slice(0, BUCKET_CAP).map(({ page }) => entryOf(page)),
    to_test: toTest.slice(0, BUCKET_CAP).map(({ page }) => entryOf(page)),
    fading: fading.slice(0, BUCKET_CAP).map(({ page, state }) => ({ ...entryOf(page), reason: state.reviewReason === 'failed' ? 'failed' : 'decayed' })),
  };

  const lines = [
    `Memory state for ${volumeName ? quoted(volumeName) : 'your active volume'}: ${plural(rated.length, 'page')}, mean state ${masteryPct}% (${gold} fully internalized).`,
  ];
  if (chapters.length > 0) {
    lines.push('', 'Chapters (pages, mean state):');
    for (const c of chapters.slice(0, CHAPTERS_SHOWN)) lines.push(`  - ${c.chapter || '(no chapter)'}: ${plural(c.pages, 'page')}, ${c.mastery_pct}%`);
    if (chapters.length > CHAPTERS_SHOWN) lines.push(`  ...and ${chapters.length - CHAPTERS_SHOWN} more`);
  }
  const section = (label: string, count: number, listed: readonly { title: string; category_path: string; reason?: string }[]) => {
    lines.push('', `${label}: ${count}`);
    for (const item of listed.slice(0, LINES_SHOWN)) {
      const detail = item.reason === undefined ? '' : ` — ${item.reason === 'failed' ? 'answered wrong' : 'decayed over time'}`;
      lines.push(`  - ${quoted(item.title)}${item.category_path ? ` (${item.category_path})` : ''}${detail}`);
    }
    if (listed.length > LINES_SHOWN) lines.push(`  ...and ${listed.length - LINES_SHOWN} more`);
  };
  section('To read (never opened)', toRead.length, summary.to_read);
  section('To test (read, not yet quizzed)', toTest.length, summary.to_test);
  section('Fading (being forgotten)', fading.length, summary.fading);
  if (backlog) lines.push('', 'The unread backlog is large — reading is falling behind.');
  return wikiResult(lines.join('\n'), summary);
}
