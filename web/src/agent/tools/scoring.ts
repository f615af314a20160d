// Page scoring: which outline entries a query names, and how strongly. Titles
// and aliases weigh most, then the summary, then the chapter. Words that most
// entries share ("learning" in a machine-learning wiki) give no partial
// credit. Used by the search, resolve and file-search tools alike.
import { chapterSegments } from '../../model/chapterPath';
import { CJK_CHAR, normalizedText } from './matching';

/** What an entry is scored on. */
export interface ScoredEntry {
  title: string;
  categoryPath: string;
  summary?: string;
  aliases?: string[];
}

export interface QueryTokens {
  latin: string[];
  cjk: string[];
}

export interface PageHit<E> {
  entry: E;
  score: number;
  nameHit: boolean;
}

export const SEARCH_LIMIT = 15;

const CJK_RUN = new RegExp(`${CJK_CHAR.source}+`, 'gu');

/** Latin words left once the CJK runs are spaces, and the CJK runs as single characters or overlapping pairs; each distinct. */
export function queryTokens(text: unknown): QueryTokens {
  const normalized = normalizedText(text);
  const latin = [...new Set(normalized.replace(CJK_RUN, ' ').split(' ').filter((word) => word !== ''))];
  const cjk = new Set<string>();
  for (const run of normalized.match(CJK_RUN) ?? []) {
    const chars = Array.from(run);
    if (chars.length === 1) cjk.add(run);
    for (let i = 0; i + 1 < chars.length; i++) cjk.add(chars[i] + chars[i + 1]);
  }
  return { latin, cjk: [...cjk] };
}

interface Coverage {
  coverage: number;
  matched: number;
}

const NONE: Coverage = { coverage: 0, matched: 0 };

/** How much of the tokens a field holds: whole for a contained token, half for a longer form of an uncommon field word. */
function fieldCoverage(tokens: QueryTokens, field: string, common: ReadonlySet<string>): Coverage {
  const total = tokens.latin.length + tokens.cjk.length;
  const text = normalizedText(field);
  if (total === 0 || text === '') return NONE;
  const words = text.split(' ');
  let sum = 0;
  for (const token of tokens.latin) {
    if (token.length < 3) {
      if (words.includes(token)) sum += 1;
    } else if (text.includes(token)) {
      sum += 1;
    } else if (words.some((word) => word.length >= 4 && !common.has(word) && token.length >= word.length + 2 && token.includes(word))) {
      sum += 0.5;
    }
  }
  for (const token of tokens.cjk) if (text.includes(token)) sum += 1;
  return { coverage: Math.min(1, sum / total), matched: sum };
}

const NO_COMMON: ReadonlySet<string> = new Set();

function nameScore(query: string, tokens: QueryTokens, name: string, common: ReadonlySet<string>): { score: number; hit: boolean } {
  const { coverage } = fieldCoverage(tokens, name, common);
  if (coverage <= 0) return { score: 0, hit: false };
  const normalizedName = normalizedText(name);
  let score = coverage * 3;
  score += 0.5 * fieldCoverage(queryTokens(name), query, NO_COMMON).coverage;
  if (query.length > 1 && (query.includes(normalizedName) || normalizedName.includes(query))) score += 1.5;
  if (query === normalizedName) score += 4;
  return { score, hit: true };
}

const topChapter = (path: string): string => (chapterSegments(path)[0] ?? '(uncategorized)').toLowerCase();

function inScope(entry: ScoredEntry, scope: string): boolean {
  return topChapter(entry.categoryPath) === scope || (entry.categoryPath ?? '').toLowerCase().includes(scope);
}

function latinWordsOf(entry: ScoredEntry): Set<string> {
  const text = [entry.title, ...(entry.aliases ?? []), entry.summary ?? '', entry.categoryPath].join(' ');
  return new Set(normalizedText(text).replace(CJK_RUN, ' ').split(' ').filter((word) => word !== ''));
}

/** Words found in more than max(2, half the entries) entries. */
function commonWords(entries: readonly ScoredEntry[]): Set<string> {
  const counts = new Map<string, number>();
  for (const entry of entries) for (const word of latinWordsOf(entry)) counts.set(word, (counts.get(word) ?? 0) + 1);
  const bar = Math.max(2, entries.length / 2);
  return new Set([...counts].filter(([, n]) => n > bar).map(([word]) => word));
}

/**
 * The entries the query names, best first (equal scores in the given order),
 * at most `limit`. A scope keeps entries whose top chapter is it, or whose
 * chapter path contains it, letter case aside.
 */
export function scorePages<E extends ScoredEntry>(entries: readonly E[], query: unknown, scope?: string, limit: number = SEARCH_LIMIT): PageHit<E>[] {
  const normalizedQuery = normalizedText(query);
  const tokens = queryTokens(query);
  const wanted = (scope ?? '').trim().toLowerCase();
  const kept = wanted === '' ? entries : entries.filter((entry) => inScope(entry, wanted));
  const common = commonWords(kept);
  const hits: PageHit<E>[] = [];
  for (const entry of kept) {
    let best = 0;
    let nameHit = false;
    for (const name of [entry.title, ...(entry.aliases ?? [])]) {
      const { score, hit } = nameScore(normalizedQuery, tokens, name, common);
      best = Math.max(best, score);
      nameHit ||= hit;
    }
    const summary = fieldCoverage(tokens, entry.summary ?? '', common);
    const chapter = fieldCoverage(tokens, entry.categoryPath ?? '', common);
    const score = best + 1.5 * summary.coverage + chapter.coverage;
    const strong = (c: Coverage) => c.coverage >= 0.25 || c.matched >= 2;
    if (score > 0 && (nameHit || strong(summary) || strong(chapter))) hits.push({ entry, score, nameHit });
  }
  // Array sort is stable: equal scores keep the outline's order.
  return hits.sort((a, b) => b.score - a.score).slice(0, limit);
}
