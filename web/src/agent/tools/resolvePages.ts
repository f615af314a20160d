// zemro_resolve_pages: for every draft the agent is about to save, the
// accepted pages it may duplicate and whether a draft of it already waits in
// the inbox, plus the chapters to file new pages under. Its text goes out as
// written: it names no address.
import type { ToolResult } from '../catalogue';
import { categoryKey, titleKey } from '../../model/ingestMatch';
import { isPlainObject } from '../../model/values';
import type { ToolArgs } from './args';
import type { ToolEnv } from './env';
import { gramSimilarity } from './matching';
import { pendingDraftList, type WaitingDraft } from './pending';
import { scorePages } from './scoring';
import { readWikiSnapshot, type OutlineEntry } from './snapshot';
import { distinctChapters, quoted } from './wikiText';

export const CANDIDATES = 3;
export const RESOLVE_CHAPTERS = 40;
const NO_CHAPTER = '(no chapter; leave category_path empty)';

export interface Candidate {
  title: string;
  category_path: string;
  summary?: string;
  same_title: boolean;
}

interface Draft {
  title: string;
  names: string[];
  summary: string;
}

function draftsOf(value: unknown): Draft[] {
  const list = Array.isArray(value) ? value : value === undefined ? [] : [value];
  const out: Draft[] = [];
  for (const item of list) {
    const draft = typeof item === 'string' ? { title: item } : isPlainObject(item) ? item : undefined;
    if (!draft || typeof draft.title !== 'string' || draft.title.trim() === '') continue;
    const aka = Array.isArray(draft.aka) ? draft.aka : typeof draft.aka === 'string' ? [draft.aka] : [];
    const names = [draft.title, ...aka].filter((n): n is string => typeof n === 'string').map((n) => n.trim()).filter((n) => n !== '');
    out.push({ title: draft.title.trim(), names, summary: typeof draft.summary === 'string' ? draft.summary : '' });
  }
  return out;
}

/** The accepted pages a set of names (or, failing them, a summary) may mean: the best three, by name hits. */
export function resolveCandidates(outline: readonly OutlineEntry[], names: readonly string[], summary = ''): Candidate[] {
  const best = new Map<string, { entry: OutlineEntry; score: number }>();
  const take = (query: string) => {
    for (const hit of scorePages(outline, query, undefined, Infinity)) {
      if (!hit.nameHit) continue;
      const key = `${titleKey(hit.entry.title)}\u0000${categoryKey(hit.entry.categoryPath)}`;
      const held = best.get(key);
      if (!held || hit.score > held.score) best.set(key, { entry: hit.entry, score: hit.score });
    }
  };
  for (const name of names) take(name);
  if (best.size === 0 && summary.trim() !== '') take(summary);
  const keys = new Set(names.map(titleKey));
  return [...best.values()]
    .sort((a, b) => b.score - a.score)
    .slice(0, CANDIDATES)
    .map(({ entry }) => {
      const candidate: Candidate = {
        title: entry.title,
        category_path: entry.categoryPath,
        same_title: [entry.title, ...(entry.aliases ?? [])].some((name) => keys.has(titleKey(name))),
      };
      if (entry.summary) candidate.summary = entry.summary;
      return candidate;
    });
}

function waitingNote(waiting: readonly WaitingDraft[], hasCandidates: boolean): string {
  const list = waiting.map((d) => `${quoted(d.title)}  [category: ${d.categoryPath || NO_CHAPTER}]`).join(', ');
  const verb = waiting.length === 1 ? 'is' : 'are';
  return hasCandidates
    ? `  also pending (not accepted yet): ${list} ${verb} waiting in the user's review inbox.`
    : `  no ACCEPTED page resembles this, but ${list} ${verb} waiting in the user's review inbox, not accepted yet. It is the SAME page: call zemro_read_page on it to get the pending draft, then send the complete revised page under that title and category_path.`;
}

export async function resolvePages(args: ToolArgs, env: ToolEnv): Promise<ToolResult> {
  const snapshot = await readWikiSnapshot(env);
  const { outline } = snapshot;
  const drafts = draftsOf(args.drafts);
  if (drafts.length === 0) {
    const text = 'Send the pages you drafted as `drafts`, each with at least a title.';
    return { content: [{ type: 'text', text }], structuredContent: { chapters: distinctChapters(outline), resolved: [] } };
  }
  const pendingList = pendingDraftList(env.inbox());
  const resolved = drafts.map((draft) => ({ draft: draft.title, candidates: resolveCandidates(outline, draft.names, draft.summary) }));

  const lines: string[] = [];
  const pendingNotes: string[] = [];
  drafts.forEach((draft, i) => {
    const { candidates } = resolved[i];
    const waiting = pendingList.filter((d) => titleKey(d.title) === titleKey(draft.title));
    const note = waiting.length > 0 ? waitingNote(waiting, candidates.length > 0) : undefined;
    const head = `Draft ${i + 1}: ${quoted(draft.title)}`;
    lines.push(head);
    if (note) pendingNotes.push(`${head}\n${note}`);
    if (candidates.length === 0) {
      lines.push(
        note ??
          '  no page in your SAVED wiki resembles this. If you drafted this page earlier in this conversation it is still pending review and cannot appear here, so treat that as the same page; otherwise it is a NEW page.',
      );
    } else {
      for (const c of candidates) {
        lines.push(
          `  · ${quoted(c.title)}  [category: ${c.category_path}]` +
            (c.same_title
              ? '  (SAME TITLE - saving under this title AND this exact category_path replaces this page; under any other category_path it creates a duplicate)'
              : '') +
            (c.summary ? `\n      ${c.summary}` : ''),
        );
      }
      if (note) lines.push(note);
    }
    lines.push('');
  });

  const all = distinctChapters(outline);
  const candidateChapters = new Set(resolved.flatMap((r) => r.candidates.map((c) => c.category_path.trim().toLowerCase())));
  const ordered = [...all.filter((c) => candidateChapters.has(c.toLowerCase())), ...all.filter((c) => !candidateChapters.has(c.toLowerCase()))];
  const chapters = ordered.slice(0, RESOLVE_CHAPTERS);
  lines.push(
    'For each draft: if one of its candidates is the SAME concept, it is an UPDATE. Call zemro_read_page on that page FIRST, then send body_md containing BOTH what that page already says AND what this conversation adds, under that page\'s title and category_path EXACTLY. Saving REPLACES the page body, so every sentence you do not carry over is deleted from the user\'s wiki. Never write an update body from the conversation alone. If none of the candidates is the same concept, it is a new page' +
      (pendingNotes.length > 0 ? ' unless it is waiting in the review inbox (see above)' : '') +
      ' - file it under one of the chapters below.',
    '',
    `Chapters in this wiki: ${chapters.length > 0 ? chapters.join(', ') : '(none yet)'}`,
  );
  if (ordered.length > chapters.length) {
    lines.push(`(showing ${chapters.length} of ${ordered.length} chapters; call zemro_browse_wiki if none of these fits.)`);
  }
  const facts: Record<string, unknown> = { chapters, resolved };
  if (ordered.length > chapters.length) facts.chaptersTruncatedFrom = ordered.length;
  if (pendingNotes.length > 0) facts.pending = pendingNotes.join('\n\n');
  return { content: [{ type: 'text', text: lines.join('\n') }], structuredContent: facts };
}

const CLOSING = 'Call this again with the title spelled EXACTLY as the wiki has it, or ask the user which page they meant.';
const NOT_FOUND_LISTED = 10;

/** What the translation tool says when no page has the title: near titles, or what the wiki holds. */
export function pageNotFoundText(title: string, outline: readonly OutlineEntry[]): string {
  const head = `No page in the user's Zemro wiki is titled ${quoted(title)}.`;
  const offer = (pages: readonly { title: string; categoryPath: string }[]) =>
    ` Did you mean: ${pages.map((p) => `${quoted(p.title)} [chapter: ${p.categoryPath}]`).join(', ')}? ${CLOSING}`;
  const candidates = resolveCandidates(outline, title.trim() ? [title.trim()] : []);
  if (candidates.length > 0) return head + offer(candidates.map((c) => ({ title: c.title, categoryPath: c.category_path })));
  const near = outline
    .map((entry) => ({ entry, score: gramSimilarity(title, entry.title) }))
    .filter(({ score }) => score >= 0.3)
    .sort((a, b) => b.score - a.score)
    .slice(0, CANDIDATES);
  if (near.length > 0) return head + offer(near.map(({ entry }) => entry));
  if (outline.length === 0) return `${head} The wiki has no pages yet, so there is nothing to translate. Tell the user that.`;
  const titles = [...new Set(outline.map((entry) => entry.title))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const more = titles.length - NOT_FOUND_LISTED;
  return (
    `${head} Nothing in it ranks close either. Pages in the wiki: ${titles.slice(0, NOT_FOUND_LISTED).map(quoted).join(', ')}` +
    (more > 0 ? `, and ${more} more (call zemro_browse_wiki for the full list)` : '') +
    `. ${CLOSING}`
  );
}
