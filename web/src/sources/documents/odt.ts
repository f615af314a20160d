// OpenDocument text converted to the wiki's Markdown: headings from outline
// levels and heading styles, lists by their list style, tables with spans,
// bold and italic from text and paragraph styles with their parents, safe
// links, and images as media entries within the document's image budget,
// within the limits on a document's parts, text and blocks. The conversion
// lets the page answer while parts inflate and between blocks and table rows.
import {
  DOCUMENT_PART_LIMIT,
  DocumentBlocks,
  HARD_BREAK,
  MediaCollector,
  guardParagraph,
  headingBlock,
  linkMarkdown,
  pacer,
  piecesToMarkdown,
  type BlockSink,
  type ConvertedDocument,
  type DocumentLimits,
  type Piece,
} from './markdownText';
import { attr, limitedPartTexts, parseXml, resolveTarget } from './packageParts';
import { ReaderProblem } from './rowCursor';
import type { XmlElement } from './xmlTree';
import { openZip } from './zip';

const OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0';
const STYLE = 'urn:oasis:names:tc:opendocument:xmlns:style:1.0';
const TEXT = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0';
const DRAW = 'urn:oasis:names:tc:opendocument:xmlns:drawing:1.0';
const SVG = 'urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0';
const MAX_PARENTS = 16;
const TITLES = ['title', 'titel', 'titre', 'título', 'titolo', '标题'];

interface StyleInfo {
  bold?: boolean;
  italic?: boolean;
  parent?: string;
  displayName?: string;
}

interface Context {
  styles: Map<string, StyleInfo>;
  /** List style name → marker per level (1-based). */
  lists: Map<string, Map<number, 'bullet' | 'number'>>;
  images: MediaCollector;
  pace: () => Promise<void>;
  /** The document's blocks, which also hold and count its tables' cells and rows. */
  document: DocumentBlocks;
}

const kids = (el: XmlElement) => Array.from(el.children);

function readStyles(doc: XmlElement | undefined, ctx: Context): void {
  if (!doc) return;
  for (const el of Array.from(doc.getElementsByTagNameNS(STYLE, 'style'))) {
    const family = attr(el, 'family');
    const name = attr(el, 'name');
    if (!name || (family !== 'text' && family !== 'paragraph')) continue;
    const info: StyleInfo = { parent: attr(el, 'parent-style-name') };
    if (family === 'paragraph') info.displayName = attr(el, 'display-name');
    const props = kids(el).find((c) => c.localName === 'text-properties');
    const weight = props && attr(props, 'font-weight');
    const fontStyle = props && attr(props, 'font-style');
    if (weight) info.bold = weight === 'bold' || Number(weight) >= 600;
    if (fontStyle) info.italic = fontStyle === 'italic' || fontStyle === 'oblique';
    ctx.styles.set(name, info);
  }
  for (const el of Array.from(doc.getElementsByTagNameNS(TEXT, 'list-style'))) {
    const levels = new Map<number, 'bullet' | 'number'>();
    for (const level of kids(el)) {
      const n = Number(attr(level, 'level') ?? 1);
      if (level.localName === 'list-level-style-number') levels.set(n, attr(level, 'num-format') ? 'number' : 'bullet');
      else if (level.localName === 'list-level-style-bullet' || level.localName === 'list-level-style-image') levels.set(n, 'bullet');
    }
    ctx.lists.set(attr(el, 'name') ?? '', levels);
  }
}

function inherited<K extends 'bold' | 'italic'>(ctx: Context, name: string | undefined, key: K): boolean {
  for (let i = 0; name && i <= MAX_PARENTS; i++) {
    const style = ctx.styles.get(name);
    if (!style) return false;
    if (style[key] !== undefined) return style[key]!;
    name = style.parent;
  }
  return false;
}

function headingLevel(ctx: Context, name: string | undefined): number {
  for (let i = 0; name && i <= MAX_PARENTS; i++) {
    const style = ctx.styles.get(name);
    const label = (style?.displayName ?? name).toLowerCase();
    if (TITLES.includes(label)) return 1;
    const m = /^heading(?:\s|_20_|_)*([1-6])$/.exec(label);
    if (m) return Number(m[1]);
    name = style?.parent;
  }
  return 0;
}

interface Inline {
  pieces: Piece[];
  boxes: XmlElement[];
}

const SKIPPED = new Set(['note', 'annotation', 'annotation-end', 'bookmark', 'bookmark-start', 'bookmark-end', 'soft-page-break']);

async function inline(parent: XmlElement, ctx: Context, bold: boolean, italic: boolean, out: Inline): Promise<void> {
  for (const node of Array.from(parent.childNodes)) {
    if (node.nodeType === 3) {
      out.pieces.push({ text: (node.nodeValue ?? '').replace(/[ \t\r\n]+/g, ' '), bold, italic });
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as XmlElement;
    switch (el.localName) {
      case 'span': {
        const style = attr(el, 'style-name');
        await inline(el, ctx, bold || inherited(ctx, style, 'bold'), italic || inherited(ctx, style, 'italic'), out);
        break;
      }
      case 's':
        out.pieces.push({ text: ' '.repeat(Math.min(Math.max(Number(attr(el, 'c') ?? 1) || 1, 1), 64)), bold, italic });
        break;
      case 'tab':
        out.pieces.push({ text: ' ', bold, italic });
        break;
      case 'line-break':
        out.pieces.push(HARD_BREAK);
        break;
      case 'a': {
        const inner: Inline = { pieces: [], boxes: out.boxes };
        await inline(el, ctx, bold, italic, inner);
        out.pieces.push({ raw: linkMarkdown(piecesToMarkdown(inner.pieces).trim(), attr(el, 'href'), true) });
        break;
      }
      case 'frame': {
        const image = Array.from(el.getElementsByTagNameNS(DRAW, 'image'))[0];
        if (image) {
          const href = attr(image, 'href');
          const part = href && !/^[a-z][\w+.-]*:/i.test(href) ? resolveTarget('', href) : undefined;
          const alt = kids(el).find((c) => c.namespaceURI === SVG && (c.localName === 'title' || c.localName === 'desc'));
          out.pieces.push({ raw: await ctx.images.image(part, alt?.textContent ?? '') });
        }
        out.boxes.push(...Array.from(el.getElementsByTagNameNS(DRAW, 'text-box')));
        break;
      }
      default:
        if (!SKIPPED.has(el.localName)) await inline(el, ctx, bold, italic, out);
    }
  }
}

async function paragraphText(el: XmlElement, ctx: Context, styled: boolean): Promise<Inline & { text: string }> {
  const style = attr(el, 'style-name');
  const out: Inline = { pieces: [], boxes: [] };
  await inline(el, ctx, styled && inherited(ctx, style, 'bold'), styled && inherited(ctx, style, 'italic'), out);
  return { ...out, text: piecesToMarkdown(out.pieces).trim() };
}

async function paragraph(el: XmlElement, ctx: Context, blocks: BlockSink, prefix?: string): Promise<void> {
  let level = 0;
  if (el.localName === 'h') level = Math.min(Number(attr(el, 'outline-level') ?? 1) || 1, 6);
  else level = headingLevel(ctx, attr(el, 'style-name'));
  const { text, boxes } = await paragraphText(el, ctx, level === 0);
  if (text) {
    if (prefix !== undefined) blocks.push({ text: `${prefix}${guardParagraph(text)}`, listItem: true });
    else if (level) blocks.push({ text: headingBlock(level, text) });
    else blocks.push({ text: guardParagraph(text) });
  }
  for (const box of boxes) await walk(box, ctx, blocks);
}

async function list(el: XmlElement, ctx: Context, blocks: BlockSink, depth: number, inheritedStyle: string | undefined): Promise<void> {
  const styleName = attr(el, 'style-name') ?? inheritedStyle;
  const kind = styleName ? ctx.lists.get(styleName)?.get(depth + 1) : undefined;
  const marker = kind === 'number' ? '1. ' : '- ';
  const indent = '   '.repeat(depth);
  for (const item of kids(el)) {
    if (item.localName !== 'list-item' && item.localName !== 'list-header') continue;
    let first = true;
    for (const child of kids(item)) {
      if (child.localName === 'list') {
        await list(child, ctx, blocks, depth + 1, styleName);
      } else if (child.localName === 'p' || child.localName === 'h') {
        const prefix = first && item.localName === 'list-item' ? `${indent}${marker}` : `${indent}   `;
        const before = blocks.length;
        await paragraph(child, ctx, blocks, prefix);
        if (blocks.length > before) first = false;
      }
    }
  }
}

const ROW_GROUPS = new Set(['table-header-rows', 'table-rows', 'table-row-group']);

async function table(el: XmlElement, ctx: Context, blocks: BlockSink): Promise<void> {
  const rows = ctx.document.table();
  const collect = async (parent: XmlElement) => {
    for (const child of kids(parent)) {
      if (ROW_GROUPS.has(child.localName)) await collect(child);
      else if (child.localName === 'table-row') {
        await ctx.pace();
        const row: string[] = [];
        for (const cell of kids(child)) {
          if (cell.localName !== 'table-cell') continue;
          const text = ctx.document.cell();
          for (const p of kids(cell)) {
            if (p.localName === 'p' || p.localName === 'h') text.push({ text: (await paragraphText(p, ctx, false)).text });
          }
          row.push(text.text());
          rows.span(row, Number(attr(cell, 'number-columns-spanned') ?? 1));
        }
        rows.add(row);
      }
    }
  };
  await collect(el);
  const block = rows.block();
  if (block) blocks.push(block);
}

const WALKED = new Set(['section', 'index-body', 'table-of-content', 'alphabetical-index', 'illustration-index']);

async function walk(parent: XmlElement, ctx: Context, blocks: BlockSink): Promise<void> {
  for (const el of kids(parent)) {
    await ctx.pace();
    if (el.localName === 'p' || el.localName === 'h') await paragraph(el, ctx, blocks);
    else if (el.localName === 'list') await list(el, ctx, blocks, 0, undefined);
    else if (el.localName === 'table') await table(el, ctx, blocks);
    else if (WALKED.has(el.localName)) await walk(el, ctx, blocks);
  }
}

/** `imageBudget`, `partLimit` and the text, paragraph and block limits replace the document's limits (tests). */
export async function odtToMarkdown(
  bytes: Uint8Array,
  options: { image: string; imageBudget?: number; partLimit?: number } & DocumentLimits,
): Promise<ConvertedDocument> {
  const zip = openZip(bytes);
  const pace = pacer();
  const [contentXml, stylesXml, manifest] = await limitedPartTexts(zip, ['content.xml', 'styles.xml', 'META-INF/manifest.xml'], options.partLimit ?? DOCUMENT_PART_LIMIT, pace);
  if (manifest?.includes('encryption-data')) throw new ReaderProblem('encrypted');
  const content = await parseXml(contentXml, pace);
  const text = content?.getElementsByTagNameNS(OFFICE, 'text')[0];
  if (!content || !text) throw new ReaderProblem('damaged');
  const images = new MediaCollector(zip, options.image, options.imageBudget);
  const blocks = new DocumentBlocks(options);
  const ctx: Context = { styles: new Map(), lists: new Map(), images, pace, document: blocks };
  readStyles(await parseXml(stylesXml, pace), ctx);
  readStyles(content, ctx);
  await walk(text, ctx, blocks);
  return { markdown: blocks.markdown(), media: images.media };
}
