// Formulas set into the page a share a frame: the web view lays out a formula
// of KaTeX's at about a millisecond, a hundred times a word of prose, so a text
// of dense math set at once held the page for seconds. The formulas a drawing
// adds are set at once up to a frame's share; the rest follow a share a frame,
// in the order they came, each an empty box marked `data-formula-pending` until
// then. A share is counted in the nodes and characters of the formulas'
// markup (markdown/formulas `markupSize`), and sized by how long the last one
// took from being set until the next frame.
import { useLayoutEffect, useRef } from 'react';
import type { ExtraProps } from 'react-markdown';
import { classList } from '../markdown/tree';

/** The first share: about a hundred and twenty formulas of one letter, or twelve of a sum over fractions. */
export const FIRST_SHARE = 2048;
// A frame takes its time to paint however few formulas it sets: a share is never so small that frames pile up.
const MIN_SHARE = 1024;
const MAX_SHARE = 64 * 1024;
// A frame's formulas, from being set until the next frame, are sized to take about this long.
const SHARE_MS = 50;

interface Waiting {
  el: HTMLElement;
  html: string;
  size: number;
}

const waiting = new Set<Waiting>();
let share = FIRST_SHARE;
let spent = 0;
let frame = 0;
let setAt = 0;

function set({ el, html }: Waiting) {
  el.innerHTML = html;
  el.removeAttribute('data-formula-pending');
}

function nextFrame() {
  frame = 0;
  const now = performance.now();
  // The share set in the last frame was laid out and painted by now: the next is sized by how long that
  // took, and grows (by half at most) only where the last one held formulas back.
  if (setAt > 0 && spent > 0) {
    const fitting = (spent * SHARE_MS) / Math.max(1, now - setAt);
    share = Math.round(Math.min(MAX_SHARE, Math.max(MIN_SHARE, Math.min(waiting.size > 0 ? 1.5 * share : share, fitting))));
  }
  spent = 0;
  setAt = 0;
  for (const item of waiting) {
    if (spent > 0 && spent + item.size > share) break;
    waiting.delete(item);
    spent += item.size;
    set(item);
  }
  if (spent > 0) setAt = now;
  if (waiting.size > 0 || spent > 0) frame = requestAnimationFrame(nextFrame);
}

/**
 * Sets `html` into `el` now if this frame's share allows (or the page has no
 * frames), else in a later frame; answers a function that takes it back.
 */
export function setFormula(el: HTMLElement, html: string, size: number): () => void {
  const item: Waiting = { el, html, size };
  if (typeof requestAnimationFrame !== 'function') {
    set(item);
    return () => {};
  }
  if (waiting.size === 0 && (spent === 0 || spent + size <= share)) {
    spent += size;
    set(item);
    if (setAt === 0) setAt = performance.now();
  } else {
    el.textContent = '';
    el.setAttribute('data-formula-pending', '');
    waiting.add(item);
  }
  if (!frame) frame = requestAnimationFrame(nextFrame);
  return () => waiting.delete(item);
}

/** A formula laid out where its text was parsed (markdown/formulas): KaTeX's HTML set into its outer element, within a frame's share. */
export function Formula({ node }: ExtraProps) {
  const box = useRef<HTMLSpanElement>(null);
  const formula = node?.data?.formula;
  const html = formula?.html ?? '';
  const size = formula?.size ?? 0;
  useLayoutEffect(() => (box.current ? setFormula(box.current, html, size) : undefined), [html, size]);
  return <span ref={box} className={node ? classList(node).join(' ') : undefined} />;
}
