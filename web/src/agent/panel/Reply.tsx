// An assistant reply in the transcript, drawn so that no length holds the
// page for more than a frame or two. The text is cut where the parser finds
// its top-level blocks and the items of its top-level lists (markdown/topBlocks,
// parsed in the worker under its deadline), into runs of whole blocks; each
// run is rendered once and kept, so a streaming reply renders again only its
// last, growing run (the transcript takes up new text once a frame). Only runs
// near the view are drawn; the others wait as boxes of about their height
// until the reader comes near them (wiki/reading/drawnRuns). A block too long
// to render in a frame shows as plain text in pieces (a long list as pieces of
// its items numbered on, a long fence as code), and a reply past FOLD_CHARS as
// plain text folded behind "Show all", which adds a piece as the reader
// reaches it.
import { lazy, memo, Suspense, useContext, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { showInSources } from '../../desktop/openedFiles';
import { ReplyImage } from '../../notes/ReplyImage';
import { parsesOffThread, topBlocksOffThread } from '../../wiki/markdown/parsing';
import { topBlocks, type TopBlocks, type TopDefinition, type TopUnit } from '../../wiki/markdown/topBlocks';
import { carriedOfParts } from '../../wiki/markdown/bounds';
import { lineEnds, runLinks, type Carried, type RunLinks } from '../../wiki/reading/blocks';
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

/** A reply cut into parts; kept between updates so that parts that stay the same stay the same objects. */
export interface ReplySplit {
  text: string;
  /** What the parser found of it; null before its first answer. */
  known: ReplyBlocks | null;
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

function plainPieces(run: { at: number; line: number; text: string }, parts: ReplyPart[]): void {
  for (let from = 0, line = run.line; from < run.text.length; ) {
    const end = pieceEnd(run.text, from);
    const text = run.text.slice(from, end);
    parts.push({ text, at: run.at + from, line, plain: true });
    line += lineEnds(text);
    from = end;
  }
}

/**
 * What the parser found of a reply: its units (top-level blocks and the items
 * of top-level lists) and definitions in `text`, the reply or the part of it
 * that had come when it was parsed, with absolute offsets.
 */
export interface ReplyBlocks {
  text: string;
  units: TopUnit[];
  definitions: TopDefinition[];
  /**
   * Units before this offset are final: whatever text comes after, the parser
   * finds them again, so a longer text is parsed again only from here.
   */
  final: number;
  /** From here on the reply is plain: its parse missed its deadline or failed. */
  plainFrom?: number;
}

// The math rewrite reads a \[ or \( up to its closer, which may still be to come: until it comes, the units from its line on are not final.
const unclosedMath = (text: string, from: number) =>
  Math.max(...(['\\[', '\\('] as const).map((open, i) => {
    const at = text.lastIndexOf(open);
    return at >= from && text.indexOf(i === 0 ? '\\]' : '\\)', at) < 0 ? at : -1;
  }));

/**
 * `known` taken on by the parser's answer for `text` from `known.final`
 * (null: that parse missed its deadline or failed, and the rest is plain).
 * A list the text was parsed again from inside of goes on with its numbers.
 */
export function mergeBlocks(known: ReplyBlocks | null, text: string, answer: TopBlocks | null): ReplyBlocks {
  const from = known?.final ?? 0;
  const units = known ? known.units.filter((u) => u.at < from) : [];
  const definitions = known ? known.definitions.filter((d) => d[1] < from) : [];
  if (!answer) return { text, units: [...units, { at: from }], definitions, final: from, plainFrom: from };
  const goesOn = known?.units.find((u) => u.at === from)?.list;
  for (const unit of answer.units) {
    const at = unit.at + from;
    let list = unit.list && { ...unit.list, from: unit.list.from + from };
    if (list && goesOn && list.from === from) {
      // The items of the list parsed again from one of its items: numbered on from that item.
      const number = goesOn.number !== undefined && list.number !== undefined ? goesOn.number + (list.number - (answer.units[0].list?.number ?? 0)) : undefined;
      list = { from: goesOn.from, ...(number !== undefined ? { number } : {}) };
    }
    units.push({ ...unit, at, ...(list ? { list } : {}) });
  }
  for (const [key, a, b] of answer.definitions) definitions.push([key, a + from, b + from]);
  let final = units[units.length - 1].at;
  const open = unclosedMath(text, from);
  if (open >= 0) final = Math.min(final, units.filter((u) => u.at <= open).at(-1)!.at);
  return { text, units, definitions, final: Math.max(from, final) };
}

/**
 * What of `known` still holds for `text`, which may not go on from the text it
 * was found in (an agent's last message may repeat its reply with a change):
 * the units before the one the texts part in and the one before it (whose end
 * the changed unit's first line decided), so only the rest is parsed again.
 */
export function keptBlocks(known: ReplyBlocks | null, text: string): ReplyBlocks | null {
  if (!known || (text.startsWith(known.text) && known.plainFrom === undefined)) return known;
  let common = 0;
  const most = Math.min(text.length, known.text.length);
  while (common < most && text.charCodeAt(common) === known.text.charCodeAt(common)) common++;
  const changed = known.units.findLastIndex((u) => u.at <= common);
  const final = Math.min(known.final, known.plainFrom ?? known.final, known.units[Math.max(0, changed - 1)].at);
  if (final === 0) return null;
  return { text: text.slice(0, final), units: known.units.filter((u) => u.at <= final), definitions: known.definitions.filter((d) => d[1] < final), final };
}

/** A block of units drawn as one: a whole list, or any other top-level block. */
interface UnitBlock {
  at: number;
  end: number;
  units: TopUnit[];
}

function unitBlocks(units: readonly TopUnit[], end: number): UnitBlock[] {
  const blocks: UnitBlock[] = [];
  units.forEach((unit, i) => {
    const to = i + 1 < units.length ? units[i + 1].at : end;
    const last = blocks.at(-1);
    if (last && unit.list && last.units[0].list?.from === unit.list.from) {
      last.units.push(unit);
      last.end = to;
    } else blocks.push({ at: unit.at, end: to, units: [unit] });
  });
  return blocks;
}

const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

/** A fence's code as [start, end) in its text: after its first line, and before its last where that closes it. */
function fenceCode(text: string): { from: number; to: number } {
  const first = text.indexOf('\n');
  if (first < 0) return { from: text.length, to: text.length };
  const body = text.replace(/(?:\r?\n)+$/, '');
  const lastLine = body.slice(body.lastIndexOf('\n') + 1).replace(/\r$/, '');
  const close = FENCE_CLOSE.exec(lastLine);
  const mark = /^ {0,3}([`~])/.exec(text)?.[1];
  const closes = close && close[1][0] === mark && body.lastIndexOf('\n') >= first;
  return { from: first + 1, to: closes ? body.lastIndexOf('\n') + 1 : text.length };
}

/** A fence too long for Markdown, as code in pieces of whole lines, the fence's own lines in the first and the last. */
function codePieces(run: { at: number; line: number; text: string }, language: string, parts: ReplyPart[]): void {
  const fence = fenceCode(run.text);
  const length = run.text.length;
  let line = run.line;
  for (let from = 0; from < length; ) {
    let end = from === 0 ? fence.from : from;
    end = end >= fence.to ? length : Math.min(fence.to, pieceEnd(run.text, end));
    if (end === fence.to) end = length;
    const text = run.text.slice(from, end);
    const code = { language, from: Math.max(fence.from, from) - from, to: Math.min(fence.to, end) - from };
    parts.push({ text, at: run.at + from, line, plain: true, code });
    line += lineEnds(text);
    from = end;
  }
}

/**
 * The reply's drawn parts from what the parser found of it. Units go together
 * into runs of RUN_LINES lines, none longer than Markdown may take; a list
 * longer than that is cut between its items, each piece numbered on from the
 * one before, and an item longer than that is plain; a longer fence is code in
 * pieces, any other longer block plain pieces. The text past `known` is one
 * open unit until the parser has read it.
 */
function replyParts(text: string, known: ReplyBlocks | null): ReplyPart[] {
  const plainFrom = known?.plainFrom ?? text.length;
  const units = known ? known.units.filter((u) => u.at < plainFrom) : [{ at: 0 }];
  const parts: ReplyPart[] = [];
  let line = 0;
  let lineAt = 0;
  const lineOf = (at: number) => {
    line += lineEnds(text.slice(lineAt, at));
    lineAt = at;
    return line;
  };
  let run: { at: number; end: number; listStart?: number } | null = null;
  const flush = () => {
    if (run && run.end > run.at) {
      const runText = text.slice(run.at, run.end);
      parts.push({ text: runText, at: run.at, line: lineOf(run.at), plain: false, ...(run.listStart !== undefined ? { listStart: run.listStart } : {}) });
    }
    run = null;
  };
  // Adds [at, end) to the run, in a new one where it would be too long or the run has lines enough.
  const add = (at: number, end: number, listStart?: number) => {
    if (run && end - run.at > MARKDOWN_RUN_CHARS) flush();
    if (!run) run = { at, end, ...(listStart !== undefined ? { listStart } : {}) };
    run.end = end;
    if (lineEnds(text.slice(run.at, run.end)) >= RUN_LINES) flush();
  };
  for (const block of unitBlocks(units, plainFrom)) {
    if (block.end - block.at <= MARKDOWN_RUN_CHARS) {
      // A list cut where the reply was parsed again goes on with its numbers.
      const first = block.units[0];
      add(block.at, block.end, first.list && first.list.from !== first.at ? first.list.number : undefined);
      continue;
    }
    flush();
    const first = block.units[0];
    if (first.list) {
      block.units.forEach((unit, i) => {
        const end = i + 1 < block.units.length ? block.units[i + 1].at : block.end;
        if (end - unit.at > MARKDOWN_RUN_CHARS) {
          flush();
          plainPieces({ text: text.slice(unit.at, end), at: unit.at, line: lineOf(unit.at) }, parts);
        } else {
          if (run && end - run.at > MARKDOWN_RUN_CHARS) flush();
          add(unit.at, end, unit.list!.from !== unit.at ? unit.list!.number : undefined);
        }
      });
      flush();
    } else if (first.fence !== undefined) codePieces({ text: text.slice(block.at, block.end), at: block.at, line: lineOf(block.at) }, first.fence, parts);
    else plainPieces({ text: text.slice(block.at, block.end), at: block.at, line: lineOf(block.at) }, parts);
  }
  flush();
  if (plainFrom < text.length) plainPieces({ text: text.slice(plainFrom), at: plainFrom, line: lineOf(plainFrom) }, parts);
  return parts;
}

/** Parts of an earlier cut by offset, given back where the text is the same. */
function reuser(before: ReplySplit | null): (part: ReplyPart) => ReplyPart {
  const earlier = new Map<number, ReplyPart>();
  if (before) for (const part of before.parts) earlier.set(part.at, part);
  return (part) => {
    const was = earlier.get(part.at);
    if (was && was.text === part.text && was.plain === part.plain && was.listStart === part.listStart && was.line === part.line && was.code?.to === part.code?.to) return was;
    return part.plain ? part : { ...part, links: runLinks(part.text) };
  };
}

/** The reply's parts from what is known of it, the parts of `before` kept where they are the same. */
export function replySplit(text: string, known: ReplyBlocks | null, before: ReplySplit | null): ReplySplit {
  return { text, known, parts: replyParts(text, known).map(reuser(before)) };
}

/**
 * The reply's parts with its units parsed here at once: given the split of an
 * earlier text that this one continues, only the text from where its units
 * stop being final is parsed again. The parts are those of cutting the whole
 * text at once.
 */
export function splitReply(text: string, before: ReplySplit | null): ReplySplit {
  if (before && before.text === text) return before;
  const known = keptBlocks(before?.known ?? null, text);
  let answer: TopBlocks | null;
  try {
    answer = topBlocks(text.slice(known?.final ?? 0));
  } catch (error) {
    console.error('[markdown] a reply could not be parsed', error);
    answer = null;
  }
  return replySplit(text, mergeBlocks(known, text, answer), before);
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

/** What each part needs of the reply's definitions, as the parser found them (markdown/bounds `carriedOfParts`). */
function partsCarried(split: ReplySplit): Array<Carried | null> {
  return carriedOfParts(
    split.text,
    split.known?.definitions ?? [],
    split.parts.map((part) => ({ at: part.at, end: part.at + part.text.length, plain: part.plain, links: part.links })),
  );
}

/** A question for a reply's units takes all of it after the last final unit; twice as much as the last one from the same unit where that one found no unit after it, and at least this much. */
const ASK_CHARS = 32 * 1024;

/**
 * The reply's split, its units from the parser: at once where the page has
 * no workers, else in the worker, one question at a time, each from where the
 * units stop being final, for the rest of the text (a long unit growing: twice
 * the last question), so one answer takes up whatever came meanwhile and the
 * questions add up to a few times the reply's length; until an answer covers the text, what came
 * after the last one is one open unit. A parse that misses its deadline leaves
 * the rest of the reply plain.
 */
function useReplySplit(text: string): ReplySplit {
  const kept = useRef<ReplySplit | null>(null);
  const known = useRef<ReplyBlocks | null>(null);
  const asking = useRef<(() => void) | null>(null);
  const asked = useRef<{ from: number; length: number } | null>(null);
  const [answers, setAnswers] = useState(0);
  const offThread = parsesOffThread();
  if (offThread && known.current && !text.startsWith(known.current.text)) {
    // Not a longer text of the same reply: found again from where the two part.
    asking.current?.();
    asking.current = null;
    known.current = keptBlocks(known.current, text);
    asked.current = null;
  }
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const split = useMemo(() => (offThread ? replySplit(text, known.current, kept.current) : splitReply(text, kept.current)), [text, answers, offThread]);
  kept.current = split;
  useEffect(() => {
    const was = known.current;
    if (!offThread || asking.current || (was && (was.text === text || was.plainFrom !== undefined))) return;
    const from = was?.final ?? 0;
    const last = asked.current;
    const size = last && last.from === from ? 2 * last.length : Math.max(ASK_CHARS, text.length - from);
    const end = Math.min(text.length, from + size);
    if (was && end <= was.text.length) return;
    asked.current = { from, length: end - from };
    const part = text.slice(0, end);
    asking.current = topBlocksOffThread(part.slice(from), (answer) => {
      asking.current = null;
      known.current = mergeBlocks(was, part, answer);
      setAnswers((n) => n + 1);
    });
  }, [text, answers, offThread]);
  useEffect(() => () => asking.current?.(), []);
  return split;
}

const ReplyRuns = memo(function ReplyRuns({ id, text }: { id: string; text: string }) {
  const split = useReplySplit(text);
  const lines = useMemo(() => split.parts.map((p) => p.line), [split]);
  // Runs are drawn apart: each gets the definitions it names from wherever they stand in the reply.
  const keptCarried = useRef(new Map<number, Carried>());
  const carried = useMemo(() => {
    const before = keptCarried.current;
    keptCarried.current = new Map();
    return partsCarried(split).map((now, i) => {
      if (!now) return null;
      // The same value as at the last update stays the same object, so the run is not drawn again.
      const at = split.parts[i].at;
      const was = before.get(at);
      const kept = was && was.text === now.text && was.hidden.join('\n') === now.hidden.join('\n') ? was : now;
      keptCarried.current.set(at, kept);
      return kept;
    });
  }, [split]);
  const container = useRef<HTMLDivElement>(null);
  const isDrawn = useDrawnRuns(container, lines, id, { firstLines: FIRST_LINES, steps: false });
  // Whether the parser has found the blocks of all of the text (or given up on its rest): until then its tail shows plain.
  const found = split.known !== null && (split.known.text === split.text || split.known.plainFrom !== undefined);
  return (
    <div ref={container} {...(found ? { 'data-reply-blocks': '' } : {})}>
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
