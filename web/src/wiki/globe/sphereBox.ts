// The globe's drawing surface covers only the square around the sphere, not
// the whole panel: everything it draws (the chords, and the chips' pictures
// within a margin) lies over the sphere, and a frame costs by the pixel of the
// surface, so the empty margins would cost as much as the globe itself.
import { Color, Vector3 } from 'three';
import type { LineBasicMaterial, LineSegments, Object3D, PerspectiveCamera, Scene, WebGLRenderer } from 'three';

import { slidBy, type ChipPicture, type LabelPicture } from './chipPictures';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The whole-pixel square, inside a view of w × h, that holds a sphere of
 * `radius` around the point the camera looks at from `distance`, with a
 * margin; the whole view when the camera is inside or at the sphere.
 */
export function sphereBox(w: number, h: number, fovDegrees: number, distance: number, radius: number, margin = 2): Box {
  const whole = { x: 0, y: 0, width: w, height: h };
  if (!(distance > radius) || !(fovDegrees > 0 && fovDegrees < 180) || w <= 0 || h <= 0) return whole;
  // The sphere's outline seen from `distance`, in pixels: its half-angle's tangent over the view's.
  const tangent = radius / Math.sqrt(distance * distance - radius * radius);
  const r = (h / 2) * (tangent / Math.tan((fovDegrees * Math.PI) / 360)) + margin;
  const x0 = Math.max(0, Math.floor(w / 2 - r));
  const y0 = Math.max(0, Math.floor(h / 2 - r));
  const x1 = Math.min(w, Math.ceil(w / 2 + r));
  const y1 = Math.min(h, Math.ceil(h / 2 + r));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** The pieces a fogged line is cut in, and the steps of fog their colours take. */
const FOG_PIECES = 8;
const FOG_LEVELS = 32;

const smoothstep = (low: number, high: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - low) / (high - low)));
  return t * t * (3 - 2 * t);
};

/** Pictures of the globe's pinned elements, drawn on its canvas in their place. */
export interface Pictures {
  /**
   * The element's picture with the opacity to draw it at, and whether to draw
   * its sliding label (else the element draws that itself); null where the
   * element draws itself whole.
   */
  of(element: HTMLElement): { picture: ChipPicture; alpha: number; label?: boolean } | null;
  /** How far a picture reaches past the sphere's outline. */
  margin: number;
  /** Told, for a picture whose label the element draws itself, whether that label is shown or kept off a nearer one. */
  labelShown?(element: HTMLElement, shown: boolean): void;
}

type Rect = { x: number; y: number; width: number; height: number };
const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** How far a sliding label fades out towards an edge of its window that cuts it, in strips of falling opacity. */
export const LABEL_FADE = [0.6, 0.25];
export const LABEL_FADE_STRIP = 4;

interface Pinned extends Object3D {
  isCSS2DObject?: boolean;
  element: HTMLElement;
}

/**
 * Draws the scene's line segments (the chords, the only thing the globe shows
 * in its scene) on a 2D canvas that covers the sphere's square, in place of
 * the renderer's frame: software WebGL costs a good part of a core per frame
 * (multisampling, then reading the frame back), a few hundred canvas lines
 * almost nothing; the build's renderer has no WebGL context at all. Lines keep their material's colour, opacity and width, the
 * scene's fog along them (as three mixes it, by view depth with a smooth
 * step, in linear colour; drawn in pieces of a few fog steps, since a
 * gradient per line costs ten times a plain stroke), and their render order; the renderer's own surface is kept
 * at one pixel and hidden. `view` gives the panel's size and the sphere's
 * radius; `pictures`, where given, draws the pinned elements that have one
 * over the lines, farthest first. The answer takes the canvas away again.
 */
export function drawLinesIn2D(renderer: WebGLRenderer, view: () => { w: number; h: number; radius: number }, pictures?: Pictures): () => void {
  const surface = renderer.domElement;
  const canvas = document.createElement('canvas');
  canvas.dataset.globeLines = '';
  canvas.style.position = 'absolute';
  canvas.style.pointerEvents = 'none';
  surface.after(canvas);
  surface.style.display = 'none';
  const setSize = renderer.setSize.bind(renderer);
  renderer.setSize = () => setSize(1, 1, false);
  setSize(1, 1, false);

  let drawn: Box | null = null;
  let ratio = 0;
  const a = new Vector3();
  const b = new Vector3();
  const point = new Vector3();
  const shade = new Color();
  const lines: LineSegments[] = [];
  const pinned: Pinned[] = [];
  // The pieces of each level of fog, as x0 y0 x1 y1 runs: one stroke per level.
  const pieces: number[][] = Array.from({ length: FOG_LEVELS + 1 }, () => []);

  renderer.render = (scene, camera) => {
    const { w, h, radius } = view();
    const perspective = camera as PerspectiveCamera;
    if (w <= 0 || h <= 0 || !perspective.isPerspectiveCamera) return;
    if (scene.matrixWorldAutoUpdate) scene.updateMatrixWorld();
    if (camera.parent === null && camera.matrixWorldAutoUpdate) camera.updateMatrixWorld();
    const box = sphereBox(w, h, perspective.fov, perspective.position.length(), radius, 2 + (pictures?.margin ?? 0));
    const dpr = window.devicePixelRatio || 1;
    if (!drawn || dpr !== ratio || box.x !== drawn.x || box.y !== drawn.y || box.width !== drawn.width || box.height !== drawn.height) {
      canvas.width = Math.round(box.width * dpr);
      canvas.height = Math.round(box.height * dpr);
      canvas.style.left = `${box.x}px`;
      canvas.style.top = `${box.y}px`;
      canvas.style.width = `${box.width}px`;
      canvas.style.height = `${box.height}px`;
      drawn = box;
      ratio = dpr;
    }
    const context = canvas.getContext('2d');
    if (!context) return;
    context.setTransform(dpr, 0, 0, dpr, 0, 0);
    context.clearRect(0, 0, box.width, box.height);

    lines.length = 0;
    pinned.length = 0;
    scene.traverseVisible((object) => {
      const line = object as LineSegments;
      if (line.isLineSegments && line.material.visible) lines.push(line);
      else if ((object as Pinned).isCSS2DObject) pinned.push(object as Pinned);
    });
    // Array sort is stable: equal orders keep the scene's order, as three's own sort does.
    lines.sort((p, q) => p.renderOrder - q.renderOrder);
    const fog = (scene as Scene).fog;
    // A point's depth in front of the camera, then its place in the square.
    const place = (point: Vector3) => {
      point.applyMatrix4(camera.matrixWorldInverse);
      const depth = -point.z;
      point.applyMatrix4(perspective.projectionMatrix);
      return { depth, x: ((point.x + 1) / 2) * w - box.x, y: ((1 - point.y) / 2) * h - box.y, inView: Math.abs(point.z) <= 1 };
    };
    for (const line of lines) {
      const material = line.material as LineBasicMaterial;
      const position = line.geometry.getAttribute('position');
      const fogged = material.fog ? fog : null;
      for (const run of pieces) run.length = 0;
      for (let i = 0; i + 1 < position.count; i += 2) {
        a.set(position.getX(i), position.getY(i), position.getZ(i)).applyMatrix4(line.matrixWorld);
        b.set(position.getX(i + 1), position.getY(i + 1), position.getZ(i + 1)).applyMatrix4(line.matrixWorld);
        // Cut in pieces, each in the fog of its middle: the fog changes along a chord as three's per-pixel fog does.
        let from = place(point.set(a.x, a.y, a.z));
        if (!from.inView || !place(point.set(b.x, b.y, b.z)).inView) continue;
        const cuts = fogged ? FOG_PIECES : 1;
        for (let k = 1; k <= cuts; k++) {
          const u = k / cuts;
          const to = place(point.set(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u));
          const level = fogged ? Math.round(smoothstep(fogged.near, fogged.far, (from.depth + to.depth) / 2) * FOG_LEVELS) : 0;
          pieces[level].push(from.x, from.y, to.x, to.y);
          from = to;
        }
      }
      context.globalAlpha = material.transparent ? material.opacity : 1;
      context.lineWidth = material.linewidth;
      pieces.forEach((run, level) => {
        if (run.length === 0) return;
        // The material's colour mixed towards the fog in linear colour, as three mixes it.
        shade.copy(material.color);
        if (fogged) shade.lerp(fogged.color, level / FOG_LEVELS);
        context.strokeStyle = shade.getStyle();
        context.beginPath();
        for (let j = 0; j < run.length; j += 4) {
          context.moveTo(run[j], run[j + 1]);
          context.lineTo(run[j + 2], run[j + 3]);
        }
        context.stroke();
      });
    }
    context.globalAlpha = 1;
    if (pictures) drawPictures(context, pinned, place, pictures);
  };
  const drawPictures = (context: CanvasRenderingContext2D, objects: Pinned[], place: (point: Vector3) => { depth: number; x: number; y: number; inView: boolean }, source: Pictures) => {
    type Shown = { x: number; y: number; depth: number; picture: ChipPicture; alpha: number; label?: boolean; element: HTMLElement; left: number; top: number; hidden: boolean };
    const shown: Shown[] = [];
    for (const object of objects) {
      const look = source.of(object.element);
      if (!look) continue;
      const at = place(a.set(0, 0, 0).applyMatrix4(object.matrixWorld));
      // Whole pixels keep the picture as sharp as the element was.
      const left = Math.round(at.x - look.picture.anchorX);
      const top = Math.round(at.y - look.picture.anchorY);
      if (at.inView) shown.push({ ...at, ...look, element: object.element, left, top, hidden: false });
    }
    // Labels are kept off each other: nearest first, a label over one already placed is left out.
    const placed: Rect[] = [];
    for (const chip of [...shown].sort((p, q) => p.depth - q.depth)) {
      const w = chip.picture.labelWindow;
      if (!w) continue;
      const rect = { x: chip.left + w.x, y: chip.top + w.y, width: w.width, height: w.height };
      chip.hidden = placed.some((other) => overlaps(rect, other));
      if (!chip.hidden) placed.push(rect);
      if (chip.label === false) source.labelShown?.(chip.element, !chip.hidden);
    }
    // Farthest first, so nearer chips lie over farther ones as the elements' stacking would have them.
    shown.sort((p, q) => q.depth - p.depth);
    for (const { picture, alpha, label: withLabel, left, top, hidden } of shown) {
      context.globalAlpha = alpha;
      const w = picture.labelWindow;
      if (hidden && w && !picture.label) {
        // The label is part of the picture: the picture is drawn around its window, the glow behind it left out.
        const below = Math.ceil(w.y + w.height);
        const parts: Rect[] = [
          { x: 0, y: below, width: picture.width, height: picture.height - below },
          { x: 0, y: 0, width: Math.floor(w.x), height: below },
          { x: Math.ceil(w.x + w.width), y: 0, width: picture.width - Math.ceil(w.x + w.width), height: below },
        ];
        const ratio = imageRatio(picture);
        for (const part of parts) {
          if (part.width <= 0 || part.height <= 0) continue;
          context.drawImage(picture.image, part.x * ratio, part.y * ratio, part.width * ratio, part.height * ratio, left + part.x, top + part.y, part.width, part.height);
        }
      } else {
        context.drawImage(picture.image, left, top, picture.width, picture.height);
      }
      const label = picture.label;
      if (!label || withLabel === false || hidden) continue;
      drawSlidingLabel(context, label, left, top, alpha);
    }
    context.globalAlpha = 1;
  };

  return () => {
    canvas.width = 0;
    canvas.height = 0;
    canvas.remove();
  };
}

/** The picture's pixels per CSS pixel. */
function imageRatio(picture: ChipPicture): number {
  const image = picture.image as { width?: number };
  return typeof image.width === 'number' && image.width > 0 ? image.width / picture.width : 1;
}

/**
 * Draws a sliding label slid as its text in the page is, cut to its window; an edge of the window that cuts
 * the text fades it out in strips of falling opacity rather than cutting a letter in two.
 */
function drawSlidingLabel(context: CanvasRenderingContext2D, label: LabelPicture, left: number, top: number, alpha: number): void {
  const slid = slidBy(label.text);
  const shift = parseFloat(label.text.style.getPropertyValue('--zq-shift')) || 0;
  const win = label.window;
  const x = left + win.x;
  const y = top + win.y;
  const fade = LABEL_FADE.length * LABEL_FADE_STRIP;
  // At the start the text's left end is in sight, at the end of its slide its right end.
  const cutLeft = slid < 0 ? fade : 0;
  const cutRight = slid > Math.round(shift) ? fade : 0;
  const strip = (from: number, width: number, opacity: number) => {
    if (width <= 0) return;
    context.save();
    context.beginPath();
    context.rect(x + from, y, width, win.height);
    context.clip();
    context.globalAlpha = alpha * opacity;
    context.drawImage(label.image, left + label.x + slid, top + label.y, label.width, label.height);
    context.restore();
  };
  strip(cutLeft, win.width - cutLeft - cutRight, 1);
  LABEL_FADE.forEach((opacity, i) => {
    if (cutLeft) strip(cutLeft - (i + 1) * LABEL_FADE_STRIP, LABEL_FADE_STRIP, opacity);
    if (cutRight) strip(win.width - cutRight + i * LABEL_FADE_STRIP, LABEL_FADE_STRIP, opacity);
  });
}
