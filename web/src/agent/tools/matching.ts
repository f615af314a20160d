// The measures every tool matches titles and texts by, so that "the same page"
// means one thing in search, resolve, save and the volume tools. Plain text
// in, numbers or flags out; nothing here reads the store or throws.
import { matchKey } from '../../model/ingestMatch';
import { isPlainObject } from '../../model/values';

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** Loose matching by words needs at least this overlap. */
export const LOOSE_WORD_OVERLAP = 0.8;
/** Two titles are close from this edit similarity on. */
export const CLOSE_TITLE_SIMILARITY = 0.85;

/** Kana and CJK ideographs, where a pair of characters is the unit of meaning. */
export const CJK_CHAR = /[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f]/u;

/** Lower case, punctuation and symbols as spaces, white space runs as one space, trimmed. */
export function normalizedText(value: unknown): string {
  return asText(value)
    .toLowerCase()
    .replace(/[\p{P}\p{S}]/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
}

/** The words of the normalised text; none for an empty text. */
export function wordsOf(value: unknown): string[] {
  const text = normalizedText(value);
  return text === '' ? [] : text.split(' ');
}

/** Shared words over all distinct words; 0 when both have none. */
export function wordOverlap(a: unknown, b: unknown): number {
  const wa = new Set(wordsOf(a));
  const wb = new Set(wordsOf(b));
  if (wa.size === 0 && wb.size === 0) return 0;
  let shared = 0;
  for (const word of wa) if (wb.has(word)) shared++;
  return shared / (wa.size + wb.size - shared);
}

function gramsOf(value: unknown, n: number): Set<string> {
  const chars = Array.from(normalizedText(value));
  if (chars.length === 0) return new Set();
  if (chars.length < n) return new Set([chars.join('')]);
  const grams = new Set<string>();
  for (let i = 0; i + n <= chars.length; i++) grams.add(chars.slice(i, i + n).join(''));
  return grams;
}

/**
 * Dice coefficient of the n-character pieces of the normalised texts. A text
 * shorter than n is one piece; 1 when neither has a piece, 0 when one has none.
 */
export function gramSimilarity(a: unknown, b: unknown, n = 3): number {
  const ga = gramsOf(a, n);
  const gb = gramsOf(b, n);
  if (ga.size === 0 && gb.size === 0) return 1;
  if (ga.size === 0 || gb.size === 0) return 0;
  let shared = 0;
  for (const gram of ga) if (gb.has(gram)) shared++;
  return (2 * shared) / (ga.size + gb.size);
}

/** Gram similarity over character pairs when either text holds kana or CJK, else over triples. */
export function bodySimilarity(a: unknown, b: unknown): number {
  const cjk = CJK_CHAR.test(asText(a)) || CJK_CHAR.test(asText(b));
  return gramSimilarity(a, b, cjk ? 2 : 3);
}

function levenshtein(a: readonly string[], b: readonly string[]): number {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      row[j] = Math.min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return previous[b.length];
}

/** 1 less the edit distance of the normalised texts over the longer length; 1 when both are empty, 0 when one is. */
export function editSimilarity(a: unknown, b: unknown): number {
  const ca = Array.from(normalizedText(a));
  const cb = Array.from(normalizedText(b));
  if (ca.length === 0 && cb.length === 0) return 1;
  if (ca.length === 0 || cb.length === 0) return 0;
  return 1 - levenshtein(ca, cb) / Math.max(ca.length, cb.length);
}

/** Equal strict keys; else one normalised title inside the other; else most words shared. */
export function titlesMatchLoosely(a: unknown, b: unknown): boolean {
  const ka = matchKey(a);
  if (ka !== '' && ka === matchKey(b)) return true;
  const na = normalizedText(a);
  const nb = normalizedText(b);
  if (na !== '' && nb !== '' && (na.includes(nb) || nb.includes(na))) return true;
  return wordOverlap(a, b) >= LOOSE_WORD_OVERLAP;
}

/** The runs of digits in a text, in order ("Python 3.11" → ["3", "11"]). */
function digitRuns(value: unknown): string[] {
  return asText(value).match(/\p{Nd}+/gu) ?? [];
}

/**
 * Equal strict keys; never when either key is empty; never when their runs of
 * digits differ, since a number names another thing ("Windows 10" and
 * "Windows 11", "HTTP/1.0" and "HTTP/1.1"), however small the edit; else a
 * small edit apart.
 */
export function titlesAreClose(a: unknown, b: unknown): boolean {
  const ka = matchKey(a);
  const kb = matchKey(b);
  if (ka === '' || kb === '') return false;
  if (ka === kb) return true;
  if (digitRuns(a).join(' ') !== digitRuns(b).join(' ')) return false;
  return editSimilarity(a, b) >= CLOSE_TITLE_SIMILARITY;
}

const collapsed = (value: unknown): string => asText(value).replace(/\s+/gu, ' ').trim();

/** The texts are equal once white space runs are one space and the ends trimmed. */
export function whitespaceEqual(a: unknown, b: unknown): boolean {
  return collapsed(a) === collapsed(b);
}

/** Strings collapsed, lists element by element, objects with sorted keys and no null or absent values. */
export function canonicalForm(value: unknown): unknown {
  if (typeof value === 'string') return collapsed(value);
  if (Array.isArray(value)) return value.map(canonicalForm);
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      if (value[key] === null || value[key] === undefined) continue;
      out[key] = canonicalForm(value[key]);
    }
    return out;
  }
  return value;
}

const textField = (draft: Record<string, unknown>, key: string): string => (typeof draft[key] === 'string' ? (draft[key] as string) : '');
const listField = (draft: Record<string, unknown>, key: string): unknown[] => (Array.isArray(draft[key]) ? (draft[key] as unknown[]) : []);

/** Two drafts say the same: texts equal up to white space, quizzes, links and tags equal in canonical form. */
export function sameDraft(a: unknown, b: unknown): boolean {
  const da = isPlainObject(a) ? a : {};
  const db = isPlainObject(b) ? b : {};
  for (const key of ['title', 'body_md', 'summary', 'category_path']) {
    if (!whitespaceEqual(textField(da, key), textField(db, key))) return false;
  }
  for (const key of ['quizzes', 'links', 'tags']) {
    if (JSON.stringify(canonicalForm(listField(da, key))) !== JSON.stringify(canonicalForm(listField(db, key)))) return false;
  }
  return true;
}

export interface TitleRename {
  from: unknown;
  to: string;
}

/**
 * Points the drafts' links at renamed titles. A draft's list is replaced only
 * when one of its links changed; without a usable rename the same drafts come back.
 */
export function rewriteDraftLinks<T>(drafts: readonly T[], renames: readonly TitleRename[]): T[] {
  const mapped = new Map<string, string>();
  for (const { from, to } of renames) {
    const key = matchKey(from);
    if (key !== '' && key !== matchKey(to)) mapped.set(key, to);
  }
  if (mapped.size === 0) return drafts as T[];
  return drafts.map((draft) => {
    if (!isPlainObject(draft) || !Array.isArray(draft.links)) return draft;
    let changed = false;
    const links = draft.links.map((link) => {
      if (typeof link !== 'string') return link;
      const to = mapped.get(matchKey(link));
      if (to === undefined || to === link) return link;
      changed = true;
      return to;
    });
    return changed ? ({ ...draft, links } as T) : draft;
  });
}
