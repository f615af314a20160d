// The published form of a volume: the snapshot file (schema 1) that goes to the
// community library, its outline, the slug of a new published copy, and the
// removal of footnotes that cite chatbot conversations. Pure: nothing here
// touches the cloud or the store, and nothing throws on odd page data.

import type { Quiz, Translation, Volume, WikiNode } from '../model/types';
import { isPlainObject } from '../model/values';

/** Chat services whose conversation addresses never leave the machine in a published body. */
export const CHATBOT_DOMAINS = ['chatgpt.com', 'chat.openai.com', 'claude.ai', 'gemini.google.com', 'chat.deepseek.com'] as const;

/** What the publish form gives the snapshot. */
export interface SnapshotDetails {
  title: string;
  description: string;
  language: string;
  tags: string[];
}

export interface SnapshotCategory {
  path: string;
  order?: number;
}

export interface SnapshotQuiz {
  kind: string;
  prompt: string;
  answer: string;
  options?: string[];
  explanation?: string;
  source?: { categoryPath: string; title?: string };
}

export interface SnapshotTranslationEntry {
  lang: string;
  summary: string;
  bodyMd: string;
}

export interface SnapshotPageEntry {
  title: string;
  categoryPath: string;
  summary: string;
  bodyMd: string;
  order: number;
  links: string[];
  tags: string[];
  quizzes: SnapshotQuiz[];
  translations?: SnapshotTranslationEntry[];
}

export interface PublishedSnapshot extends SnapshotDetails {
  schema: 1;
  categories: SnapshotCategory[];
  nodes: SnapshotPageEntry[];
}

export interface SnapshotOutline {
  categories: SnapshotCategory[];
  nodes: { title: string; summary: string; categoryPath: string }[];
}

const FOOTNOTE_DEFINITION = /^\[\^([^\]\n]+)\]:/;
const LINK_TARGET = /\]\(\s*<?([^)\s>]*)>?/g;
const HOST = /(?:https?:\/\/)?((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})/gi;

function isChatbotHost(host: string): boolean {
  const name = host.toLowerCase().replace(/\.$/, '');
  return CHATBOT_DOMAINS.some((domain) => name === domain || name.endsWith(`.${domain}`));
}

/** Whether a footnote definition line points at a chat service: its link targets, or the whole line without links. */
function citesChatbot(line: string): boolean {
  const targets = [...line.matchAll(LINK_TARGET)].map((m) => m[1]);
  const searched = targets.length > 0 ? targets : [line];
  return searched.some((target) => [...target.matchAll(HOST)].some((m) => isChatbotHost(m[1])));
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The body without footnotes citing a chatbot conversation: each such
 * definition line goes, and so does every reference to its label. Other
 * footnotes stay as they are.
 */
export function removeChatbotCitations(body: string): string {
  const labels: string[] = [];
  const kept = body.split('\n').filter((line) => {
    const definition = FOOTNOTE_DEFINITION.exec(line);
    if (!definition || !citesChatbot(line)) return true;
    labels.push(definition[1]);
    return false;
  });
  if (labels.length === 0) return body;
  const references = new RegExp(`\\[\\^(?:${labels.map(escapeRegExp).join('|')})\\]`, 'g');
  return kept.join('\n').replace(references, '');
}

/** Eight random characters: the start of a random UUID. */
export function randomSuffix(): string {
  return crypto.randomUUID().slice(0, 8);
}

const SLUG_MAX = 60;

/**
 * The title as an address part: lower case, accents taken off (NFKD, marks
 * dropped), each run of other characters than letters and digits one "-",
 * at most 60 characters, "volume" when nothing is left; then "-" and eight
 * random characters.
 */
export function volumeSlug(title: string, suffix: string = randomSuffix()): string {
  const base = title
    .toLowerCase()
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const cut = Array.from(base).slice(0, SLUG_MAX).join('').replace(/-+$/, '');
  return `${cut || 'volume'}-${suffix}`;
}

function quizEntry(quiz: Quiz): SnapshotQuiz {
  const entry: SnapshotQuiz = { kind: quiz.kind, prompt: quiz.prompt, answer: quiz.answer };
  if (quiz.options && quiz.options.length > 0) entry.options = [...quiz.options];
  if (quiz.explanation) entry.explanation = quiz.explanation;
  // Quizzes made from a page may carry where they were asked from.
  const source = (quiz as Quiz & { source?: unknown }).source;
  if (isPlainObject(source) && typeof source.categoryPath === 'string') {
    entry.source = typeof source.title === 'string' ? { categoryPath: source.categoryPath, title: source.title } : { categoryPath: source.categoryPath };
  }
  return entry;
}

function translationEntries(translations: readonly Translation[]): SnapshotTranslationEntry[] {
  const out: SnapshotTranslationEntry[] = [];
  for (const t of translations) {
    const bodyMd = removeChatbotCitations(t.bodyMd ?? '').trim();
    if (bodyMd === '') continue;
    out.push({ lang: t.lang, summary: removeChatbotCitations(t.summary ?? '').trim(), bodyMd });
  }
  return out;
}

/** Chapters of the published pages in page order, then the empty chapters, each once, with their manual order. */
function categoriesOf(volume: Volume, pages: readonly WikiNode[]): SnapshotCategory[] {
  const order = volume.categoryOrder ?? {};
  const seen = new Set<string>();
  const out: SnapshotCategory[] = [];
  for (const path of [...pages.map((page) => page.categoryPath ?? ''), ...(volume.emptyCategories ?? [])]) {
    if (path === '' || seen.has(path)) continue;
    seen.add(path);
    const value = order[path];
    out.push(typeof value === 'number' && Number.isFinite(value) ? { path, order: value } : { path });
  }
  return out;
}

/** The snapshot of a volume's pages in the order given, with their quizzes and language versions. */
export function buildVolumeSnapshot(
  volume: Volume,
  pages: readonly WikiNode[],
  quizzesByPage: ReadonlyMap<string, readonly Quiz[]>,
  details: SnapshotDetails,
  translationsByPage: ReadonlyMap<string, readonly Translation[]>,
): PublishedSnapshot {
  const nodes = pages.map((page, index): SnapshotPageEntry => {
    const entry: SnapshotPageEntry = {
      title: page.title,
      categoryPath: page.categoryPath ?? '',
      summary: page.summary ?? '',
      bodyMd: removeChatbotCitations(page.bodyMd ?? ''),
      order: typeof page.sortOrder === 'number' && Number.isFinite(page.sortOrder) ? page.sortOrder : index,
      links: [...(page.links ?? [])],
      tags: [...(page.tags ?? [])],
      quizzes: (quizzesByPage.get(page.id) ?? []).map(quizEntry),
    };
    const translations = translationEntries(translationsByPage.get(page.id) ?? []);
    if (translations.length > 0) entry.translations = translations;
    return entry;
  });
  return {
    schema: 1,
    title: details.title,
    description: details.description,
    language: details.language,
    tags: [...details.tags],
    categories: categoriesOf(volume, pages),
    nodes,
  };
}

/** What each stored version says of its content without the file. */
export function snapshotOutline(snapshot: PublishedSnapshot): SnapshotOutline {
  return {
    categories: snapshot.categories.map((c) => ({ ...c })),
    nodes: snapshot.nodes.map((page) => ({ title: page.title, summary: page.summary, categoryPath: page.categoryPath })),
  };
}
