// Placement of the floating boxes (toolbar, bubble, popover) next to a point or
// an anchor, kept inside the window.
import { useLayoutEffect, useState, type CSSProperties, type RefObject } from 'react';
import { clamp } from '../../model/values';

export interface FloatAnchor {
  x: number;
  top: number;
  bottom: number;
}

export type Side = 'above' | 'below';

export const FLOAT_MARGIN = 8;
export const FLOAT_GAP = 8;

export function placePopover(
  anchor: FloatAnchor,
  box: { width: number; height: number },
  viewport: { width: number; height: number },
  prefer: Side,
  margin = FLOAT_MARGIN,
  gap = FLOAT_GAP,
  allowFlip = true,
): { left: number; top: number; placement: Side } {
  const above = anchor.top - gap - box.height;
  const below = anchor.bottom + gap;
  let placement = prefer;
  if (allowFlip) {
    const fitsBelow = below + box.height <= viewport.height - margin;
    const fitsAbove = above >= margin;
    if (prefer === 'below' && !fitsBelow && fitsAbove) placement = 'above';
    else if (prefer === 'above' && !fitsAbove && fitsBelow) placement = 'below';
  }
  const left = clamp(anchor.x - box.width / 2, margin, viewport.width - box.width - margin);
  const top = clamp(placement === 'above' ? above : below, margin, viewport.height - box.height - margin);
  return { left, top, placement };
}

/** Keeps a fixed box placed at its anchor on layout, window resizes and its own resizes. */
export function usePlacement(ref: RefObject<HTMLElement | null>, anchor: FloatAnchor, prefer: Side, allowFlip: boolean): CSSProperties {
  const [spot, setSpot] = useState<{ left: number; top: number } | null>(null);
  const { x, top, bottom } = anchor;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      const placed = placePopover(
        { x, top, bottom },
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
        prefer,
        FLOAT_MARGIN,
        FLOAT_GAP,
        allowFlip,
      );
      setSpot((old) => (old && old.left === placed.left && old.top === placed.top ? old : { left: placed.left, top: placed.top }));
    };
    place();
    window.addEventListener('resize', place);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(el);
    return () => {
      window.removeEventListener('resize', place);
      observer?.disconnect();
    };
  }, [ref, x, top, bottom, prefer, allowFlip]);
  return { position: 'fixed', left: spot?.left ?? x, top: spot?.top ?? top, visibility: spot ? 'visible' : 'hidden' };
}
