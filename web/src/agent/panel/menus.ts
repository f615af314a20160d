// Where a composer submenu card opens, and the shared close-on-outside-press
// and Escape behaviour of the composer's menus.
import { useEffect, type RefObject } from 'react';

export const SUBMENU_WIDTH = 288;
export const SUBMENU_MIN = 200;
export const SUBMENU_MAX_HEIGHT = 360;
export const SUBMENU_GAP = 8;
export const EDGE = 8;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The card's place for a row: to the right when 288 px are free there or more
 * than on the left, else to the left, 8 px from the row; kept 8 px inside `area`.
 */
export function submenuPlacement(row: Box, area: Box): { left: number; top: number; width: number; maxHeight: number; side: 'right' | 'left' } {
  const freeRight = area.right - row.right - SUBMENU_GAP - EDGE;
  const freeLeft = row.left - area.left - SUBMENU_GAP - EDGE;
  const side = freeRight >= SUBMENU_WIDTH || freeRight > freeLeft ? 'right' : 'left';
  const free = side === 'right' ? freeRight : freeLeft;
  const width = Math.min(SUBMENU_WIDTH, Math.max(free, SUBMENU_MIN));
  const maxHeight = Math.min(SUBMENU_MAX_HEIGHT, area.bottom - area.top - 2 * EDGE);
  let left = side === 'right' ? row.right + SUBMENU_GAP : row.left - SUBMENU_GAP - width;
  left = Math.max(area.left + EDGE, Math.min(left, area.right - EDGE - width));
  const top = Math.max(area.top + EDGE, Math.min(row.top, area.bottom - EDGE - maxHeight));
  return { left, top, width, maxHeight, side };
}

/** The visible area for an element: the window cut by every scrolling ancestor. */
export function visibleArea(element: Element): Box {
  const box: Box = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  for (let node = element.parentElement; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (!/(auto|scroll|hidden)/.test(style.overflowX + style.overflowY)) continue;
    const r = node.getBoundingClientRect();
    box.left = Math.max(box.left, r.left);
    box.top = Math.max(box.top, r.top);
    box.right = Math.min(box.right, r.right);
    box.bottom = Math.min(box.bottom, r.bottom);
  }
  return box;
}

/** Closes a menu on a press outside `inside` or on Escape while `open`. */
export function useMenuDismiss(open: boolean, inside: RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (inside.current && !inside.current.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open, inside, close]);
}
