// How long ago a chat was last updated, in the interface language: the
// largest unit whose value stays below its next step, rounded, with words
// such as "yesterday" where the language has them.

/** Halves round away from zero, the same for past and future. */
const nearest = (value: number) => Math.sign(value) * Math.round(Math.abs(value));

const STEPS: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number]> = [
  ['second', 60],
  ['minute', 60],
  ['hour', 24],
  ['day', 7],
  ['week', 4.35],
  ['month', 12],
];

/** The unit and the rounded signed amount for a span in ms (negative: in the past). */
export function relativeParts(spanMs: number): [Intl.RelativeTimeFormatUnit, number] {
  let value = spanMs / 1000;
  for (const [unit, step] of STEPS) {
    if (Math.abs(value) < step) return [unit, nearest(value)];
    value /= step;
  }
  return ['year', nearest(value)];
}

/** "3 minutes ago", "yesterday", "vor 2 Wochen", "昨天". */
export function relativeTime(at: string | number, language: string, now: number = Date.now()): string {
  const time = typeof at === 'number' ? at : Date.parse(at);
  if (!Number.isFinite(time)) return '';
  const [unit, amount] = relativeParts(time - now);
  return new Intl.RelativeTimeFormat(language, { numeric: 'auto' }).format(amount, unit);
}
