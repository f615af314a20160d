// The outline of the active volume: titles, chapters, summaries and aliases of
// its pages in table-of-contents order. Every commit carries it, so that the
// service can show what the account holds without reading its parts.

import { buildChapterTree, contentsOrder } from '../model/chapterTree';
import { pickActiveVolume } from '../model/ids';
import type { Volume, WikiNode } from '../model/types';

export interface OutlineEntry {
  title: string;
  categoryPath: string;
  /** Trimmed; left out when empty. */
  summary?: string;
  /** The trimmed, non-empty aliases; left out when none. */
  aliases?: string[];
}

const STARTER_PAGE_PREFIX = 'n_ob_';

const isLive = (page: Pick<WikiNode, 'deletedAt'>) => !page.deletedAt;

/**
 * The outline of the first active volume that has live pages (else the first
 * active volume, else "t_0001"), without pages in the trash and without the
 * starter guide's pages.
 */
export function wikiOutline(pages: readonly WikiNode[], volumes: readonly Volume[]): OutlineEntry[] {
  const withPages = new Set(pages.filter(isLive).map((page) => page.treeId));
  const volumeId = pickActiveVolume(volumes, (id) => withPages.has(id));
  const volume = volumes.find((v) => v.id === volumeId);
  const own = pages.filter((page) => page.treeId === volumeId && isLive(page) && !page.id.startsWith(STARTER_PAGE_PREFIX));
  const ordered = contentsOrder(buildChapterTree(own, volume?.emptyCategories ?? [], volume?.categoryOrder ?? {}));
  return ordered.map((page) => {
    const entry: OutlineEntry = { title: page.title, categoryPath: page.categoryPath ?? '' };
    const summary = (page.summary ?? '').trim();
    if (summary) entry.summary = summary;
    const aliases = (page.aliases ?? []).map((alias) => (typeof alias === 'string' ? alias.trim() : '')).filter(Boolean);
    if (aliases.length > 0) entry.aliases = aliases;
    return entry;
  });
}
