// Where a web tab's native view may lie: the pane's empty content area, made
// room for by the capsules that float over its edges, and nowhere at all while
// anything of the program covers it. Answers null for "hide"; never throws.

/** The rectangle handed to the host, in the window's logical pixels. */
export interface WebRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Elements that hide the web view when they overlap it. */
export const webCoverSelector = '[data-covers-web], [role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';

/** Elements the web view makes room for. */
export const webCapsuleSelector = '[data-capsule], [data-fold-tab], [data-conversation][data-open]';

const PROBES = [0.1, 0.5, 0.9];

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const overlaps = (a: Box, b: Box) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

/** Halves up, as the host expects whole numbers. */
const whole = (value: number) => Math.floor(value + 0.5);

/**
 * The rectangle of `slot` the web view may cover, times `scale` (the window's
 * display zoom, so CSS pixels become logical ones), or null when it must hide:
 * a slot under 1 px, a hidden document, a cover over it, or any foreign
 * element on top at one of nine probe points.
 */
export function webSlotRect(slot: Element, scale = 1): WebRect | null {
  const doc = slot.ownerDocument;
  const rect = slot.getBoundingClientRect();
  if (rect.width < 1 || rect.height < 1 || doc.visibilityState === 'hidden') return null;

  const box: Box = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
  const middleY = rect.top + rect.height / 2;
  const middleX = rect.left + rect.width / 2;
  for (const capsule of doc.querySelectorAll(webCapsuleSelector)) {
    const c = capsule.getBoundingClientRect();
    if (!overlaps(rect, c)) continue;
    if (c.top >= middleY) box.bottom = Math.min(box.bottom, capsule.hasAttribute('data-capsule') ? c.top : c.top - 8);
    else if (c.left >= middleX) box.right = Math.min(box.right, c.left - 4);
  }
  if (box.right - box.left < 1 || box.bottom - box.top < 1) return null;

  for (const cover of doc.querySelectorAll(webCoverSelector)) {
    if (slot.contains(cover)) continue;
    if (overlaps(box, cover.getBoundingClientRect())) return null;
  }

  // The engine may lack hit testing (tests without layout): then the covers decide alone.
  if (typeof doc.elementFromPoint === 'function') {
    const width = box.right - box.left;
    const height = box.bottom - box.top;
    for (const fx of PROBES) {
      for (const fy of PROBES) {
        const hit = doc.elementFromPoint(box.left + width * fx, box.top + height * fy);
        if (hit && !slot.contains(hit)) return null;
      }
    }
  }

  const x = whole(box.left * scale);
  const y = whole(box.top * scale);
  return { x, y, width: whole((box.right - box.left) * scale), height: whole((box.bottom - box.top) * scale) };
}

/** The placement loop's key: one per distinct rectangle, one for hidden. */
export const rectKey = (rect: WebRect | null): string => (rect ? `${rect.x},${rect.y},${rect.width},${rect.height}` : 'hidden');
