// The Markdown that converted Word and OpenDocument text is written as: escaped
// plain text, bold and italic runs, guarded paragraph starts, headings, tables,
// links limited to safe schemes, and images kept as media keys whose data URLs
// the page shows as <img> only, within one budget per document; and the limits
// on the text a document converts. Nothing here throws but the limits'
// "tooLarge".
import { imageDataUrl, imageMimeType } from '../fileLoading';
import { ReaderProblem } from './rowCursor';
import type { ZipArchive } from './zip';

export interface ConvertedDocument {
  markdown: string;
  media: Record<string, string>;
}

export type Piece = { text: string; bold: boolean; italic: boolean } | { raw: string };

export const HARD_BREAK: Piece = { raw: '  \n' };

export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_[\]<>|~$]/g, '\\$&');
}

function wrap(text: string, bold: boolean, italic: boolean): string {
  const inner = text.trim();
  if (inner === '') return text;
  const lead = text.slice(0, text.length - text.trimStart().length);
  const tail = text.slice(text.trimEnd().length);
  const marker = bold && italic ? '***' : bold ? '**' : italic ? '*' : '';
  return `${lead}${marker}${escapeMarkdown(inner)}${marker}${tail}`;
}

/** Joins pieces of one paragraph, same-styled neighbours first. */
export function piecesToMarkdown(pieces: Piece[]): string {
  let out = '';
  let run: { text: string; bold: boolean; italic: boolean } | undefined;
  const flush = () => {
    if (run) out += run.bold || run.italic ? wrap(run.text, run.bold, run.italic) : escapeMarkdown(run.text);
    run = undefined;
  };
  for (const piece of pieces) {
    if ('raw' in piece) {
      flush();
      out += piece.raw;
    } else if (run && run.bold === piece.bold && run.italic === piece.italic) {
      run.text += piece.text;
    } else {
      flush();
      run = { ...piece };
    }
  }
  flush();
  return out;
}

/**
 * Each line of a paragraph's or list item's text that would start a block of
 * its own (a heading, quote, list item, or the underline that makes the line
 * above a heading) gets a backslash before its marker, since a line break may
 * put any text at a line's start; a line left blank by two breaks in a row,
 * which would end the paragraph, becomes a backslash break of its own.
 */
export function guardParagraph(text: string): string {
  return text
    .split('\n')
    .map((line) => {
      if (line.trim() === '') return '\\';
      const ordinal = /^([ \t]*\d{1,9})([.)])(?=[ \t]|$)/.exec(line);
      if (ordinal) return `${ordinal[1]}\\${line.slice(ordinal[1].length)}`;
      return line.replace(/^([ \t]*)(?=#+(?:[ \t]|$)|>|[-+](?:[ \t]|$)|(?:-+|=+)[ \t]*$)/, '$1\\');
    })
    .join('\n');
}

const oneLine = (text: string) => text.replace(/\s*\n\s*/g, ' ').trim();

export function headingBlock(level: number, text: string): string {
  return `${'#'.repeat(Math.min(Math.max(level, 1), 6))} ${oneLine(text)}`;
}

export function tableBlock(rows: string[][]): string {
  const width = Math.max(0, ...rows.map((r) => r.length));
  if (width === 0) return '';
  const line = (row: string[]) =>
    `| ${Array.from({ length: width }, (_v, i) => (row[i] ? oneLine(row[i]) || ' ' : ' ')).join(' | ')} |`;
  return [line(rows[0]), `|${' --- |'.repeat(width)}`, ...rows.slice(1).map(line)].join('\n');
}

/** Slices of work this long let the page answer between them. */
const PACE_MS = 12;

/**
 * A converter's breather: awaited between blocks, it hands the page a turn of
 * its event loop once a slice of work has run, so a long document converts
 * without freezing the page.
 */
export function pacer(now: () => number = () => performance.now()): () => Promise<void> {
  let since = now();
  return async () => {
    if (now() - since < PACE_MS) return;
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    since = now();
  };
}

export interface Block {
  text: string;
  listItem?: boolean;
  /** A Markdown table, which the paragraph limit holds row by row. */
  table?: boolean;
}

/** What blocks are put into: a document's `DocumentBlocks`, or a plain list (a table cell's). */
export interface BlockSink {
  push(block: Block): void;
  readonly length: number;
}

const separator = (block: Block, previous: Block | undefined) => (previous === undefined ? '' : block.listItem && previous.listItem ? '\n' : '\n\n');

/**
 * The most text a Word or OpenDocument text converts to: its Markdown, in
 * UTF-16 units, about 500 pages. The Markdown worker parses a document (about
 * a second per MiB of ordinary paragraphs) and the page draws it at once, so
 * a longer text is refused rather than holding the page.
 */
export const DOCUMENT_TEXT_LIMIT = 1_048_576;

/**
 * The most text one paragraph, heading or list item of such a document
 * converts to. The page's Markdown reader takes time that grows much faster
 * than a paragraph's length (a quarter of a MiB held the page for a fifth of a
 * second, half a MiB for two seconds, a MiB for eleven), while ordinary
 * paragraphs hold a few thousand characters.
 */
export const DOCUMENT_PARAGRAPH_LIMIT = 65_536;

/**
 * The most a Word or OpenDocument text's XML parts may inflate to, each: the
 * page's XML parser reads a part in one go, and a part holding more than the
 * text limit in markup is no document the page could show. Told from the size
 * the package declares, before anything inflates.
 */
export const DOCUMENT_PART_LIMIT = 16_777_216;

/**
 * The most blocks a Word or OpenDocument text converts to, counting each
 * paragraph, heading and list item, each line break inside one, and each cell
 * of a table (rows padded to the widest). Every element costs its drawing
 * however short: a hundred thousand short paragraphs, far inside the text
 * limit, held the page for two minutes, and 16 paragraphs of 13,000 line
 * breaks, each inside the paragraph limit, for twenty seconds. This many are
 * no longer cheap to parse: 4 paragraphs of 1,200 line breaks are three times
 * an ordinary document of 64 KB and take the parser about ten times as long
 * (each short line costs it a few words' worth), which held the page 3.4 s
 * against 0.46 s while it parsed on the page's thread; the page has the
 * Markdown worker parse them, and only draws.
 */
export const DOCUMENT_BLOCK_LIMIT = 5_000;

export interface DocumentLimits {
  textLimit?: number;
  paragraphLimit?: number;
  blockLimit?: number;
}

const tooLarge = () => new ReaderProblem('tooLarge');

/** The lines a block's Markdown holds: the page draws a line break at about two thirds of a short paragraph's cost. */
function lines(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

/**
 * A document's blocks, counted as they come, a paragraph or list item by its
 * lines: one that takes its Markdown past the text limit or its blocks past
 * the block limit, or a paragraph, table cell or table row past the paragraph
 * limit, is "tooLarge", and nothing more is converted.
 */
export class DocumentBlocks implements BlockSink {
  private readonly list: Block[] = [];
  private size = 1;
  private blocks = 0;
  /** Text of the rows of tables being read, not yet pushed. */
  private pending = 0;
  private readonly limit: number;
  private readonly paragraphLimit: number;
  private readonly blockLimit: number;

  constructor(limits: DocumentLimits = {}) {
    this.limit = limits.textLimit ?? DOCUMENT_TEXT_LIMIT;
    this.paragraphLimit = limits.paragraphLimit ?? DOCUMENT_PARAGRAPH_LIMIT;
    this.blockLimit = limits.blockLimit ?? DOCUMENT_BLOCK_LIMIT;
  }

  get length(): number {
    return this.list.length;
  }

  push(block: Block): void {
    this.size += separator(block, this.list.at(-1)).length + block.text.length;
    if (this.size > this.limit) throw tooLarge();
    if (block.table) {
      this.pending = 0;
      if (block.text.split('\n').some((line) => line.length > this.paragraphLimit)) throw tooLarge();
    } else {
      if (block.text.length > this.paragraphLimit) throw tooLarge();
      this.count(lines(block.text));
    }
    this.list.push(block);
  }

  /** Counts blocks drawn, "tooLarge" past the block limit. */
  private count(n: number): void {
    this.blocks += n;
    if (this.blocks > this.blockLimit) throw tooLarge();
  }

  /** A table's rows, each cell and row held and counted as it is read. */
  table(): TableRows {
    return new TableRows((cells, text) => {
      this.count(cells);
      this.pending += text;
      if (this.size + this.pending > this.limit) throw tooLarge();
    }, this.paragraphLimit);
  }

  /** A sink for one table cell's paragraphs, "tooLarge" as soon as their text passes the paragraph limit. */
  cell(): CellText {
    return new CellText(this.paragraphLimit);
  }

  /** Blank lines between blocks, one line break between list items; ends with a line break. */
  markdown(): string {
    let out = '';
    this.list.forEach((block, i) => {
      out += separator(block, this.list[i - 1]) + block.text;
    });
    return `${out}\n`;
  }
}

/** One table cell's paragraphs, joined by a space, line breaks as spaces. */
export class CellText implements BlockSink {
  private readonly parts: string[] = [];
  private size = 0;

  constructor(private readonly limit: number) {}

  get length(): number {
    return this.parts.length;
  }

  push(block: Block): void {
    const text = block.text.replace(/ {2}\n/g, ' ');
    if (!text) return;
    this.size += (this.parts.length > 0 ? 1 : 0) + text.length;
    if (this.size > this.limit) throw tooLarge();
    this.parts.push(text);
  }

  text(): string {
    return this.parts.join(' ');
  }
}

/**
 * A table's rows as they are read. Each row is charged for the cells the page
 * will draw for it, padded to the widest row so far (a wider row charges the
 * rows before it too), and for its text; a row that alone is longer than the
 * paragraph limit is "tooLarge".
 */
export class TableRows {
  readonly rows: string[][] = [];
  private width = 0;

  constructor(
    private readonly charge: (cells: number, text: number) => void,
    private readonly paragraphLimit: number,
  ) {}

  /** The empty cells after a cell spanning `span` columns; each widens the row's line, so a span too wide for it is "tooLarge" before any is made. */
  span(row: string[], span: number): void {
    if (!(span > 1)) return;
    if (3 * (row.length + span) > this.paragraphLimit) throw tooLarge();
    for (let i = 1; i < span; i++) row.push('');
  }

  add(row: string[]): void {
    const width = Math.max(this.width, row.length, 1);
    const text = row.reduce((sum, cell) => sum + cell.length + 3, 2);
    if (text + 3 * (width - row.length) > this.paragraphLimit) throw tooLarge();
    this.charge(width + (width - this.width) * this.rows.length, text);
    this.width = width;
    this.rows.push(row);
  }

  /** The table's block, or none for a table without cells. */
  block(): Block | undefined {
    const text = tableBlock(this.rows);
    return text ? { text, table: true } : undefined;
  }
}

/** A link to an external http, https or mailto target; anything else keeps its text. */
export function linkMarkdown(text: string, target: string | undefined, external: boolean): string {
  if (!text.trim() || !target || !external || !/^(https?|mailto):/i.test(target)) return text;
  const safe = target.replace(/[<>\r\n]/g, (ch) => `%${ch.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
  return `[${text}](<${safe}>)`;
}

/**
 * What one document's images may inflate to together, told from the sizes its
 * central directory declares before any of them inflates; the images past it
 * show the missing-image text. A document file is at most 50 MiB, and pictures
 * hardly shrink in a package, so real documents stay well inside it.
 */
export const DOCUMENT_IMAGE_BUDGET = 67_108_864;

/** Collects a document's images as "docx-media:n" keys in order of first use. */
export class MediaCollector {
  readonly media: Record<string, string> = {};
  private readonly keys = new Map<string, string>();
  private left: number;

  constructor(
    private readonly zip: ZipArchive,
    private readonly missingText: string,
    budget = DOCUMENT_IMAGE_BUDGET,
  ) {
    this.left = budget;
  }

  async image(part: string | undefined, alt: string): Promise<string> {
    const missing = `*${escapeMarkdown(this.missingText)}*`;
    if (!part) return missing;
    if (!imageMimeType(part).startsWith('image/')) return missing;
    let key = this.keys.get(part);
    if (!key) {
      const declared = this.zip.size(part);
      if (declared === undefined || declared > this.left) return missing;
      // Spent before reading: an entry that fails to inflate does not hand its share to the next.
      this.left -= declared;
      let bytes: Uint8Array | undefined;
      try {
        bytes = await this.zip.read(part);
      } catch {
        bytes = undefined;
      }
      if (!bytes) return missing;
      key = `docx-media:${this.keys.size}`;
      this.keys.set(part, key);
      this.media[key] = imageDataUrl(part, bytes);
    }
    return `![${escapeMarkdown(alt)}](${key})`;
  }
}
