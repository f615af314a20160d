// What the editor knows of its table widgets: their open cells (to write them
// from outside) and the cell a widget should open once it is drawn.
import type { EditorView } from '@codemirror/view';

export interface OpenCellHandle {
  /** Writes the open cell into the text; answers whether a cell was open. */
  flush: () => boolean;
  /** Document range of the open cell's source, or null when none is open. */
  range: () => [number, number] | null;
}

export interface CellRequest {
  tableFrom: number;
  row: number;
  col: number;
  selectAll: boolean;
}

interface Registry {
  handles: Set<OpenCellHandle>;
  request: CellRequest | null;
}

const registries = new WeakMap<EditorView, Registry>();

function registry(view: EditorView): Registry {
  let r = registries.get(view);
  if (!r) {
    r = { handles: new Set(), request: null };
    registries.set(view, r);
  }
  return r;
}

export function registerTable(view: EditorView, handle: OpenCellHandle): () => void {
  const r = registry(view);
  r.handles.add(handle);
  return () => r.handles.delete(handle);
}

/** Writes every open table cell of the editor; answers whether any was open. */
export function flushOpenCells(view: EditorView): boolean {
  let any = false;
  for (const h of [...registry(view).handles]) any = h.flush() || any;
  return any;
}

export function openCellRanges(view: EditorView): [number, number][] {
  const out: [number, number][] = [];
  for (const h of registry(view).handles) {
    const r = h.range();
    if (r) out.push(r);
  }
  return out;
}

export function requestCell(view: EditorView, request: CellRequest): void {
  registry(view).request = request;
}

/** Takes the pending request of the table at tableFrom, if there is one. */
export function takeCellRequest(view: EditorView, tableFrom: number): CellRequest | null {
  const r = registry(view);
  if (r.request && r.request.tableFrom === tableFrom) {
    const req = r.request;
    r.request = null;
    return req;
  }
  return null;
}
