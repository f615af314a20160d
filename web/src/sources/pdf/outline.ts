// The document outline as the reader shows it: titles trimmed, each entry's
// page resolved, and the entry the reader is in now.

/** What the resolution needs of a pdf.js document. */
export interface OutlineSource {
  getOutline(): Promise<RawOutlineItem[] | null>;
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(ref: { num: number; gen: number }): Promise<number>;
}

export interface RawOutlineItem {
  title?: string;
  dest?: string | unknown[] | null;
  url?: string | null;
  items?: RawOutlineItem[];
}

export interface OutlineItem {
  title: string;
  dest: string | unknown[] | null;
  /** 1-based, or null when the destination leads to no page. */
  page: number | null;
  items: OutlineItem[];
}

const isRef = (value: unknown): value is { num: number; gen: number } =>
  typeof value === 'object' && value !== null && typeof (value as { num?: unknown }).num === 'number' && typeof (value as { gen?: unknown }).gen === 'number';

/** The 1-based page of a destination: named ones are looked up first; null when it leads nowhere. */
export async function resolveDestPage(doc: OutlineSource, dest: string | unknown[] | null | undefined): Promise<number | null> {
  try {
    const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const first = explicit[0];
    if (typeof first === 'number' && Number.isInteger(first) && first >= 0) return first + 1;
    if (isRef(first)) return (await doc.getPageIndex(first)) + 1;
  } catch {
    // An unknown name or a broken reference leads nowhere.
  }
  return null;
}

async function resolveItems(doc: OutlineSource, items: readonly RawOutlineItem[] | undefined): Promise<OutlineItem[]> {
  const out: OutlineItem[] = [];
  for (const item of items ?? []) {
    const title = (item.title ?? '').trim();
    const dest = item.dest ?? null;
    if (!title || (item.url && !dest)) continue;
    out.push({ title, dest, page: await resolveDestPage(doc, dest), items: await resolveItems(doc, item.items) });
  }
  return out;
}

/** The outline with pages; a failed read is an empty outline. */
export async function readOutline(doc: OutlineSource): Promise<OutlineItem[]> {
  try {
    return await resolveItems(doc, (await doc.getOutline()) ?? []);
  } catch {
    console.warn('[pdf] outline not read');
    return [];
  }
}

/**
 * The path (indexes per level) of the current entry: at each level the last entry
 * whose page is at or before `page`, descending only into expanded entries.
 * `isExpanded` takes the path of an entry.
 */
export function currentOutlinePath(items: readonly OutlineItem[], page: number, isExpanded: (path: readonly number[]) => boolean): number[] {
  const path: number[] = [];
  let level = items;
  for (;;) {
    let found = -1;
    level.forEach((item, i) => {
      if (item.page !== null && item.page <= page) found = i;
    });
    if (found < 0) break;
    path.push(found);
    if (level[found].items.length === 0 || !isExpanded(path)) break;
    level = level[found].items;
  }
  return path;
}

/**
 * The path of the entry whose section holds the page, over all levels (the deepest
 * entry that starts at or before it); [] when the page lies before the first entry.
 */
export function sectionPathOf(items: readonly OutlineItem[], page: number): number[] {
  return currentOutlinePath(items, page, () => true);
}
