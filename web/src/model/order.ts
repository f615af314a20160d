// Order of pages inside a chapter, where a moved page lands, and the names of
// volumes. Orders are spaced 1,000,000 apart so that most moves only write the
// moved page (the midpoint of its neighbours).

import type { Source, Volume, WikiNode } from './types';

export const ORDER_STEP = 1_000_000;

type Ordered = Pick<WikiNode, 'id' | 'updatedAt'> & { sortOrder?: number | null };

export type Placement = 'start' | 'end' | { before: string } | { after: string };

/** sortOrder when finite, else updatedAt in milliseconds, else 0. */
export function effectiveOrder(page: Ordered): number {
  if (typeof page.sortOrder === 'number' && Number.isFinite(page.sortOrder)) return page.sortOrder;
  const updated = typeof page.updatedAt === 'string' ? Date.parse(page.updatedAt) : Number.NaN;
  return Number.isNaN(updated) ? 0 : updated;
}

export function compareByOrder(a: Ordered, b: Ordered): number {
  const diff = effectiveOrder(a) - effectiveOrder(b);
  if (diff !== 0) return diff;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** The highest effective order, 0 for an empty chapter. */
export function highestOrder(pages: readonly Ordered[]): number {
  if (pages.length === 0) return 0;
  return Math.max(...pages.map(effectiveOrder));
}

/** Gives every page without a finite sortOrder its effective order, and lists those that changed. */
export function fillSortOrders<T extends Ordered>(pages: readonly T[]): { pages: T[]; changed: T[] } {
  const changed: T[] = [];
  const out = pages.map((page) => {
    if (typeof page.sortOrder === 'number' && Number.isFinite(page.sortOrder)) return page;
    const filled = { ...page, sortOrder: effectiveOrder(page) };
    changed.push(filled);
    return filled;
  });
  return { pages: out, changed };
}

export interface PlacementResult {
  order: number;
  /** Every page of the chapter with its new order, only when the chapter had to be renumbered. */
  renormalized?: { id: string; sortOrder: number }[];
}

/**
 * The order for a page placed among the other pages of its chapter: the
 * midpoint of its neighbours, or a renumbered chapter when no midpoint is free.
 */
export function orderForPlacement(others: readonly Ordered[], placedId: string, placement: Placement): PlacementResult {
  const sorted = others.filter((page) => page.id !== placedId).sort(compareByOrder);
  const last = sorted.length - 1;
  let p = last;
  if (placement === 'start') p = -1;
  else if (typeof placement === 'object') {
    const anchorId = 'before' in placement ? placement.before : placement.after;
    const index = sorted.findIndex((page) => page.id === anchorId);
    if (index >= 0) p = 'before' in placement ? index - 1 : index;
  }

  const before = p >= 0 ? effectiveOrder(sorted[p]) : undefined;
  const after = p + 1 <= last ? effectiveOrder(sorted[p + 1]) : undefined;
  if (before !== undefined && after !== undefined) {
    const mid = before + (after - before) / 2;
    if (mid > before && mid < after) return { order: mid };
  } else if (before !== undefined) {
    return { order: before + ORDER_STEP };
  } else if (after !== undefined) {
    return { order: after - ORDER_STEP };
  } else {
    return { order: ORDER_STEP };
  }

  const ids = sorted.map((page) => page.id);
  ids.splice(p + 1, 0, placedId);
  const renormalized = ids.map((id, position) => ({ id, sortOrder: ORDER_STEP * (position + 1) }));
  return { order: ORDER_STEP * (p + 2), renormalized };
}

/**
 * The dates a volume covers, from the sources its pages cite, else from the
 * pages' creation: "2024-03-01 → 05-20", or both full dates across years.
 */
export function volumeDateLabel(
  pages: readonly Pick<WikiNode, 'sourceIds' | 'createdAt'>[],
  sources: readonly Pick<Source, 'id' | 'importedAt'>[],
): string {
  const byId = new Map(sources.map((source) => [source.id, source]));
  const cited = new Set(pages.flatMap((page) => (Array.isArray(page.sourceIds) ? page.sourceIds : [])));
  let dates = [...cited].map((id) => byId.get(id)?.importedAt).filter(isDateText);
  if (dates.length === 0) dates = pages.map((page) => page.createdAt).filter(isDateText);
  if (dates.length === 0) return '';
  const days = dates.map((date) => localDayOf(date) ?? date.slice(0, 10)).sort();
  const first = days[0];
  const lastDay = days[days.length - 1];
  if (first === lastDay) return first;
  if (first.slice(0, 4) === lastDay.slice(0, 4)) return `${first} → ${lastDay.slice(5)}`;
  return `${first} → ${lastDay}`;
}

/** The local calendar day of a time text as "YYYY-MM-DD" (the user's day, not the UTC one), or null for no time. */
export function localDayOf(text: string): string | null {
  const at = new Date(text);
  if (!Number.isFinite(at.getTime())) return null;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

function isDateText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

/** The trimmed name, with " (2)", " (3)", … added when another volume already has it. */
export function uniqueVolumeName(wanted: string, volumes: readonly Pick<Volume, 'id' | 'name'>[], ownId?: string): string {
  const name = wanted.trim();
  if (name === '') return '';
  const taken = new Set(volumes.filter((volume) => volume.id !== ownId).map((volume) => volume.name));
  if (!taken.has(name)) return name;
  for (let k = 2; ; k++) {
    const candidate = `${name} (${k})`;
    if (!taken.has(candidate)) return candidate;
  }
}
