// Swiping between quiz cards on touch screens: when a gesture counts, how far
// the card follows the finger, and what a release does.

export const SWIPE_SLOP = 8;
export const SWIPE_LIMIT = 130;
export const SWIPE_THRESHOLD = 56;
export const SWIPE_DAMPING = 0.3;
export const SWIPE_EXIT_DELAY = 150;
export const SWIPE_EXIT_GAP = 48;
export const SWIPE_FALLBACK_WIDTH = 340;

export type SwipeLock = 'none' | 'horizontal' | 'vertical';

/** Nothing moves until the finger travelled 8 pixels; then the larger travel decides the axis. */
export function swipeLock(dx: number, dy: number): SwipeLock {
  if (Math.abs(dx) < SWIPE_SLOP && Math.abs(dy) < SWIPE_SLOP) return 'none';
  return Math.abs(dx) > Math.abs(dy) ? 'horizontal' : 'vertical';
}

/** Where the card stands: damped when pulled past either end of the deck, never beyond ±130. */
export function swipeOffset(dx: number, first: boolean, last: boolean): number {
  const damped = (dx > 0 && first) || (dx < 0 && last) ? dx * SWIPE_DAMPING : dx;
  return Math.max(-SWIPE_LIMIT, Math.min(SWIPE_LIMIT, damped));
}

export type SwipeRelease = 'next' | 'prev' | 'back';

export function swipeRelease(offset: number, first: boolean, last: boolean): SwipeRelease {
  if (offset <= -SWIPE_THRESHOLD && !last) return 'next';
  if (offset >= SWIPE_THRESHOLD && !first) return 'prev';
  return 'back';
}

/** How far a leaving card travels. */
export function exitDistance(width: number | undefined): number {
  return (width && width > 0 ? width : SWIPE_FALLBACK_WIDTH) + SWIPE_EXIT_GAP;
}
