// Word documents converted to the wiki's Markdown: headings from styles and
// outline levels, numbered and bulleted lists (also those a paragraph style
// numbers, as "List Bullet" and "List Number" do), tables, bold and italic runs,
// safe links, images as media entries within the document's image budget, and
// text boxes as blocks of their own, within the limits on a document's parts,
// text and blocks. The conversion lets the page answer while parts inflate
// and between blocks and table rows.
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
import { attr, byLocalName, limitedPartTexts, parseXml, relationships, resolveTarget, type Relationship } from './packageParts';
import { ReaderProblem } from './rowCursor';
import type { XmlElement } from './xmlTree';
import { openZip } from './zip';

/** A paragraph style's heading level (0 for none) and the numbering it gives its paragraphs. */
interface ParagraphStyle {
  level: number;
  numId?: string;
  ilvl?: string;
}

interface Context {
  styles: Map<string, ParagraphStyle>;
  numbering: Map<string, Map<string, string>>;
  rels: Map<string, Relationship>;
  images: MediaCollector;
  pace: () => Promise<void>;
  /** The document's blocks, which also hold and count its tables' cells and rows. */
  document: DocumentBlocks;
}

const child = (el: XmlElement, name: string) => Array.from(el.children).find((c) => c.localName === name);
const isOn = (el: XmlElement | undefined) => !!el && !['0', 'false', 'off'].includes(attr(el, 'val') ?? '');

/** How many styles up a numbering is looked for; a loop of basedOn ends there too. */
const STYLE_DEPTH = 16;

function paragraphStyles(doc: XmlElement | undefined): Map<string, ParagraphStyle> {
  const out = new Map<string, ParagraphStyle>();
  if (!doc) return out;
  const own = new Map<string, { numId?: string; ilvl?: string; basedOn?: string }>();
  for (const style of byLocalName(doc, 'style')) {
    const id = attr(style, 'styleId');
    const nameEl = child(style, 'name');
    const name = (nameEl ? attr(nameEl, 'val') : '')?.toLowerCase() ?? '';
    const heading = /^heading\s?([1-6])$/.exec(name);
    const pPr = child(style, 'pPr');
    const outline = pPr && child(pPr, 'outlineLvl');
    const outlineLevel = outline ? Number(attr(outline, 'val')) : NaN;
    let level = 0;
    if (name === 'title') level = 1;
    else if (heading) level = Number(heading[1]);
    else if (outlineLevel >= 0 && outlineLevel <= 5) level = outlineLevel + 1;
    if (!id) continue;
    const numPr = pPr && child(pPr, 'numPr');
    const numIdEl = numPr && child(numPr, 'numId');
    const ilvlEl = numPr && child(numPr, 'ilvl');
    const basedOnEl = child(style, 'basedOn');
    own.set(id, { numId: numIdEl && attr(numIdEl, 'val'), ilvl: ilvlEl && attr(ilvlEl, 'val'), basedOn: basedOnEl && attr(basedOnEl, 'val') });
    out.set(id, { level });
  }
  // A style without numbering of its own takes the nearest one of the styles it is based on.
  for (const [id, style] of out) {
    let at = own.get(id);
    for (let depth = 0; at && depth < STYLE_DEPTH; depth++) {
      if (at.numId !== undefined) {
        style.numId = at.numId;
        style.ilvl = at.ilvl;
        break;
      }
      at = at.basedOn === undefined ? undefined : own.get(at.basedOn);
    }
  }
  return out;
}

/** numId → its levels' formats by ilvl; numbers naming one abstract numbering share its map, read once. */
function numberingFormats(doc: XmlElement | undefined): Map<string, Map<string, string>> {
  const out = new Map<string, Map<string, string>>();
  if (!doc) return out;
  const abstracts = new Map<string, Map<string, string>>();
  for (const a of byLocalName(doc, 'abstractNum')) {
    const levels = new Map<string, string>();
    for (const lvl of a.children) {
      const ilvl = attr(lvl, 'ilvl');
      if (lvl.localName !== 'lvl' || ilvl === undefined) continue;
      const fmt = child(lvl, 'numFmt');
      levels.set(ilvl, fmt ? (attr(fmt, 'val') ?? '') : '');
    }
    abstracts.set(attr(a, 'abstractNumId') ?? '', levels);
  }
  for (const num of byLocalName(doc, 'num')) {
    const ref = child(num, 'abstractNumId');
    const levels = ref && abstracts.get(attr(ref, 'val') ?? '');
    const numId = attr(num, 'numId');
    if (levels && numId !== undefined) out.set(numId, levels);
  }
  return out;
}

interface Inline {
  pieces: Piece[];
  boxes: XmlElement[];
}

async function drawing(el: XmlElement, ctx: Context, out: Inline): Promise<void> {
  const blip = byLocalName(el, 'blip')[0];
  const imagedata = byLocalName(el, 'imagedata')[0];
  const id = blip ? attr(blip, 'embed') : imagedata ? attr(imagedata, 'id') : undefined;
  const docPr = byLocalName(el, 'docPr')[0];
  const alt = docPr ? (attr(docPr, 'descr') ?? '') : '';
  if (id || blip || imagedata) {
    const rel = id ? ctx.rels.get(id) : undefined;
    const part = rel && !rel.external ? resolveTarget('word', rel.target) : undefined;
    out.pieces.push({ raw: await ctx.images.image(part, alt) });
  }
  out.boxes.push(...byLocalName(el, 'txbxContent'));
}

async function runContent(run: XmlElement, ctx: Context, out: Inline): Promise<void> {
  const rPr = child(run, 'rPr');
  const bold = isOn(rPr && child(rPr, 'b'));
  const italic = isOn(rPr && child(rPr, 'i'));
  for (const el of Array.from(run.children)) {
    switch (el.localName) {
      case 't':
        out.pieces.push({ text: el.textContent ?? '', bold, italic });
        break;
      case 'tab':
        out.pieces.push({ text: ' ', bold, italic });
        break;
      case 'noBreakHyphen':
        out.pieces.push({ text: '-', bold, italic });
        break;
      case 'br':
      case 'cr':
        if (attr(el, 'type') !== 'page') out.pieces.push(HARD_BREAK);
        break;
      case 'drawing':
      case 'pict':
        await drawing(el, ctx, out);
        break;
      case 'AlternateContent': {
        const choice = child(el, 'Choice');
        if (choice) await drawing(choice, ctx, out);
        break;
      }
    }
  }
}

async function inlineContent(parent: XmlElement, ctx: Context, out: Inline): Promise<void> {
  for (const el of Array.from(parent.children)) {
    switch (el.localName) {
      case 'r':
        await runContent(el, ctx, out);
        break;
      case 'hyperlink': {
        const inner: Inline = { pieces: [], boxes: out.boxes };
        await inlineContent(el, ctx, inner);
        const rel = ctx.rels.get(attr(el, 'id') ?? '');
        out.pieces.push({ raw: linkMarkdown(piecesToMarkdown(inner.pieces).trim(), rel?.target, rel?.external ?? false) });
        break;
      }
      case 'oMath':
      case 'oMathPara':
        out.pieces.push({ raw: `\`${(el.textContent ?? '').replace(/`/g, "'")}\`` });
        break;
      case 'ins':
      case 'smartTag':
      case 'fldSimple':
      case 'customXml':
        await inlineContent(el, ctx, out);
        break;
      case 'sdt': {
        const content = child(el, 'sdtContent');
        if (content) await inlineContent(content, ctx, out);
        break;
      }
    }
  }
}

async function paragraph(p: XmlElement, ctx: Context, blocks: BlockSink): Promise<void> {
  const pPr = child(p, 'pPr');
  const styleEl = pPr && child(pPr, 'pStyle');
  const outlineEl = pPr && child(pPr, 'outlineLvl');
  const outline = outlineEl ? Number(attr(outlineEl, 'val')) : NaN;
  const style = ctx.styles.get((styleEl && attr(styleEl, 'val')) ?? '');
  const level = style?.level || (outline >= 0 && outline <= 5 ? outline + 1 : 0);
  const inline: Inline = { pieces: [], boxes: [] };
  await inlineContent(p, ctx, inline);
  const text = piecesToMarkdown(inline.pieces).trim();
  if (text) {
    const numPr = pPr && child(pPr, 'numPr');
    const numIdEl = numPr && child(numPr, 'numId');
    const ilvlEl = numPr && child(numPr, 'ilvl');
    // The paragraph's own numbering first, then its style's; numId 0 takes numbering away.
    const numId = (numIdEl ? attr(numIdEl, 'val') : undefined) ?? style?.numId;
    if (level) blocks.push({ text: headingBlock(level, text) });
    else if (numId && numId !== '0') {
      const depth = Number((ilvlEl && attr(ilvlEl, 'val')) ?? style?.ilvl ?? 0) || 0;
      const format = ctx.numbering.get(numId)?.get(String(depth));
      const marker = format === undefined || format === 'bullet' ? '-' : '1.';
      blocks.push({ text: `${'   '.repeat(depth)}${marker} ${guardParagraph(text)}`, listItem: true });
    } else blocks.push({ text: guardParagraph(text) });
  }
  for (const box of inline.boxes) await body(box, ctx, blocks);
}

async function cellText(cell: XmlElement, ctx: Context): Promise<string> {
  const text = ctx.document.cell();
  await body(cell, ctx, text);
  return text.text();
}

async function table(tbl: XmlElement, ctx: Context, blocks: BlockSink): Promise<void> {
  const rows = ctx.document.table();
  for (const tr of Array.from(tbl.children).filter((c) => c.localName === 'tr')) {
    await ctx.pace();
    const row: string[] = [];
    for (const tc of Array.from(tr.children).filter((c) => c.localName === 'tc')) {
      row.push(await cellText(tc, ctx));
      const tcPr = child(tc, 'tcPr');
      const span = tcPr && child(tcPr, 'gridSpan');
      rows.span(row, Number((span && attr(span, 'val')) ?? 1));
    }
    rows.add(row);
  }
  const block = rows.block();
  if (block) blocks.push(block);
}

async function body(parent: XmlElement, ctx: Context, blocks: BlockSink): Promise<void> {
  for (const el of Array.from(parent.children)) {
    await ctx.pace();
    if (el.localName === 'p') await paragraph(el, ctx, blocks);
    else if (el.localName === 'tbl') await table(el, ctx, blocks);
    else if (el.localName === 'sdt') {
      const content = child(el, 'sdtContent');
      if (content) await body(content, ctx, blocks);
    }
  }
}

/** `imageBudget`, `partLimit` and the text, paragraph and block limits replace the document's limits (tests). */
export async function docxToMarkdown(
  bytes: Uint8Array,
  options: { image: string; imageBudget?: number; partLimit?: number } & DocumentLimits,
): Promise<ConvertedDocument> {
  const zip = openZip(bytes);
  const pace = pacer();
  const [documentXml, relsXml, stylesXml, numberingXml] = await limitedPartTexts(
    zip,
    ['word/document.xml', 'word/_rels/document.xml.rels', 'word/styles.xml', 'word/numbering.xml'],
    options.partLimit ?? DOCUMENT_PART_LIMIT,
    pace,
  );
  const doc = await parseXml(documentXml, pace);
  const bodyEl = doc && byLocalName(doc, 'body')[0];
  if (!bodyEl) throw new ReaderProblem('damaged');
  const images = new MediaCollector(zip, options.image, options.imageBudget);
  const blocks = new DocumentBlocks(options);
  const ctx: Context = {
    styles: paragraphStyles(await parseXml(stylesXml, pace)),
    numbering: numberingFormats(await parseXml(numberingXml, pace)),
    rels: await relationships(relsXml, pace),
    images,
    pace,
    document: blocks,
  };
  await body(bodyEl, ctx, blocks);
  return { markdown: blocks.markdown(), media: images.media };
}
