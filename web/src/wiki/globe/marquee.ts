// Long labels slide along their window: they rest at the start until 12 % of
// a slide, ease in and out to their shift by 88 %, rest, and slide back. The
// slide moves the label whole pixels at a time, set from a timer, instead of a
// CSS animation: without compositing, an animation repaints every label at
// every display frame for as long as the globe is shown (a still globe of
// long titles kept most of a core busy), while a label moves only a few
// pixels a second.
//
// Without compositing each painted frame costs a few milliseconds whatever
// changed, and more than ten changed places are painted as one box around
// them all, which over the globe costs ten times that. So labels step
// together and seldom: a label whose next pixel is due may wait, up to almost
// two pixels behind its slide, for the step of another, and every waiting
// label steps in that one frame, by as many pixels as it is behind. The labels
// are looked at when the next of them must step, not at a fixed rate. A label drawn as a picture on a small canvas of its own
// (a still globe's chip drawn as a picture) has that canvas moved instead,
// which spares painting its text's blurred shadows.
import { useEffect, type RefObject } from 'react';

/** The shortest time between two looks at the sliding labels; a label is touched only when its pixel changes. */
export const MARQUEE_TICK_MS = 50;
/** How often labels are looked at while none slides, for one that starts to. */
export const MARQUEE_IDLE_MS = 1000;
/**
 * How far past its rounding point (half a pixel) a label may fall behind its slide before it must step:
 * up to two pixels at a time, so the labels step half as often (the still home screen fell from about 6 %
 * to about 4 % of a core) while each slide keeps its timing.
 */
export const MARQUEE_SLACK = 1.45;

/** Shows a label slid by x pixels somewhere of its own, in place of moving the label. */
export type LabelPainter = (x: number) => void;

const painters = new WeakMap<HTMLElement, LabelPainter>();
const placed = new WeakMap<HTMLElement, number>();

/**
 * Has `painter` draw the sliding label `text` from now on (drawing it at once
 * where the slide has it), or, given null, has the label move itself again.
 */
export function setLabelPainter(text: HTMLElement, painter: LabelPainter | null): void {
  if (painter) {
    if (painters.get(text) === painter) return;
    painters.set(text, painter);
    painter(placed.get(text) ?? 0);
    return;
  }
  if (!painters.delete(text)) return;
  const x = placed.get(text);
  if (x === undefined) text.style.removeProperty('transform');
  else text.style.transform = `translateX(${x}px)`;
}

/**
 * Marks which edges of a sliding label's window cut its text (`data-cut` "right" at the start, "both"
 * mid-slide, "left" at the end), where the window fades the text out rather than cutting a letter in two.
 */
function markCut(text: HTMLElement, x: number | null): void {
  const win = text.parentElement;
  if (!win?.classList.contains('zq-win')) return;
  if (x === null) {
    delete win.dataset.cut;
    return;
  }
  const end = Math.round(parseFloat(text.style.getPropertyValue('--zq-shift')) || 0);
  const cut = x === 0 ? 'right' : x <= end ? 'left' : 'both';
  if (win.dataset.cut !== cut) win.dataset.cut = cut;
}

/** Shows a label slid by x pixels: drawn by its painter, else moved. */
function place(text: HTMLElement, x: number | null): void {
  if (x === null) placed.delete(text);
  else placed.set(text, x);
  markCut(text, x);
  const painter = painters.get(text);
  if (painter) painter(x ?? 0);
  else if (x === null) text.style.removeProperty('transform');
  else text.style.transform = `translateX(${x}px)`;
}

// cubic-bezier(0.42, 0, 0.58, 1) in polynomial form: x(s) = ((AX s + BX) s + CX) s, y(s) = 3s² − 2s³.
const CX = 3 * 0.42;
const BX = 3 * (0.58 - 0.42) - CX;
const AX = 1 - CX - BX;
const bezierX = (s: number) => ((AX * s + BX) * s + CX) * s;

/** CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at progress x in 0…1, to about 1e-7. */
export function easeInOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // Newton's steps find the curve's parameter at x in a few steps; halving takes over where the slope is too flat.
  let s = x;
  let found = false;
  for (let i = 0; i < 8; i++) {
    const error = bezierX(s) - x;
    if (Math.abs(error) < 1e-7) {
      found = true;
      break;
    }
    const slope = (3 * AX * s + 2 * BX) * s + CX;
    if (Math.abs(slope) < 1e-6) break;
    s -= error / slope;
  }
  if (!found || s < 0 || s > 1) {
    let low = 0;
    let high = 1;
    for (let i = 0; i < 26; i++) {
      s = (low + high) / 2;
      if (bezierX(s) < x) low = s;
      else high = s;
    }
  }
  return s * s * (3 - 2 * s);
}

/** Where a label of `shift` pixels (negative) sliding for `duration` seconds stands `seconds` after it started, unrounded, and whether it rests there. */
export function marqueePosition(shift: number, duration: number, seconds: number): { x: number; resting: boolean } {
  if (!(duration > 0) || shift === 0) return { x: 0, resting: true };
  const cycle = (seconds / duration) % 2;
  // Alternate slides run backwards.
  const u = cycle <= 1 ? cycle : 2 - cycle;
  // A look timed for a slide's end lands on its bound give or take the last bit of a float.
  return { x: shift * easeInOut((u - 0.12) / 0.76), resting: u <= 0.12 + 1e-9 || u >= 0.88 - 1e-9 };
}

/** Where a label of `shift` pixels (negative) sliding for `duration` seconds stands `seconds` after it started, in whole pixels. */
export function marqueeOffset(shift: number, duration: number, seconds: number): number {
  const x = Math.round(marqueePosition(shift, duration, seconds).x);
  return x === 0 ? 0 : x; // never -0
}

/**
 * Whether a label shown at `shown` pixels must step now to `position`: once
 * it falls `slack` past its rounding point, or rests (so every rest is where
 * the slide puts it). Unshown labels always step.
 */
export function mustStep(shown: number | undefined, position: { x: number; resting: boolean }, slack = MARQUEE_SLACK): boolean {
  if (shown === undefined) return true;
  const x = Math.round(position.x) || 0;
  if (x === shown) return false;
  return position.resting || Math.abs(position.x - shown) >= 0.5 + slack;
}

/**
 * How long until a label of `shift` pixels sliding for `duration` seconds,
 * `seconds` after it started and shown at `shown` pixels, must step: when its
 * slide carries it `slack` past its rounding point, or when it comes to a rest
 * off its pixel (where it takes its last step). A rest's end is no reason to
 * look, since the label leaves its pixel only later. In seconds; 0 for a
 * resting label off its pixel; Infinity for a label that never moves.
 */
export function nextStepIn(shift: number, duration: number, seconds: number, shown: number, slack = MARQUEE_SLACK): number {
  if (!(duration > 0) || shift === 0) return Infinity;
  const cycle = (seconds / duration) % 2;
  const at = (wait: number) => marqueePosition(shift, duration, seconds + wait).x;
  const behind = (wait: number) => Math.abs(at(wait) - shown) >= 0.5 + slack;
  const resting = cycle < 0.12 || (cycle >= 0.88 && cycle < 1.12) || cycle >= 1.88;
  if (resting && (Math.round(at(0)) || 0) !== shown) return 0;
  // The phases ahead, in cycles: rests end at 0.12, 1.12, 2.12 and 3.12, slides at 0.88, 1.88 and 2.88.
  let from = 0;
  for (const bound of [0.12, 0.88, 1.12, 1.88, 2.12, 2.88, 3.12]) {
    if (bound <= cycle) continue;
    const edge = (bound - cycle) * duration;
    const slideEnds = bound === 0.88 || bound === 1.88 || bound === 2.88;
    if (slideEnds && behind(edge)) {
      // Within a slide the label moves one way only, so it falls behind once and stays behind.
      let low = from;
      let high = edge;
      // To about a millisecond, looking that much late at most.
      for (let i = 0; i < 12; i++) {
        const mid = (low + high) / 2;
        if (behind(mid)) high = mid;
        else low = mid;
      }
      return high;
    }
    if (slideEnds && (Math.round(at(edge)) || 0) !== shown) return edge;
    from = edge;
  }
  return from;
}

/**
 * Slides every label inside `root` that carries the sliding class (`zq-scroll`
 * with its `--zq-shift` and `--zq-dur`), from when it first slides; a label
 * that stops sliding goes back to its start. Nothing moves while `still`
 * (reduced motion, a window in the background) or behind a hidden window.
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
      const due: [HTMLElement, number][] = [];
      const timing: [HTMLElement, number, number, number][] = [];
      let stepping = false;
      root.current?.querySelectorAll<HTMLElement>('.zq-scroll').forEach((text) => {
        const shift = parseFloat(text.style.getPropertyValue('--zq-shift'));
        const duration = parseFloat(text.style.getPropertyValue('--zq-dur'));
        if (!started.has(text)) started.set(text, now);
        const seconds = (now - started.get(text)!) / 1000;
        const position = marqueePosition(shift, duration, seconds);
        timing.push([text, shift, duration, seconds]);
        const x = Math.round(position.x) || 0;
        if (placed.get(text) !== x) due.push([text, x]);
        stepping ||= mustStep(placed.get(text), position);
        sliding.add(text);
      });
      // One label that must step takes every label with a step due along into the same frame.
      if (stepping) for (const [text, x] of due) place(text, x);
      for (const text of moved) {
        if (sliding.has(text)) continue;
        place(text, null);
        started.delete(text);
      }
      moved = sliding;
      // Looked at again when a label must step, and at least once a second.
      let wait = MARQUEE_IDLE_MS;
      for (const [text, shift, duration, seconds] of timing) wait = Math.min(wait, 1000 * nextStepIn(shift, duration, seconds, placed.get(text) ?? 0));
      if (document.visibilityState !== 'hidden') timer = window.setTimeout(tick, Math.max(MARQUEE_TICK_MS, wait));
    };
    const visibility = () => {
      window.clearTimeout(timer);
      if (document.visibilityState !== 'hidden') tick();
    };
    // A label that starts or stops sliding is looked at at once, not at the next look.
    const looks = typeof MutationObserver === 'undefined' ? null : new MutationObserver((records) => {
      if (!records.some((record) => (record.target as Element).classList?.contains('zq-txt'))) return;
      visibility();
    });
    if (root.current) looks?.observe(root.current, { subtree: true, attributes: true, attributeFilter: ['class'] });
    tick();
    document.addEventListener('visibilitychange', visibility);
    return () => {
      window.clearTimeout(timer);
      looks?.disconnect();
      document.removeEventListener('visibilitychange', visibility);
    };
  }, [root, still]);
}
