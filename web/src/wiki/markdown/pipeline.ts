// The wiki's Markdown dialect as one fixed row of stages. `MarkdownView`
// hands these lists to react-markdown; tests run the same lists through unified.
import type { Root as HastRoot } from 'hast';
import remarkCjkFriendly from 'remark-cjk-friendly';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified, type PluggableList } from 'unified';
import rehypeAnnotations, { type AnchoredMap, type AnnotationInput } from './annotations';
import remarkCallouts from './callouts';
import rehypeCitations, { type ReferenceRegistry } from './citations';
import rehypeCodeHighlight from './codeHighlight';
import rehypeConceptLinks, { type ConceptTable, type LinkedMap } from './concepts';
import rehypeDiffMarks, { type DiffInput } from './diffMarks';
import rehypeFormulas, { FORMULA_ERROR_COLOR } from './formulas';
import remarkDisplayMath from './displayMath';
import rehypeFootnoteHeading, { rehypeCarriedFootnotes, remarkCarriedFootnotes } from './footnotes';
import remarkHighlightMarks from './highlightMarks';
import rehypeSourceOffsets, { type SourceOffsetOptions } from './sourceOffsets';
import remarkSvgBlocks from './svgBlocks';
import remarkWikiLinks from './wikiLinks';

export interface PipelineOptions {
  /** Only hosts that draw wiki links turn them on. */
  wikiLinks?: boolean;
  sourceOffsets?: SourceOffsetOptions;
  diff?: DiffInput;
  annotations?: { annotations: readonly AnnotationInput[]; anchored: AnchoredMap; owner?: number };
  citations?: ReferenceRegistry;
  concepts?: { table: ConceptTable; linked: LinkedMap; label?: (title: string) => string; selfId?: string; owner?: number };
  /** A part of a longer text: where the definitions carried from other parts begin, and the footnotes other parts draw. */
  carried?: { from: number; hidden: readonly string[] };
  /** The number of the first item of a numbered list the text begins with. */
  listStart?: number;
}

/**
 * Macro expansions a formula may take (KaTeX allows 1,000; a dense line of
 * ordinary math takes about one for each six characters): a few macros a
 * formula defines that call each other reach the limit from a line or two,
 * and what they expand to is laid out whole, about 10 µs an atom. A formula
 * past it shows its source, as any formula in error.
 */
export const MAX_EXPAND = 400;
export const KATEX_OPTIONS = { throwOnError: false, errorColor: FORMULA_ERROR_COLOR, maxExpand: MAX_EXPAND } as const;

export function remarkPlugins(options: PipelineOptions): PluggableList {
  const plugins: PluggableList = [
    remarkGfm,
    remarkCjkFriendly,
    [remarkMath, { singleDollarTextMath: true }],
    remarkDisplayMath,
    remarkSvgBlocks,
    remarkCallouts,
    remarkHighlightMarks,
  ];
  if (options.wikiLinks) plugins.push(remarkWikiLinks);
  if (options.carried) plugins.push([remarkCarriedFootnotes, options.carried]);
  return plugins;
}

/** The stages that need only the text (they run where it is parsed, the parse worker or the page). */
export function parsedPlugins(options: PipelineOptions): PluggableList {
  const plugins: PluggableList = [];
  if (options.sourceOffsets) plugins.push([rehypeSourceOffsets, options.sourceOffsets]);
  if (options.diff) plugins.push([rehypeDiffMarks, options.diff]);
  plugins.push(rehypeFootnoteHeading);
  if (options.carried) plugins.push(rehypeCarriedFootnotes);
  plugins.push([rehypeFormulas, KATEX_OPTIONS]);
  // Annotations and concept links pass over code blocks: coloured before them, they find the same text.
  plugins.push(rehypeCodeHighlight);
  return plugins;
}

/** The stages that need the page's own state, run on the page over the parsed tree. */
export function pagePlugins(options: PipelineOptions): PluggableList {
  const plugins: PluggableList = [];
  if (options.listStart !== undefined) plugins.push([rehypeListStart, options.listStart]);
  if (options.annotations && options.annotations.annotations.length > 0) plugins.push([rehypeAnnotations, options.annotations]);
  if (options.citations && options.citations.size > 0) plugins.push([rehypeCitations, { registry: options.citations }]);
  if (options.concepts) plugins.push([rehypeConceptLinks, options.concepts]);
  return plugins;
}

export function rehypePlugins(options: PipelineOptions): PluggableList {
  return [...parsedPlugins(options), ...pagePlugins(options)];
}

/** A text cut from a longer one before an item of its numbered list numbers that list on from `start`. */
function rehypeListStart(start: number) {
  return (tree: HastRoot) => {
    const first = tree.children.find((node) => node.type === 'element');
    if (first?.type === 'element' && first.tagName === 'ol') {
      if (start === 1) delete first.properties.start;
      else first.properties.start = start;
    }
  };
}

/** The HTML tree of a text, before the elements are drawn (raw HTML is still a `raw` node here). */
export function markdownToHast(markdown: string, options: PipelineOptions = {}): HastRoot {
  const processor = unified()
    .use(remarkParse)
    .use(remarkPlugins(options))
    .use(remarkRehype, { allowDangerousHtml: true })
    .use(rehypePlugins(options));
  return processor.runSync(processor.parse(markdown), markdown) as HastRoot;
}
