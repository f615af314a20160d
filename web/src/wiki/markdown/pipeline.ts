// The wiki's Markdown dialect as one fixed row of stages. `MarkdownView`
// hands these lists to react-markdown; tests run the same lists through unified.
import type { Root as HastRoot } from 'hast';
import rehypeKatex from 'rehype-katex';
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
}

export const KATEX_OPTIONS = { throwOnError: false, errorColor: 'var(--color-danger, #cc0000)' } as const;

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

export function rehypePlugins(options: PipelineOptions): PluggableList {
  const plugins: PluggableList = [];
  if (options.sourceOffsets) plugins.push([rehypeSourceOffsets, options.sourceOffsets]);
  if (options.diff) plugins.push([rehypeDiffMarks, options.diff]);
  plugins.push(rehypeFootnoteHeading);
  if (options.carried) plugins.push(rehypeCarriedFootnotes);
  plugins.push([rehypeKatex, KATEX_OPTIONS]);
  if (options.annotations && options.annotations.annotations.length > 0) plugins.push([rehypeAnnotations, options.annotations]);
  if (options.citations && options.citations.size > 0) plugins.push([rehypeCitations, { registry: options.citations }]);
  if (options.concepts) plugins.push([rehypeConceptLinks, options.concepts]);
  plugins.push(rehypeCodeHighlight);
  return plugins;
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
