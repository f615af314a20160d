// Where a text may be cut into parts drawn apart: before each of its top-level
// blocks, as the parser itself finds them (the same parser and extensions as
// the drawing, over the text the math rewrite makes of it), and before each
// item of a top-level list, so a long list goes on in pieces numbered on from
// the piece before. The parse costs what any parse of the text does, so it
// runs where a parse does, in the worker under its deadline; nothing here
// looks for blocks by pattern. With the cuts come the text's reference and
// footnote definitions, which reach across any cut.
import type { Root, RootContent } from 'mdast';
import remarkParse from 'remark-parse';
import { unified, type Processor } from 'unified';
import { mathSourceMap } from '../../model/sections';
import { remarkPlugins } from './pipeline';

/** A unit a text may be cut before: a top-level block, or an item of a top-level list. */
export interface TopUnit {
  /** Offset of the line it starts on; units in order, the first at 0. */
  at: number;
  /** A list's item: the offset of the list's first item (the same for all its items), and its number where the list is numbered. */
  list?: { from: number; number?: number };
  /** A fenced code block's language ('' for none). */
  fence?: string;
}

/** A reference or footnote definition ("^" leads a footnote's key), as [key, start, end) of its source. */
export type TopDefinition = readonly [string, number, number];

export interface TopBlocks {
  units: TopUnit[];
  definitions: TopDefinition[];
}

/** Start of the line holding `offset`, where only blanks stand before it on that line; -1 elsewhere (a block the math rewrite made inside a line). */
function lineStartBefore(text: string, offset: number): number {
  let at = offset;
  while (at > 0 && (text[at - 1] === ' ' || text[at - 1] === '\t')) at--;
  return at === 0 || text[at - 1] === '\n' || text[at - 1] === '\r' ? at : -1;
}

// The constructs of inline text. Blocks are found before any inline text is
// read, so the parse leaves them out: it then costs a fraction of a full one.
const INLINE = ['attention', 'autolink', 'characterEscape', 'characterReference', 'codeText', 'hardBreakEscape', 'htmlText', 'labelEnd', 'labelStartImage', 'labelStartLink', 'mathText'];

type Extension = Record<string, unknown> | Extension[];
/** An extension without its constructs of inline text (a paragraph's closers, escapes and the like each scan back over it). */
const blocksOnly = (extension: Extension): Extension => {
  if (Array.isArray(extension)) return extension.map(blocksOnly);
  const { text: _inline, ...rest } = extension;
  return rest;
};

function withoutInline(this: Processor) {
  const data = this.data() as { micromarkExtensions?: Extension[] };
  data.micromarkExtensions = [...(data.micromarkExtensions ?? []).map(blocksOnly), { disable: { null: INLINE } }];
}

const CONTAINERS = new Set(['blockquote', 'list', 'listItem', 'footnoteDefinition']);

/**
 * The text's units and definitions, from one parse of it; a text the math
 * rewrite cannot map back to its source is one unit. Throws where the parser
 * does (a nesting past the stack).
 */
export function topBlocks(text: string): TopBlocks {
  const map = mathSourceMap(text);
  if (!map) return { units: [{ at: 0 }], definitions: [] };
  const tree = unified().use(remarkParse).use(remarkPlugins({})).use(withoutInline).parse(map.text) as Root;
  const source = (offset: number | undefined) => map.toSource(offset ?? 0);
  const units: TopUnit[] = [{ at: 0 }];
  const cut = (node: RootContent, unit: Omit<TopUnit, 'at'>) => {
    const at = lineStartBefore(text, source(node.position?.start.offset));
    const last = units[units.length - 1];
    if (at > last.at) units.push({ at, ...unit });
    // The first block starts at the first unit.
    else if (at === 0 && units.length === 1) Object.assign(last, unit);
  };
  for (const node of tree.children) {
    if (node.type === 'list') {
      const from = lineStartBefore(text, source(node.position?.start.offset));
      node.children.forEach((item, i) => cut(item, { list: { from, ...(node.ordered ? { number: (node.start ?? 1) + i } : {}) } }));
    } else if (node.type === 'code' && /^ {0,3}[`~]/.test(text.slice(lineStartBefore(text, source(node.position?.start.offset)), source(node.position?.start.offset) + 1))) {
      cut(node, { fence: node.lang ?? '' });
    } else cut(node, {});
  }
  const definitions: TopDefinition[] = [];
  const visit = (nodes: readonly RootContent[], nested: boolean) => {
    for (const node of nodes) {
      if (node.type === 'definition' || node.type === 'footnoteDefinition') {
        const from = source(node.position?.start.offset);
        const to = source(node.position?.end.offset);
        const key = node.type === 'footnoteDefinition' ? `^${node.identifier}` : node.identifier;
        // One inside a quote or list item is taken only where it is one line: its later lines hold the container's marks.
        if (!nested || !/[\r\n]/.test(text.slice(from, to))) definitions.push([key, from, to]);
      }
      if (CONTAINERS.has(node.type) && 'children' in node) visit(node.children as RootContent[], true);
    }
  };
  visit(tree.children, false);
  return { units, definitions };
}
