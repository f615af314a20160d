// Escape for a modal layer: the layer takes the key before anything under it
// (capture phase, propagation stopped), and leaves one already handled alone.
import { useEffect, useRef } from 'react';

/** Calls the latest `onEscape` on Escape while `active`. */
export function useEscapeKey(onEscape: () => void, active = true): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      latest.current();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [active]);
}
