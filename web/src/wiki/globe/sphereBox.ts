// The globe's drawing surface covers only the square around the sphere, not
// the whole panel: everything it draws (the chords) runs through the sphere,
// and a frame drawn in software costs by the pixel of the surface, so the
// empty margins cost as much as the globe itself.
import type { PerspectiveCamera, WebGLRenderer } from 'three';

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

/**
 * Makes the renderer draw only the sphere's square of the view: before each
 * frame its surface takes that square's size and place, and the camera that
 * part of its view; after the frame the camera is whole again, for the
 * chips' layer and every reading of screen positions. `view` gives the
 * panel's size and the sphere's radius.
 */
export function drawSphereBoxOnly(renderer: WebGLRenderer, view: () => { w: number; h: number; radius: number }): void {
  const canvas = renderer.domElement;
  canvas.style.position = 'absolute';
  let drawn: Box | null = null;
  const render = renderer.render.bind(renderer);
  renderer.render = (scene, camera) => {
    const perspective = camera as PerspectiveCamera;
    const { w, h, radius } = view();
    if (!perspective.isPerspectiveCamera || w <= 0 || h <= 0) {
      render(scene, camera);
      return;
    }
    const box = sphereBox(w, h, perspective.fov, perspective.position.length(), radius);
    if (!drawn || box.x !== drawn.x || box.y !== drawn.y || box.width !== drawn.width || box.height !== drawn.height) {
      renderer.setSize(box.width, box.height);
      canvas.style.left = `${box.x}px`;
      canvas.style.top = `${box.y}px`;
      drawn = box;
    }
    perspective.setViewOffset(w, h, box.x, box.y, box.width, box.height);
    try {
      render(scene, camera);
    } finally {
      perspective.clearViewOffset();
    }
  };
  // A resize of the panel sets the surface to the whole panel again: the next frame takes the square anew.
  const setSize = renderer.setSize.bind(renderer);
  renderer.setSize = (width, height, updateStyle) => {
    drawn = null;
    setSize(width, height, updateStyle);
  };
}
