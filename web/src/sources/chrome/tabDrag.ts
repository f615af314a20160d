// The arithmetic of reordering tabs by dragging: when a press becomes a drag,
// how far the dragged tab may go, and where it lands.

export const DRAG_THRESHOLD = 4;
export const SLIDE_MS = 180;
export const SLIDE_CURVE = 'cubic-bezier(.2,.8,.2,1)';

/** A press becomes a drag once the pointer moved 4 pixels sideways. */
export const isDragging = (dx: number): boolean => Math.abs(dx) >= DRAG_THRESHOLD;

export interface TabBox {
  left: number;
  width: number;
}

const centreOf = (box: TabBox) => box.left + box.width / 2;

/**
 * The dragged tab's offset, its centre kept between the first and the last
 * tab's centres: so a tab wider than the first can still reach the front.
 */
export function clampOffset(boxes: readonly TabBox[], from: number, dx: number): number {
  const centre = centreOf(boxes[from]);
  return Math.min(centreOf(boxes[boxes.length - 1]) - centre, Math.max(centreOf(boxes[0]) - centre, dx));
}

/** The index the dragged tab lands at: how many other tabs' centres its centre has passed. */
export function dropIndex(boxes: readonly TabBox[], from: number, offset: number): number {
  const centre = centreOf(boxes[from]) + offset;
  // Reaching a neighbour's centre counts as passing it, so the clamped ends land first and last.
  return boxes.filter((box, i) => {
    const other = centreOf(box);
    return i < from ? other < centre : i > from && other <= centre;
  }).length;
}

/** How far each other tab slides aside while the dragged one would land at `to`. */
export function slideOffsets(boxes: readonly TabBox[], from: number, to: number, gap: number): number[] {
  const step = boxes[from].width + gap;
  return boxes.map((_, i) => {
    if (i === from) return 0;
    if (from < to && i > from && i <= to) return -step;
    if (to < from && i >= to && i < from) return step;
    return 0;
  });
}
