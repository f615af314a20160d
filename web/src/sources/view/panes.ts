// Pane shares: one number per tab, summing to 1. A separator moves the
// boundary between its two panes only, neither going below a tenth; a
// reorder of the same tabs keeps each share with its tab.

export const MIN_SHARE = 0.1;
export const PANE_KEY_STEP = 24;

export const equalShares = (n: number): number[] => Array.from({ length: n }, () => 1 / n);

/** The shares after the boundary right of pane `index` moved by `delta` pixels of a `total`-pixel area. */
export function moveBoundary(shares: readonly number[], index: number, delta: number, total: number): number[] {
  if (index < 0 || index + 1 >= shares.length || !(total > 0)) return [...shares];
  const pair = shares[index] + shares[index + 1];
  const low = Math.min(MIN_SHARE, pair / 2);
  const first = Math.min(pair - low, Math.max(low, shares[index] + delta / total));
  const next = [...shares];
  next[index] = first;
  next[index + 1] = pair - first;
  return next;
}

/** Both panes of the boundary get the same share. */
export function evenBoundary(shares: readonly number[], index: number): number[] {
  if (index < 0 || index + 1 >= shares.length) return [...shares];
  const half = (shares[index] + shares[index + 1]) / 2;
  const next = [...shares];
  next[index] = half;
  next[index + 1] = half;
  return next;
}

/** Shares for new tabs: each tab keeps its share when only the order changed, else all start equal. */
export function sharesAfter(before: readonly string[], shares: readonly number[], after: readonly string[]): number[] {
  const same = before.length === after.length && shares.length === before.length && after.every((key) => before.includes(key)) && new Set(after).size === after.length;
  return same ? after.map((key) => shares[before.indexOf(key)]) : equalShares(after.length);
}
