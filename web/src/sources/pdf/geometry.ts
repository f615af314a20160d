// The arithmetic of PDF highlights and the reading position: selection pieces
// merged into line boxes, boxes turned into PDF user space, and the stored
// resume position read back. Nothing here touches the page.

/** A box in CSS pixels relative to a page: left, top, right, bottom. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** [x1, y1, x2, y2] in PDF user space, x1 <= x2 and y1 <= y2. */
export type PdfRect = [number, number, number, number];

/** Below this horizontal gap in pixels two pieces on one line join. */
const JOIN_GAP = 2;

function joins(a: Box, b: Box): boolean {
  const overlap = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  const smaller = Math.min(a.bottom - a.top, b.bottom - b.top);
  if (!(overlap > smaller / 2)) return false;
  const gap = Math.max(a.left, b.left) - Math.min(a.right, b.right);
  return gap < JOIN_GAP;
}

/**
 * Merges the pieces of a selection on one page into line boxes: a piece joins a
 * box when they overlap vertically by more than half the smaller height and lie
 * less than 2 px apart sideways; the box grows to cover both. Boxes that grew
 * into each other are merged too.
 */
export function mergeLineBoxes(pieces: readonly Box[]): Box[] {
  const boxes: Box[] = [];
  for (const piece of pieces) {
    let current: Box = { ...piece };
    for (let i = 0; i < boxes.length; ) {
      if (joins(boxes[i], current)) {
        const other = boxes.splice(i, 1)[0];
        current = {
          left: Math.min(other.left, current.left),
          top: Math.min(other.top, current.top),
          right: Math.max(other.right, current.right),
          bottom: Math.max(other.bottom, current.bottom),
        };
        i = 0;
      } else {
        i += 1;
      }
    }
    boxes.push(current);
  }
  return boxes.sort((a, b) => a.top - b.top || a.left - b.left);
}

/** The part of the box inside the page's box, in the page's coordinates; null when nothing is left. */
export function cutToPage(box: Box, page: Box): Box | null {
  const left = Math.max(box.left, page.left);
  const right = Math.min(box.right, page.right);
  const top = Math.max(box.top, page.top);
  const bottom = Math.min(box.bottom, page.bottom);
  if (right <= left || bottom <= top) return null;
  return { left: left - page.left, top: top - page.top, right: right - page.left, bottom: bottom - page.top };
}

/** What the conversion needs of a pdf.js page viewport. */
export interface ViewportLike {
  convertToPdfPoint(x: number, y: number): number[];
  convertToViewportRectangle(rect: number[]): number[];
}

/** A box in viewport pixels turned into PDF user space, whatever the page's rotation. */
export function toUserSpace(box: Box, viewport: ViewportLike): PdfRect {
  const [ax, ay] = viewport.convertToPdfPoint(box.left, box.top);
  const [bx, by] = viewport.convertToPdfPoint(box.right, box.bottom);
  return [Math.min(ax, bx), Math.min(ay, by), Math.max(ax, bx), Math.max(ay, by)];
}

/** A user-space rectangle as a box in the viewport's pixels. */
export function toViewportBox(rect: PdfRect, viewport: ViewportLike): Box {
  const [ax, ay, bx, by] = viewport.convertToViewportRectangle(rect);
  return { left: Math.min(ax, bx), top: Math.min(ay, by), right: Math.max(ax, bx), bottom: Math.max(ay, by) };
}

/** Stored rectangles that are four finite numbers each; anything else is dropped. */
export function readRects(value: unknown): PdfRect[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (r): r is PdfRect => Array.isArray(r) && r.length === 4 && r.every((n) => typeof n === 'number' && Number.isFinite(n)),
  );
}

export interface ResumePosition {
  /** 1-based. */
  page: number;
  /** The fraction of the page's height above the top of the view, 0..1. */
  offset: number;
}

export const RESUME_KEY_PREFIX = 'zemro.desktop.pdfResume.';

/** A stored position: the offset clamped to 0..1; a page below 1 or a malformed value gives null. */
export function parseResume(raw: string | null): ResumePosition | null {
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { page, offset } = value as { page?: unknown; offset?: unknown };
  if (typeof page !== 'number' || !Number.isInteger(page) || page < 1) return null;
  const off = typeof offset === 'number' && Number.isFinite(offset) ? Math.min(1, Math.max(0, offset)) : 0;
  return { page, offset: off };
}

/**
 * The page at the top of the view: from the viewer's current page, step up or
 * down one page at a time (at most 50 steps) until the top lies within the page.
 * `pageBox(i)` gives page i + 1's top and height in scroll coordinates; only the
 * pages walked are asked.
 */
export function positionAt(scrollTop: number, current: number, count: number, pageBox: (index: number) => { top: number; height: number }): ResumePosition | null {
  if (count === 0) return null;
  let index = Math.min(Math.max(current, 1), count) - 1;
  let box = pageBox(index);
  for (let step = 0; step < 50; step += 1) {
    if (scrollTop < box.top && index > 0) index -= 1;
    else if (scrollTop >= box.top + box.height && index < count - 1) index += 1;
    else break;
    box = pageBox(index);
  }
  const height = box.height || 1;
  return { page: index + 1, offset: Math.min(1, Math.max(0, (scrollTop - box.top) / height)) };
}
