// An assistant reply in the transcript, drawn so that no length holds the
// page for more than a frame or two. The text is cut into runs of whole
// blocks (wiki/reading/blocks); each run is rendered once and kept, so a
// streaming reply renders again only its last, growing run (the transcript
// takes up new text once a frame). Only runs near the view are drawn; the
// others wait as boxes of about their height until the reader comes near
// them (wiki/reading/drawnRuns). A run too long to render in a frame shows as
// plain text in pieces, and a reply past FOLD_CHARS as plain text folded
// behind "Show all", which adds a piece as the reader reaches it.
import { lazy, memo, Suspense, useContext, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { showInSources } from '../../desktop/openedFiles';
import { ReplyImage } from '../../notes/ReplyImage';
import { carriedDefinitions, lineEnds, runLinks, topLevelRuns, type Carried, type RunLinks } from '../../wiki/reading/blocks';
import { PendingRun, useDrawnRuns } from '../../wiki/reading/drawnRuns';
import { StopFollowing } from './follow';
import { isWebLink, keepPathLinks, replyLinkTarget } from './replyLinks';

// The Markdown pipeline is large and the panel is on the first screen: replies
// show as plain text for the moment it takes to load.
const MarkdownView = lazy(() => import('../../wiki/MarkdownView'));

/** A reply longer than this many characters (2 Mi) shows as plain text, folded. */
export const FOLD_CHARS = 2 * 1024 * 1024;
/** A run longer than this shows as plain text: rendering it as Markdown would hold the page too long. */
export const MARKDOWN_RUN_CHARS = 16 * 1024;
/** Plain text goes in pieces of at most this many characters, cut after a line end or a space where one is near. */
export const PIECE_CHARS = 16 * 1024;
/** What a folded reply shows of its start before "Show all". */
export const HEAD_CHARS = 2 * 1024;
// A reply's runs are short, so that its growing last run renders quickly; its
// first lines are drawn at once, so that a short reply never waits for a frame.
const RUN_LINES = 20;
const FIRST_LINES = 60;

/** One drawn unit of a reply: a run of Markdown, or a piece of plain text or of a long fence's code. */
export interface ReplyPart {
  text: string;
  /** Offset in the reply. */
  at: number;
  /** Line of the reply it starts on. */
  line: number;
  plain: boolean;
  /** A piece of a fence too long for Markdown: its language and the code's [start, end) in `text`. */
  code?: { language: string; from: number; to: number };
  /** A Markdown run's definitions and the labels it names. */
  links?: RunLinks;
  /** The number of the first item of a piece that goes on with a numbered list of the pieces before. */
  listStart?: number;
}

/** A reply cut into runs; kept between updates so that a growing reply is cut again only from its last run. */
export interface ReplySplit {
  text: string;
  runs: ReadonlyArray<{ at: number; line: number; text: string }>;
  parts: ReplyPart[];
}

/** Where the plain piece that starts at `from` ends: after a line end or a space in its second half, else at the limit. */
export function pieceEnd(text: string, from: number, size = PIECE_CHARS): number {
  const limit = from + size;
  if (limit >= text.length) return text.length;
  const half = from + size / 2;
  const line = text.lastIndexOf('\n', limit - 1);
  if (line >= half) return line + 1;
  const space = text.lastIndexOf(' ', limit - 1);
  if (space >= half) return space + 1;
  // Never between the two halves of a surrogate pair.
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

const markdownPart = (text: string, at: number, line: number): ReplyPart => ({ text, at, line, plain: false, links: runLinks(text) });

function plainPieces(run: { at: number; line: number; text: string }, parts: ReplyPart[]): void {
  for (let from = 0, line = run.line; from < run.text.length; ) {
    const end = pieceEnd(run.text, from);
    const text = run.text.slice(from, end);
    parts.push({ text, at: run.at + from, line, plain: true });
    line += lineEnds(text);
    from = end;
  }
}

// Only a fence at the left margin is known to be the run's own block.
const FENCE_OPEN = /^(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

/** The run's fences at the left margin, as [start, end) offsets with each one's language and code. */
function fencesOf(text: string): Array<{ start: number; end: number; language: string; from: number; to: number }> {
  const fences = [];
  let open: { start: number; mark: string; language: string; from: number } | null = null;
  for (let at = 0; at < text.length; ) {
    const next = text.indexOf('\n', at);
    const end = next < 0 ? text.length : next + 1;
    const line = text.slice(at, next < 0 ? text.length : next).replace(/\r$/, '');
    if (open) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === open.mark[0] && close[1].length >= open.mark.length) {
        fences.push({ start: open.start, end, language: open.language, from: open.from, to: at });
        open = null;
      }
    } else {
      const fence = FENCE_OPEN.exec(line);
      if (fence && !(fence[1][0] === '`' && fence[2].includes('`'))) open = { start: at, mark: fence[1], language: fence[2].trim().split(/\s/)[0], from: end };
    }
    at = end;
  }
  if (open) fences.push({ start: open.start, end: text.length, language: open.language, from: open.from, to: text.length });
  return fences;
}

// A list item at the left margin: it begins an item of the list at the top level, whatever came before it.
const TOP_ITEM = /^(?:[-*+]|\d{1,9}[.)])[ \t]+\S/;
const ORDERED_ITEM = /^(\d{1,9})([.)])/;
// Blocks no cut may fall in: display math, raw HTML up to its closing tag or comment end, and other HTML up to a blank line.
const MATH_OPEN = /^ {0,3}\$\$/;
const RAW_HTML = /^ {0,3}<(script|pre|style|textarea|svg)(?:[\s>]|$)/i;
const HTML_LINE = /^ {0,3}<[/!?]?[A-Za-z]/;

/** A piece of prose: [start, end, as Markdown, the number its first list item has where it goes on with a numbered list]. */
type ListPiece = [number, number, boolean, number?];

/**
 * Prose longer than Markdown may take, cut before list items at the left
 * margin (outside fences, display math and HTML blocks) into pieces Markdown
 * may take, so a long list is drawn as lists of its items in turn, numbered
 * on from the pieces before; a stretch with no such cut in reach, or an item
 * longer than a piece may be, is plain.
 */
function listPieces(text: string): ListPiece[] {
  if (text.length <= MARKDOWN_RUN_CHARS) return [[0, text.length, true]];
  const pieces: ListPiece[] = [];
  let from = 0;
  // The piece that starts at `from` goes on with a numbered list from this number.
  let fromNumber: number | undefined;
  let cut = -1;
  let cutNumber: number | undefined;
  let fence: string | null = null;
  // What ends the block the line is in: a line holding this, or a blank line ('blank').
  let inside: RegExp | 'blank' | null = null;
  // The list at the top level that the lines are in: its kind of marker, the number of its first item and its items so far.
  let list: { marker: string; first: number; items: number } | null = null;
  let blankBefore = false;
  for (let at = 0; at < text.length; ) {
    const next = text.indexOf('\n', at);
    const end = next < 0 ? text.length : next + 1;
    const line = text.slice(at, next < 0 ? text.length : next);
    const blank = line.trim() === '';
    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length) fence = null;
    } else if (inside) {
      if (inside === 'blank' ? blank : inside.test(line)) inside = null;
    } else {
      const open = FENCE_OPEN.exec(line);
      const raw = RAW_HTML.exec(line);
      // A block at the margin ends the list, and so does any line there after a blank one.
      if (!blank && !/^[ \t]/.test(line) && !TOP_ITEM.test(line) && (blankBefore || open || raw || MATH_OPEN.test(line) || HTML_LINE.test(line) || line.startsWith('#'))) list = null;
      if (open && !(open[1][0] === '`' && open[2].includes('`'))) fence = open[1];
      else if (MATH_OPEN.test(line)) {
        const rest = line.trim().slice(2);
        if (!rest.includes('$$')) inside = /\$\$/;
      } else if (raw) {
        const closing = new RegExp(`</${raw[1]}>`, 'i');
        if (!closing.test(line)) inside = closing;
      } else if (/^ {0,3}<!--/.test(line)) {
        if (!line.includes('-->')) inside = /-->/;
      } else if (HTML_LINE.test(line) && !list) inside = 'blank';
      else if (TOP_ITEM.test(line)) {
        const ordered = ORDERED_ITEM.exec(line);
        const marker = ordered ? ordered[2] : line[0];
        if (!list || list.marker !== marker) list = { marker, first: ordered ? Number(ordered[1]) : 1, items: 0 };
        if (at > from) {
          cut = at;
          cutNumber = ordered ? list.first + list.items : undefined;
        }
        list.items += 1;
      }
    }
    blankBefore = blank;
    while (end - from > MARKDOWN_RUN_CHARS) {
      if (cut > from) {
        pieces.push([from, cut, true, fromNumber]);
        from = cut;
        fromNumber = cutNumber;
      } else {
        // No item starts in reach, or the item that starts here is longer than a piece may be.
        pieces.push([from, end, false]);
        from = end;
        fromNumber = undefined;
      }
      cut = -1;
    }
    at = end;
  }
  if (from < text.length) {
    const markdown = text.length - from <= MARKDOWN_RUN_CHARS;
    pieces.push(markdown ? [from, text.length, true, fromNumber] : [from, text.length, false]);
  }
  return pieces;
}

/** A run longer than Markdown may take: its long fences as code in pieces, the rest as Markdown where short enough, else as plain pieces. */
function partsOf(run: { at: number; line: number; text: string }): ReplyPart[] {
  if (run.text.length <= MARKDOWN_RUN_CHARS) return [markdownPart(run.text, run.at, run.line)];
  const parts: ReplyPart[] = [];
  let line = run.line;
  const prose = (from: number, to: number) => {
    if (to <= from) return;
    for (const [a, b, markdown, number] of listPieces(run.text.slice(from, to))) {
      const text = run.text.slice(from + a, from + b);
      if (markdown) parts.push({ ...markdownPart(text, run.at + from + a, line), ...(number !== undefined ? { listStart: number } : {}) });
      else plainPieces({ text, at: run.at + from + a, line }, parts);
      line += lineEnds(text);
    }
  };
  let done = 0;
  for (const fence of fencesOf(run.text)) {
    if (fence.end - fence.start <= MARKDOWN_RUN_CHARS) continue;
    prose(done, fence.start);
    // Pieces of whole lines of code, the fence's own lines in the first and the last.
    for (let from = fence.start; from < fence.end; ) {
      let end = from === fence.start ? fence.from : from;
      end = end >= fence.to ? fence.end : Math.min(fence.to, pieceEnd(run.text, end));
      if (end === fence.to) end = fence.end;
      const text = run.text.slice(from, end);
      const code = { language: fence.language, from: Math.max(fence.from, from) - from, to: Math.min(fence.to, end) - from };
      parts.push({ text, at: run.at + from, line, plain: true, code });
      line += lineEnds(text);
      from = end;
    }
    done = fence.end;
  }
  prose(done, run.text.length);
  return parts;
}

/**
 * The reply's runs and drawn parts. Given the split of an earlier text that
 * this one continues, runs before its last one are kept as they are (the same
 * strings) and only the rest is cut again: the cuts are those of cutting the
 * whole text at once. The last run's start is kept only once its first line
 * has ended, since the rest of that line decides whether a cut falls there.
 */
export function splitReply(text: string, before: ReplySplit | null): ReplySplit {
  if (before && before.text === text) return before;
  let runs: Array<{ at: number; line: number; text: string }> = [];
  let parts: ReplyPart[] = [];
  let from = 0;
  let line = 0;
  if (before && before.runs.length > 1 && text.startsWith(before.text)) {
    let keep = before.runs.length - 1;
    if (!before.runs[keep].text.includes('\n')) keep -= 1;
    runs = before.runs.slice(0, keep);
    const kept = keep === 0 ? 0 : before.parts.findIndex((p) => p.at >= before.runs[keep].at);
    parts = before.parts.slice(0, kept);
    from = before.runs[keep].at;
    line = before.runs[keep].line;
  }
  const tail = text.slice(from);
  for (const [a, b] of topLevelRuns(tail, RUN_LINES, { loose: true })) {
    const run = { at: from + a, line, text: tail.slice(a, b) };
    runs.push(run);
    for (const part of partsOf(run)) parts.push(part);
    line += lineEnds(run.text);
  }
  return { text, runs, parts };
}

const renderImage = ({ src, alt }: { src: string; alt: string }) => <ReplyImage src={src} alt={alt} />;

const Part = memo(function Part({
  text,
  at,
  plain,
  code,
  carried,
  listStart,
  inPieces,
}: {
  text: string;
  at: number;
  plain: boolean;
  code?: ReplyPart['code'];
  carried: Carried | null;
  listStart?: number;
  inPieces: boolean;
}) {
  const markdown = useMemo(() => (plain ? '' : keepPathLinks(text)), [text, plain]);
  const definitions = useMemo(() => carried && { ...carried, text: keepPathLinks(carried.text) }, [carried]);
  if (code) {
    return (
      <pre className="za-reply-code" data-src={at}>
        <code className={code.language ? `language-${code.language}` : undefined}>{text.slice(code.from, code.to)}</code>
      </pre>
    );
  }
  if (plain) {
    return (
      <div className="za-reply-piece" data-src={at}>
        {text}
      </div>
    );
  }
  return (
    <div className="za-reply-run" data-src={at}>
      <Suspense fallback={<p className="za-reply-plain">{text}</p>}>
        <MarkdownView text={markdown} carried={definitions} renderImage={renderImage} listStart={listStart} inPieces={inPieces} offThread />
      </Suspense>
    </div>
  );
});

/** The definitions of the whole reply by label, the first of each label counting (as in one parse). */
function replyDefinitions(parts: readonly ReplyPart[]): Map<string, string> {
  const all = new Map<string, string>();
  for (const part of parts) for (const [label, definition] of part.links?.definitions ?? []) if (!all.has(label)) all.set(label, definition);
  return all;
}

const ReplyRuns = memo(function ReplyRuns({ id, text }: { id: string; text: string }) {
  const kept = useRef<ReplySplit | null>(null);
  const split = useMemo(() => splitReply(text, kept.current), [text]);
  kept.current = split;
  const lines = useMemo(() => split.parts.map((p) => p.line), [split]);
  // Runs are drawn apart: each gets the definitions it names from wherever they stand in the reply.
  const keptCarried = useRef(new Map<number, Carried>());
  const carried = useMemo(() => {
    const all = replyDefinitions(split.parts);
    const drawn = new Set<string>();
    const before = keptCarried.current;
    keptCarried.current = new Map();
    return split.parts.map((part) => {
      const now = part.links && all.size > 0 ? carriedDefinitions(part.links, all, part.text.length, drawn) : null;
      if (!now) return null;
      // The same value as at the last update stays the same object, so the run is not drawn again.
      const was = before.get(part.at);
      const kept = was && was.text === now.text && was.hidden.join('\n') === now.hidden.join('\n') ? was : now;
      keptCarried.current.set(part.at, kept);
      return kept;
    });
  }, [split]);
  const container = useRef<HTMLDivElement>(null);
  const isDrawn = useDrawnRuns(container, lines, id, { firstLines: FIRST_LINES, steps: false });
  return (
    <div ref={container}>
      {split.parts.map((part, i) =>
        isDrawn(i) ? (
          <Part key={part.at} text={part.text} at={part.at} plain={part.plain} code={part.code} carried={carried[i]} listStart={part.listStart} inPieces={split.parts.length > 1} />
        ) : (
          <PendingRun key={part.at} text={part.text} at={part.at} index={i} />
        ),
      )}
    </div>
  );
});

/** The plain pieces of `text` from the start, at most `count`. */
function firstPieces(text: string, count: number): string[] {
  const pieces: string[] = [];
  for (let from = 0; from < text.length && pieces.length < count; ) {
    const end = pieceEnd(text, from);
    pieces.push(text.slice(from, end));
    from = end;
  }
  return pieces;
}

function FoldedReply({ text }: { text: string }) {
  const { t, i18n } = useTranslation();
  const stopFollowing = useContext(StopFollowing);
  const [pieces, setPieces] = useState(0);
  const end = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => (pieces === 0 ? [] : firstPieces(text, pieces)), [text, pieces]);
  const more = pieces > 0 && shown.reduce((n, piece) => n + piece.length, 0) < text.length;

  // The next piece once the reader reaches the end of those shown.
  useEffect(() => {
    const el = end.current;
    if (!more || !el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setPieces((n) => n + 1);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [more, pieces]);

  const head = text.slice(0, pieceEnd(text, 0, HEAD_CHARS));
  return (
    <div className="za-reply-folded" data-reply-folded={text.length}>
      <p className="za-reply-note">{t('desktop.agent.panel.longReply', { size: text.length.toLocaleString(i18n.language) })}</p>
      {pieces === 0 ? (
        <>
          <div className="za-reply-piece za-reply-head">{head}</div>
          <button
            type="button"
            className="za-link-button"
            data-show-all=""
            onClick={() => {
              // Read from here on: followed to the end, the view would reach for the next piece at every frame.
              stopFollowing();
              setPieces(1);
            }}
          >
            {t('desktop.agent.panel.showAll')}
          </button>
        </>
      ) : (
        <>
          {shown.map((piece, i) => (
            <div key={i} className="za-reply-piece">
              {piece}
            </div>
          ))}
          {more && <div ref={end} className="za-reply-more" data-reply-more="" />}
        </>
      )}
    </div>
  );
}

export const Reply = memo(function Reply({ id, text, workspace, onNavigate }: { id: string; text: string; workspace: string | null; onNavigate(path: string): void }) {
  const onClick = (e: MouseEvent) => {
    const anchor = (e.target as Element).closest('a');
    const href = anchor?.getAttribute('href');
    if (!anchor || href == null || isWebLink(href)) return;
    e.preventDefault();
    const path = replyLinkTarget(href, workspace);
    if (path) {
      onNavigate('/sources');
      void showInSources(path);
    }
  };
  return (
    <div className="za-assistant" data-item-kind="assistant" onClick={onClick}>
      {text.length > FOLD_CHARS ? <FoldedReply text={text} /> : <ReplyRuns id={id} text={text} />}
    </div>
  );
});
