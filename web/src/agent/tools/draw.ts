// zemro_draw: an agent draws into a drawing of the workspace. It adds shapes
// and arrows (laid out when they come without coordinates) or a Mermaid
// flowchart below what is drawn, and relabels, recolours or deletes shapes
// already there. The last read, compare and write run in the file's write
// queue, so a save from an open drawing tab in between is never overwritten.
import type { ToolContext, ToolResult } from '../catalogue';
import { isPlainObject } from '../../model/values';
import { listArg, stringArg, stringListArg, type ToolArgs } from './args';
import {
  arrowElements,
  boundTexts,
  colourOf,
  DEFAULT_STROKE,
  findShape,
  findSpec,
  isObstacle,
  layoutShapes,
  originBelow,
  prepareLabel,
  randomStamp,
  relabel,
  removeShape,
  REVERSE_SHIFT,
  routeArrow,
  shapeElements,
  shiftSideways,
  touch,
  type RouteState,
  type ShapeSpec,
  type ShapeType,
  type Stamp,
} from './drawingLayout';
import { mermaidElements, type MermaidConverter } from './drawingMermaid';
import { labelOf, parseDrawing, type DrawingElement } from './drawingShapes';
import { errorCode } from './fileEnv';
import { leavesWorkspace } from './fileRefusals';
import { localResult } from './results';
import { workspacePath } from './workspacePath';
import type { ShowFileResult } from '../windowOps';

export const SHAPES_LIMIT = 300;
export const MERMAID_LIMIT = 20_000;
export const LABEL_LIMIT = 2_000;
export const LISTED_NEW = 40;

/** What the drawing tool reaches outside itself; the page's own is in drawEnv.ts. */
export interface DrawEnv {
  workspace(): Promise<string | null>;
  /** Rejects with the host's code ("notFound", "outside", …). */
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  /** Makes an empty drawing; answers the made path or the host's problem. */
  create(dir: string, name: string): Promise<{ path: string } | { problem: string }>;
  /** Removes a workspace file; rejects with the host's code. */
  remove(path: string): Promise<unknown>;
  /** Loads the drawing library (and with `font` its hand-drawn font); runs once per page. */
  load(font: boolean): Promise<DrawingLibrary>;
  flushWrites(): Promise<unknown>;
  queueWrite<T>(path: string, job: () => Promise<T>): Promise<T>;
  keepVersion(workspace: string, path: string, text: string, source: string): Promise<unknown>;
  refreshTree(): void;
  showFile(window: string | undefined, path: string): Promise<ShowFileResult>;
  warn(message: string, error: unknown): void;
  now(): number;
}

/** The drawing library's parts the tool uses. */
export interface DrawingLibrary {
  serialize(elements: DrawingElement[], appState: Record<string, unknown>, files: Record<string, unknown>): string;
  convertMermaid: MermaidConverter;
}

const NO_PATH_TEXT = "Give the drawing's `path` in the workspace, e.g. Notes/attention.excalidraw.";
const NOTHING_TEXT = 'Nothing to draw: give `mermaid`, `shapes`, `update` or `delete`.';
const TOO_MUCH_TEXT =
  `Too much for one call (at most ${SHAPES_LIMIT} shapes, a Mermaid diagram of ${MERMAID_LIMIT} characters, labels of ${LABEL_LIMIT}), ` +
  'so nothing was drawn. Draw it in parts, one call each.';
const NO_WORKSPACE_TEXT = "No workspace is open in Zemro's Files view on this computer, so there is nowhere to draw.";
const MISSING_REASON = 'no such shape, or more than one has that label (use its id)';

const refuse = (text: string, facts: Record<string, unknown> = {}): ToolResult => localResult(text, { drawn: false, ...facts }, true);

const SHAPE_TYPES = new Set<ShapeType>(['rectangle', 'ellipse', 'diamond', 'text', 'arrow']);
const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);

/** A shape spec with its type defaulted and its label prepared; null for anything that is no object. */
function readSpec(value: unknown): ShapeSpec | null {
  if (!isPlainObject(value)) return null;
  const from = text(value.from);
  const to = text(value.to);
  const given = typeof value.type === 'string' ? (value.type.trim().toLowerCase() as ShapeType) : undefined;
  const type = given && SHAPE_TYPES.has(given) ? given : from !== undefined && to !== undefined ? 'arrow' : 'rectangle';
  const width = finite(value.width);
  const height = finite(value.height);
  return {
    id: text(value.id),
    type,
    label: typeof value.label === 'string' ? prepareLabel(value.label) : '',
    x: finite(value.x),
    y: finite(value.y),
    ...(width !== undefined && width > 0 ? { width } : {}),
    ...(height !== undefined && height > 0 ? { height } : {}),
    from,
    to,
    color: colourOf(value.color),
  };
}

interface UpdateSpec {
  id: string;
  label?: string;
  color?: string;
  colorGiven: boolean;
}

function readUpdates(args: ToolArgs): UpdateSpec[] {
  return (listArg(args, 'update') ?? []).flatMap((value) => {
    if (!isPlainObject(value) || typeof value.id !== 'string' || value.id.trim() === '') return [];
    return [{ id: value.id.trim(), label: typeof value.label === 'string' ? prepareLabel(value.label) : undefined, color: colourOf(value.color), colorGiven: value.color !== undefined }];
  });
}

const drawingPath = (path: string) => (/\.excalidraw$/i.test(path) ? path : `${path}.excalidraw`);

/** What no workspace name may hold (the host refuses such a name as "invalid"). */
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/u;

const notADrawing = (path: string) => refuse(`${path} is not a drawing Zemro can open, so nothing was drawn.`, { path });
const couldNotMake = (path: string, problem: string) => `The drawing ${path} could not be made (${problem}). Use another name or folder.`;
const notWritten = (path: string, error: unknown) =>
  refuse(`${path} could not be written (${errorCode(error)}), so nothing was drawn.`, { path, problem: errorCode(error) });

/**
 * Makes the missing drawing and writes the finished scene into it, in the
 * file's write queue. A drawing that cannot then be written is removed again:
 * it holds only the empty scene this call just made.
 */
async function makeDrawing(path: string, text: string, env: DrawEnv): Promise<{ ok: true; path: string } | { ok: false; result: ToolResult }> {
  const slash = path.lastIndexOf('/');
  const made = await env.create(slash < 0 ? '' : path.slice(0, slash), path.slice(slash + 1).replace(/\.excalidraw$/i, ''));
  if ('problem' in made) return { ok: false, result: refuse(couldNotMake(path, made.problem), { path, problem: made.problem }) };
  try {
    await env.write(made.path, text);
  } catch (error) {
    await env.remove(made.path).catch((removal: unknown) => env.warn('[agent] drawing made but not written, and not removed', removal));
    return { ok: false, result: notWritten(made.path, error) };
  }
  return { ok: true, path: made.path };
}

const frameTemplate =
  (stamp: Stamp) =>
  (id: string): DrawingElement => ({
    ...shapeElements({ spec: { type: 'rectangle', label: '' }, x: 0, y: 0, width: 0, height: 0 }, id, stamp)[0],
    type: 'frame',
    roundness: null,
    name: null,
  });

const isBoundText = (e: DrawingElement) => e.type === 'text' && typeof e.containerId === 'string' && e.containerId !== '';

export async function draw(args: ToolArgs, context: ToolContext, env: DrawEnv): Promise<ToolResult> {
  // 1. The path.
  const folder = await env.workspace().catch(() => null);
  const named = workspacePath(args.path, folder);
  if (named === '') return refuse(NO_PATH_TEXT);
  const path = drawingPath(named);

  // 2. What to draw.
  const mermaid = (stringArg(args, 'mermaid') ?? '').trim();
  const shapeValues = listArg(args, 'shapes') ?? [];
  const specs = shapeValues.map(readSpec).filter((s): s is ShapeSpec => s !== null);
  const updates = readUpdates(args);
  const deletes = stringListArg(args, 'delete').map((ref) => ref.trim()).filter((ref) => ref !== '');
  if (mermaid === '' && specs.length === 0 && updates.length === 0 && deletes.length === 0) return refuse(NOTHING_TEXT, { path });
  const labels = [...specs.map((s) => s.label), ...updates.map((u) => u.label ?? '')];
  if (shapeValues.length > SHAPES_LIMIT || mermaid.length > MERMAID_LIMIT || labels.some((l) => l.length > LABEL_LIMIT)) {
    return refuse(TOO_MUCH_TEXT, { path });
  }
  const seen = new Set<string>();
  for (const spec of specs) {
    if (spec.id === undefined) continue;
    if (seen.has(spec.id)) return refuse(`The id "${spec.id}" is given to two shapes; give each its own, so nothing was drawn.`, { path });
    seen.add(spec.id);
  }

  // 3. A workspace.
  if (!folder) return refuse(NO_WORKSPACE_TEXT, { path });

  // 4. A path leading out of the workspace, or holding a control character no
  // name may have, is never handed on. A missing drawing is only made once
  // nothing is left to refuse (step 11), so a refused call leaves no file behind.
  const unmade = leavesWorkspace(path) ? 'outside' : CONTROL_CHARACTER.test(path) ? 'invalid' : undefined;
  if (unmade) return refuse(couldNotMake(path, unmade), { path, problem: unmade });
  let missing = false;
  try {
    await env.read(path);
  } catch (error) {
    const code = errorCode(error);
    if (code === 'outside') return refuse(couldNotMake(path, code), { path, problem: code });
    if (code !== 'notFound') return notADrawing(path);
    missing = true;
  }

  // 5. The library, the font, pending writes, then the drawing as it is now (a missing one is empty).
  const drawsNew = mermaid !== '' || specs.length > 0;
  const library = await env.load(drawsNew);
  await env.flushWrites();
  let before: string | null = null;
  if (!missing) {
    try {
      before = await env.read(path);
    } catch {
      return notADrawing(path);
    }
  }
  const created = before === null;
  const drawing = parseDrawing(before ?? '');
  if (!drawing) return notADrawing(path);
  const elements = drawing.elements;
  const files = { ...drawing.files };
  const stamp = randomStamp(env.now());
  const notes: string[] = [];
  const changed = new Set<string>();

  // 6. Deletes.
  let removed = 0;
  const notRemoved: string[] = [];
  for (const ref of deletes) {
    const shape = findShape(elements, ref);
    if (shape) removed += removeShape(elements, shape, stamp);
    else notRemoved.push(ref);
  }
  if (notRemoved.length > 0) notes.push(`Not removed (${MISSING_REASON}): ${notRemoved.join(', ')}.`);

  // 7. Recolours.
  const notRecoloured: string[] = [];
  for (const update of updates.filter((u) => u.colorGiven)) {
    const shape = findShape(elements, update.id);
    if (!shape || !update.color) {
      notRecoloured.push(update.id);
      continue;
    }
    for (const e of [shape, ...boundTexts(elements, shape)]) {
      e.strokeColor = update.color;
      touch(e, stamp);
    }
    changed.add(shape.id);
  }
  if (notRecoloured.length > 0) notes.push(`Not recoloured (${MISSING_REASON}, or an unknown colour): ${notRecoloured.join(', ')}.`);

  // 8. Relabels.
  for (const update of updates.filter((u) => u.label !== undefined)) {
    const shape = findShape(elements, update.id);
    if (!shape) notes.push(`Not relabelled (${MISSING_REASON}): ${update.id}.`);
    else if (!relabel(elements, shape, update.label!, stamp)) notes.push(`${update.id} has no label to change; draw a text next to it instead.`);
    else changed.add(shape.id);
  }

  // 9. New content below what is drawn: Mermaid first, then the shapes.
  const added: DrawingElement[] = [];
  if (mermaid !== '') {
    const outcome = await mermaidElements(mermaid, library.convertMermaid, originBelow(elements), stamp.newId, frameTemplate(stamp));
    if (!outcome.ok) return refuse(outcome.problem, { path });
    elements.push(...outcome.elements);
    added.push(...outcome.elements);
    Object.assign(files, outcome.files);
  }
  const existingIds = new Set(elements.map((e) => e.id));
  for (const spec of specs) {
    if (spec.type !== 'arrow' && spec.id !== undefined && existingIds.has(spec.id)) {
      return refuse(`The id "${spec.id}" is already in the drawing; give new shapes other ids (or none).`, { path });
    }
  }
  const placed = layoutShapes(specs, originBelow(elements));
  const made = new Map<ShapeSpec, DrawingElement>();
  for (const shape of placed) {
    const made_ = shapeElements(shape, shape.spec.id ?? stamp.newId(), stamp);
    made.set(shape.spec, made_[0]);
    elements.push(...made_);
    added.push(...made_);
  }
  const route: RouteState = { detours: 0 };
  const madeList = placed.map((p) => ({ spec: p.spec, element: made.get(p.spec)! }));
  const resolve = (ref: string | undefined) => (ref === undefined ? undefined : findSpec(madeList, ref)?.element ?? findShape(elements, ref));
  for (const spec of specs.filter((s) => s.type === 'arrow')) {
    const source = resolve(spec.from);
    const target = resolve(spec.to);
    if (!source || !target) {
      const failing = !source ? (spec.from ?? '?') : (spec.to ?? '?');
      notes.push(`Arrow ${spec.from ?? '?'} → ${spec.to ?? '?'} not drawn: ${failing} is not a shape.`);
      continue;
    }
    let points = routeArrow(source, target, elements.filter(isObstacle), route);
    const reverse = source.id !== target.id && points.length === 2 && elements.some(
      (e) => !e.isDeleted && e.type === 'arrow' && e.startBinding?.elementId === target.id && e.endBinding?.elementId === source.id,
    );
    if (reverse) points = shiftSideways(points, REVERSE_SHIFT);
    const id = spec.id !== undefined && !elements.some((e) => e.id === spec.id) ? spec.id : stamp.newId();
    const arrow = arrowElements(id, points, source, target, spec.label, spec.color ?? DEFAULT_STROKE, stamp);
    elements.push(...arrow);
    added.push(...arrow);
  }

  // 10. Nothing to write.
  const topLevel = added.filter((e) => !isBoundText(e));
  if (topLevel.length === 0 && removed === 0 && changed.size === 0 && !created) {
    return refuse(['Nothing was changed in the drawing.', ...notes].join(' '), { path, notes });
  }

  // 11. Serialise, then read, compare and write in the file's queue.
  const appState = { ...drawing.appState };
  if (typeof appState.viewBackgroundColor !== 'string') appState.viewBackgroundColor = '#ffffff';
  const after = library.serialize(elements, appState, files);
  await env.flushWrites();
  type Written = { ok: true; path: string } | { ok: false; result: ToolResult };
  const written = await env.queueWrite<Written>(path, async () => {
    if (before === null) return makeDrawing(path, after, env);
    let now: string;
    try {
      now = await env.read(path);
    } catch (error) {
      now = `\u0000${errorCode(error)}`;
    }
    if (now !== before) {
      return {
        ok: false,
        result: refuse(`${path} changed while this was being drawn (the user is drawing in it), so nothing was written. Read it again and redo the change.`, {
          path,
          conflict: true,
        }),
      };
    }
    if (before !== '') {
      try {
        await env.keepVersion(folder, path, before, context.source);
      } catch (error) {
        env.warn('[history] version not kept', error);
      }
    }
    try {
      await env.write(path, after);
    } catch (error) {
      return { ok: false, result: notWritten(path, error) };
    }
    return { ok: true, path };
  });
  if (!written.ok) return written.result;
  const drawn = written.path;

  // 12. The tree and the conversation's window.
  env.refreshTree();
  let shown: ShowFileResult;
  try {
    shown = await env.showFile(context.window, drawn);
  } catch (error) {
    shown = { opened: false, why: errorCode(error) };
  }

  // 13. The answer.
  const addedFacts = topLevel.map((e) => ({ id: e.id, type: e.type, label: labelOf(e, elements) }));
  const counts = [
    topLevel.length > 0 ? `${topLevel.length} new items` : '',
    removed > 0 ? `removed ${removed}` : '',
    changed.size > 0 ? `changed ${changed.size}` : '',
  ].filter((part) => part !== '');
  const parts = [`${created ? 'Made' : 'Drew in'} ${drawn}: ${counts.join(', ')}.`];
  if (addedFacts.length > 0) {
    const named = addedFacts.slice(0, LISTED_NEW).map((a) => (a.label ? `${a.id} "${a.label.replace(/\n/g, '\\n')}"` : a.id));
    parts.push(`New shapes: ${named.join(', ')}.`);
  }
  parts.push(...notes);
  parts.push(shown.opened ? 'The user sees it now in Zemro.' : `It was not shown: ${shown.why}`);
  return localResult(parts.join(' '), { drawn: true, path: drawn, created, added: addedFacts, notes, shown: shown.opened });
}
