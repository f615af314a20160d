// Which pages the globe shows as chips and where they sit on the sphere. The
// layout is the costly part and depends only on the pages chosen and their
// links, so the last one is kept: the home screen works it out while the
// globe's module still loads, and the globe then finds it made.
// Every call answers new chip objects, which the globe may move in place.
import { globeLinks, NARROW_LIMIT, sphereLayout, toLatLng, weakestPages, WIDE_LIMIT, type GlobeEdge, type Vec3 } from './globeModel';

/** The widest window counted as narrow. */
export const NARROW_MAX = 767;

/** How many pages a window this wide shows. */
export function chipLimit(innerWidth: number): number {
  return innerWidth <= NARROW_MAX ? NARROW_LIMIT : WIDE_LIMIT;
}

export interface Chip {
  id: string;
  title: string;
  pos: Vec3;
  lat: number;
  lng: number;
  weight: number;
}

let kept: { key: string; layout: Map<string, Vec3> } | null = null;

/**
 * The `limit` pages known least (see `weakestPages`) as chips in id order, placed
 * by their links and weighted by their number of links. The same pages with the
 * same links take the last layout again, which is the one `sphereLayout` would
 * make anew.
 */
export function placeChips(
  pages: readonly { id: string; title: string }[],
  edges: readonly GlobeEdge[],
  knowledge: (id: string) => number | undefined,
  limit: number,
): Chip[] {
  const shown = weakestPages(pages, knowledge, limit);
  const ids = shown.map((page) => page.id);
  const { links, weights } = globeLinks(ids, edges);
  const key = `${ids.join('\n')}\n\n${links.map(([a, b]) => `${a}\n${b}`).join('\n')}`;
  if (kept?.key !== key) kept = { key, layout: sphereLayout(ids, links) };
  const layout = kept.layout;
  return shown.map((page) => {
    const pos = layout.get(page.id)!;
    return { id: page.id, title: page.title, pos, ...toLatLng(pos), weight: weights.get(page.id) ?? 0.35 };
  });
}
