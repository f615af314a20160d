import { describe, expect, it } from 'vitest';
import { fittingDistance, globeLinks, idHash, labelLook, sphereLayout, starField, textureShift, toLatLng, weakestPages } from './globeModel';
import { darkenColor, shiftColor, withAlpha } from './planetColor';

const pages = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `n_${String(i + 1).padStart(4, '0')}_abcd` }));

describe('choosing and placing pages', () => {
  it('takes the lowest-scored pages, pages without a state counting 0, and orders them by id', () => {
    const all = pages(80);
    // Scores fall with the index, so the last pages are the weakest; every fifth page has no state.
    const score = (id: string) => {
      const i = Number(id.slice(2, 6));
      return i % 5 === 0 ? undefined : 1 - i / 100;
    };
    const shown = weakestPages(all, score, 50);
    expect(shown).toHaveLength(50);
    expect(shown.map((p) => p.id)).toEqual([...shown.map((p) => p.id)].sort());
    const expected = all
      .map((p) => ({ id: p.id, k: score(p.id) ?? 0 }))
      .sort((a, b) => a.k - b.k)
      .slice(0, 50)
      .map((p) => p.id)
      .sort();
    expect(shown.map((p) => p.id)).toEqual(expected);
    expect(weakestPages(all, score, 22)).toHaveLength(22);
  });

  it('starts on the Fibonacci sphere: one page at longitude 0 on the equator, two at the poles', () => {
    const one = sphereLayout(['a'], []);
    expect(one.get('a')).toEqual([1, 0, 0]);
    expect(toLatLng(one.get('a')!)).toEqual({ lat: 0, lng: 0 });
    const two = sphereLayout(['a', 'b'], [], 0);
    expect(toLatLng(two.get('a')!).lat).toBeCloseTo(90);
    expect(toLatLng(two.get('b')!).lat).toBeCloseTo(-90);
    // Relaxed, every page stays on the unit sphere and linked pages end closer than unlinked ones.
    const ids = pages(12).map((p) => p.id);
    const placed = sphereLayout(ids, [[ids[0], ids[7]]]);
    for (const p of placed.values()) expect(Math.hypot(...p)).toBeCloseTo(1, 9);
    const gap = (a: string, b: string) => Math.hypot(...placed.get(a)!.map((v, k) => v - placed.get(b)![k]));
    expect(gap(ids[0], ids[7])).toBeLessThan(gap(ids[0], ids[5]));
    expect(sphereLayout(ids, [[ids[0], ids[7]]])).toEqual(placed);
  });

  it('draws each link once, without loops or pages not shown, and weighs pages by their links', () => {
    const { links, weights } = globeLinks(
      ['a', 'b', 'c'],
      [
        { srcId: 'a', dstId: 'b' },
        { srcId: 'b', dstId: 'a' },
        { srcId: 'a', dstId: 'a' },
        { srcId: 'a', dstId: 'x' },
        { srcId: 'a', dstId: 'c' },
      ],
    );
    expect(links).toEqual([
      ['a', 'b'],
      ['a', 'c'],
    ]);
    expect(Object.fromEntries(weights)).toEqual({ a: 1, b: 0.675, c: 0.675 });
    expect(Object.fromEntries(globeLinks(['a'], []).weights)).toEqual({ a: 0.35 });
  });
});

describe('drawing', () => {
  it('works on colour texts and leaves a text without three numbers unchanged', () => {
    expect(withAlpha('rgb(10, 20, 30)', 0.5)).toBe('rgba(10, 20, 30, 0.5)');
    expect(darkenColor('rgb(100, 200, 50)', 0.5)).toBe('rgb(50, 100, 25)');
    expect(shiftColor('rgb(128, 128, 128)', 0.5, 0.5)).toBe('rgb(192, 192, 192)');
    expect(shiftColor('rgb(200, 100, 100)', 0, -0.1)).toBe('rgb(184, 65, 65)');
    for (const text of ['#ffd83f', 'red', 'rgb(1, 2)']) {
      expect(withAlpha(text, 0.3)).toBe(text);
      expect(shiftColor(text, 0.5, 0.1)).toBe(text);
      expect(darkenColor(text, 0.2)).toBe(text);
    }
  });

  it('slides a measured label only by what overflows the window it shrinks to', () => {
    // Widths as a real font draws them: the estimate calls each of these the other way round.
    const cases: [title: string, drawn: number, shift: number, duration: number][] = [
      ['Photosynthesis', 74, 0, 0], // estimated 84 > 81: sliding 3 px cut off its first letter
      ['Thermodynamics', 86.9, 0, 0],
      ['光合作用与细胞呼吸作用', 130, -43, 5.9090909], // estimated 76: cut off at the right without sliding
      ['Quantum entanglement and superposition', 208, -121, 9.4545455], // estimated 228: slid past its end
      ['Cellular respiration', 94, -7, 4.2727273],
    ];
    for (const [title, drawn, shift, duration] of cases) {
      const look = labelLook(title, 1, false, (size) => (size === 12 ? drawn : null));
      expect({ title, shift: look.shift, duration: look.duration }).toEqual({ title, shift: expect.closeTo(shift, 6), duration: expect.closeTo(duration, 6) });
    }
    // Without a measurement the estimate stands: 14 characters × 12 px × 0.58 = 97.44 px.
    expect(labelLook('Photosynthesis', 1, false, () => null).shift).toBeCloseTo(-16.44);
  });

  it('sizes labels, scrolls long ones, shifts the noise by the id hash, and seeds the same stars', () => {
    expect(labelLook('Short', 1, false)).toEqual({ fontSize: 12, shift: 0, duration: 0 });
    expect(labelLook('Short', 0.35, true).fontSize).toBe(8.5);
    // 29 characters × 10.4 px × 0.58 = 174.928 px, sliding for 174.928 / 22 s.
    const long = labelLook('A rather long page title here', 0.35, false);
    expect(long.fontSize).toBe(10.4);
    expect(long.shift).toBeCloseTo(-93.928);
    expect(long.duration).toBeCloseTo(7.9512727);
    expect(labelLook('Fourteen chars', 0.35, false).duration).toBe(4);
    // Hashes worked out apart; the second one passes 2^31, so its second shift is taken signed.
    expect(idHash('ab')).toBe(3105);
    expect(idHash('n_0001_zzzz')).toBe(751803757);
    expect(textureShift('n_0001_zzzz')).toEqual([7, 39]);
    expect(idHash('n_0001_zzzz_q3')).toBe(3026338292);
    expect(textureShift('n_0001_zzzz_q3')).toEqual([2, -33]);
    expect(starField(1100, 1000)).toHaveLength(100);
    expect(starField(3000, 3000)).toHaveLength(120);
    expect(starField(600, 400)).toEqual(starField(600, 400));
    expect(fittingDistance(0, 0, 50)).toBe(310);
  });
});
