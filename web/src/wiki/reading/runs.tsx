// A piece of a page drawn as runs of top-level blocks (blocks.ts), each parsed
// and kept on its own: a run is parsed again only when its text, its offset in
// the body, an edit inside it, or what earlier runs anchored and linked
// changes. Annotations and concept links are claimed once per page in reading
// order; a kept run, or a kept piece around runs (a section), replays the
// claims its runs made when they were drawn, so the page claims exactly what
// one drawing of every run in order would. A run's tree comes from the parse
// worker; its host draws again as each comes (MarkdownView `ParsedNotice`), so a
// run parsed later claims before the runs after it. Which runs are drawn yet
// is drawnRuns.tsx's.
import { useRef, type ReactElement } from 'react';
import MarkdownView, { type MarkdownViewProps } from '../MarkdownView';
import type { AnchoredMap } from '../markdown/annotations';
import type { LinkedMap } from '../markdown/concepts';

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
    <MarkdownView {...view} anchored={claims.anchored} anchorOwner={owner} conceptLinked={claims.linked} conceptOwner={owner} offThread />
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
