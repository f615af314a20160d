// Reading the chatbot's answer to the filing prompt: find the JSON however it
// was wrapped, repair what a chatbot typically breaks, salvage the whole
// pages of a reply that was cut off, and map every usable page object to a
// candidate. A page that cannot be read is named, never dropped in silence.
// Nothing here throws; an unreadable paste gives no candidates.

import { chapterSegments } from './chapterPath';
import { stripCitationArtifacts } from './citations';
import { conversationBlock, jsonCandidates, parseRepaired, readableTitle, salvageNodes } from './jsonRepair';
import { restoreMathEscapesIn } from './mathEscapes';
import { normalizeQuizzes } from './quiz';
import { SCHEMA_EXAMPLE } from './replyFormat';
import type { IngestCandidate } from './types';
import { isPlainObject } from './values';

export type { IngestCandidate };

/** The source record of an ingest. */
export interface IngestConversation {
  title?: string;
  date?: string;
  summary: string;
}

/** A page object of the reply that could not be read, or that the reply was cut off in. */
export interface UnreadablePage {
  /** Its "title" where that can be read. */
  title: string | null;
}

export interface IngestParseResult {
  /** The candidates in reply order. */
  candidates: IngestCandidate[];
  /** The parsed document they came from; null when only the salvage worked. */
  doc: unknown;
  /** The reply's "conversation" value: the document's, else the block read on its own. */
  conversation: unknown;
  /** The page objects of the chosen text that gave no candidate because they could not be read. */
  unreadablePages: UnreadablePage[];
}

type Json = Record<string, unknown>;

function asObject(value: unknown): Json {
  return isPlainObject(value) ? value : {};
}

/** The first of the keys that holds text that is not blank; a value of another type counts as missing. */
function firstText(o: Json, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const v = o[key];
    if (typeof v === 'string' && v.trim() !== '') return v;
  }
  return undefined;
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/**
 * The chapter of a candidate. A chatbot that put the page itself at the end
 * of its path gets that segment removed; a one-segment path is kept whole.
 */
function candidateChapter(raw: string, title: string): string {
  const segments = chapterSegments(raw);
  if (segments.length >= 2 && segments[segments.length - 1].toLowerCase() === title.toLowerCase()) {
    segments.pop();
  }
  return segments.join('/');
}

/** Maps one page object to a candidate, or null when it has no usable title. */
export function toIngestCandidate(value: unknown): IngestCandidate | null {
  const o = asObject(value);
  const title = (firstText(o, ['title', 'name']) ?? '').trim();
  if (!title) return null;
  const summary = typeof o.summary === 'string' ? stripCitationArtifacts(o.summary) : '';
  const body = firstText(o, ['body_md', 'body', 'content']);
  const candidate: IngestCandidate = {
    title,
    category_path: candidateChapter(firstText(o, ['category_path', 'category']) ?? '', title),
    summary,
    body_md: body === undefined ? '' : stripCitationArtifacts(body, { preserveWhitespace: true }),
    links: textList(o.links),
    tags: textList(o.tags),
    disposition: o.disposition === 'update' ? 'update' : 'new',
    target_id: typeof o.target_id === 'string' ? o.target_id : null,
    quizzes: [],
  };
  if (typeof o.source_ref === 'string') candidate.source_ref = o.source_ref;
  candidate.quizzes = normalizeQuizzes(o.quizzes);
  return candidate;
}

/** The candidates of an array of page objects; anything else counts as an empty array. */
export function toIngestCandidates(value: unknown): IngestCandidate[] {
  if (!Array.isArray(value)) return [];
  const out: IngestCandidate[] = [];
  for (const item of value) {
    const c = toIngestCandidate(item);
    if (c) out.push(c);
  }
  return out;
}

/** The reply's "conversation" block as a source record, or null when it says nothing. */
export function normalizeConversation(value: unknown): IngestConversation | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const o = value as Json;
  const title = typeof o.title === 'string' ? stripCitationArtifacts(o.title) : '';
  const date = typeof o.date === 'string' ? o.date.trim() : '';
  const summary = typeof o.summary === 'string' ? stripCitationArtifacts(o.summary) : '';
  if (!title && !summary) return null;
  return { ...(title ? { title } : {}), ...(date ? { date } : {}), summary };
}

const unreadable = (element: string): UnreadablePage => ({ title: readableTitle(element) });

const squash = (text: string) => text.replace(/\s+/g, ' ').trim();
const SQUASHED_EXAMPLE = squash(SCHEMA_EXAMPLE);

/** Whether a text is the filing prompt's own example: loose parsing reads it despite its comments, yet it is no reply. */
function isPromptExample(text: string): boolean {
  return text.length < SCHEMA_EXAMPLE.length * 2 && squash(text) === SQUASHED_EXAMPLE;
}

/**
 * Parses a pasted reply. Every candidate text (each fenced block, else the
 * first object) is read whole after repairs and through the salvage of its
 * "nodes"; the text with the most candidates wins, ties going to the whole
 * parse within a text and to the later text across texts; the filing
 * prompt's own example is no candidate text. Formulas that JSON escapes took
 * apart are put back in every text of the pages and the conversation.
 */
export function parseIngestReply(text: string): IngestParseResult {
  let best: IngestParseResult = { candidates: [], doc: null, conversation: undefined, unreadablePages: [] };
  for (const { start, text: candidateText } of jsonCandidates(text)) {
    if (isPromptExample(candidateText)) continue;
    const parsed = parseRepaired(candidateText);
    const doc = parsed === undefined ? null : parsed;
    const nodes = asObject(doc).nodes;
    const whole = Array.isArray(nodes) ? toIngestCandidates(restoreMathEscapesIn(nodes)) : [];
    // A document that parsed holds every page the salvage could find, so its pages need no second loose parse.
    const salvage = salvageNodes(text, start, start + candidateText.length, !Array.isArray(nodes));
    const salvaged = toIngestCandidates(restoreMathEscapesIn(salvage.nodes));
    const useWhole = whole.length >= salvaged.length;
    const result = useWhole ? whole : salvaged;
    if (result.length < best.candidates.length) continue;
    // The whole parse holds every closed page; only one the reply was cut in can be missing from it.
    const cutAway = salvage.cut !== null && !(useWhole && Array.isArray(nodes) && nodes.length > salvage.closed);
    const lost = useWhole && Array.isArray(nodes) ? [] : salvage.unreadable;
    best = {
      candidates: result,
      doc,
      conversation: restoreMathEscapesIn(doc === null ? conversationBlock(candidateText) : asObject(doc).conversation),
      unreadablePages: [...lost, ...(cutAway ? [salvage.cut!] : [])].map(unreadable),
    };
  }
  return best;
}
