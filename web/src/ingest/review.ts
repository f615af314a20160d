// What the Ingest page's review shows and does, without the screen: the
// candidates as the user corrected them, the sentence diff, the warning for
// animation blocks that reach outside the sandbox, chat-site labels, and where
// the page goes after a commit.

import { lcsDiff } from '../model/diff';
import type { WikiNode } from '../model/types';
import { keepUnderChapter } from './chapters';
import type { IngestCandidate } from '../model/replyParser';
import { clampChapterPath } from '../model/chapterPath';

/** The user's corrections of one candidate. */
export interface CandidateOverride {
  chapter?: string;
  /** Id of the page the candidate merges into. */
  mergeInto?: string;
  /** "don't merge": the candidate becomes a new page. */
  noMerge?: boolean;
}

export interface PreparedCandidate {
  /** Position in the reply, the key of overrides and discards. */
  index: number;
  candidate: IngestCandidate;
}

/** The candidates not discarded, with chapter, merge target and "don't merge" applied. */
export function prepareCandidates(
  candidates: readonly IngestCandidate[],
  fileUnder: string,
  overrides: Readonly<Record<number, CandidateOverride>>,
  discarded: ReadonlySet<number>,
): PreparedCandidate[] {
  const out: PreparedCandidate[] = [];
  candidates.forEach((original, index) => {
    if (discarded.has(index)) return;
    const override = overrides[index] ?? {};
    const chapter = override.chapter ?? keepUnderChapter(original.category_path ?? '', fileUnder.trim());
    let candidate: IngestCandidate = { ...original, category_path: clampChapterPath(chapter) };
    if (override.mergeInto) candidate = { ...candidate, disposition: 'update', target_id: override.mergeInto, force_new: undefined };
    if (override.noMerge) candidate = { ...candidate, disposition: 'new', target_id: null, force_new: true };
    out.push({ index, candidate });
  });
  return out;
}

// ---- Sentence diff ----

/** Sentences end after ".", "?" or "!" followed by whitespace, and at line breaks. */
export function splitSentences(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    for (const piece of line.split(/(?<=[.?!])\s+/)) {
      const sentence = piece.trim();
      if (sentence !== '') out.push(sentence);
    }
  }
  return out;
}

export interface SentenceChange {
  removed: string;
  added: string;
}

/** Each run of removed and added sentences between equal ones; nothing for equal texts. */
export function sentenceDiff(before: string, after: string): SentenceChange[] {
  const changes: SentenceChange[] = [];
  let removed: string[] = [];
  let added: string[] = [];
  const flush = () => {
    if (removed.length > 0 || added.length > 0) changes.push({ removed: removed.join(' '), added: added.join(' ') });
    removed = [];
    added = [];
  };
  for (const entry of lcsDiff(splitSentences(before), splitSentences(after))) {
    if (entry.type === 'equal') flush();
    else if (entry.type === 'remove') removed.push(entry.text);
    else added.push(entry.text);
  }
  flush();
  return changes;
}

// ---- Animation blocks ----

const ANIMATION_BLOCK = /^(`{3,}|~{3,})[ \t]*animation\b[^\n]*\n([\s\S]*?)^\1[ \t]*$/gm;
const HTTP_METHODS = new Set(['get', 'post', 'put', 'delete', 'patch', 'head', 'options']);

function isOutside(address: string): boolean {
  const a = address.trim();
  if (/^data:/i.test(a)) return false;
  return /^https?:\/\//i.test(a) || a.startsWith('//');
}

function addressesIn(code: string): string[] {
  const found: string[] = [];
  const take = (pattern: RegExp, pick: (m: RegExpMatchArray) => (string | undefined)[]) => {
    for (const m of code.matchAll(pattern)) for (const value of pick(m)) if (value !== undefined) found.push(value);
  };
  take(/\b(?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))/gi, (m) => [m[1] ?? m[2] ?? m[3]]);
  take(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s'"]+))\s*\)/gi, (m) => [m[1] ?? m[2] ?? m[3]]);
  take(/\b(?:fetch|import)\s*\(\s*(["'`])([^"'`]*)\1/g, (m) => [m[2]]);
  take(/\bnew\s+Worker\s*\(\s*(["'`])([^"'`]*)\1/g, (m) => [m[2]]);
  take(/\.open\s*\(\s*(["'`])([^"'`]*)\1(?:\s*,\s*(["'`])([^"'`]*)\3)?/g, (m) =>
    m[4] !== undefined && HTTP_METHODS.has(m[2].trim().toLowerCase()) ? [m[4]] : [m[2]],
  );
  return found;
}

/** Whether an animation block of the body names an outside address the sandbox will block. */
export function animationReachesOutside(body: string): boolean {
  for (const block of String(body ?? '').matchAll(ANIMATION_BLOCK)) {
    if (addressesIn(block[2]).some(isOutside)) return true;
  }
  return false;
}

// ---- Chat sites ----

const SOURCE_LABELS: Record<string, string> = { chatgpt: 'ChatGPT', claude: 'Claude', gemini: 'Gemini', assistant: 'Assistant' };

/** The chat site's name, or null for a source without a label. */
export function sourceLabel(source: string | null | undefined): string | null {
  return SOURCE_LABELS[String(source ?? '')] ?? null;
}

/** What lists show for a source: its label, else the source with its first letter in upper case. */
export function sourceDisplay(source: string | null | undefined): string {
  const label = sourceLabel(source);
  if (label) return label;
  const text = String(source ?? '');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// ---- After a commit ----

export interface ResultDestination {
  path: string;
  state: Record<string, unknown>;
}

/**
 * One page that exists opens it; several open the contents, showing only
 * flagged pages when any of them is new, updated or flagged.
 */
export function resultDestination(
  ids: readonly string[],
  pages: readonly Pick<WikiNode, 'id' | 'flag'>[],
  newIds: readonly string[],
  updatedIds: readonly string[],
): ResultDestination | null {
  const distinct = [...new Set(ids)];
  const existing = distinct.filter((id) => pages.some((page) => page.id === id));
  if (distinct.length === 0) return null;
  if (distinct.length === 1) return existing.length === 1 ? { path: `/node/${existing[0]}`, state: { from: 'toc' } } : null;
  const marked = distinct.some(
    (id) => newIds.includes(id) || updatedIds.includes(id) || (pages.find((page) => page.id === id)?.flag ?? 'none') !== 'none',
  );
  return { path: '/toc', state: { flaggedOnly: marked } };
}

// ---- The directive's example chips ----

/** Whether the directive holds the chip's text. */
export function chipPressed(directive: string, text: string): boolean {
  return directive.includes(text);
}

/** Adds the chip's text on a new line, or removes every line equal to it. */
export function toggleChip(directive: string, text: string): string {
  if (!chipPressed(directive, text)) return directive.trim() === '' ? text : `${directive.replace(/\s+$/, '')}\n${text}`;
  return directive
    .split('\n')
    .filter((line) => line.trim() !== text)
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
