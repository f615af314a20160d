// Where the tour's card goes beside its spotlight.

import { clamp } from '../../model/values';

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export type CardPlacement =
  | { mode: 'center' }
  | { mode: 'dock'; edge: 'top' | 'bottom' }
  | {
      mode: 'float';
      left: number;
      top: number;
      side: 'below' | 'above' | 'right' | 'left' | 'inside';
      /** Where the arrow sits along the facing edge; none for "inside". */
      arrow?: number;
    };

export const CARD_WIDTH = 320;
export const CARD_DEFAULT_HEIGHT = 180;
export const NARROW_MAX = 767;
export const SPOT_PAD = 8;
const GAP = 12;
const MARGIN = 12;
const ARROW_INSET = 18;

/**
 * The spotlight: the element's box grown by 8 px on every side, or the box itself for an element that draws its
 * own edge (`pad` 0): around a dark panel the 8 px showed the page behind it as a light band inside the frame.
 */
export function spotlightOf(rect: Box, pad = SPOT_PAD): Box {
  return {
    top: rect.top - pad,
    left: rect.left - pad,
    width: rect.width + 2 * pad,
    height: rect.height + 2 * pad,
  };
}

export function placeTourCard(
  spot: Box | null,
  stepIndex: number,
  viewWidth: number,
  viewHeight: number,
  cardHeight: number = CARD_DEFAULT_HEIGHT,
): CardPlacement {
  if (!spot || stepIndex === 0) return { mode: 'center' };
  const cx = spot.left + spot.width / 2;
  const cy = spot.top + spot.height / 2;
  if (viewWidth <= NARROW_MAX) return { mode: 'dock', edge: cy > viewHeight / 2 ? 'top' : 'bottom' };

  const h = cardHeight;
  const bottom = spot.top + spot.height;
  const right = spot.left + spot.width;
  const hStart = clamp(cx - CARD_WIDTH / 2, MARGIN, viewWidth - CARD_WIDTH - MARGIN);
  const vStart = clamp(cy - h / 2, MARGIN, viewHeight - h - MARGIN);
  const alongTop = (left: number) => clamp(cx - left, ARROW_INSET, CARD_WIDTH - ARROW_INSET);
  const alongSide = (top: number) => clamp(cy - top, ARROW_INSET, h - ARROW_INSET);

  const below = bottom + GAP;
  if (below + h <= viewHeight - MARGIN) return { mode: 'float', side: 'below', left: hStart, top: below, arrow: alongTop(hStart) };
  const above = spot.top - h - GAP;
  if (above >= MARGIN) return { mode: 'float', side: 'above', left: hStart, top: above, arrow: alongTop(hStart) };
  const toRight = right + GAP;
  if (toRight + CARD_WIDTH <= viewWidth - MARGIN) {
    return { mode: 'float', side: 'right', left: toRight, top: vStart, arrow: alongSide(vStart) };
  }
  const toLeft = spot.left - CARD_WIDTH - GAP;
  if (toLeft >= MARGIN) return { mode: 'float', side: 'left', left: toLeft, top: vStart, arrow: alongSide(vStart) };
  return {
    mode: 'float',
    side: 'inside',
    left: hStart,
    top: clamp(bottom - h - 24, MARGIN, viewHeight - h - MARGIN),
  };
}
