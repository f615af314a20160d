// The figures every cloud benchmark reports of a run: answers per second by status, and latencies
// at the median, the 95th percentile and the worst.

/** `{status: answers per second}` of counts taken over `seconds`. */
export const perSecond = (statuses, seconds) => Object.fromEntries(Object.entries(statuses).map(([s, n]) => [s, +(n / seconds).toFixed(1)]));

/** p50, p95 and the most of `latencies` (ms, sorted here), with `digits` decimals; "-" for none. */
export function percentiles(latencies, digits = 0) {
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))]?.toFixed(digits) ?? '-';
  return { p50: at(0.5), p95: at(0.95), max: latencies.at(-1)?.toFixed(digits) ?? '-' };
}
