import { describe, expect, it } from 'vitest';
import { clampZoom, fullscreenFit, inlineFit, zoomInFrom, zoomOutFrom } from './zoom';

describe('zoom rules', () => {
  it.each([
    ['fits without shrinking', () => inlineFit(800, 1000), 1],
    ['1200 px in a 1000 px column', () => Math.round(inlineFit(1200, 1000) * 100), 83],
    ['1200 px in a 600 px column stops at the floor', () => inlineFit(1200, 600), 0.8],
    ['full screen takes the smaller of width and height', () => fullscreenFit(1000, 502, 1000, 302), 0.3],
    ['full screen never enlarges', () => fullscreenFit(100, 2000, 100, 2000), 1],
    ['full screen ignores an unknown height', () => fullscreenFit(1000, 502), 0.5],
    ['full screen keeps at least one pixel', () => fullscreenFit(1000, 1), 0.001],
  ])('%s', (_name, compute, expected) => {
    expect(compute()).toBeCloseTo(expected, 6);
  });

  it.each([
    [0.8333, zoomInFrom, 1],
    [1, zoomInFrom, 1.5],
    [1.0000001, zoomInFrom, 1.5],
    [3.5, zoomInFrom, 4],
    [4, zoomInFrom, 4],
    [0.3, zoomOutFrom, 0.25],
    [0.25, zoomOutFrom, 0.25],
    [0.2, zoomOutFrom, 0.2],
    [1.5, zoomOutFrom, 1],
    [0.8333, zoomOutFrom, 0.75],
  ])('from %s, %o gives %s', (zoom, step, expected) => {
    expect(step(zoom)).toBe(expected);
  });

  it.each([
    [Number.NaN, 1],
    [0.1, 0.25],
    [9, 4],
    [1.7, 1.7],
  ])('clamps %s to %s', (zoom, expected) => {
    expect(clampZoom(zoom)).toBe(expected);
  });
});
