// Excel workbooks: the visible sheets, and a lazy cursor per sheet that
// inflates and scans the sheet part with regular expressions only as far as
// the rows asked for, so only those become cells. Shared strings are decoded on first use and cached.
import { pacer } from './markdownText';
import { BUILT_IN_FORMATS, formatNumber } from './numberFormat';
import { attr, byLocalName, parseXml, partText, relationships, resolveTarget, tagAttributes, unescapeXml } from './packageParts';
import { ReaderProblem, type MergedRange, type RowCursor } from './rowCursor';
import { openZip } from './zip';

export interface Workbook {
  sheets: string[];
  sheet(index: number): Promise<RowCursor>;
}

/** "A1" → {row, col}, 0-based; none for a ref without a row. */
export function cellRef(ref: string): { row: number; col: number } | undefined {
  const m = /^\$?([A-Za-z]+)\$?(\d+)$/.exec(ref.trim());
  if (!m) return undefined;
  return { row: Number(m[2]) - 1, col: columnIndex(m[1]) };
}

/** Column letters → 0-based index (A → 0, AA → 26). */
export function columnIndex(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

function mergedRange(ref: string): MergedRange | undefined {
  const [a, b] = ref.split(':');
  const start = cellRef(a);
  const end = b === undefined ? start : cellRef(b);
  if (!start || !end) return undefined;
  return { r0: start.row, c0: start.col, r1: end.row, c1: end.col };
}

/** Text of every `t` element, phonetic runs left out. */
function itemText(xml: string): string {
  const plain = xml.replace(/<(\w+:)?rPh\b[\s\S]*?<\/(\w+:)?rPh>/g, '');
  let text = '';
  for (const m of plain.matchAll(/<(?:\w+:)?t\b[^>]*?(?:\/>|>([\s\S]*?)<\/(?:\w+:)?t>)/g)) text += unescapeXml(m[1] ?? '');
  return text;
}

function sharedStrings(xml: string | undefined): (index: number) => string {
  const items: [number, number][] = [];
  if (xml) {
    for (const m of xml.matchAll(/<(?:\w+:)?si\b[^>]*?(?:\/>|>([\s\S]*?)<\/(?:\w+:)?si>)/g)) {
      items.push([m.index, m.index + m[0].length]);
    }
  }
  const cache = new Map<number, string>();
  return (index) => {
    const span = items[index];
    if (!span || !xml) return '';
    let text = cache.get(index);
    if (text === undefined) {
      text = itemText(xml.slice(span[0], span[1]));
      cache.set(index, text);
    }
    return text;
  };
}

async function cellFormats(xml: string | undefined, pace: () => Promise<void>): Promise<string[]> {
  const doc = await parseXml(xml, pace);
  if (!doc) return [];
  const custom = new Map<number, string>();
  for (const el of byLocalName(doc, 'numFmt')) custom.set(Number(attr(el, 'numFmtId')), attr(el, 'formatCode') ?? '');
  const xfs = byLocalName(doc, 'cellXfs')[0];
  if (!xfs) return [];
  return Array.from(xfs.children)
    .filter((el) => el.localName === 'xf')
    .map((el) => {
      const id = Number(attr(el, 'numFmtId') ?? 0);
      return custom.get(id) ?? BUILT_IN_FORMATS[id] ?? '';
    });
}

interface SheetContext {
  shared: (index: number) => string;
  formats: string[];
  date1904: boolean;
}

function cellValue(attrs: Record<string, string>, body: string, ctx: SheetContext): string {
  const v = /<(?:\w+:)?v\b[^>]*>([\s\S]*?)<\/(?:\w+:)?v>/.exec(body)?.[1];
  switch (attrs.t) {
    case 's':
      return ctx.shared(Number(v));
    case 'inlineStr': {
      const is = /<(?:\w+:)?is\b[^>]*>([\s\S]*?)<\/(?:\w+:)?is>/.exec(body)?.[1];
      return is ? itemText(is) : '';
    }
    case 'b':
      return v === '1' ? 'TRUE' : v === '0' ? 'FALSE' : '';
    case 'str':
    case 'e':
    case 'd':
      return unescapeXml(v ?? '');
    default: {
      if (v === undefined || v.trim() === '') return '';
      return formatNumber(Number(v), ctx.formats[Number(attrs.s ?? 0)] ?? '', ctx.date1904);
    }
  }
}

const ROW = /<(?:\w+:)?row\b([^>]*?)(?:\/>|>([\s\S]*?)<\/(?:\w+:)?row>)/g;
const CELL = /<(?:\w+:)?c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/(?:\w+:)?c>)/g;

const DATA_START = /<(?:\w+:)?sheetData\b/;
const DATA_END = /<\/(?:\w+:)?sheetData>|<(?:\w+:)?sheetData\b[^>]*\/>/;

function mergesIn(tail: string): MergedRange[] {
  const merges: MergedRange[] = [];
  for (const m of tail.matchAll(/<(?:\w+:)?mergeCell\b([^>]*)>/g)) {
    const range = mergedRange(tagAttributes(m[1]).ref ?? '');
    if (range) merges.push(range);
  }
  return merges;
}

/**
 * A cursor over a sheet part as it inflates: the text is decoded chunk by
 * chunk and only as far as the rows asked for, so the first page of a large
 * sheet costs about as much as that page. The merged ranges follow the sheet
 * data, so they are known once the part has been read to its end (`allMerges`).
 */
async function sheetCursor(parts: AsyncGenerator<Uint8Array>, ctx: SheetContext): Promise<RowCursor> {
  const decoder = new TextDecoder('utf-8');
  let buffer = ''; // text not yet scanned into rows, from `pos` on
  let pos = 0;
  let ended = false; // the part has been read to its end
  let rowsEnded = false; // the sheet data's end has been passed

  const pull = async (): Promise<void> => {
    let step: IteratorResult<Uint8Array>;
    try {
      step = await parts.next();
    } catch (error) {
      throw error instanceof ReaderProblem ? error : new ReaderProblem('damaged');
    }
    // Scanned text goes, so that a long sheet is never held twice.
    buffer = buffer.slice(pos) + (step.done ? decoder.decode() : decoder.decode(step.value, { stream: true }));
    pos = 0;
    if (step.done) ended = true;
  };

  while (!ended && !DATA_START.test(buffer)) await pull();
  const dataStart = buffer.search(DATA_START);
  const dimension = /<(?:\w+:)?dimension\b([^>]*)>/.exec(dataStart < 0 ? buffer : buffer.slice(0, dataStart));
  const lastRef = dimension ? (tagAttributes(dimension[1]).ref ?? '').split(':').pop() : undefined;
  const last = lastRef ? cellRef(lastRef) : undefined;
  if (dataStart < 0) rowsEnded = true;
  else pos = dataStart;

  const rows = new RegExp(ROW.source, 'g');
  const dataEnd = new RegExp(DATA_END.source, 'g');
  let running = 0; // index the next row without an r attribute gets
  let emitted = 0; // rows handed out so far
  let pending: string[] | undefined; // a read row waiting behind filler rows
  let pendingIndex = 0;

  /** The next complete row element's match, pulling more text as needed. */
  const nextRowElement = async (): Promise<RegExpExecArray | undefined> => {
    for (;;) {
      if (rowsEnded) return undefined;
      rows.lastIndex = pos;
      const m = rows.exec(buffer);
      if (m) {
        pos = m.index + m[0].length;
        return m;
      }
      dataEnd.lastIndex = pos;
      if (dataEnd.test(buffer) || ended) {
        rowsEnded = true;
        return undefined;
      }
      await pull();
    }
  };

  const readRow = async (): Promise<boolean> => {
    for (;;) {
      const m = await nextRowElement();
      if (!m) return false;
      const attrs = tagAttributes(m[1]);
      const index = attrs.r ? Number(attrs.r) - 1 : running;
      running = index + 1;
      const cells: string[] = [];
      let col = -1;
      let any = false;
      for (const c of (m[2] ?? '').matchAll(CELL)) {
        const cellAttrs = tagAttributes(c[1]);
        col = (cellAttrs.r ? cellRef(cellAttrs.r)?.col : undefined) ?? col + 1;
        const value = cellValue(cellAttrs, c[2] ?? '', ctx);
        if (value === '') continue;
        while (cells.length < col) cells.push('');
        cells[col] = value;
        any = true;
      }
      if (!any || index < emitted) continue;
      pending = cells;
      pendingIndex = index;
      return true;
    }
  };

  // One step at a time: a page and the merge read never pull chunks past each other.
  let queue: Promise<unknown> = Promise.resolve();
  const serial = <T>(job: () => Promise<T>): Promise<T> => {
    const run = queue.then(job);
    queue = run.catch(() => undefined);
    return run;
  };

  let merges: MergedRange[] | undefined;
  const cursor: RowCursor = {
    merges: [],
    total: last ? last.row + 1 : undefined,
    done: false,
    next: (n) =>
      serial(async () => {
        const out: string[][] = [];
        while (out.length < n) {
          if (!pending && !(await readRow())) break;
          if (emitted < pendingIndex) out.push([]);
          else {
            out.push(pending!);
            pending = undefined;
          }
          emitted++;
        }
        if (!pending && out.length < n) cursor.done = true;
        return out;
      }),
    allMerges: () =>
      serial(async () => {
        if (!merges) {
          while (!ended) await pull();
          const close = buffer.lastIndexOf('sheetData>');
          merges = mergesIn(close < 0 ? '' : buffer.slice(close));
          cursor.merges = merges;
        }
        return merges;
      }),
  };
  return cursor;
}

/** Opens an Excel workbook; problems come as `ReaderProblem`s. */
export async function openWorkbook(bytes: Uint8Array): Promise<Workbook> {
  const zip = openZip(bytes);
  const [workbookXml, relsXml, sharedXml, stylesXml] = await Promise.all(
    ['xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedStrings.xml', 'xl/styles.xml'].map((name) => partText(zip, name)),
  );
  const pace = pacer();
  const workbook = await parseXml(workbookXml, pace);
  if (!workbook || byLocalName(workbook, 'sheets').length === 0 || byLocalName(workbook, 'sheet').length === 0) {
    throw new ReaderProblem('damaged');
  }
  const pr = byLocalName(workbook, 'workbookPr')[0];
  const date1904 = pr ? ['1', 'true'].includes(attr(pr, 'date1904') ?? '') : false;
  const rels = await relationships(relsXml, pace);
  const visible: { name: string; part: string }[] = [];
  for (const el of byLocalName(workbook, 'sheet')) {
    const rel = rels.get(attr(el, 'id') ?? '');
    const state = attr(el, 'state');
    if (!rel || state === 'hidden' || state === 'veryHidden') continue;
    visible.push({ name: attr(el, 'name') ?? '', part: resolveTarget('xl', rel.target) });
  }
  const ctx: SheetContext = { shared: sharedStrings(sharedXml), formats: await cellFormats(stylesXml, pace), date1904 };
  return {
    sheets: visible.map((s) => s.name),
    async sheet(index) {
      const entry = visible[index];
      const parts = entry ? zip.chunks(entry.part) : undefined;
      if (!parts) throw new ReaderProblem('damaged');
      return sheetCursor(parts, ctx);
    },
  };
}
