// Drawings as the agents see them: a workspace ".excalidraw" file read into its
// elements, and those elements written as a list of shapes by id, so that an
// agent can name them back when it changes the drawing. Nothing here loads the
// drawing editor: the file is JSON and the list needs only a few fields.
import { isPlainObject } from '../../model/values';

/** The element fields the list reads; a drawing holds many more. */
export interface DrawingElement {
  id: string;
  type: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  isDeleted?: boolean;
  containerId?: string | null;
  boundElements?: ReadonlyArray<{ id: string; type: string }> | null;
  startBinding?: { elementId: string } | null;
  endBinding?: { elementId: string } | null;
  text?: string;
  originalText?: string;
  [field: string]: unknown;
}

export interface ParsedDrawing {
  elements: DrawingElement[];
  appState: Record<string, unknown>;
  files: Record<string, unknown>;
}

/** The most items a shape list names. */
export const SHAPE_LIST_LIMIT = 300;

/**
 * The drawing in a file's text; an empty text is an empty drawing; not JSON, or
 * no `elements` list, is no drawing (null). Entries without an id and a type
 * are left out.
 */
export function parseDrawing(text: string): ParsedDrawing | null {
  if (text.trim() === '') return { elements: [], appState: {}, files: {} };
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(data) || !Array.isArray(data.elements)) return null;
  const elements = data.elements.filter(
    (e): e is DrawingElement => isPlainObject(e) && typeof e.id === 'string' && typeof e.type === 'string',
  );
  return {
    elements,
    appState: isPlainObject(data.appState) ? data.appState : {},
    files: isPlainObject(data.files) ? data.files : {},
  };
}

const CONNECTORS = new Set(['arrow', 'line']);
const isBoundText = (e: DrawingElement) => e.type === 'text' && typeof e.containerId === 'string' && e.containerId !== '';
const textOf = (e: DrawingElement) => (typeof e.originalText === 'string' ? e.originalText : typeof e.text === 'string' ? e.text : '');
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** A text shape's text, or the text bound inside a shape; "" when it has none. */
export function labelOf(element: DrawingElement, elements: readonly DrawingElement[]): string {
  if (element.type === 'text') return textOf(element);
  const bound = elements.find((e) => !e.isDeleted && e.type === 'text' && e.containerId === element.id);
  return bound ? textOf(bound) : '';
}

// One item per line: a label's own line breaks are written as "\n", as labels are given.
const quote = (label: string) => `"${label.replace(/\r?\n/g, '\\n')}"`;

const place = (e: DrawingElement) =>
  `at (${Math.round(num(e.x))}, ${Math.round(num(e.y))}), ${Math.round(num(e.width))}x${Math.round(num(e.height))}`;

function itemLine(e: DrawingElement, elements: readonly DrawingElement[], byId: ReadonlyMap<string, DrawingElement>): string {
  if (CONNECTORS.has(e.type)) {
    const end = (binding: { elementId: string } | null | undefined) => {
      const id = binding && typeof binding.elementId === 'string' ? binding.elementId : '';
      if (id === '') return 'nothing';
      const target = byId.get(id);
      const label = target ? labelOf(target, elements) : '';
      return label ? `${id} (${quote(label)})` : id;
    };
    const label = labelOf(e, elements);
    return `- ${e.type} ${e.id}: from ${end(e.startBinding)} to ${end(e.endBinding)}${label ? `, labelled ${quote(label)}` : ''}`;
  }
  if (e.type === 'text') return `- text ${e.id}: ${quote(textOf(e))} ${place(e)}`;
  if (e.type === 'freedraw') return `- freehand stroke ${e.id} ${place(e)}`;
  if (e.type === 'image') return `- image ${e.id} ${place(e)}`;
  const label = labelOf(e, elements);
  return `- ${e.type} ${e.id}${label ? `: ${quote(label)}` : ' (no label)'} ${place(e)}`;
}

/**
 * The visible elements other than bound texts, one line each: shapes before
 * arrows and lines, then top to bottom, then left to right; at most `limit`.
 */
export function shapeList(elements: readonly DrawingElement[], limit: number = SHAPE_LIST_LIMIT): string {
  const visible = elements.filter((e) => !e.isDeleted);
  const items = visible
    .filter((e) => !isBoundText(e))
    .sort(
      (a, b) =>
        Number(CONNECTORS.has(a.type)) - Number(CONNECTORS.has(b.type)) || num(a.y) - num(b.y) || num(a.x) - num(b.x),
    );
  if (items.length === 0) return 'The drawing is empty.';
  const byId = new Map(visible.map((e) => [e.id, e]));
  const lines = [
    `${items.length} items. Ids are what zemro_draw's update, delete and arrows' from/to take.`,
    ...items.slice(0, limit).map((e) => itemLine(e, visible, byId)),
  ];
  if (items.length > limit) lines.push(`(${items.length - limit} more not listed)`);
  return lines.join('\n');
}
