// The listeners behind a selection toolbar and a popover: a selection is
// checked again after every mouse up, touch end, key up and scroll, and the
// toolbar goes once the selection left the container; a popover is placed
// again while the page scrolls or the window changes size.
import { useEffect, useReducer, type RefObject } from 'react';

import { activeSelection } from './anchor';

/** While active: `watch` after each selecting gesture, `lost` when no selection is left in the container. */
export function useSelectionWatch(container: RefObject<Element | null>, active: boolean, watch: () => void, lost: () => void): void {
  useEffect(() => {
    if (!active) return;
    const events = ['mouseup', 'touchend', 'keyup'] as const;
    for (const name of events) document.addEventListener(name, watch);
    document.addEventListener('scroll', watch, true);
    const onChange = () => {
      const root = container.current;
      if (!root || !activeSelection(root)) lost();
    };
    document.addEventListener('selectionchange', onChange);
    return () => {
      for (const name of events) document.removeEventListener(name, watch);
      document.removeEventListener('scroll', watch, true);
      document.removeEventListener('selectionchange', onChange);
    };
  }, [active, watch, lost, container]);
}

/** Draws again on every scroll and resize while `following`. */
export function useFollowLayout(following: boolean): void {
  const [, relayout] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!following) return;
    window.addEventListener('scroll', relayout, true);
    window.addEventListener('resize', relayout);
    return () => {
      window.removeEventListener('scroll', relayout, true);
      window.removeEventListener('resize', relayout);
    };
  }, [following]);
}
