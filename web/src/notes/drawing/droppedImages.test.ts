import { describe, expect, it } from 'vitest';

import { MAX_IMAGE_WIDTH, placeImage } from './droppedImages';

describe('images dropped onto a drawing', () => {
  it('places five images of one drop 24 apart diagonally, centred on the point, none wider than 480', () => {
    const sizes = [
      { width: 1200, height: 600 },
      { width: 200, height: 100 },
      { width: 480, height: 480 },
      { width: 481, height: 962 },
      { width: 4000, height: 1000 },
    ];
    const placed = sizes.map((size, n) => placeImage(size, { x: 100, y: 50 }, n));
    for (const [n, p] of placed.entries()) {
      expect(p.width).toBeLessThanOrEqual(MAX_IMAGE_WIDTH);
      // Centred on the point moved by 24 × n, the height in proportion.
      expect(p.x + p.width / 2).toBeCloseTo(100 + 24 * n);
      expect(p.y + p.height / 2).toBeCloseTo(50 + 24 * n);
      expect(p.height / p.width).toBeCloseTo(sizes[n].height / sizes[n].width);
    }
    expect(placed.map((p) => p.width)).toEqual([480, 200, 480, 480, 480]);
  });

  it('gives an image without a natural size the largest width', () => {
    expect(placeImage({ width: 0, height: 0 }, { x: 0, y: 0 }, 0)).toEqual({ x: -240, y: -240, width: 480, height: 480 });
  });
});
