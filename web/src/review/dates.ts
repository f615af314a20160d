// Local calendar days. A day key is the local date "YYYY-MM-DD"; weeks start on
// Monday at local midnight. Stepping from day to day goes through local noon,
// so a day of 23 or 25 hours (a daylight-saving change) never skips or repeats
// a date.

import { DAY_MS } from '../model/memory';

export { DAY_MS };

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

/** The local date of a time, "YYYY-MM-DD". */
export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The day key of an ISO time, or undefined when the time cannot be read. */
export function dayKeyOfIso(iso: unknown): string | undefined {
  const ms = parseIso(iso);
  return ms === undefined ? undefined : dayKey(ms);
}

export function parseIso(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : ms;
}

/** Local midnight at the start of the day of `ms`. */
export function startOfDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Local noon of the day of `ms`, `days` days later (negative: earlier). */
export function noonOf(ms: number, days = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, 12).getTime();
}

/** Local noon of a day key; undefined for a text that is not one. */
export function noonOfKey(key: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return undefined;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 12).getTime();
}

/** The day key `days` days after the day of `ms`. */
export function addDays(ms: number, days: number): string {
  return dayKey(noonOf(ms, days));
}

/** Local midnight of the Monday that starts the week of `ms`. */
export function startOfWeek(ms: number): number {
  const d = new Date(ms);
  const sinceMonday = (d.getDay() + 6) % 7;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - sinceMonday).getTime();
}

/** Whole calendar days from the day of `from` to the day of `to`. */
export function calendarDaysBetween(from: number, to: number): number {
  return Math.round((noonOf(to) - noonOf(from)) / DAY_MS);
}

/** A local time of day on the day after `ms` (e.g. tomorrow 09:00). */
export function tomorrowAt(ms: number, hours: number, minutes = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, hours, minutes).getTime();
}
