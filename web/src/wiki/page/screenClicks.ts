// Clicks on the page screen: a link to a heading inside the page scrolls to
// it and keeps the address, and a double-click in the blank band under the
// article opens a new block there (or, on a locked page, says why not).
import type { MouseEvent as ReactMouseEvent, RefObject } from 'react';
import type { Location, NavigateFunction } from 'react-router';
import type { InlineEditState } from '../reading/inlineEdit';
import { hashTarget, type PageNavState } from './navigation';

/** The blank band under the article in which a double-click writes a new block. */
const BAND_DEFAULT = 48;

const EDIT_MARKS = '[data-edit-range],[data-edit-after]';

function parseRange(value: string | null): [number, number] | null {
  const match = value ? /^(\d+):(\d+)$/.exec(value) : null;
  return match ? [Number(match[1]), Number(match[2])] : null;
}

function lastBlockRange(container: HTMLElement): [number, number] | null {
  let best: [number, number] | null = null;
  for (const el of Array.from(container.querySelectorAll<HTMLElement>(EDIT_MARKS))) {
    const range = parseRange(el.getAttribute('data-edit-range') ?? el.getAttribute('data-edit-after'));
    if (range && (!best || range[1] > best[1] || (range[1] === best[1] && range[0] < best[0]))) best = range;
  }
  return best;
}

export interface ScreenClickContext {
  article: RefObject<HTMLElement | null>;
  measure: RefObject<HTMLDivElement | null>;
  nav: PageNavState;
  navigate: NavigateFunction;
  location: Location;
  /** Whether a double-click below the article may open a new block now. */
  canWriteBelow: () => boolean;
  locked: boolean;
  lockedHint: () => void;
  inline: InlineEditState;
  shownBody: string;
}

export function screenClicks({ article, measure, nav, navigate, location, canWriteBelow, locked, lockedHint, inline, shownBody }: ScreenClickContext) {
  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.defaultPrevented || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const anchor = (e.target as Element).closest?.('a');
    if (!anchor || !article.current?.contains(anchor) || anchor.hasAttribute('target')) return;
    const href = anchor.getAttribute('href');
    if (!href || !href.startsWith('#') || href.length < 2) return;
    e.preventDefault();
    const id = hashTarget(href);
    // A malformed address is plain text.
    if (id === null) return;
    document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    const keep: PageNavState = {};
    if (nav.from) keep.from = nav.from;
    if (nav.viaTrail) keep.viaTrail = nav.viaTrail;
    void navigate({ pathname: location.pathname, search: location.search, hash: href }, { replace: true, state: keep });
  };

  const inBand = (e: ReactMouseEvent) => {
    const box = measure.current?.getBoundingClientRect();
    if (!box || e.clientY < box.bottom || e.clientX < box.left || e.clientX > box.right) return false;
    const next = measure.current?.nextElementSibling?.getBoundingClientRect();
    const limit = next && next.top >= box.bottom ? next.top : box.bottom + BAND_DEFAULT;
    return e.clientY <= Math.max(limit, box.bottom + 1);
  };

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.detail === 2 && canWriteBelow() && inBand(e)) e.preventDefault();
  };

  const onDoubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (locked) {
      if ((window.getSelection()?.toString() ?? '').trim() === '') lockedHint();
      return;
    }
    if (!canWriteBelow() || !inBand(e) || !measure.current) return;
    const last = lastBlockRange(measure.current);
    if (last) inline.openInline({ kind: 'insert', anchorStart: last[0], anchorEnd: last[1] }, '', null);
    else inline.openInline({ kind: 'insert', anchorStart: shownBody.length, anchorEnd: shownBody.length }, '', null);
  };


  return { onClick, onMouseDown, onDoubleClick };
}
