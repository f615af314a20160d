// The one renderer of formatted text: page bodies, summaries, quiz texts,
// notes and previews all go through the wiki's dialect here.
import 'katex/dist/katex.min.css';
import './markdown.css';
import type { Element, Root as HastRoot } from 'hast';
import { createContext, memo, useContext, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import Markdown, { defaultUrlTransform, type Components, type ExtraProps } from 'react-markdown';
import AnimationBlock from './blocks/AnimationBlock';
import MermaidBlock from './blocks/MermaidBlock';
import SvgBlock from './blocks/SvgBlock';
import type { AnchoredMap, AnnotationInput } from './markdown/annotations';
import type { Reference, ReferenceRegistry } from './markdown/citations';
import { matchConcepts, type ConceptTable, type LinkedMap } from './markdown/concepts';
import type { DiffGroup, DiffInput, DiffRange } from './markdown/diffMarks';
import { boundedParts, type BoundedPart } from './markdown/bounds';
import { FORMULA_TAG } from './markdown/formulas';
import type { Cut, ParseJob, Parsed } from './markdown/parsed';
import { cutOffThread, mayParseHereNow, parseHere, parseHereLater, parseOffThread, parsesOffThread } from './markdown/parsing';
import { pagePlugins, type PipelineOptions } from './markdown/pipeline';
import { classList, hastText } from './markdown/tree';
import { lineEnds, RUN_LINES, textLines, type Carried } from './reading/blocks';
import { Formula } from './reading/drawnFormulas';
import { PendingRun, useDrawnRuns } from './reading/drawnRuns';
import { seamlessRenderers, type SeamlessEditConfig } from './reading/seamless';

export interface MarkdownViewProps {
  text: string;
  /** Paragraphs render without a wrapper (headings, quiz prompts, options, list entries). */
  inline?: boolean;
  /** Turns each block, table cell and task box into an editor of its own source range. */
  editable?: SeamlessEditConfig;
  /** When given, blocks are stamped with `data-src` relative to it. */
  sourceBase?: number;
  diffRuns?: DiffRange[];
  diffMarks?: { del: DiffRange[]; ins: DiffRange[]; groups?: DiffGroup[] };
  citations?: ReferenceRegistry;
  onCitationNavigate?: (n: number) => void;
  annotations?: readonly AnnotationInput[];
  anchored?: AnchoredMap;
  anchorOwner?: number;
  conceptTable?: ConceptTable;
  conceptSelfId?: string;
  conceptLinked?: LinkedMap;
  conceptOwner?: number;
  conceptLabel?: (title: string) => string;
  onConceptOpen?: (id: string, title: string) => void;
  onConceptHover?: (id: string, title: string, element: HTMLElement, pointer: { x: number; y: number }) => void;
  onConceptHoverEnd?: (id: string) => void;
  renderImage?: (image: { src: string; alt: string }) => ReactNode;
  renderWikiLink?: (target: string, children: ReactNode) => ReactNode;
  /** Draws links to "file:" addresses, which are kept as written for it (without it they lose their address). */
  renderFileLink?: (href: string, children: ReactNode) => ReactNode;
  /** What a part of a longer text needs of the definitions elsewhere in it (reading/blocks `carriedDefinitions`). */
  carried?: Carried | null;
  /** The number of the first item of a numbered list the text begins with, where it goes on with a list of the text before it. */
  listStart?: number;
  /**
   * A piece of a longer text drawn in pieces: parsed in the worker however
   * short, so that the pieces' parses, which add up, stay off the page's thread.
   */
  inPieces?: boolean;
  /**
   * Parses a long text in the worker, under its deadline, and cuts a very long
   * one into its parts there too (markdown/bounds); the parts are drawn a step
   * a frame from the first lines, as a long page's runs are. A host that
   * claims concept links across texts in reading order (a wiki page) hears of
   * each tree as it comes through `ParsedNotice` and draws again in order.
   */
  offThread?: boolean;
  /**
   * With `offThread`, a text cut into parts draws them a step a frame from its
   * first lines (a note's read view); hosts that draw runs a step at a time
   * themselves (a wiki page, a reply) leave it off.
   */
  stepped?: boolean;
}

const isFileAddress = (url: string) => /^file:/i.test(url);

type Props<T extends keyof React.JSX.IntrinsicElements> = React.JSX.IntrinsicElements[T] & ExtraProps;
type Renderer = (props: Record<string, unknown> & ExtraProps) => ReactNode;

const FENCE_BLOCKS = {
  mermaid: MermaidBlock,
  animation: AnimationBlock,
  svg: SvgBlock,
} as const;

function fenceBlockOf(pre: Element | undefined): { kind: keyof typeof FENCE_BLOCKS; source: string } | undefined {
  const code = pre?.children.find((child): child is Element => child.type === 'element' && child.tagName === 'code');
  if (!code) return undefined;
  const language = classList(code)
    .find((name) => name.startsWith('language-'))
    ?.slice('language-'.length);
  if (language !== 'mermaid' && language !== 'animation' && language !== 'svg') return undefined;
  return { kind: language, source: hastText(code).replace(/\r?\n$/, '') };
}

/** The block a diagram fence becomes; `null` for any other `pre`. */
export function renderFenceBlock(pre: Element | undefined, onEditSource?: () => void): ReactNode {
  const block = fenceBlockOf(pre);
  if (!block) return null;
  const Block = FENCE_BLOCKS[block.kind];
  return <Block source={block.source} onEditSource={onEditSource} />;
}

export function CitationMarker({
  n,
  reference,
  onNavigate,
}: {
  n: number;
  reference?: Reference;
  onNavigate?: (n: number) => void;
}) {
  const [open, setOpen] = useState(false);
  const click = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    if (onNavigate) onNavigate(n);
    else document.getElementById(`cite-def-${n}`)?.scrollIntoView({ behavior: 'smooth' });
  };
  return (
    <button
      type="button"
      className="zemro-citation"
      data-citation-n={n}
      data-zemro-nosource=""
      onClick={click}
      onPointerEnter={() => setOpen(true)}
      onPointerLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={() => setOpen(false)}
    >
      {`[${n}]`}
      {open && reference && (
        <span role="tooltip" className="zemro-citation-tip">
          <span className="zemro-citation-tip-label">{reference.label}</span>
          {reference.url && <span className="zemro-citation-tip-url">{reference.url}</span>}
        </span>
      )}
    </button>
  );
}

function PlainLink({ node: _node, href, children, ...rest }: Props<'a'>) {
  if (!/^https?:\/\//i.test(href ?? '')) {
    return (
      <a href={href} {...rest}>
        {children}
      </a>
    );
  }
  return (
    <a
      href={href}
      {...rest}
      target="_blank"
      rel="noopener noreferrer"
      referrerPolicy="no-referrer"
      onClick={(event) => {
        // The second click of a double click is not followed again.
        if (event.detail > 1) event.preventDefault();
      }}
    >
      {children}
    </a>
  );
}

function ConceptLinkAnchor({
  node,
  label,
  onOpen,
  onHover,
  onHoverEnd,
  children,
}: {
  node: Element;
  label?: string;
  onOpen?: MarkdownViewProps['onConceptOpen'];
  onHover?: MarkdownViewProps['onConceptHover'];
  onHoverEnd?: MarkdownViewProps['onConceptHoverEnd'];
  children: ReactNode;
}) {
  const id = String(node.properties?.dataConceptId ?? '');
  const title = String(node.properties?.dataConceptTitle ?? '');
  return (
    <a
      className="zemro-concept"
      href={String(node.properties?.href ?? '')}
      data-concept-id={id}
      data-concept-title={title}
      aria-label={label}
      onClick={(event: MouseEvent<HTMLAnchorElement>) => {
        // Modified clicks and other buttons keep the anchor's own behaviour (new window, …).
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
        event.preventDefault();
        if (event.detail < 2) onOpen?.(id, title);
      }}
      onPointerEnter={(event: PointerEvent<HTMLAnchorElement>) =>
        onHover?.(id, title, event.currentTarget, { x: event.clientX, y: event.clientY })
      }
      onPointerLeave={() => onHoverEnd?.(id)}
    >
      {children}
    </a>
  );
}

/** Keeps one component per override name; each calls the latest render's closure, so nothing remounts. */
function useStableComponents(renderers: Record<string, Renderer>): Components {
  const latest = useRef(renderers);
  latest.current = renderers;
  const names = Object.keys(renderers).sort().join(' ');
  return useMemo(() => {
    const components: Record<string, Renderer> = {};
    for (const name of names.split(' ').filter(Boolean)) {
      components[name] = (props) => latest.current[name](props);
    }
    return components as Components;
  }, [names]);
}

/**
 * Texts up to this long are parsed on the page's thread at once, as a short
 * text has always been drawn (with no frame of waiting); with a formula, up to
 * HERE_MATH_CHARS (a formula's atoms cost about as much as a hundred
 * characters of prose), and none in which a formula defines macros: what
 * macros calling macros expand to is far longer than their text, so only the
 * worker's deadline bounds it.
 */
export const HERE_CHARS = 2048;
export const HERE_MATH_CHARS = 256;
const HAS_MATH = /\$|\\[([]/;
const DEFINES_MACROS = /\\(?:[gex]?def|(?:re)?newcommand|providecommand|let|futurelet)(?![A-Za-z])/;

/** Whether the job is parsed on the page's thread. */
function isParsedHere(job: ParseJob, inPieces: boolean, offThread: boolean): boolean {
  if (!offThread || !parsesOffThread()) return true;
  if (inPieces) return false;
  const text = job.carried?.text ? `${job.text}\n\n${job.carried.text}` : job.text;
  if (text.length > HERE_CHARS) return false;
  if (HAS_MATH.test(text) && (text.length > HERE_MATH_CHARS || DEFINES_MACROS.test(text))) return false;
  return true;
}

type Drawn = Parsed | null | 'pending';

/**
 * Told when a tree parsed in the worker comes, in the same task as the view
 * that asked for it draws it: a host whose texts claim in reading order (a
 * wiki page's concept links and annotations) draws again, so the claims are
 * made in order, as in one drawing of every text.
 */
export const ParsedNotice = createContext<(() => void) | null>(null);

/**
 * The job's tree: parsed at once where it is short (or the page has no
 * workers) and this task's share of the page's parses allows (markdown/parsing
 * `mayParseHereNow`), in a later task on the page where it is short but the
 * share is spent, else in the worker, with the last tree drawn standing in while a
 * changed text is parsed ('pending' before the first; `current` false while
 * one stands in). Null: draw it plain.
 */
function useParsed(job: ParseJob, inPieces: boolean, offThread: boolean): { drawn: Drawn; current: boolean } {
  const key = useMemo(() => JSON.stringify(job), [job]);
  const short = isParsedHere(job, inPieces, offThread);
  // A short text is parsed now or, past this task's share of the page's parses, in a later task: decided once per text.
  const decided = useRef<{ key: string; now: boolean } | null>(null);
  if (short && decided.current?.key !== key) decided.current = { key, now: mayParseHereNow(job) };
  const mode = !short ? 'worker' : decided.current!.now ? 'now' : 'later';
  const here = mode === 'now';
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const parsedHere = useMemo(() => (here ? parseHere(job) : undefined), [key, here]);
  const [answered, setAnswered] = useState<{ key: string; parsed: Parsed | null } | null>(null);
  const notice = useContext(ParsedNotice);
  useEffect(() => {
    if (mode === 'now') return;
    const answer = (parsed: Parsed | null) => {
      setAnswered({ key, parsed });
      notice?.();
    };
    return mode === 'later' ? parseHereLater(job, answer) : parseOffThread(job, answer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, mode]);
  const last = useRef<Parsed | null | undefined>(undefined);
  const current = here || answered?.key === key;
  const drawn = here ? parsedHere! : current ? answered!.parsed : last.current === undefined ? 'pending' : last.current;
  if (drawn !== 'pending') last.current = drawn;
  return { drawn, current };
}

/** A tree of its own for each drawing: the drawing and the page's stages change it. */
const copied = (tree: HastRoot): HastRoot => (typeof structuredClone === 'function' ? structuredClone(tree) : JSON.parse(JSON.stringify(tree)));

/** Stands in for a text not parsed yet, about as tall as it will be. */
function PendingText({ text, sourceBase }: { text: string; sourceBase?: number }) {
  const height = Math.round(Math.max((1 + lineEnds(text)) * 18, (text.length / 90) * 26));
  return <div className="md-pending" data-md-pending="" style={{ height }} {...(sourceBase !== undefined ? { 'data-src': sourceBase } : {})} />;
}

function PlainText({ text, inline, sourceBase }: { text: string; inline?: boolean; sourceBase?: number }) {
  if (inline) return <>{text}</>;
  return (
    <div className="md-plain" {...(sourceBase !== undefined ? { 'data-src': sourceBase } : {})}>
      {text}
    </div>
  );
}

/** The text through the whole pipeline; only a text within the bounds (markdown/bounds) comes here. */
function ParsedMarkdown(props: MarkdownViewProps) {
  const { text, inline, sourceBase, renderImage, renderWikiLink, renderFileLink, carried } = props;
  // A wiki page has no wiki-link renderer of its own, but it knows the volume's pages by
  // title: its wiki links open those pages, so no `[[` `]]` is left around a concept link.
  const pageLinks = !renderWikiLink && props.conceptTable ? props.conceptTable : undefined;
  let diff: DiffInput | undefined;
  if (props.diffRuns && props.diffRuns.length > 0) diff = { ranges: props.diffRuns };
  else if (props.diffMarks && (props.diffMarks.del.length > 0 || props.diffMarks.ins.length > 0)) diff = props.diffMarks;
  const job: ParseJob = { text };
  if (carried) job.carried = carried;
  if (renderWikiLink || pageLinks) job.wikiLinks = true;
  if (sourceBase !== undefined) job.sourceBase = sourceBase;
  if (diff) job.diff = diff;
  const { drawn: parsed, current } = useParsed(job, props.inPieces === true, props.offThread === true);
  // Rendered offsets are source offsets only when the normalisation changed nothing, and only those of this text's own tree.
  const editable = parsed && parsed !== 'pending' && parsed.unchanged && current ? props.editable : undefined;

  const options: PipelineOptions = {};
  if (props.annotations && props.annotations.length > 0) {
    options.annotations = { annotations: props.annotations, anchored: props.anchored ?? new Map(), owner: props.anchorOwner };
  }
  if (props.citations && props.citations.size > 0) options.citations = props.citations;
  if (props.listStart !== undefined) options.listStart = props.listStart;
  if (props.conceptTable) {
    options.concepts = {
      table: props.conceptTable,
      linked: props.conceptLinked ?? new Map(),
      label: props.conceptLabel,
      selfId: props.conceptSelfId,
      owner: props.conceptOwner,
    };
  }

  const renderers: Record<string, Renderer> = {
    a: ({ node, children, ...rest }: Props<'a'>) => {
      const wikiTarget = node?.properties?.dataWikiLink;
      if (renderWikiLink && typeof wikiTarget === 'string') return renderWikiLink(wikiTarget, children);
      if (pageLinks && typeof wikiTarget === 'string') {
        const target = wikiTarget.trim();
        const page = matchConcepts(pageLinks, target).find((m) => m.start === 0 && m.end === target.length)?.target;
        if (!page) return <span className="md-wikilink-missing">{children}</span>;
        const link: Element = { ...node!, properties: { href: `/node/${encodeURIComponent(page.id)}`, dataConceptId: page.id, dataConceptTitle: page.title } };
        return (
          <ConceptLinkAnchor node={link} label={props.conceptLabel?.(page.title)} onOpen={props.onConceptOpen} onHover={props.onConceptHover} onHoverEnd={props.onConceptHoverEnd}>
            {children}
          </ConceptLinkAnchor>
        );
      }
      if (node && classList(node).includes('zemro-concept')) {
        return (
          <ConceptLinkAnchor
            node={node}
            label={rest['aria-label']}
            onOpen={props.onConceptOpen}
            onHover={props.onConceptHover}
            onHoverEnd={props.onConceptHoverEnd}
          >
            {children}
          </ConceptLinkAnchor>
        );
      }
      if (renderFileLink && typeof rest.href === 'string' && isFileAddress(rest.href)) return renderFileLink(rest.href, children);
      return (
        <PlainLink node={node} {...rest}>
          {children}
        </PlainLink>
      );
    },
    pre: ({ node, children, ...rest }: Props<'pre'>) => renderFenceBlock(node) ?? <pre {...rest}>{children}</pre>,
    [FORMULA_TAG]: Formula,
  };
  if (editable) {
    const context = { config: editable, text, renderFence: renderFenceBlock };
    Object.assign(renderers, seamlessRenderers(() => context));
  } else {
    if (inline || renderImage) {
      renderers.p = ({ node, children, ...rest }: Props<'p'>) => {
        if (inline) return <>{children}</>;
        const holdsImage = node?.children.some((child) => child.type === 'element' && child.tagName === 'img');
        return holdsImage ? (
          <div className="md-image-block" {...(rest as Props<'div'>)}>
            {children}
          </div>
        ) : (
          <p {...rest}>{children}</p>
        );
      };
    }
    if (renderImage) {
      renderers.img = ({ src, alt }: Props<'img'>) => renderImage({ src: typeof src === 'string' ? src : '', alt: alt ?? '' });
    }
  }
  if (options.citations) {
    const registry = options.citations;
    renderers.span = ({ node, children, ...rest }: Props<'span'>) => {
      if (node && classList(node).includes('zemro-citation')) {
        const n = Number(node.properties?.dataCitationN);
        return <CitationMarker n={n} reference={registry.get(n)} onNavigate={props.onCitationNavigate} />;
      }
      return <span {...rest}>{children}</span>;
    };
  }

  const components = useStableComponents(renderers);
  if (parsed === 'pending') return inline ? <>{text}</> : <PendingText text={text} sourceBase={sourceBase} />;
  if (!parsed) return <PlainText text={text} inline={inline} sourceBase={sourceBase} />;
  const tree = copied(parsed.tree);
  return (
    // The tree is parsed already: the Markdown component only adds the page's stages to it and draws it.
    <Markdown
      rehypePlugins={[() => () => tree, ...pagePlugins(options)]}
      components={components}
      urlTransform={(url, key, node) =>
        (renderImage && key === 'src' && node.tagName === 'img') || (renderFileLink && key === 'href' && node.tagName === 'a' && isFileAddress(url)) ? url : defaultUrlTransform(url)
      }
    >
      {''}
    </Markdown>
  );
}

/** What a part needs of its own text's other parts and of the longer text around that. */
function joinCarried(a: Carried | null | undefined, b: Carried | null | undefined): Carried | null {
  if (!a || !b) return a ?? b ?? null;
  return { text: [a.text, b.text].filter(Boolean).join('\n\n'), hidden: [...a.hidden, ...b.hidden] };
}

/**
 * Texts up to this long go through the bounds' pass on the page's thread
 * (well under a millisecond), which tells whether they are cut at all.
 */
export const CUT_HERE_CHARS = 16 * 1024;
/** A text the worker could not cut is drawn plain in pieces of about this many characters, a step a frame. */
const PLAIN_CHARS = 8 * 1024;

/** The parts of a text the worker cut (null: one part, parsed whole). */
function partsOf(text: string, parts: Cut['parts']): BoundedPart[] | null {
  return parts && parts.map(({ at, end, plain, carried }) => ({ text: text.slice(at, end), at, plain, carried }));
}

/** A text drawn plain in pieces of whole lines, RUN_LINES lines or PLAIN_CHARS characters each at most (a longer line is a piece alone). */
export function plainPieces(text: string): BoundedPart[] {
  const parts: BoundedPart[] = [];
  let at = 0;
  let lines = 0;
  for (const [, start, end] of textLines(text)) {
    if (start > at && (lines >= RUN_LINES || end - at > PLAIN_CHARS)) {
      parts.push({ text: text.slice(at, start), at, plain: true, carried: null });
      at = start;
      lines = 0;
    }
    lines++;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), at, plain: true, carried: null });
  return parts;
}

type Parts = BoundedPart[] | null | 'pending';

/**
 * The text's parts: found at once where nothing is parsed off the page's
 * thread (markdown/bounds `boundedParts`, by pattern), else in the worker under
 * its deadline where the parser cuts (`parsedParts`) for a text longer than
 * CUT_HERE_CHARS or one the pass here finds to cut, with the last parts standing in while
 * a changed text is cut ('pending' before the first; `current` false while they
 * stand in); a text the worker could not cut is drawn plain.
 */
function useParts(text: string, cut: boolean, offThread: boolean): { parts: Parts; current: boolean } {
  const worker = offThread && parsesOffThread();
  const long = worker && text.length > CUT_HERE_CHARS;
  const here = useMemo(() => (long ? undefined : boundedParts(text, { cut })), [text, cut, long]);
  // Where the worker parses, it also cuts whatever is to be cut, where the parser cuts; the pass here only tells whether a short text is.
  const there = long || (worker && here !== null);
  const [answered, setAnswered] = useState<{ text: string; cut: boolean; parts: BoundedPart[] | null } | null>(null);
  useEffect(() => {
    if (!there) return;
    return cutOffThread(text, cut, (answer) => setAnswered({ text, cut, parts: answer ? partsOf(text, answer.parts) : plainPieces(text) }));
  }, [text, cut, there]);
  const last = useRef<BoundedPart[] | null | undefined>(undefined);
  const current = !there || (answered?.text === text && answered.cut === cut);
  const parts = !there ? here! : current ? answered!.parts : last.current === undefined ? 'pending' : last.current;
  if (parts !== 'pending') last.current = parts;
  return { parts, current };
}

/** The line each part starts on. */
function startLinesOf(parts: readonly BoundedPart[]): number[] {
  let line = 0;
  return parts.map((part) => {
    const at = line;
    line += lineEnds(part.text);
    return at;
  });
}

let partsDrawings = 0;

/** Parts drawn a step a frame from the first lines, and at once near the view, as a long page's runs are. */
function SteppedParts({ parts, draw, sourceBase }: { parts: readonly BoundedPart[]; draw: (part: BoundedPart) => ReactNode; sourceBase?: number }) {
  const box = useRef<HTMLDivElement>(null);
  const startLines = useMemo(() => startLinesOf(parts), [parts]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const resetKey = useMemo(() => String(++partsDrawings), [parts]);
  const isDrawn = useDrawnRuns(box, startLines, resetKey);
  return (
    <div ref={box} className="md-parts">
      {parts.map((part, i) => (isDrawn(i) ? draw(part) : <PendingRun key={part.at} text={part.text} at={(sourceBase ?? 0) + part.at} index={i} />))}
    </div>
  );
}

/**
 * A part of a text, drawn as plain text or parsed as Markdown; kept as drawn
 * while the view's props stay, so a step that draws more parts leaves the
 * parts drawn before as they are.
 */
const Part = memo(function Part({ part, view, current }: { part: BoundedPart; view: MarkdownViewProps; current: boolean }) {
  const { sourceBase, editable } = view;
  if (part.plain) return <PlainText text={part.text} sourceBase={sourceBase === undefined ? undefined : sourceBase + part.at} />;
  return (
    <ParsedMarkdown
      {...view}
      text={part.text}
      carried={joinCarried(part.carried, view.carried)}
      listStart={part.at === 0 ? view.listStart : undefined}
      inPieces
      // Parts that stand in for a changed text's are not edited: their offsets are the old text's.
      editable={editable && current ? { ...editable, baseOffset: editable.baseOffset + part.at } : undefined}
      sourceBase={sourceBase === undefined ? undefined : sourceBase + part.at}
    />
  );
});

/**
 * Draws `text` in the wiki's dialect. A block past the parser's bounds
 * (markdown/bounds) is drawn as plain text and the blocks around it as
 * Markdown, each part editable in place over its own range. A long text that
 * is neither edited in place nor marked with differences is parsed in runs of
 * top-level blocks, each resolving the definitions of the others.
 */
export default function MarkdownView(props: MarkdownViewProps) {
  const { text, inline, sourceBase, editable } = props;
  const offThread = props.offThread === true && !inline;
  const cut = !inline && !editable && !props.diffRuns?.length && !props.diffMarks;
  const { parts, current } = useParts(text, cut, offThread);
  if (parts === 'pending') return <PendingText text={text} sourceBase={sourceBase} />;
  if (!parts) return <ParsedMarkdown {...props} />;
  if (inline) return <>{text}</>;
  const draw = (part: BoundedPart) => <Part key={part.at} part={part} view={props} current={current} />;
  if (offThread && props.stepped) return <SteppedParts parts={parts} draw={draw} sourceBase={sourceBase} />;
  return <>{parts.map(draw)}</>;
}
