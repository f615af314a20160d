// The placement loop of a shown web pane: each animation frame it measures the
// pane's slot and tells the host only when the rectangle (or hidden) changed,
// so the host sees one call per change of geometry or visibility, never one
// per frame. Unmounting hides the view; switching tabs keeps its page.
import { useEffect, useRef, type RefObject } from 'react';

import { uiZoomStore } from '../../shell/window/zoom';
import { rectKey, webSlotRect, type WebRect } from './slotRect';
import type { WebTarget, WebViews } from './webViews';

/** A failed open is tried again at the next frames this many times, then at the next change. */
const OPEN_RETRIES = 3;

export interface PlacementInput {
  views: WebViews;
  id: string;
  slot: RefObject<HTMLElement | null>;
  /** Read every frame: what to open, or null while the tab has no address. */
  target(): WebTarget | null;
  askLabel(): string | null;
  /** The frames run only once web tabs may be created. */
  ready: boolean;
}

/** The current rectangle in logical pixels (CSS pixels times the display zoom). */
export const measureSlot = (slot: HTMLElement): WebRect | null => webSlotRect(slot, uiZoomStore.getState().zoom / 100);

/** Runs the loop while mounted; answers the last rectangle the view was shown at. */
export function useWebPlacement({ views, id, slot, target, askLabel, ready }: PlacementInput): RefObject<WebRect | null> {
  const lastRect = useRef<WebRect | null>(null);
  const input = useRef({ target, askLabel });
  input.current = { target, askLabel };

  useEffect(() => {
    if (!ready) return;
    let frame = 0;
    let lastKey: string | null = null;
    let failures = 0;
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const element = slot.current;
      const to = input.current.target();
      if (!element || !to) return;
      const rect = measureSlot(element);
      if (rect) lastRect.current = rect;
      const key = rectKey(rect);
      if (key === lastKey) return;
      lastKey = key;
      if (!rect) {
        views.placeWebTab(id, null).catch(() => {});
        return;
      }
      views.showWebTab(id, to, rect, input.current.askLabel()).then(
        () => void (failures = 0),
        () => {
          if (lastKey === key && ++failures <= OPEN_RETRIES) lastKey = null;
        },
      );
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      views.placeWebTab(id, null).catch(() => {});
    };
  }, [views, id, slot, ready]);

  return lastRect;
}
