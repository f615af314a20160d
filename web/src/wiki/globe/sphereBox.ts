// The globe's drawing surface covers only the square around the sphere, not
// the whole panel: everything it draws (the chords) runs through the sphere,
// and a frame drawn in software costs by the pixel of the surface, so the
// empty margins cost as much as the globe itself.
import { Color, Vector3 } from 'three';
import type { Fog, LineBasicMaterial, LineSegments, Object3D, PerspectiveCamera, Scene, WebGLRenderer } from 'three';

import type { ChipPicture } from './chipPictures';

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

const smoothstep = (low: number, high: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - low) / (high - low)));
  return t * t * (3 - 2 * t);
};

/** Pictures of the globe's pinned elements, drawn on its canvas in their place. */
export interface Pictures {
  /** The element's picture with the opacity to draw it at, or null where the element draws itself. */
  of(element: HTMLElement): { picture: ChipPicture; alpha: number } | null;
  /** How far a picture reaches past the sphere's outline. */
  margin: number;
}

interface Pinned extends Object3D {
  isCSS2DObject?: boolean;
  element: HTMLElement;
}

/**
 * Draws the scene's line segments (the chords, the only thing the globe shows
 * in its scene) on a 2D canvas that covers the sphere's square, in place of
 * the WebGL frame: software WebGL costs a good part of a core per frame
 * (multisampling, then reading the frame back), a few hundred canvas lines
 * almost nothing. Lines keep their material's colour, opacity and width, the
 * scene's fog at each end (as three mixes it, by view depth with a smooth
 * step, in linear colour), and their render order; the WebGL surface is kept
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
  const shade = new Color();
  const lines: LineSegments[] = [];
  const pinned: Pinned[] = [];
  // An end's colour as three draws it: the material's, mixed towards the fog by the end's view depth.
  const endColor = (line: LineSegments, depth: number, fog: Fog | null) => {
    const material = line.material as LineBasicMaterial;
    shade.copy(material.color);
    if (fog && material.fog) shade.lerp(fog.color, smoothstep(fog.near, fog.far, depth));
    return shade.getStyle();
  };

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
      context.globalAlpha = material.transparent ? material.opacity : 1;
      context.lineWidth = material.linewidth;
      for (let i = 0; i + 1 < position.count; i += 2) {
        const p = place(a.set(position.getX(i), position.getY(i), position.getZ(i)).applyMatrix4(line.matrixWorld));
        const q = place(b.set(position.getX(i + 1), position.getY(i + 1), position.getZ(i + 1)).applyMatrix4(line.matrixWorld));
        if (!p.inView || !q.inView) continue;
        const from = endColor(line, p.depth, fog);
        const to = endColor(line, q.depth, fog);
        if (from === to) {
          context.strokeStyle = from;
        } else {
          const gradient = context.createLinearGradient(p.x, p.y, q.x, q.y);
          gradient.addColorStop(0, from);
          gradient.addColorStop(1, to);
          context.strokeStyle = gradient;
        }
        context.beginPath();
        context.moveTo(p.x, p.y);
        context.lineTo(q.x, q.y);
        context.stroke();
      }
    }
    context.globalAlpha = 1;
    if (pictures) drawPictures(context, pinned, place, pictures);
  };
  const drawPictures = (context: CanvasRenderingContext2D, objects: Pinned[], place: (point: Vector3) => { depth: number; x: number; y: number; inView: boolean }, source: Pictures) => {
    const shown: { x: number; y: number; depth: number; picture: ChipPicture; alpha: number }[] = [];
    for (const object of objects) {
      const look = source.of(object.element);
      if (!look) continue;
      const at = place(a.set(0, 0, 0).applyMatrix4(object.matrixWorld));
      if (at.inView) shown.push({ ...at, ...look });
    }
    // Farthest first, so nearer chips lie over farther ones as the elements' stacking would have them.
    shown.sort((p, q) => q.depth - p.depth);
    for (const { x, y, picture, alpha } of shown) {
      context.globalAlpha = alpha;
      // Whole pixels keep the picture as sharp as the element was.
      context.drawImage(picture.image, Math.round(x - picture.anchorX), Math.round(y - picture.anchorY), picture.width, picture.height);
    }
    context.globalAlpha = 1;
  };

  return () => {
    canvas.width = 0;
    canvas.height = 0;
    canvas.remove();
  };
}
