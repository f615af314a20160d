// @vitest-environment jsdom
import * as three from 'three';
import type { Camera, Object3D, WebGLRenderer } from 'three';
import { describe, expect, it, vi } from 'vitest';

import { fittingDistance, targetDiameter } from './globeModel';
import { drawSphereBoxOnly, sphereBox } from './sphereBox';

// The parts of three these tests use beyond the few the globe declares.
interface Point {
  clone(): Point;
  project(camera: Eye): Point;
  length(): number;
  set(x: number, y: number, z: number): Point;
  x: number;
  y: number;
}
interface Eye {
  position: Point;
  projectionMatrix: { clone(): { equals(other: unknown): boolean }; equals(other: unknown): boolean };
  view: { enabled: boolean } | null;
  lookAt(x: number, y: number, z: number): void;
  updateMatrixWorld(): void;
}
const { PerspectiveCamera, Scene, Vector3 } = three as unknown as {
  PerspectiveCamera: new (fov: number, aspect: number, near: number, far: number) => Eye;
  Scene: new () => Object3D;
  Vector3: new (x: number, y: number, z: number) => Point;
};
const asCamera = (eye: Eye) => eye as unknown as Camera;

describe('sphereBox', () => {
  it.each([
    { w: 1523, h: 837 },
    { w: 700, h: 500 },
    { w: 300, h: 900 },
  ])('is the fitted globe, a margin around it, centred in $w × $h', ({ w, h }) => {
    const diameter = Math.min(targetDiameter(w, h), 0.98 * h);
    const box = sphereBox(w, h, 50, fittingDistance(w, h, 50), 100, 2);
    expect(box.width).toBeGreaterThanOrEqual(diameter + 4);
    expect(box.width).toBeLessThanOrEqual(diameter + 6);
    expect(Math.abs(box.height - box.width)).toBeLessThanOrEqual(1);
    expect(Math.abs(box.x + box.width / 2 - w / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs(box.y + box.height / 2 - h / 2)).toBeLessThanOrEqual(1);
  });

  it.each([
    { what: 'zoomed in past the panel', distance: 130, box: { x: 0, y: 0, width: 800, height: 600 } },
    { what: 'the camera on the sphere', distance: 100, box: { x: 0, y: 0, width: 800, height: 600 } },
    { what: 'the camera inside it', distance: 50, box: { x: 0, y: 0, width: 800, height: 600 } },
    { what: 'no distance at all', distance: Number.NaN, box: { x: 0, y: 0, width: 800, height: 600 } },
  ])('keeps to the panel with $what', ({ distance, box }) => {
    expect(sphereBox(800, 600, 50, distance, 100)).toEqual(box);
  });
});

function fakeRenderer() {
  const canvas = document.createElement('canvas');
  const seen: { offset: unknown; size: [number, number] }[] = [];
  const renderer = {
    domElement: canvas,
    setSize: vi.fn((width: number, height: number) => {
      canvas.width = width;
      canvas.height = height;
    }),
    render: vi.fn((_scene: Object3D, camera: Camera) => {
      seen.push({ offset: { ...(camera as unknown as { view: object | null }).view }, size: [canvas.width, canvas.height] });
    }),
  };
  return { renderer, seen, canvas };
}

describe('drawSphereBoxOnly', () => {
  const w = 1200;
  const h = 800;
  const camera = () => {
    const made = new PerspectiveCamera(50, w / h, 1, 5000);
    made.position.set(0, 0, fittingDistance(w, h, 50));
    made.lookAt(0, 0, 0);
    made.updateMatrixWorld();
    return made;
  };

  it('draws the square alone, puts the surface there, and gives the camera back whole', () => {
    const { renderer, seen, canvas } = fakeRenderer();
    const sized = renderer.setSize;
    drawSphereBoxOnly(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }));
    const eye = camera();
    const whole = eye.projectionMatrix.clone();
    renderer.render(new Scene(), asCamera(eye));
    const box = sphereBox(w, h, 50, eye.position.length(), 100);
    expect(seen[0].size).toEqual([box.width, box.height]);
    expect(seen[0].offset).toMatchObject({ enabled: true, fullWidth: w, fullHeight: h, offsetX: box.x, offsetY: box.y, width: box.width, height: box.height });
    expect([canvas.style.position, canvas.style.left, canvas.style.top]).toEqual(['absolute', `${box.x}px`, `${box.y}px`]);
    expect(eye.view?.enabled ?? false).toBe(false);
    expect(whole.equals(eye.projectionMatrix)).toBe(true);

    // The same frame again costs no new surface; the panel's own resize does, and is taken back.
    renderer.render(new Scene(), asCamera(eye));
    expect(sized).toHaveBeenCalledTimes(1);
    renderer.setSize(w, h);
    renderer.render(new Scene(), asCamera(eye));
    expect(seen[2].size).toEqual([box.width, box.height]);
  });

  it('puts every point where the whole view would, less the square’s corner', () => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const pixel = (p: Point, width: number, height: number) => {
      const ndc = p.clone().project(eye);
      return [((ndc.x + 1) / 2) * width, ((1 - ndc.y) / 2) * height];
    };
    const points = [new Vector3(0, 0, 100), new Vector3(70, -40, 50), new Vector3(-99, 5, 0)];
    const whole = points.map((p) => pixel(p, w, h));
    let cut: number[][] = [];
    renderer.render = vi.fn(() => {
      cut = points.map((p) => pixel(p, renderer.domElement.width, renderer.domElement.height));
    });
    drawSphereBoxOnly(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }));
    (renderer as unknown as WebGLRenderer).render(new Scene(), asCamera(eye));
    const box = sphereBox(w, h, 50, eye.position.length(), 100);
    cut.forEach(([x, y], i) => {
      expect(x + box.x).toBeCloseTo(whole[i][0], 6);
      expect(y + box.y).toBeCloseTo(whole[i][1], 6);
    });
  });
});
