// Mermaid flowcharts as editable drawing shapes. The drawing library's
// converter turns what it understands into shapes; what it cannot (other
// diagram kinds, and flowcharts with subgraphs) it gives as a picture. For
// subgraphs the text is flattened and converted again, and each group becomes
// a named frame around its members.
import type { DrawingElement } from './drawingShapes';

export interface Converted {
  elements: DrawingElement[];
  files: Record<string, unknown>;
}

/** Turns Mermaid text into elements whose ids are the diagram's node ids where it has them; throws what the converter throws. */
export type MermaidConverter = (text: string) => Promise<Converted>;

export interface MermaidGroup {
  id: string;
  title: string;
  members: string[];
}

const NOT_IDS = new Set(['end', 'subgraph', 'direction', 'style', 'classdef', 'class', 'click', 'linkstyle']);
const OPENERS: Record<string, string> = { '[': ']', '(': ')', '{': '}', '>': ']', '|': '|', '"': '"' };

/** The line in pieces: words outside labels (`word` true) and everything else as it stands. */
function pieces(line: string): Array<{ text: string; word: boolean }> {
  const out: Array<{ text: string; word: boolean }> = [];
  let i = 0;
  while (i < line.length) {
    const ch = line[i];
    const close = OPENERS[ch];
    // ">" opens an asymmetric label only right after an id.
    if (close && !(ch === '>' && !/\w/.test(line[i - 1] ?? ''))) {
      let depth = 1;
      let j = i + 1;
      while (j < line.length && depth > 0) {
        if (line[j] === close && close !== ch) depth -= 1;
        else if (line[j] === close) depth = 0;
        else if (line[j] === ch && close !== ch) depth += 1;
        j += 1;
      }
      out.push({ text: line.slice(i, j), word: false });
      i = j;
      continue;
    }
    const word = /^[\w-]*\w/.exec(line.slice(i));
    if (word && (i === 0 || !/\w/.test(line[i - 1]))) {
      // Edge texts written as "-- text -->" are no ids either.
      out.push({ text: word[0], word: true });
      i += word[0].length;
      continue;
    }
    out.push({ text: ch, word: false });
    i += 1;
  }
  return out;
}

/** The node ids a line mentions. */
function mentionedIds(line: string): string[] {
  const withoutEdgeText = line.replace(/(--|==|-\.)\s[^>]*?\s?(-->|==>|\.->|---)/g, ' $2 ');
  return pieces(withoutEdgeText)
    .filter((p) => p.word && !/^-|^\d+$/.test(p.text) && !NOT_IDS.has(p.text.toLowerCase()))
    .map((p) => p.text.replace(/-+$/, ''))
    .filter((id) => id !== '');
}

/** Flowchart text without its subgraph lines, and the groups they made. */
export function flattenSubgraphs(text: string): { text: string; groups: MermaidGroup[] } {
  const groups: MermaidGroup[] = [];
  const open: MermaidGroup[] = [];
  const kept: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    const opening = /^subgraph\s+(.*)$/i.exec(trimmed);
    if (opening) {
      const rest = opening[1].trim();
      const titled = /^([^\s[]+)\s*\[\s*"?(.*?)"?\s*\]$/.exec(rest);
      const group = titled ? { id: titled[1], title: titled[2], members: [] } : { id: rest, title: rest, members: [] };
      groups.push(group);
      open.push(group);
      continue;
    }
    if (/^end$/i.test(trimmed) && open.length > 0) {
      open.pop();
      continue;
    }
    if (/^direction\s/i.test(trimmed) && open.length > 0) continue;
    if (open.length > 0 && kept.length > 0) {
      for (const id of mentionedIds(trimmed)) for (const group of open) if (!group.members.includes(id)) group.members.push(id);
    }
    kept.push(line);
  }
  const first = new Map<string, string>();
  for (const group of groups) if (group.members.length > 0) first.set(group.id, group.members[0]);
  const rewritten = kept.map((line, n) =>
    n === 0 ? line : pieces(line).map((p) => (p.word && first.has(p.text) ? first.get(p.text)! : p.text)).join(''),
  );
  return { text: rewritten.join('\n'), groups };
}

const REFUSAL_CUT = 300;

export const NOT_SHAPES_TEXT =
  'This Mermaid diagram cannot become shapes the user can edit (only flowcharts can), so nothing was drawn. Draw it with `shapes` instead.';
export const FRAMES_OVERLAP_TEXT =
  "This Mermaid diagram's subgraphs would overlap once laid out, so nothing was drawn. Draw it with `shapes`: a rectangle for each group, its shapes inside it.";
export const unreadableText = (failure: string): string =>
  `The Mermaid diagram could not be read: ${failure.slice(0, REFUSAL_CUT).replace(/\.+$/, '')}. Fix it, or give \`shapes\` instead.`;

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const hasImages = (elements: readonly DrawingElement[]) => elements.some((e) => e.type === 'image');

interface Bounds {
  x: number;
  y: number;
  right: number;
  bottom: number;
}

const boundsOf = (elements: readonly DrawingElement[]): Bounds => ({
  x: Math.min(...elements.map((e) => num(e.x))),
  y: Math.min(...elements.map((e) => num(e.y))),
  right: Math.max(...elements.map((e) => num(e.x) + num(e.width))),
  bottom: Math.max(...elements.map((e) => num(e.y) + num(e.height))),
});

const FRAME_PAD = 20;
const FRAME_TITLE_PAD = 30;

/** Frames named by the groups' titles around their members' shapes and texts. */
function framesFor(groups: readonly MermaidGroup[], elements: DrawingElement[], template: (id: string) => DrawingElement): DrawingElement[] | null {
  const frames: DrawingElement[] = [];
  const boxes: Bounds[] = [];
  for (const group of groups) {
    const members = elements.filter((e) => group.members.includes(e.id));
    if (members.length === 0) continue;
    const inside = new Set(members.map((e) => e.id));
    const withTexts = elements.filter((e) => inside.has(e.id) || (typeof e.containerId === 'string' && inside.has(e.containerId)));
    const b = boundsOf(withTexts);
    const box = { x: b.x - FRAME_PAD, y: b.y - FRAME_TITLE_PAD, right: b.right + FRAME_PAD, bottom: b.bottom + FRAME_PAD };
    if (boxes.some((o) => box.x < o.right && o.x < box.right && box.y < o.bottom && o.y < box.bottom)) return null;
    boxes.push(box);
    const frame = { ...template(`frame-${group.id}`), x: box.x, y: box.y, width: box.right - box.x, height: box.bottom - box.y, name: group.title };
    for (const e of withTexts) e.frameId = frame.id;
    frames.push(frame);
  }
  return frames;
}

/** Gives every element a fresh id and makes every reference follow. */
export function freshIds(elements: DrawingElement[], newId: () => string): void {
  const ids = new Map(elements.map((e) => [e.id, newId()]));
  const map = (id: unknown) => (typeof id === 'string' && ids.has(id) ? ids.get(id)! : id);
  for (const e of elements) {
    e.id = ids.get(e.id)!;
    if (typeof e.containerId === 'string') e.containerId = map(e.containerId) as string;
    if (typeof e.frameId === 'string') e.frameId = map(e.frameId);
    if (Array.isArray(e.boundElements)) e.boundElements = e.boundElements.map((b) => ({ ...b, id: map(b.id) as string }));
    if (e.startBinding) e.startBinding = { ...e.startBinding, elementId: map(e.startBinding.elementId) as string };
    if (e.endBinding) e.endBinding = { ...e.endBinding, elementId: map(e.endBinding.elementId) as string };
  }
}

/**
 * Whether the diagram is a flowchart: its first line past any front matter,
 * directives and comments names one. The converter also draws some other kinds
 * as shapes, but only a flowchart's shapes are the diagram the user can edit.
 */
export function isFlowchart(text: string): boolean {
  const lines = text.split(/\r?\n/);
  let i = 0;
  if (lines[0]?.trim() === '---') {
    i = lines.findIndex((line, n) => n > 0 && line.trim() === '---') + 1;
    if (i === 0) return false;
  }
  const first = lines.slice(i).find((line) => line.trim() !== '' && !line.trim().startsWith('%%'));
  return first !== undefined && /^(flowchart(-elk)?|graph)\b/i.test(first.trim());
}

export type MermaidOutcome = { ok: true; elements: DrawingElement[]; files: Record<string, unknown> } | { ok: false; problem: string };

/** A frame element as the drawing library makes one; the caller's template gives the common fields. */
export type FrameTemplate = (id: string) => DrawingElement;

/**
 * Converts a flowchart into elements with fresh ids whose top-left corner is
 * `origin`; a refusal text for anything that would not be editable shapes.
 */
export async function mermaidElements(
  text: string,
  convert: MermaidConverter,
  origin: { x: number; y: number },
  newId: () => string,
  frame: FrameTemplate,
): Promise<MermaidOutcome> {
  if (!isFlowchart(text)) return { ok: false, problem: NOT_SHAPES_TEXT };
  const run = async (definition: string): Promise<Converted | string> => {
    try {
      return await convert(definition);
    } catch (error) {
      return unreadableText(error instanceof Error ? error.message : String(error));
    }
  };
  let converted = await run(text);
  if (typeof converted === 'string') return { ok: false, problem: converted };
  let frames: DrawingElement[] = [];
  if (hasImages(converted.elements) && /^\s*subgraph\b/im.test(text)) {
    const flat = flattenSubgraphs(text);
    converted = await run(flat.text);
    if (typeof converted === 'string') return { ok: false, problem: converted };
    if (!hasImages(converted.elements)) {
      const made = framesFor(flat.groups, converted.elements, frame);
      if (made === null) return { ok: false, problem: FRAMES_OVERLAP_TEXT };
      frames = made;
    }
  }
  if (hasImages(converted.elements)) return { ok: false, problem: NOT_SHAPES_TEXT };
  const elements = [...frames, ...converted.elements];
  if (elements.length === 0) return { ok: true, elements, files: converted.files };
  freshIds(elements, newId);
  const b = boundsOf(elements);
  for (const e of elements) {
    e.x = num(e.x) - b.x + origin.x;
    e.y = num(e.y) - b.y + origin.y;
  }
  return { ok: true, elements, files: converted.files };
}
