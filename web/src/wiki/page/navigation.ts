// Where the page screen came from and where its links go: the router state
// other screens attach, the trail of pages passed through by following links,
// the back control, merge redirects, and links to headings inside the page.

import { chapterSegments } from '../../model/chapterPath';
import { isPlainObject } from '../../model/values';

export const NAV_FROM = ['graph', 'report', 'toc', 'internalize', 'ingest', 'node'] as const;
export type NavFrom = (typeof NAV_FROM)[number];

export interface TrailEntry {
  id: string;
  title: string;
}

/** The router state other screens attach when they open a page; every field optional. */
export interface PageNavState {
  from?: NavFrom;
  viaTrail?: TrailEntry[];
  edit?: boolean;
}

export const TRAIL_LIMIT = 5;

/** Reads a router state; anything that is not of the expected shape is left out. */
export function readNavState(state: unknown): PageNavState {
  if (!isPlainObject(state)) return {};
  const out: PageNavState = {};
  if ((NAV_FROM as readonly unknown[]).includes(state.from)) out.from = state.from as NavFrom;
  if (Array.isArray(state.viaTrail)) {
    out.viaTrail = state.viaTrail
      .filter((entry): entry is TrailEntry => isPlainObject(entry) && typeof entry.id === 'string' && typeof entry.title === 'string')
      .map(({ id, title }) => ({ id, title }));
  }
  if (state.edit === true) out.edit = true;
  return out;
}

/** Back targets by `from`; any other value uses the contents row. */
export const BACK_TARGETS: Readonly<Record<'graph' | 'report' | 'toc' | 'internalize' | 'ingest', { to: string; labelKey: string }>> = {
  graph: { to: '/', labelKey: 'node.backToGraph' },
  report: { to: '/?assistant=report', labelKey: 'node.backToReport' },
  toc: { to: '/toc', labelKey: 'node.backToToc' },
  internalize: { to: '/internalize', labelKey: 'node.backToInternalize' },
  ingest: { to: '/ingest', labelKey: 'node.backToIngest' },
};

/** The trail less pages that no longer exist and the current page, cut to its last five entries. */
export function pageTrail(nav: PageNavState, exists: (id: string) => boolean, currentId: string): TrailEntry[] {
  return (nav.viaTrail ?? []).filter((entry) => entry.id !== currentId && exists(entry.id)).slice(-TRAIL_LIMIT);
}

export interface BackControl {
  to: string;
  state?: PageNavState;
  labelKey: string;
  /** The trail's page the control returns to. */
  page?: TrailEntry;
}

export function backControl(nav: PageNavState, trail: readonly TrailEntry[]): BackControl {
  const last = trail.at(-1);
  if (last) {
    const state: PageNavState = { from: nav.from ?? 'node' };
    if (trail.length > 1) state.viaTrail = trail.slice(0, -1);
    return { to: nodeRoute(last.id), state, labelKey: 'node.back', page: last };
  }
  const target = nav.from && nav.from !== 'node' ? BACK_TARGETS[nav.from] : BACK_TARGETS.toc;
  return { to: target.to, labelKey: target.labelKey };
}

export const nodeRoute = (id: string) => `/node/${encodeURIComponent(id)}`;

/** The state of a link followed inside the page: the current page joins the trail. */
export function hopState(nav: PageNavState, trail: readonly TrailEntry[], current: TrailEntry): PageNavState {
  return { from: nav.from ?? 'node', viaTrail: [...trail, { id: current.id, title: current.title }].slice(-TRAIL_LIMIT) };
}

/** The state of the previous and next page and the chapter rows: the current `from`, when there is one. */
export const siblingState = (nav: PageNavState): PageNavState | undefined => (nav.from ? { from: nav.from } : undefined);

/** The state of a related page. */
export const relatedState = (nav: PageNavState): PageNavState => ({ from: nav.from ?? 'node' });

/**
 * Follows merge redirects (absorbed id → surviving id) from an id to a live
 * page; null when the chain ends nowhere or runs in a circle.
 */
export function followRedirects(id: string, redirects: Readonly<Record<string, string>>, isLive: (id: string) => boolean): string | null {
  const seen = new Set<string>([id]);
  let at = id;
  for (;;) {
    const next = Object.prototype.hasOwnProperty.call(redirects, at) ? redirects[at] : undefined;
    if (typeof next !== 'string' || seen.has(next)) return null;
    if (isLive(next)) return next;
    seen.add(next);
    at = next;
  }
}

/**
 * The element id a "#" address points at, percent-decoded; null when the
 * address is not such a link or its encoding is malformed (then the link is
 * plain text and must not break the page).
 */
export function hashTarget(href: string | null): string | null {
  if (!href || !href.startsWith('#') || href.length < 2) return null;
  try {
    return decodeURIComponent(href.slice(1));
  } catch {
    return null;
  }
}

/** The segments of a breadcrumb, each with the path up to and including it. */
export function breadcrumb(categoryPath: string): { label: string; path: string }[] {
  const segments = chapterSegments(categoryPath);
  return segments.map((label, i) => ({ label, path: segments.slice(0, i + 1).join('/') }));
}
