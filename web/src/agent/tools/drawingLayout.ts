// Building what an agent draws as drawing elements: labels measured in width
// units, shapes sized from them, shapes without coordinates laid out in columns
// by arrow depth and pulled apart where they collide, arrows routed around the
// shapes in their way and bound at both ends. Everything here works on plain
// element objects, so that it runs without the drawing editor.
import { labelOf, type DrawingElement } from './drawingShapes';

export type ShapeType = 'rectangle' | 'ellipse' | 'diamond' | 'text' | 'arrow';

/** A shape as the agent gives it, with its type settled and its label prepared. */
export interface ShapeSpec {
  id?: string;
  type: ShapeType;
  label: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  from?: string;
  to?: string;
  color?: string;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A shape placed by the layout. */
export interface PlacedShape extends Box {
  spec: ShapeSpec;
}

export const WRAP_UNITS = 56;
export const ROW_GAP = 70;
export const COLUMN_GAP = 90;
export const X_GAP = 40;
export const Y_GAP = 36;
export const NEAR = 12;
export const OUTLINE_SPARE = 20;
export const DETOUR_DROP = 40;
export const SIDE_STEP = 30;
export const REVERSE_SHIFT = 28;
export const BIND_GAP = 4;
export const DEFAULT_STROKE = '#1e1e1e';
const FONT_SIZE = 20;
const EXCALIFONT = 5;

const COLOURS: Record<string, string> = {
  black: '#1e1e1e',
  gray: '#868e96',
  grey: '#868e96',
  red: '#e03131',
  pink: '#c2255c',
  orange: '#f08c00',
  yellow: '#f08c00',
  green: '#2f9e44',
  teal: '#0c8599',
  blue: '#1971c2',
  purple: '#9c36b5',
};

/** "#rrggbb" in lower case, or a colour name's value; anything else is no colour. */
export function colourOf(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  return COLOURS[text];
}

/** A label as given: literal "\n" sequences and CRLF become line breaks. */
export const prepareLabel = (label: string): string => label.replace(/\r\n/g, '\n').replace(/\\n/g, '\n');

const isWide = (ch: string) => (ch.codePointAt(0) ?? 0) >= 0x2e80;

/** Width units of a text: a character from U+2E80 up counts 2, others 1. */
export const widthUnits = (text: string): number => [...text].reduce((sum, ch) => sum + (isWide(ch) ? 2 : 1), 0);

/** A line wrapped at `limit` width units: wide characters, runs of other non-space characters and runs of spaces are the pieces. */
export function wrapLine(line: string, limit: number = WRAP_UNITS): string[] {
  const pieces: string[] = [];
  for (const match of line.matchAll(/ +|[\u2e80-\u{10ffff}]|[^ \u2e80-\u{10ffff}]+/gu)) {
    const piece = match[0];
    if (piece[0] !== ' ' && !isWide(piece[0]) && piece.length > limit) {
      for (let i = 0; i < piece.length; i += limit) pieces.push(piece.slice(i, i + limit));
    } else pieces.push(piece);
  }
  const lines: string[] = [];
  let current = '';
  for (const piece of pieces) {
    if (current.trim() !== '' && widthUnits(current) + widthUnits(piece) > limit) {
      lines.push(current);
      current = piece.startsWith(' ') ? '' : piece;
    } else current += piece;
  }
  lines.push(current);
  return lines;
}

/** The text a shape shows: a text shape's label wrapped, other shapes' lines as given. */
export function labelLines(label: string, type: ShapeType | string): string[] {
  const lines = prepareLabel(label).split('\n');
  return type === 'text' ? lines.flatMap((line) => wrapLine(line)) : lines;
}

/** The size of a text element holding these lines. */
export function textSize(lines: readonly string[]): { width: number; height: number } {
  const widest = Math.max(0, ...lines.map(widthUnits));
  return { width: Math.max(40, 11 * widest), height: 25 * lines.length + 5 };
}

const WIDTH_FACTOR: Record<string, number> = { rectangle: 1, ellipse: 1.4, diamond: 2 };
const HEIGHT_FACTOR: Record<string, number> = { rectangle: 1, ellipse: 1.2, diamond: 1.6 };

/** The size a shape needs for its label's lines; a given width or height wins when larger. */
export function shapeSize(type: string, lines: readonly string[], given: { width?: number; height?: number } = {}): { width: number; height: number } {
  let size: { width: number; height: number };
  if (type === 'text') size = textSize(lines);
  else {
    const widest = Math.max(0, ...lines.map(widthUnits));
    const f = WIDTH_FACTOR[type] ?? 1;
    size = { width: Math.max(140, Math.min(420, Math.round((10 * widest + 40) * f))), height: Math.round(72 * (HEIGHT_FACTOR[type] ?? 1)) };
  }
  return {
    width: Math.max(size.width, given.width ?? 0),
    height: Math.max(size.height, given.height ?? 0),
  };
}

// ---- Layout ----

const norm = (text: string) => text.trim().toLowerCase().replace(/\s+/g, ' ');

/** A new shape named by id, else by label, case-insensitive. */
export function findSpec<T extends { spec: ShapeSpec }>(shapes: readonly T[], ref: string): T | undefined {
  const key = norm(ref);
  return shapes.find((s) => s.spec.id !== undefined && norm(s.spec.id) === key) ?? shapes.find((s) => s.spec.label !== '' && norm(s.spec.label) === key);
}

/** Columns by arrow depth: arrows that close a cycle are dropped; the rest raise their targets. */
function columnsByDepth(count: number, edges: ReadonlyArray<[number, number]>): number[] {
  const out = Array.from({ length: count }, () => [] as number[]);
  const incoming = new Array<number>(count).fill(0);
  for (const [a, b] of edges) {
    out[a].push(b);
    incoming[b] += 1;
  }
  const state = new Array<number>(count).fill(0);
  const kept: Array<[number, number]> = [];
  const visit = (node: number) => {
    state[node] = 1;
    for (const next of out[node]) {
      if (state[next] === 1) continue;
      kept.push([node, next]);
      if (state[next] === 0) visit(next);
    }
    state[node] = 2;
  };
  for (let i = 0; i < count; i++) if (incoming[i] === 0 && state[i] === 0) visit(i);
  for (let i = 0; i < count; i++) if (state[i] === 0) visit(i);
  const column = new Array<number>(count).fill(0);
  for (let round = 0; round < count; round++) {
    for (const [a, b] of kept) column[b] = Math.min(count, Math.max(column[b], column[a] + 1));
  }
  return column;
}

const right = (b: Box) => b.x + b.width;
const bottom = (b: Box) => b.y + b.height;

/** Whether `outer` is the outline of `inner`: a rectangle larger in both dimensions holding its top-left corner strictly inside. */
function isOutline(outer: PlacedShape, inner: PlacedShape): boolean {
  return (
    outer.spec.type === 'rectangle' &&
    outer.width > inner.width &&
    outer.height > inner.height &&
    inner.x > outer.x &&
    inner.x < right(outer) &&
    inner.y > outer.y &&
    inner.y < bottom(outer)
  );
}

/**
 * Places the shapes (not arrows) of a call: those with x and y keep them, the
 * others go into columns from `origin`; then collisions are pulled apart and
 * outlines grow around their members.
 */
export function layoutShapes(specs: readonly ShapeSpec[], origin: { x: number; y: number }): PlacedShape[] {
  const shapes: PlacedShape[] = specs
    .filter((s) => s.type !== 'arrow')
    .map((spec) => ({ spec, x: spec.x ?? 0, y: spec.y ?? 0, ...shapeSize(spec.type, labelLines(spec.label, spec.type), spec) }));
  const loose = shapes.filter((s) => s.spec.x === undefined || s.spec.y === undefined);
  const index = new Map(loose.map((s, i) => [s, i]));
  const edges: Array<[number, number]> = [];
  for (const arrow of specs) {
    if (arrow.type !== 'arrow' || arrow.from === undefined || arrow.to === undefined) continue;
    const a = findSpec(shapes, arrow.from);
    const b = findSpec(shapes, arrow.to);
    if (a && b && index.has(a) && index.has(b)) edges.push([index.get(a)!, index.get(b)!]);
  }
  const column = edges.length > 0 ? columnsByDepth(loose.length, edges) : loose.map((_, i) => i % 4);
  let x = origin.x;
  for (let c = 0; c <= Math.max(-1, ...column); c++) {
    const members = loose.filter((_, i) => column[i] === c);
    if (members.length === 0) continue;
    let y = origin.y;
    for (const s of members) {
      s.x = x;
      s.y = y;
      y += s.height + ROW_GAP;
    }
    x += Math.max(...members.map((s) => s.width)) + COLUMN_GAP;
  }
  untangle(shapes);
  return shapes;
}

function untangle(all: PlacedShape[]): void {
  const solid = all.filter((s) => s.spec.type !== 'text');
  const members = new Map<PlacedShape, PlacedShape[]>();
  const paired = new Set<string>();
  const key = (a: PlacedShape, b: PlacedShape) => `${all.indexOf(a)}:${all.indexOf(b)}`;
  for (const outer of solid) {
    for (const inner of solid) {
      if (outer === inner || !isOutline(outer, inner)) continue;
      members.set(outer, [...(members.get(outer) ?? []), inner]);
      paired.add(key(outer, inner)).add(key(inner, outer));
    }
  }
  const axes = [
    { pos: (b: Box) => b.x, size: (b: Box) => b.width, cross: (b: Box) => b.y, crossSize: (b: Box) => b.height, gap: X_GAP, move: (b: Box, d: number) => (b.x += d) },
    { pos: (b: Box) => b.y, size: (b: Box) => b.height, cross: (b: Box) => b.x, crossSize: (b: Box) => b.width, gap: Y_GAP, move: (b: Box, d: number) => (b.y += d) },
  ];
  const step = (): boolean => {
    for (const axis of axes) {
      const order = [...solid].sort((a, b) => axis.pos(a) - axis.pos(b) || axis.cross(a) - axis.cross(b));
      for (let i = 0; i < order.length; i++) {
        for (let j = i + 1; j < order.length; j++) {
          const a = order[i];
          const b = order[j];
          if (paired.has(key(a, b))) continue;
          const across = axis.cross(a) < axis.cross(b) + axis.crossSize(b) && axis.cross(b) < axis.cross(a) + axis.crossSize(a);
          const apart = axis.pos(b) - axis.pos(a) > NEAR;
          const missing = axis.pos(a) + axis.size(a) + axis.gap - axis.pos(b);
          if (!across || !apart || missing <= 0) continue;
          const start = axis.pos(a);
          const second = axis.pos(b);
          for (const s of all) if (axis.pos(s) > start + NEAR && axis.pos(s) >= second - NEAR) axis.move(s, missing);
          return true;
        }
      }
    }
    return false;
  };
  for (let round = 0; round < 4 * all.length + 4 && step(); round++);
  for (let i = 0; i < all.length; i++) {
    for (let j = 0; j < i; j++) {
      const a = all[j];
      const b = all[i];
      if (paired.has(key(a, b))) continue;
      if (Math.abs(a.x - b.x) <= NEAR && Math.abs(a.y - b.y) <= NEAR) b.y = bottom(a) + Y_GAP;
    }
  }
  const outlines = [...members.keys()].sort((a, b) => a.width * a.height - b.width * b.height);
  for (const outline of outlines) {
    const inside = members.get(outline)!;
    outline.width = Math.max(outline.width, Math.max(...inside.map(right)) + OUTLINE_SPARE - outline.x);
    outline.height = Math.max(outline.height, Math.max(...inside.map(bottom)) + OUTLINE_SPARE - outline.y);
  }
}

// ---- Elements ----

export interface Stamp {
  now: number;
  /** A random whole number below 2^31. */
  nonce(): number;
  /** A fresh element id. */
  newId(): string;
}

export const randomStamp = (now: number): Stamp => ({
  now,
  nonce: () => Math.floor(Math.random() * 2 ** 31),
  newId: () => crypto.randomUUID().replace(/-/g, '').slice(0, 16),
});

/** Marks an element changed: one version up, a new nonce, the call's time. */
export function touch(element: DrawingElement, stamp: Stamp): void {
  element.version = (typeof element.version === 'number' ? element.version : 0) + 1;
  element.versionNonce = stamp.nonce();
  element.updated = stamp.now;
}

function baseElement(type: string, id: string, box: Box, stroke: string, stamp: Stamp): DrawingElement {
  return {
    id,
    type,
    x: box.x,
    y: box.y,
    width: box.width,
    height: box.height,
    angle: 0,
    strokeColor: stroke,
    backgroundColor: 'transparent',
    fillStyle: 'solid',
    strokeWidth: 2,
    strokeStyle: 'solid',
    roughness: 1,
    opacity: 100,
    groupIds: [],
    frameId: null,
    index: null,
    roundness: type === 'rectangle' || type === 'diamond' ? { type: 3 } : type === 'arrow' ? { type: 2 } : null,
    seed: stamp.nonce(),
    version: 1,
    versionNonce: stamp.nonce(),
    isDeleted: false,
    boundElements: null,
    updated: stamp.now,
    link: null,
    locked: false,
  };
}

/** A text element with these lines; bound inside `containerId` when given. */
export function textElement(id: string, lines: readonly string[], at: Box, stroke: string, containerId: string | null, stamp: Stamp): DrawingElement {
  const text = lines.join('\n');
  return {
    ...baseElement('text', id, at, stroke, stamp),
    text,
    originalText: text,
    fontSize: FONT_SIZE,
    fontFamily: EXCALIFONT,
    textAlign: containerId ? 'center' : 'left',
    verticalAlign: containerId ? 'middle' : 'top',
    containerId,
    autoResize: true,
    lineHeight: 1.25,
  };
}

const centreOf = (b: Box) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });

/** A text of these lines centred on a point. */
function centredText(lines: readonly string[], centre: { x: number; y: number }): Box {
  const size = textSize(lines);
  return { x: centre.x - size.width / 2, y: centre.y - size.height / 2, ...size };
}

function addBound(element: DrawingElement, id: string, type: string): void {
  const list = Array.isArray(element.boundElements) ? element.boundElements : [];
  if (!list.some((b) => b.id === id)) element.boundElements = [...list, { id, type }];
}

/** The elements of a placed shape: the shape and, with a label, its bound text (a text shape is one text element). */
export function shapeElements(shape: PlacedShape, id: string, stamp: Stamp): DrawingElement[] {
  const stroke = shape.spec.color ?? DEFAULT_STROKE;
  const lines = labelLines(shape.spec.label, shape.spec.type);
  if (shape.spec.type === 'text') return [textElement(id, lines, shape, stroke, null, stamp)];
  const element = baseElement(shape.spec.type, id, shape, stroke, stamp);
  if (shape.spec.label === '') return [element];
  const text = textElement(stamp.newId(), lines, centredText(lines, centreOf(shape)), stroke, id, stamp);
  addBound(element, text.id, 'text');
  return [element, text];
}

// ---- Arrows ----

type Point = [number, number];

const NO_OBSTACLE = new Set(['arrow', 'line', 'text', 'frame']);

/** Shapes an arrow must not cross. */
export const isObstacle = (e: DrawingElement): boolean => !e.isDeleted && !NO_OBSTACLE.has(e.type) && !(typeof e.containerId === 'string' && e.containerId !== '');

const boxOf = (e: DrawingElement): Box => ({ x: num(e.x), y: num(e.y), width: num(e.width), height: num(e.height) });
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Whether the segment p→q passes through the box. */
function segmentCrosses(p: Point, q: Point, b: Box): boolean {
  if (b.width <= 0 || b.height <= 0) return false;
  let t0 = 0;
  let t1 = 1;
  const d = [q[0] - p[0], q[1] - p[1]];
  const edges: Array<[number, number]> = [
    [-d[0], p[0] - b.x],
    [d[0], right(b) - p[0]],
    [-d[1], p[1] - b.y],
    [d[1], bottom(b) - p[1]],
  ];
  for (const [dp, dq] of edges) {
    if (dp === 0) {
      if (dq < 0) return false;
      continue;
    }
    const t = dq / dp;
    if (dp < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

/** Where a ray from the shape's centre towards (dx, dy) leaves its outline. */
function borderPoint(e: DrawingElement, dx: number, dy: number): Point {
  const b = boxOf(e);
  const c = centreOf(b);
  const hw = b.width / 2;
  const hh = b.height / 2;
  if ((dx === 0 && dy === 0) || hw === 0 || hh === 0) return [c.x, c.y];
  let t: number;
  if (e.type === 'ellipse') t = 1 / Math.sqrt((dx * dx) / (hw * hw) + (dy * dy) / (hh * hh));
  else if (e.type === 'diamond') t = 1 / (Math.abs(dx) / hw + Math.abs(dy) / hh);
  else t = Math.min(dx === 0 ? Infinity : hw / Math.abs(dx), dy === 0 ? Infinity : hh / Math.abs(dy));
  return [c.x + dx * t, c.y + dy * t];
}

export interface RouteState {
  /** Detours drawn so far in this call. */
  detours: number;
}

/** The points of an arrow from one shape to another (or itself), in scene coordinates. */
export function routeArrow(source: DrawingElement, target: DrawingElement, obstacles: readonly DrawingElement[], state: RouteState): Point[] {
  const s = boxOf(source);
  const t = boxOf(target);
  const sc = centreOf(s);
  const tc = centreOf(t);
  if (source.id === target.id) {
    return [
      [right(s), sc.y],
      [right(s) + SIDE_STEP, sc.y],
      [right(s) + SIDE_STEP, s.y - SIDE_STEP],
      [sc.x, s.y - SIDE_STEP],
      [sc.x, s.y],
    ];
  }
  const others = obstacles.filter((o) => o.id !== source.id && o.id !== target.id).map(boxOf);
  const shrunk = (b: Box): Box => ({ x: b.x + 4, y: b.y + 4, width: b.width - 8, height: b.height - 8 });
  const blocked = others.some((o) => segmentCrosses([sc.x, sc.y], [tc.x, tc.y], shrunk(o)));
  if (!blocked) return [borderPoint(source, tc.x - sc.x, tc.y - sc.y), borderPoint(target, sc.x - tc.x, sc.y - tc.y)];
  const left = Math.min(s.x, t.x);
  const far = Math.max(right(s), right(t));
  const between = others.filter((o) => o.x < far && right(o) > left);
  const lane = Math.max(bottom(s), bottom(t), ...between.map(bottom)) + DETOUR_DROP + DETOUR_DROP * state.detours;
  const sourceSide: 'right' | 'left' = tc.x < sc.x ? 'right' : 'left';
  const targetSide = sourceSide === 'right' ? 'left' : 'right';
  const leg = (b: Box, side: 'right' | 'left'): Point[] => {
    const c = centreOf(b);
    const below = others.filter((o) => o.x < right(b) && right(o) > b.x && o.y >= bottom(b) && o.y < lane);
    if (below.length === 0) return [[c.x, bottom(b)], [c.x, lane]];
    const reach = state.detours * 20;
    const sideX = side === 'right' ? Math.max(right(b), ...below.map(right)) + SIDE_STEP + reach : Math.min(b.x, ...below.map((o) => o.x)) - SIDE_STEP - reach;
    return [[side === 'right' ? right(b) : b.x, c.y], [sideX, c.y], [sideX, lane]];
  };
  state.detours += 1;
  return [...leg(s, sourceSide), ...leg(t, targetSide).reverse()];
}

/** Moves a straight run sideways, perpendicular to its direction. */
export function shiftSideways(points: Point[], by: number): Point[] {
  const [a, b] = [points[0], points[points.length - 1]];
  const length = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1;
  const nx = -(b[1] - a[1]) / length;
  const ny = (b[0] - a[0]) / length;
  return points.map(([x, y]) => [x + nx * by, y + ny * by]);
}

// The drawing library binds an arrow end by element, focus and gap; the list reads only the element.
const binding = (elementId: string) => ({ elementId, focus: 0, gap: BIND_GAP }) as { elementId: string };

/** An arrow element along scene points, bound to both ends and listed in their bound elements. */
export function arrowElements(
  id: string,
  points: readonly Point[],
  source: DrawingElement,
  target: DrawingElement,
  label: string,
  stroke: string,
  stamp: Stamp,
): DrawingElement[] {
  const [x0, y0] = points[0];
  const relative = points.map(([x, y]) => [x - x0, y - y0]);
  const xs = relative.map((p) => p[0]);
  const ys = relative.map((p) => p[1]);
  const arrow: DrawingElement = {
    ...baseElement('arrow', id, { x: x0, y: y0, width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) }, stroke, stamp),
    points: relative,
    lastCommittedPoint: null,
    startBinding: binding(source.id),
    endBinding: binding(target.id),
    startArrowhead: null,
    endArrowhead: 'arrow',
    elbowed: false,
  };
  addBound(source, id, 'arrow');
  addBound(target, id, 'arrow');
  if (source !== target) touch(target, stamp);
  touch(source, stamp);
  if (label === '') return [arrow];
  const lines = labelLines(label, 'arrow');
  const mid = points[Math.floor((points.length - 1) / 2)];
  const next = points[Math.floor((points.length - 1) / 2) + 1] ?? mid;
  const text = textElement(stamp.newId(), lines, centredText(lines, { x: (mid[0] + next[0]) / 2, y: (mid[1] + next[1]) / 2 }), stroke, id, stamp);
  addBound(arrow, text.id, 'text');
  return [arrow, text];
}

// ---- Existing shapes ----

const isBoundText = (e: DrawingElement) => e.type === 'text' && typeof e.containerId === 'string' && e.containerId !== '';

/**
 * A drawn shape by reference: an element with that id (a bound text stands
 * for its shape); else the one shape, not a bound text nor an arrow, whose
 * label equals the reference, or failing that contains it.
 */
export function findShape(elements: readonly DrawingElement[], ref: string): DrawingElement | undefined {
  const visible = elements.filter((e) => !e.isDeleted);
  const byId = visible.find((e) => e.id === ref);
  if (byId) {
    if (isBoundText(byId)) return visible.find((e) => e.id === byId.containerId) ?? byId;
    return byId;
  }
  const key = norm(ref);
  if (key === '') return undefined;
  const shapes = visible.filter((e) => !isBoundText(e) && e.type !== 'arrow');
  const labels = shapes.map((e) => norm(labelOf(e, visible)));
  const equal = shapes.filter((_, i) => labels[i] === key);
  if (equal.length === 1) return equal[0];
  if (equal.length > 1) return undefined;
  const holding = shapes.filter((_, i) => labels[i] !== '' && labels[i].includes(key));
  return holding.length === 1 ? holding[0] : undefined;
}

/** The texts bound inside a shape. */
export const boundTexts = (elements: readonly DrawingElement[], shape: DrawingElement): DrawingElement[] =>
  elements.filter((e) => !e.isDeleted && e.type === 'text' && e.containerId === shape.id);

/**
 * Removes a shape (marks it deleted) with the arrows bound to it and the texts
 * bound inside it or them; shapes listing removed elements drop them. Answers
 * how many elements went.
 */
export function removeShape(elements: DrawingElement[], shape: DrawingElement, stamp: Stamp): number {
  const gone = new Set<string>([shape.id]);
  for (const e of elements) {
    if (e.isDeleted) continue;
    const start = e.startBinding?.elementId;
    const end = e.endBinding?.elementId;
    if ((e.type === 'arrow' || e.type === 'line') && (start === shape.id || end === shape.id)) gone.add(e.id);
  }
  for (const e of elements) if (!e.isDeleted && typeof e.containerId === 'string' && gone.has(e.containerId)) gone.add(e.id);
  let count = 0;
  for (const e of elements) {
    if (e.isDeleted) continue;
    if (gone.has(e.id)) {
      e.isDeleted = true;
      touch(e, stamp);
      count += 1;
    } else if (Array.isArray(e.boundElements) && e.boundElements.some((b) => gone.has(b.id))) {
      e.boundElements = e.boundElements.filter((b) => !gone.has(b.id));
      touch(e, stamp);
    }
    if (!e.isDeleted && (gone.has(e.startBinding?.elementId ?? '') || gone.has(e.endBinding?.elementId ?? ''))) {
      if (gone.has(e.startBinding?.elementId ?? '')) e.startBinding = null;
      if (gone.has(e.endBinding?.elementId ?? '')) e.endBinding = null;
      touch(e, stamp);
    }
  }
  return count;
}

/** Gives a shape or text a new label: the text is sized anew, a shape grows around its centre to hold it. Answers false when it has no text. */
export function relabel(elements: DrawingElement[], shape: DrawingElement, label: string, stamp: Stamp): boolean {
  if (shape.type === 'text') {
    const lines = labelLines(label, 'text');
    const text = lines.join('\n');
    Object.assign(shape, { text, originalText: text, ...textSize(lines) });
    touch(shape, stamp);
    return true;
  }
  const [text] = boundTexts(elements, shape);
  if (!text) return false;
  const lines = labelLines(label, shape.type);
  if (shape.type !== 'arrow' && shape.type !== 'line') {
    const box = boxOf(shape);
    const c = centreOf(box);
    const need = shapeSize(shape.type, lines);
    const width = Math.max(box.width, need.width);
    const height = Math.max(box.height, need.height);
    if (width !== box.width || height !== box.height) {
      Object.assign(shape, { x: c.x - width / 2, y: c.y - height / 2, width, height });
      touch(shape, stamp);
    }
  }
  const centre = shape.type === 'arrow' || shape.type === 'line' ? centreOf(boxOf(text)) : centreOf(boxOf(shape));
  const joined = lines.join('\n');
  Object.assign(text, { text: joined, originalText: joined, ...centredText(lines, centre) });
  touch(text, stamp);
  return true;
}

/** Where new content goes: the leftmost edge of what is drawn and 120 px below its lowest bottom; (0, 0) on an empty drawing. */
export function originBelow(elements: readonly DrawingElement[]): { x: number; y: number } {
  const visible = elements.filter((e) => !e.isDeleted);
  if (visible.length === 0) return { x: 0, y: 0 };
  return { x: Math.min(...visible.map((e) => num(e.x))), y: Math.max(...visible.map((e) => num(e.y) + num(e.height))) + 120 };
}
