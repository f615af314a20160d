// Which runs of a long text are drawn: the first lines at once, then a step
// per frame in reading order, and at once any run that comes near the view; a
// run not drawn yet stands in as a box about as tall as it will be. Used by the
// reading view's runs and the agent panel's long replies; it renders no
// Markdown itself, so the panel loads the Markdown view only when it needs it.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { findScroller, visibleTop } from '../readingPosition';
import { lineEnds, RUN_LINES } from './blocks';

/** Stands in for a run not drawn yet, about as tall as it will be. */
export const PendingRun = memo(function PendingRun({ text, at, index }: { text: string; at: number; index: number }) {
  const lines = 1 + lineEnds(text);
  const height = Math.round(Math.max(lines * 18, (text.length / 90) * 26));
  return <div className="wiki-run-pending" data-src={at} data-run-pending={index} style={{ height }} />;
});

/** Lines drawn at once when a page opens; a page shorter than this is drawn whole at once. */
export const FIRST_LINES = 600;
/** Lines the first step after the first paint adds; each later step is sized by how long the last one took. */
export const STEP_LINES = 150;
// A step, from drawing its runs until the frame that shows them is painted, is sized to about this
// long: the page answers input only between steps, so input waits no longer than about that.
const STEP_MS = 25;

interface Progress {
  key: string;
  lines: number;
  wanted: ReadonlySet<number>;
}

export interface DrawnRunsOptions {
  /** Lines drawn at once (FIRST_LINES). */
  firstLines?: number;
  /**
   * Whether the rest is drawn a step per frame (the default); without, only
   * runs that come near the view are drawn (everything, step by step, where the
   * page cannot tell what is near the view).
   */
  steps?: boolean;
}

/**
 * Which runs are drawn: the page's first lines at once, then a step per frame
 * in reading order, and at once any pending run that comes near the view. The
 * view keeps its place while runs above it are drawn. `startLines` gives the
 * line each run starts on, in reading order; `resetKey` starts over (another page).
 */
export function useDrawnRuns(
  container: RefObject<HTMLElement | null>,
  startLines: readonly number[],
  resetKey: string,
  { firstLines = FIRST_LINES, steps = true }: DrawnRunsOptions = {},
): (run: number) => boolean {
  const fresh = (key: string): Progress => ({ key, lines: firstLines, wanted: new Set() });
  const [stored, setStored] = useState<Progress>(() => fresh(resetKey));
  const progress = stored.key === resetKey ? stored : fresh(resetKey);
  const { lines, wanted } = progress;
  const isDrawn = useCallback((run: number) => startLines[run] < lines || wanted.has(run), [startLines, lines, wanted]);
  const pending = startLines.some((_, run) => !isDrawn(run));

  // The first element at the top of the view, and where it stood before runs were drawn.
  const anchor = useRef<{ el: Element; top: number } | null>(null);
  const remember = () => {
    const root = container.current;
    if (!root) return;
    const scroller = findScroller(root);
    // At the very top nothing lies above the view to move it.
    if (scroller.scrollTop === 0) return;
    const top = visibleTop(scroller);
    for (const el of root.querySelectorAll('[data-src]')) {
      const box = el.getBoundingClientRect();
      if (box.top >= top) {
        anchor.current = { el, top: box.top };
        return;
      }
    }
  };
  // Each step is sized by how long its drawing took, up to the commit.
  const step = useRef({ lines: STEP_LINES, started: 0 });
  useLayoutEffect(() => {
    if (step.current.started > 0) {
      const took = Math.max(1, performance.now() - step.current.started);
      const { lines } = step.current;
      // Blocks differ in cost (highlighted code more than prose): a step grows by half at most.
      step.current = { lines: Math.round(Math.min(8 * STEP_LINES, 1.5 * lines, Math.max(RUN_LINES, (lines * STEP_MS) / took))), started: 0 };
    }
    const held = anchor.current;
    anchor.current = null;
    if (!held || !held.el.isConnected) return;
    const moved = held.el.getBoundingClientRect().top - held.top;
    if (Math.abs(moved) >= 1) findScroller(held.el).scrollBy(0, moved);
  });

  const update = (change: (p: Progress) => Progress) => {
    remember();
    setStored((p) => change(p.key === resetKey ? p : fresh(resetKey)));
  };

  const stepping = steps || typeof IntersectionObserver === 'undefined';
  useEffect(() => {
    if (!pending || !stepping || typeof requestAnimationFrame !== 'function') return;
    let timer = 0;
    // After the frame is painted, the next step.
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        step.current.started = performance.now();
        update((p) => ({ ...p, lines: p.lines + step.current.lines }));
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lines, wanted, pending, resetKey, stepping]);

  // Observed anew when runs come or go (a text still growing), so that new ones are watched too.
  const runCount = startLines.length;
  useEffect(() => {
    const root = container.current;
    if (!pending || !root || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        const near = entries.filter((e) => e.isIntersecting).map((e) => Number((e.target as HTMLElement).dataset.runPending));
        if (near.length > 0) update((p) => ({ ...p, wanted: new Set([...p.wanted, ...near]) }));
      },
      { rootMargin: '50% 0px' },
    );
    root.querySelectorAll('[data-run-pending]').forEach((el) => observer.observe(el));
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lines, wanted, pending, resetKey, runCount]);

  return isDrawn;
}
