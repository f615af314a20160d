// The space behind and in front of the globe, drawn once per size and theme
// on two canvases: its gradient, aura and stars behind, its vignette in front.
// Painted by the page, the gradients and the field of stars were painted again
// under and over every turning frame; a drawn canvas is copied instead.
import { starField, targetDiameter } from './globeModel';

export interface SpaceLook {
  /** Top, middle and bottom of the vertical gradient. */
  gradient: readonly [string, string, string];
  aura: string;
  auraFade: string;
  stars: string;
  /** The vignette's middle and edge. */
  vignette: readonly [string, string];
}

/** A colour text with its alpha set to 0, for a gradient that starts from nothing in that colour. */
export const clearOf = (color: string) => {
  const channels = color.match(/\d+(\.\d+)?/g);
  return channels && channels.length >= 3 ? `rgba(${channels[0]},${channels[1]},${channels[2]},0)` : 'rgba(0,0,0,0)';
};

/**
 * The vignette's pixels per screen pixel along each side. Its gradient changes over hundreds of pixels, so a
 * quarter-size drawing stretched over the panel looks the same, and holds a sixteenth of the memory.
 */
export const VIGNETTE_DETAIL = 1 / 4;

/** Sizes `canvas` to w × h at the screen's pixel ratio times `detail` and hands back its context, scaled to CSS pixels. */
function sized(canvas: HTMLCanvasElement, w: number, h: number, detail = 1): CanvasRenderingContext2D | null {
  const ratio = (window.devicePixelRatio || 1) * detail;
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(h * ratio));
  const context = canvas.getContext('2d');
  context?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return context;
}

/**
 * Behind the globe: the vertical gradient (top at 0 %, middle at 56 %, bottom
 * at 100 %), the aura (a circle of the globe's diameter centred 8 % of it
 * above the middle, its colour fading out by 64 % of the distance to its
 * square's corner) and the stars.
 */
export function drawBackdrop(canvas: HTMLCanvasElement, w: number, h: number, look: SpaceLook): void {
  const context = sized(canvas, w, h);
  if (!context) return;
  const gradient = context.createLinearGradient(0, 0, 0, h);
  gradient.addColorStop(0, look.gradient[0]);
  gradient.addColorStop(0.56, look.gradient[1]);
  gradient.addColorStop(1, look.gradient[2]);
  context.fillStyle = gradient;
  context.fillRect(0, 0, w, h);

  const diameter = targetDiameter(w, h);
  const cx = w / 2;
  const cy = h / 2 - 0.08 * diameter;
  const aura = context.createRadialGradient(cx, cy, 0, cx, cy, diameter * Math.SQRT1_2);
  aura.addColorStop(0, look.aura);
  aura.addColorStop(0.64, look.auraFade);
  context.fillStyle = aura;
  context.beginPath();
  context.arc(cx, cy, diameter / 2, 0, 2 * Math.PI);
  context.fill();

  context.fillStyle = look.stars;
  for (const star of starField(w, h)) {
    context.globalAlpha = star.opacity;
    context.beginPath();
    context.arc(star.x, star.y, star.r, 0, 2 * Math.PI);
    context.fill();
  }
  context.globalAlpha = 1;
}

/** In front of the globe: an ellipse of 118 % by 96 % at 50 % 43 %, clear up to 38 %, the middle at 74 %, the edge at 100 % and beyond. */
export function drawVignette(canvas: HTMLCanvasElement, w: number, h: number, look: SpaceLook): void {
  const context = sized(canvas, w, h, VIGNETTE_DETAIL);
  if (!context) return;
  const rx = 1.18 * w;
  const ry = 0.96 * h;
  if (!(rx > 0 && ry > 0)) return;
  context.translate(0.5 * w, 0.43 * h);
  context.scale(1, ry / rx);
  const vignette = context.createRadialGradient(0, 0, 0, 0, 0, rx);
  vignette.addColorStop(0.38, clearOf(look.vignette[0]));
  vignette.addColorStop(0.74, look.vignette[0]);
  vignette.addColorStop(1, look.vignette[1]);
  context.fillStyle = vignette;
  context.fillRect(-0.5 * w, (-0.43 * h * rx) / ry, w, (h * rx) / ry);
}
