// "3 hours ago" in the interface language, through the platform's formatter.

const UNITS: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number]> = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['week', 604_800],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

/** The time relative to now in the largest unit that fits; null for a missing or unreadable time. */
export function relativeTime(when: string | null | undefined, now: number, language: string): string | null {
  if (!when) return null;
  const at = Date.parse(when);
  if (!Number.isFinite(at)) return null;
  const seconds = Math.round((at - now) / 1000);
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  for (const [unit, size] of UNITS) {
    if (Math.abs(seconds) >= size) return format.format(Math.round(seconds / size), unit);
  }
  return format.format(seconds, 'second');
}
