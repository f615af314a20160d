// A volume's answered days: per local day, how many distinct quizzes were
// answered, with a fingerprint of the answers counted so that a stored record
// can be recognised as current without reading the answers again.

import type { AnsweredDays, ReviewLogEntry } from './types';

/** Answers before this are not taken as the start of the history. */
const HISTORY_FLOOR_MS = Date.UTC(2020, 0, 1);

/** The runtime's IANA time zone, else "UTC" and the offset in minutes east of UTC. */
export function currentTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (zone) return zone;
  } catch {
    // No zone data: fall back to the offset.
  }
  return `UTC${-new Date().getTimezoneOffset()}`;
}

/** FNV-1a over 32 bits of the UTF-16 code units of the texts, one after the other. */
export function fnv1a32(...texts: string[]): number {
  let hash = 2166136261;
  for (const text of texts) {
    for (let i = 0; i < text.length; i++) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 16777619) >>> 0;
    }
  }
  return hash >>> 0;
}

function dayKeyIn(zone: string): (ms: number) => string {
  const offset = /^UTC(-?\d+)$/.exec(zone);
  if (offset) {
    const minutes = Number(offset[1]);
    return (ms) => new Date(ms + minutes * 60_000).toISOString().slice(0, 10);
  }
  try {
    const format = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
    return (ms) => {
      const parts = Object.fromEntries(format.formatToParts(new Date(ms)).map((part) => [part.type, part.value]));
      return `${parts.year}-${parts.month}-${parts.day}`;
    };
  } catch {
    return (ms) => {
      const d = new Date(ms);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
  }
}

/** Counts the answers in the zone; answers whose time cannot be read count in `n` and `h` only. */
export function answeredDaysFor(answers: readonly Pick<ReviewLogEntry, 'quizId' | 'reviewedAt'>[], zone: string = currentTimeZone()): AnsweredDays {
  const dayKey = dayKeyIn(zone);
  let h = 0;
  let first: number | undefined;
  const quizzesByDay = new Map<string, Set<string>>();
  for (const answer of answers) {
    h = (h + fnv1a32(String(answer.quizId ?? ''), String(answer.reviewedAt ?? ''))) | 0;
    const ms = Date.parse(answer.reviewedAt);
    if (Number.isNaN(ms)) continue;
    if (ms >= HISTORY_FLOOR_MS && (first === undefined || ms < first)) first = ms;
    const key = dayKey(ms);
    const set = quizzesByDay.get(key) ?? new Set<string>();
    set.add(answer.quizId);
    quizzesByDay.set(key, set);
  }
  const days: Record<string, number> = {};
  for (const key of [...quizzesByDay.keys()].sort()) days[key] = quizzesByDay.get(key)!.size;
  const record: AnsweredDays = { tz: zone, n: answers.length, h, days };
  if (first !== undefined) record.first = first;
  return record;
}
