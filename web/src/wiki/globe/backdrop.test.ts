// @vitest-environment jsdom
// The space around the globe drawn on canvases: the gradients' stops and
// places, the aura's circle and the stars, as the panel's look has them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { clearOf, drawBackdrop, drawVignette, type SpaceLook, VIGNETTE_DETAIL } from './backdrop';
import { starField, targetDiameter } from './globeModel';

const LOOK: SpaceLook = {
  gradient: ['#18191c', '#121315', '#0b0c0d'],
  aura: 'rgba(255,255,255,0.035)',
  auraFade: 'rgba(255,255,255,0)',
  stars: '#d6d8dc',
  vignette: ['rgba(8,8,9,0.42)', 'rgba(4,4,5,0.82)'],
};

interface Gradient {
  kind: string;
  at: number[];
  stops: [number, string][];
}

/** A 2D context that records gradients, filled shapes with their style and opacity, and the transform. */
function recordingContext() {
  const fills: { style: unknown; alpha: number; shape: unknown }[] = [];
  let shape: unknown = null;
  const gradient = (kind: string, at: number[]): Gradient & { addColorStop(offset: number, color: string): void } => {
    const made: Gradient & { addColorStop(offset: number, color: string): void } = {
      kind,
      at,
      stops: [],
      addColorStop: (offset, color) => void made.stops.push([offset, color]),
    };
    return made;
  };
  const context = {
    fillStyle: '' as unknown,
    globalAlpha: 1,
    moves: [] as string[],
    setTransform: vi.fn(),
    translate: (x: number, y: number) => void context.moves.push(`translate ${x} ${y}`),
    scale: (x: number, y: number) => void context.moves.push(`scale ${x} ${y}`),
    createLinearGradient: (...at: number[]) => gradient('linear', at),
    createRadialGradient: (...at: number[]) => gradient('radial', at),
    beginPath: () => void (shape = null),
    arc: (x: number, y: number, r: number) => void (shape = { circle: [x, y, r] }),
    fill: () => void fills.push({ style: context.fillStyle, alpha: context.globalAlpha, shape }),
    fillRect: (...rect: number[]) => void fills.push({ style: context.fillStyle, alpha: context.globalAlpha, shape: { rect } }),
  };
  return { context, fills };
}

let recorded: ReturnType<typeof recordingContext>;
beforeEach(() => {
  recorded = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recorded.context as unknown as CanvasRenderingContext2D);
});
afterEach(() => vi.restoreAllMocks());

describe('the space around the globe', () => {
  it('behind: the vertical gradient over the panel, the aura above the middle, then every star at its opacity', () => {
    const [w, h] = [1200, 800];
    const canvas = document.createElement('canvas');
    drawBackdrop(canvas, w, h, LOOK);
    // The stars are fine detail: drawn at the screen's full resolution.
    expect([canvas.width, canvas.height]).toEqual([w, h]);
    expect(recorded.context.setTransform).toHaveBeenCalledWith(1, 0, 0, 1, 0, 0);
    const [ground, aura, ...stars] = recorded.fills;
    expect(ground).toMatchObject({ shape: { rect: [0, 0, w, h] }, style: { kind: 'linear', at: [0, 0, 0, h], stops: [[0, '#18191c'], [0.56, '#121315'], [1, '#0b0c0d']] } });
    const d = targetDiameter(w, h);
    const [cx, cy] = [w / 2, h / 2 - 0.08 * d];
    expect(aura).toMatchObject({ shape: { circle: [cx, cy, d / 2] }, style: { kind: 'radial', at: [cx, cy, 0, cx, cy, d * Math.SQRT1_2], stops: [[0, LOOK.aura], [0.64, LOOK.auraFade]] } });
    expect(stars.map((s) => [s.shape, s.alpha, s.style])).toEqual(starField(w, h).map((star) => [{ circle: [star.x, star.y, star.r] }, star.opacity, LOOK.stars]));
  });

  it('in front: the vignette ellipse of 118 % by 96 % at 50 % 43 %, clear up to 38 %, covering the whole panel', () => {
    const [w, h] = [1000, 600];
    const canvas = document.createElement('canvas');
    drawVignette(canvas, w, h, LOOK);
    // A smaller drawing stretched over the panel: its pixels and its scale agree, so the ellipse still spans the panel.
    expect([canvas.width, canvas.height]).toEqual([Math.round(w * VIGNETTE_DETAIL), Math.round(h * VIGNETTE_DETAIL)]);
    expect(recorded.context.setTransform).toHaveBeenCalledWith(VIGNETTE_DETAIL, 0, 0, VIGNETTE_DETAIL, 0, 0);
    expect(recorded.context.moves).toEqual([`translate ${0.5 * w} ${0.43 * h}`, `scale 1 ${(0.96 * h) / (1.18 * w)}`]);
    const [fill] = recorded.fills;
    expect(fill.style).toMatchObject({ kind: 'radial', at: [0, 0, 0, 0, 0, 1.18 * w], stops: [[0.38, 'rgba(8,8,9,0)'], [0.74, LOOK.vignette[0]], [1, LOOK.vignette[1]]] });
    // The rectangle, back in panel pixels, is the panel.
    const [x, y, width, height] = (fill.shape as { rect: number[] }).rect;
    const k = (0.96 * h) / (1.18 * w);
    expect([x + 0.5 * w, y * k + 0.43 * h, width, height * k].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([0, 0, w, h]);
  });

  it.each([
    ['rgba(8,8,9,0.42)', 'rgba(8,8,9,0)'],
    ['#121315', 'rgba(0,0,0,0)'],
    ['rgb(255, 255, 255)', 'rgba(255,255,255,0)'],
  ])('makes %s clear as %s', (color, clear) => {
    expect(clearOf(color)).toBe(clear);
  });
});
