// Which pages outside the current volume already carry a title: the ingest
// review names their volumes, and the agents' page lookup offers them as
// namesakes on the shelf.
import { titleKey } from './ingestMatch';
import type { WikiNode } from './types';

/** For each title with a title key, the pages outside the current volume whose title or an alias has that key. */
export function shelfMatchesByTitle(
  pages: readonly WikiNode[],
  currentVolumeId: string | null,
  titles: readonly string[],
): Map<string, WikiNode[]> {
  const shelved = pages.filter((page) => page.treeId !== currentVolumeId);
  const keysOf = (page: WikiNode) => [page.title, ...(Array.isArray(page.aliases) ? page.aliases : [])].map(titleKey);
  const matches = new Map<string, WikiNode[]>();
  for (const title of titles) {
    const key = titleKey(title);
    if (!key || matches.has(title)) continue;
    matches.set(
      title,
      shelved.filter((page) => keysOf(page).includes(key)),
    );
  }
  return matches;
}
