// Long labels slide along their window: they rest at the start until 12 % of
// a slide, ease in and out to their shift by 88 %, rest, and slide back. The
// slide moves the label whole pixels at a time, set from a timer, instead of a
// CSS animation: without compositing, an animation repaints every label at
// every display frame for as long as the globe is shown (a still globe of
// long titles kept most of a core busy), while a label moves only a few
// pixels a second.
import { useEffect, type RefObject } from 'react';

/** How often the sliding labels are looked at; a label is touched only when its pixel changes. */
export const MARQUEE_TICK_MS = 50;
/** How often labels are looked at while none slides, for one that starts to. */
export const MARQUEE_IDLE_MS = 1000;

/** CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at progress x in 0…1. */
export function easeInOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const curve = (s: number, p1: number, p2: number) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (low + high) / 2;
    if (curve(mid, 0.42, 0.58) < x) low = mid;
    else high = mid;
  }
  return curve((low + high) / 2, 0, 1);
}

/** Where a label of `shift` pixels (negative) sliding for `duration` seconds stands `seconds` after it started, in whole pixels. */
export function marqueeOffset(shift: number, duration: number, seconds: number): number {
  if (!(duration > 0) || shift === 0) return 0;
  const cycle = (seconds / duration) % 2;
  // Alternate slides run backwards.
  const u = cycle <= 1 ? cycle : 2 - cycle;
  const x = Math.round(shift * easeInOut((u - 0.12) / 0.76));
  return x === 0 ? 0 : x; // never -0
}

/**
 * Slides every label inside `root` that carries the sliding class (`zq-scroll`
 * with its `--zq-shift` and `--zq-dur`), from when it first slides; a label
 * that stops sliding goes back to its start. Nothing moves under reduced
 * motion or behind a hidden window.
 */
export function useMarquee(root: RefObject<HTMLElement | null>, still: boolean): void {
  useEffect(() => {
    if (still) return;
    const started = new WeakMap<HTMLElement, number>();
    let moved = new Set<HTMLElement>();
    let timer = 0;
    const tick = () => {
      const now = performance.now();
      const sliding = new Set<HTMLElement>();
      root.current?.querySelectorAll<HTMLElement>('.zq-scroll').forEach((text) => {
        const shift = parseFloat(text.style.getPropertyValue('--zq-shift'));
        const duration = parseFloat(text.style.getPropertyValue('--zq-dur'));
        if (!started.has(text)) started.set(text, now);
        const x = marqueeOffset(shift, duration, (now - started.get(text)!) / 1000);
        const transform = `translateX(${x}px)`;
        if (text.style.transform !== transform) text.style.transform = transform;
        sliding.add(text);
      });
      for (const text of moved) {
        if (sliding.has(text)) continue;
        text.style.removeProperty('transform');
        started.delete(text);
      }
      moved = sliding;
      if (document.visibilityState !== 'hidden') timer = window.setTimeout(tick, sliding.size > 0 ? MARQUEE_TICK_MS : MARQUEE_IDLE_MS);
    };
    const visibility = () => {
      window.clearTimeout(timer);
      if (document.visibilityState !== 'hidden') tick();
    };
    tick();
    document.addEventListener('visibilitychange', visibility);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('visibilitychange', visibility);
    };
  }, [root, still]);
}
