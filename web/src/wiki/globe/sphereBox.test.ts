// @vitest-environment jsdom
import * as three from 'three';
import type { Camera, Object3D, WebGLRenderer } from 'three';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fittingDistance, targetDiameter } from './globeModel';
import { drawLinesIn2D, LABEL_FADE, LABEL_FADE_STRIP, sphereBox } from './sphereBox';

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
  Scene: new () => Object3D & { add(object: Object3D): void; fog: unknown };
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
  const panel = document.createElement('div');
  const surface = document.createElement('canvas');
  panel.appendChild(surface);
  const renderer = {
    domElement: surface,
    setSize: vi.fn((width: number, height: number) => {
      surface.width = width;
      surface.height = height;
    }),
    render: vi.fn(),
  };
  return { renderer, panel, surface, sized: renderer.setSize };
}

/** A 2D context that records each stroke's straight pieces, colour, opacity and width, and the images drawn. */
function recordingContext() {
  const strokes: { pieces: number[][]; color: string; alpha: number; width: number }[] = [];
  let path: number[][] = [];
  const context = {
    globalAlpha: 1,
    lineWidth: 1,
    strokeStyle: '',
    images: [] as { image: unknown; x: number; y: number; alpha: number; clip?: number[]; source?: number[] }[],
    clips: [] as (number[] | undefined)[],
    rectangle: [] as number[],
    save: () => void context.clips.push(context.clips.at(-1)),
    restore: () => void context.clips.pop(),
    rect: (...rect: number[]) => void (context.rectangle = rect),
    clip: () => void (context.clips[context.clips.length - 1] = context.rectangle),
    drawImage(image: unknown, ...args: number[]) {
      const clip = context.clips.at(-1);
      // Given a part of the image (nine arguments), the part and where it goes.
      const [x, y] = args.length === 8 ? args.slice(4, 6) : args;
      const source = args.length === 8 ? { source: args.slice(0, 4) } : {};
      context.images.push({ image, x, y, alpha: context.globalAlpha, ...(clip ? { clip } : {}), ...source });
    },
    setTransform: vi.fn(),
    clearRect: vi.fn(),
    beginPath: () => void (path = []),
    moveTo: (x: number, y: number) => void path.push([x, y]),
    lineTo: (x: number, y: number) => void path.push([x, y]),
    stroke() {
      const pieces = [];
      for (let i = 0; i + 1 < path.length; i += 2) pieces.push([...path[i], ...path[i + 1]]);
      strokes.push({ pieces, color: context.strokeStyle, alpha: context.globalAlpha, width: context.lineWidth });
    },
  };
  return { context, strokes };
}

const { BufferAttribute, BufferGeometry, Fog, LineBasicMaterial, LineSegments, Object3D: Group } = three as unknown as {
  Object3D: new () => Object3D & { position: Point; isCSS2DObject?: boolean; element?: HTMLElement };
  BufferAttribute: new (array: Float32Array, size: number) => unknown;
  BufferGeometry: new () => { setAttribute(name: string, attribute: unknown): void };
  Fog: new (color: number, near: number, far: number) => unknown;
  LineBasicMaterial: new (parameters: object) => unknown;
  LineSegments: new (geometry: unknown, material: unknown) => Object3D & { renderOrder: number };
};

/** An element pinned at a point of the scene, as the globe pins its chips; its id names it. */
function pinElement(scene: InstanceType<typeof Scene>, id: string, [x, y, z]: number[]) {
  const object = new Group();
  object.isCSS2DObject = true;
  object.element = document.createElement('div');
  object.element.id = id;
  object.position.set(x, y, z);
  scene.add(object);
}

function lineSegments(points: number[][], material: object, order: number) {
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new BufferAttribute(new Float32Array(points.flat()), 3));
  const lines = new LineSegments(geometry, new LineBasicMaterial({ transparent: true, depthTest: false, ...material }));
  lines.renderOrder = order;
  return lines;
}

describe('drawLinesIn2D', () => {
  const w = 1200;
  const h = 800;
  const camera = () => {
    const made = new PerspectiveCamera(50, w / h, 1, 5000);
    made.position.set(0, 0, fittingDistance(w, h, 50));
    made.lookAt(0, 0, 0);
    made.updateMatrixWorld();
    return made;
  };
  let recorded: ReturnType<typeof recordingContext>;
  beforeEach(() => {
    recorded = recordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => recorded.context as unknown as CanvasRenderingContext2D);
  });
  afterEach(() => vi.restoreAllMocks());

  it('puts its canvas on the square alone, keeps the WebGL surface hidden at one pixel, and goes away when asked', () => {
    const { renderer, panel, surface, sized } = fakeRenderer();
    const away = drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }));
    const eye = camera();
    const box = sphereBox(w, h, 50, eye.position.length(), 100);
    (renderer as unknown as WebGLRenderer).render(new Scene(), asCamera(eye));
    const canvas = panel.querySelector<HTMLCanvasElement>('canvas[data-globe-lines]')!;
    expect(canvas.previousElementSibling).toBe(surface);
    expect([canvas.width, canvas.height]).toEqual([box.width, box.height]);
    expect([canvas.style.position, canvas.style.left, canvas.style.top, canvas.style.width]).toEqual(['absolute', `${box.x}px`, `${box.y}px`, `${box.width}px`]);
    expect(surface.style.display).toBe('none');

    // The panel's own resize keeps the surface at one pixel.
    renderer.setSize(w, h);
    expect([surface.width, surface.height]).toEqual([1, 1]);
    expect(sized).toHaveBeenLastCalledWith(1, 1, false);
    away();
    expect(panel.querySelector('canvas[data-globe-lines]')).toBeNull();
  });

  it('draws every line where the whole view would, less the square’s corner, in render order with its colour, opacity and width', () => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const box = sphereBox(w, h, 50, eye.position.length(), 100);
    const pixel = ([x, y, z]: number[]) => {
      const ndc = new Vector3(x, y, z).project(eye);
      return [((ndc.x + 1) / 2) * w - box.x, ((1 - ndc.y) / 2) * h - box.y];
    };
    const front = [[0, 0, 100], [70, -40, 50]];
    const back = [[-99, 5, 0], [10, 10, -90], [0, 99, 0], [0, -99, 0]];
    const scene = new Scene();
    scene.add(lineSegments(front, { color: 0xffffff, opacity: 0.95, linewidth: 1.6 }, 3));
    scene.add(lineSegments(back, { color: 0x8a8d94, opacity: 0.15, linewidth: 0.8 }, 1));
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }));
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    expect(recorded.strokes.map((s) => [s.color, s.alpha, s.width])).toEqual([
      ['rgb(138,141,148)', 0.15, 0.8],
      ['rgb(255,255,255)', 0.95, 1.6],
    ]);
    const expected = [[back.slice(0, 2), back.slice(2)], [front]];
    recorded.strokes.forEach((stroke, i) => {
      expect(stroke.pieces).toHaveLength(expected[i].length);
      stroke.pieces.forEach((piece, j) => {
        const ends = expected[i][j].flatMap(pixel);
        piece.forEach((value, k) => expect(value).toBeCloseTo(ends[k], 6));
      });
    });
  });

  it('fades a fogged line into the fog along its length, from end to end, and leaves one without fog in its colour', () => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const distance = eye.position.length();
    const scene = new Scene();
    scene.fog = new Fog(0x000000, distance - 115, distance + 98);
    // The near end is in front of the fog's start, the far one behind its end.
    scene.add(lineSegments([[0, 10, 120], [0, -10, -100]], { color: 0xffffff, opacity: 0.5, fog: true }, 1));
    scene.add(lineSegments([[0, 10, 120], [0, -10, -100]], { color: 0xffffff, opacity: 0.5, fog: false }, 2));
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }));
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    const fogged = recorded.strokes.slice(0, -1);
    const plain = recorded.strokes.at(-1)!;
    const grey = (color: string) => Number(/rgb\((\d+),/.exec(color)![1]);
    // Nearest first: each step of fog darker than the last, white at the near end, black at the far one.
    const byPlace = [...fogged].sort((p, q) => p.pieces[0][1] - q.pieces[0][1]);
    expect(byPlace.map((s) => grey(s.color))).toEqual([...byPlace.map((s) => grey(s.color))].sort((p, q) => q - p));
    expect(grey(byPlace[0].color)).toBe(255);
    expect(grey(byPlace.at(-1)!.color)).toBe(0);
    // The pieces join up into the whole line.
    const pieces = fogged.flatMap((s) => s.pieces).sort((p, q) => p[1] - q[1]);
    expect(pieces).toHaveLength(8);
    pieces.slice(1).forEach((piece, i) => expect(piece.slice(0, 2)).toEqual(pieces[i].slice(2)));
    expect(plain).toMatchObject({ color: 'rgb(255,255,255)', pieces: [[...pieces[0].slice(0, 2), ...pieces[7].slice(2)]] });
  });

  it('draws the pictures of pinned elements over the lines, farthest first, at whole pixels, and leaves out those without one', () => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const scene = new Scene();
    scene.add(lineSegments([[0, 0, 100], [0, 0, -100]], { color: 0xffffff, opacity: 0.5 }, 1));
    const pin = (id: string, at: number[]) => pinElement(scene, id, at);
    pin('near', [10, 20, 100]);
    pin('far', [-10, -20, -100]);
    pin('own', [50, 0, 80]);
    const image = document.createElement('canvas');
    const picture = { image, width: 40, height: 30, anchorX: 20.5, anchorY: 15 };
    const looks: Record<string, { picture: typeof picture; alpha: number } | null> = { near: { picture, alpha: 1 }, far: { picture, alpha: 0.5 }, own: null };
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }), { margin: 60, of: (el) => looks[el.id] });
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    const box = sphereBox(w, h, 50, eye.position.length(), 100, 62);
    const at = ([x, y, z]: number[]) => {
      const ndc = new Vector3(x, y, z).project(eye);
      return [Math.round(((ndc.x + 1) / 2) * w - box.x - 20.5), Math.round(((1 - ndc.y) / 2) * h - box.y - 15)];
    };
    expect(recorded.strokes).toHaveLength(1);
    expect(recorded.context.images).toEqual([
      { image, x: at([-10, -20, -100])[0], y: at([-10, -20, -100])[1], alpha: 0.5 },
      { image, x: at([10, 20, 100])[0], y: at([10, 20, 100])[1], alpha: 1 },
    ]);
  });

  it.each([
    // Mid-slide both edges cut the text; at its start only the right one, at its end only the left one.
    { slid: -7, left: true, right: true },
    { slid: 0, left: false, right: true },
    { slid: -30, left: true, right: false },
  ])('draws a sliding label slid by $slid over its chip, cut to its window, fading out at an edge that cuts it', ({ slid, left, right }) => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const scene = new Scene();
    const object = new Group();
    object.isCSS2DObject = true;
    object.element = document.createElement('div');
    object.position.set(0, 0, 100);
    scene.add(object);
    const text = document.createElement('span');
    text.style.transform = `translateX(${slid}px)`;
    text.style.setProperty('--zq-shift', '-29.6px');
    const [chipImage, labelImage] = [document.createElement('canvas'), document.createElement('canvas')];
    const label = { image: labelImage, width: 140, height: 32, x: 10, y: 2, window: { x: 18, y: 10, width: 87, height: 16 }, text };
    const picture = { image: chipImage, width: 123, height: 90, anchorX: 61.5, anchorY: 60, label };
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }), { margin: 60, of: () => ({ picture, alpha: 1 }) });
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    const [chip, ...label_] = recorded.context.images;
    expect(chip).toMatchObject({ image: chipImage });
    expect(chip.clip).toBeUndefined();
    const at = { image: labelImage, x: chip.x + 10 + slid, y: chip.y + 2 };
    const win = (from: number, width: number) => [chip.x + 18 + from, chip.y + 10, width, 16];
    const fade = LABEL_FADE.length * LABEL_FADE_STRIP;
    const cutLeft = left ? fade : 0;
    const cutRight = right ? fade : 0;
    const strips = LABEL_FADE.flatMap((alpha, i) => [
      ...(left ? [{ ...at, alpha, clip: win(cutLeft - (i + 1) * LABEL_FADE_STRIP, LABEL_FADE_STRIP) }] : []),
      ...(right ? [{ ...at, alpha, clip: win(87 - cutRight + i * LABEL_FADE_STRIP, LABEL_FADE_STRIP) }] : []),
    ]);
    expect(label_).toEqual([{ ...at, alpha: 1, clip: win(cutLeft, 87 - cutLeft - cutRight) }, ...strips]);
    // The edge itself is the faintest.
    expect(Math.min(...LABEL_FADE)).toBe(LABEL_FADE.at(-1));
    expect(recorded.context.clips).toEqual([]);

    // A label that draws itself in the page is left out.
    if (slid !== -7) return;
    recorded.context.images.length = 0;
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }), { margin: 60, of: () => ({ picture, alpha: 1, label: false }) });
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    expect(recorded.context.images.map((drawn) => drawn.image)).toEqual([chipImage]);
  });

  it('keeps labels off each other: a farther chip whose label would lie over a nearer one is drawn without it', () => {
    const { renderer } = fakeRenderer();
    const eye = camera();
    const scene = new Scene();
    const pin = (id: string, at: number[]) => pinElement(scene, id, at);
    // Two chips a few pixels apart, and one far off to the side.
    pin('near', [0, 0, 100]);
    pin('behind', [3, 1, 95]);
    pin('apart', [60, 0, 80]);
    pin('selfDrawn', [1, 2, 90]);
    const image = Object.assign(document.createElement('canvas'), { width: 246, height: 180 });
    const labelWindow = { x: 18, y: 10, width: 87, height: 16 };
    const picture = { image, width: 123, height: 90, anchorX: 61.5, anchorY: 60, labelWindow };
    const shownLabels: [string, boolean][] = [];
    drawLinesIn2D(renderer as unknown as WebGLRenderer, () => ({ w, h, radius: 100 }), {
      margin: 60,
      // A sliding label drawn by its element: its picture carries the label apart.
      of: (el) => (el.id === 'selfDrawn' ? { picture: { ...picture, label: { image, width: 140, height: 32, x: 10, y: 2, window: labelWindow, text: el } }, alpha: 1, label: false } : { picture, alpha: 1 }),
      labelShown: (el, shown) => void shownLabels.push([el.id, shown]),
    });
    (renderer as unknown as WebGLRenderer).render(scene, asCamera(eye));
    const drawn = recorded.context.images;
    // Whole pictures for the nearest, the one apart and the self-drawn one; the one behind in three parts around its label's window.
    expect(drawn.filter((d) => !d.source)).toHaveLength(3);
    const parts = drawn.filter((d) => d.source);
    expect(parts.map((d) => d.source)).toEqual([
      [0, 52, 246, 128],
      [0, 0, 36, 52],
      [210, 0, 36, 52],
    ]);
    for (const part of parts) expect(part.source!.every((v) => v >= 0)).toBe(true);
    // A label the element draws itself is hidden there.
    expect(shownLabels).toEqual([['selfDrawn', false]]);
  });
});
