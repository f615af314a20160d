import { describe, expect, it } from 'vitest';

import { chipLimit, placeChips } from './chipPlaces';
import { globeLinks, NARROW_LIMIT, sphereLayout, toLatLng, weakestPages, WIDE_LIMIT } from './globeModel';

const pages = Array.from({ length: 70 }, (_, i) => ({ id: `n_${String(i + 1).padStart(4, '0')}_abcd`, title: `Page ${i + 1}` }));
const ring = pages.map((page, i) => ({ srcId: page.id, dstId: pages[(i + 1) % pages.length].id }));
const score = (id: string) => (Number(id.slice(2, 6)) % 7) / 7;

describe('placeChips', () => {
  it('answers the weakest pages placed as a fresh layout would place them, with their link weights', () => {
    const chips = placeChips(pages, ring, score, 50);
    const shown = weakestPages(pages, score, 50);
    const ids = shown.map((page) => page.id);
    const { links, weights } = globeLinks(ids, ring);
    const layout = sphereLayout(ids, links);
    expect(chips).toEqual(shown.map((page) => ({ id: page.id, title: page.title, pos: layout.get(page.id), ...toLatLng(layout.get(page.id)!), weight: weights.get(page.id) ?? 0.35 })));
  });

  it('keeps the layout for the same pages and links only, and answers new chips each time', () => {
    const first = placeChips(pages, ring, score, 50);
    const again = placeChips([...pages], [...ring], score, 50);
    expect(again[0]).not.toBe(first[0]);
    expect(again.map((chip) => chip.pos)).toEqual(first.map((chip) => chip.pos));
    expect(again[0].pos).toBe(first[0].pos);

    // Another link between the same pages, or other pages, are placed anew.
    const linked = placeChips(pages, [...ring, { srcId: first[0].id, dstId: first[20].id }], score, 50);
    expect(linked[0].pos).not.toEqual(first[0].pos);
    const fewer = placeChips(pages, ring, score, 22);
    expect(fewer).toHaveLength(22);
    expect(fewer.map((chip) => chip.pos)).toEqual([...sphereLayout(fewer.map((chip) => chip.id), globeLinks(fewer.map((chip) => chip.id), ring).links).values()]);
  });

  it.each([
    [375, NARROW_LIMIT],
    [767, NARROW_LIMIT],
    [768, WIDE_LIMIT],
    [1920, WIDE_LIMIT],
  ])('shows %i px wide windows %i pages', (width, limit) => {
    expect(chipLimit(width)).toBe(limit);
  });
});
