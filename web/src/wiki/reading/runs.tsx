// A piece of a page drawn as runs of top-level blocks (blocks.ts), each parsed
// and kept on its own: a run is parsed again only when its text, its offset in
// the body, an edit inside it, or what earlier runs anchored and linked
// changes. Annotations and concept links are claimed once per page in reading
// order; a kept run, or a kept piece around runs (a section), replays the
// claims its runs made when they were drawn, so the page claims exactly what
// one drawing of every run in order would.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement, type RefObject } from 'react';
import MarkdownView, { type MarkdownViewProps } from '../MarkdownView';
import type { AnchoredMap } from '../markdown/annotations';
import type { LinkedMap } from '../markdown/concepts';
import { findScroller, visibleTop } from '../readingPosition';
import { RUN_LINES } from './blocks';

/** The page's claim maps as this drawing fills them, and as the drawing before left them. */
export interface RunClaims {
  anchored: AnchoredMap;
  linked: LinkedMap;
  previous: { anchored: AnchoredMap; linked: LinkedMap };
}

const RUN_OWNER_SPAN = 1 << 20;

/** The claim owner of run j of piece k: the piece's own number for its first run, a number of its own for every later one. */
export const runOwner = (k: number, j: number) => (j === 0 ? k : -(k * RUN_OWNER_SPAN + j));

/** What earlier pieces of this drawing claimed that a drawing made by `owners` reads. */
function claimsBefore(claims: RunClaims, owners: readonly number[], offered: MarkdownViewProps['annotations']): string {
  let out = '';
  for (const [id, holder] of claims.linked) if (holder === undefined || !owners.includes(holder)) out += `${id}\n`;
  out += '\u0000';
  for (const a of offered ?? []) {
    const holder = claims.anchored.get(a.id);
    if (claims.anchored.has(a.id) && (holder === undefined || !owners.includes(holder))) out += `${a.id}\n`;
  }
  return out;
}

const sameList = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/**
 * The element `draw` made, kept while `deps` and what earlier pieces claimed
 * stay the same: React then leaves what it drew (and its parses) as it is,
 * and the claims `owners` made when it was drawn are made again here.
 */
function useKept(deps: readonly unknown[], owners: readonly number[], offered: MarkdownViewProps['annotations'], claims: RunClaims, draw: () => ReactElement): ReactElement {
  const kept = useRef<{ deps: unknown[]; element: ReactElement } | null>(null);
  const key = [...deps, claimsBefore(claims, owners, offered)];
  if (kept.current && sameList(kept.current.deps, key)) {
    for (const [id, holder] of claims.previous.anchored) if (holder !== undefined && owners.includes(holder)) claims.anchored.set(id, holder);
    for (const [id, holder] of claims.previous.linked) if (holder !== undefined && owners.includes(holder)) claims.linked.set(id, holder);
    return kept.current.element;
  }
  const element = draw();
  kept.current = { deps: key, element };
  return element;
}

export interface RunViewProps {
  /** The run's rendering, without the claim maps and owners (given here). */
  view: MarkdownViewProps;
  /** Everything else the drawing depends on, compared by identity. */
  deps: readonly unknown[];
  owner: number;
  claims: RunClaims;
}

export function RunView({ view, deps, owner, claims }: RunViewProps) {
  return useKept([view.text, view.sourceBase, ...deps], [owner], view.annotations, claims, () => (
    <MarkdownView {...view} anchored={claims.anchored} anchorOwner={owner} conceptLinked={claims.linked} conceptOwner={owner} />
  ));
}

export interface KeptPieceProps {
  /** Everything the drawing depends on besides the runs' own keeping, compared by identity. */
  deps: readonly unknown[];
  /** The claim owners of the runs drawn inside it. */
  owners: readonly number[];
  /** The annotations offered to those runs. */
  offered: MarkdownViewProps['annotations'];
  claims: RunClaims;
  draw: () => ReactElement;
}

/**
 * A part of the page around runs (a section with its heading), drawn again
 * only when `deps` or the claims before it change: a step that draws runs
 * elsewhere leaves it, and everything in it, as it is.
 */
export function KeptPiece({ deps, owners, offered, claims, draw }: KeptPieceProps) {
  return useKept(deps, owners, offered, claims, draw);
}

/** Stands in for a run not drawn yet, about as tall as it will be. */
export const PendingRun = memo(function PendingRun({ text, at, index }: { text: string; at: number; index: number }) {
  let lines = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lines++;
  const height = Math.round(Math.max(lines * 18, (text.length / 90) * 26));
  return <div className="wiki-run-pending" data-src={at} data-run-pending={index} style={{ height }} />;
});

/** Lines drawn at once when a page opens; a page shorter than this is drawn whole, as before. */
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

const fresh = (key: string): Progress => ({ key, lines: FIRST_LINES, wanted: new Set() });

/**
 * Which runs are drawn: the page's first lines at once, then a step per frame
 * in reading order, and at once any pending run that comes near the view. The
 * view keeps its place while runs above it are drawn. `startLines` gives the
 * line each run starts on, in reading order; `resetKey` starts over (another page).
 */
export function useDrawnRuns(container: RefObject<HTMLElement | null>, startLines: readonly number[], resetKey: string): (run: number) => boolean {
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

  useEffect(() => {
    if (!pending || typeof requestAnimationFrame !== 'function') return;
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
  }, [lines, wanted, pending, resetKey]);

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
  }, [lines, wanted, pending, resetKey]);

  return isDrawn;
}
