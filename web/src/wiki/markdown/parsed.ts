// A text through the parsing half of the pipeline (parser, Markdown stages,
// math, code colouring), the same on the page's thread and in the parse worker:
// everything it needs is data, so a job posts as it is and its tree comes back
// with its source positions. The page adds its own stages (annotations,
// citations, concept links) to the tree and draws it.
import type { Root as HastRoot } from 'hast';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { mathSourceMap, normalizeMathDelimiters } from '../../model/sections';
import type { Carried } from '../reading/blocks';
import { parsedParts } from './bounds';
import type { DiffInput } from './diffMarks';
import { parsedPlugins, remarkPlugins, type PipelineOptions } from './pipeline';
import { topBlocks, type TopBlocks } from './topBlocks';

export interface ParseJob {
  text: string;
  /** What a part of a longer text needs of the definitions elsewhere in it. */
  carried?: Carried | null;
  wikiLinks?: boolean;
  /** Blocks are stamped with `data-src` relative to it. */
  sourceBase?: number;
  /** Marks of differences; only for a text the math rewrite leaves alone, whose offsets are its own. */
  diff?: DiffInput;
}

export interface Parsed {
  tree: HastRoot;
  /** Whether the math rewrite left the text as it was, so the tree's offsets are the text's own. */
  unchanged: boolean;
}

/**
 * Nodes and characters a tree may hold for each character of its text, and
 * beyond that: the parse of what a reference or macro repeats grows with the
 * repetitions, and the page draws every node it gets.
 */
export const TREE_PER_CHAR = 64;
export const TREE_SLACK = 64 * 1024;

/** Nodes and characters of text in a tree, counting no further than `limit`. */
export function treeSize(tree: HastRoot, limit = Infinity): number {
  let size = 0;
  const stack: unknown[] = [tree];
  while (stack.length > 0 && size <= limit) {
    const node = stack.pop() as { value?: unknown; children?: unknown[]; data?: { formula?: { size: number } } };
    size += 1 + (typeof node.value === 'string' ? node.value.length : 0) + (node.data?.formula?.size ?? 0);
    if (node.children) for (const child of node.children) stack.push(child);
  }
  return size;
}

/** The options of the parsing half for a job, and the text it parses. */
function prepared(job: ParseJob): { text: string; options: PipelineOptions; unchanged: boolean } {
  const { text, carried, sourceBase } = job;
  const own = normalizeMathDelimiters(text);
  const unchanged = own === text;
  const options: PipelineOptions = {};
  if (carried) options.carried = { from: own.length, hidden: carried.hidden };
  if (job.wikiLinks) options.wikiLinks = true;
  if (sourceBase !== undefined) {
    if (unchanged) options.sourceOffsets = { base: sourceBase };
    else {
      const map = mathSourceMap(text);
      if (map && map.text === own) options.sourceOffsets = { base: sourceBase, toSource: map.toSource };
    }
  }
  if (unchanged && job.diff) options.diff = job.diff;
  return { text: carried?.text ? `${own}\n\n${carried.text}` : own, options, unchanged };
}

/** The job's tree; null when it holds more than its text's length allows (it is drawn as plain text). */
export function parseMarkdown(job: ParseJob): Parsed | null {
  const { text, options, unchanged } = prepared(job);
  const processor = unified().use(remarkParse).use(remarkPlugins(options)).use(remarkRehype, { allowDangerousHtml: true }).use(parsedPlugins(options));
  const tree = processor.runSync(processor.parse(text), text) as HastRoot;
  const limit = TREE_PER_CHAR * text.length + TREE_SLACK;
  return treeSize(tree, limit) > limit ? null : { tree, unchanged };
}

/** A text to find the units of (markdown/topBlocks), to cut it where the parser cuts. */
export interface TopBlocksJob {
  topBlocks: true;
  text: string;
}

/** A long text to cut into the parts it is drawn in (markdown/bounds `parsedParts`, where the parser cuts), off the page's thread. */
export interface CutJob {
  cut: true;
  text: string;
  /** Whether a long text is also cut into runs. */
  runs: boolean;
}

/** A part of a cut text by its offsets; the page slices its text. */
export interface PartSpan {
  at: number;
  end: number;
  plain: boolean;
  carried: Carried | null;
}

/** The parts of a cut text; null where it is one part to parse whole. */
export interface Cut {
  parts: PartSpan[] | null;
}

export type WorkerJob = ParseJob | TopBlocksJob | CutJob;
export type WorkerAnswer = Parsed | TopBlocks | Cut;

export const isTopBlocksJob = (job: WorkerJob): job is TopBlocksJob => 'topBlocks' in job && job.topBlocks === true;
export const isCutJob = (job: WorkerJob): job is CutJob => 'cut' in job && job.cut === true;

export function cutText({ text, runs }: CutJob): Cut {
  const parts = parsedParts(text, { cut: runs });
  return { parts: parts && parts.map(({ text, at, plain, carried }) => ({ at, end: at + text.length, plain, carried })) };
}

/** What the worker answers for a job. */
export function doJob(job: WorkerJob): WorkerAnswer | null {
  if (isTopBlocksJob(job)) return topBlocks(job.text);
  return isCutJob(job) ? cutText(job) : parseMarkdown(job);
}
