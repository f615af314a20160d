// Excel workbooks: the visible sheets, and a lazy cursor per sheet that scans
// the sheet part with regular expressions so only the rows asked for become
// cells. Shared strings are decoded on first use and cached.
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

function cellFormats(xml: string | undefined): string[] {
  const doc = parseXml(xml);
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

function sheetCursor(xml: string, ctx: SheetContext): RowCursor {
  const merges: MergedRange[] = [];
  // The dimension comes before the sheet data and merges after it; neither
  // search runs through the rows.
  const dataStart = xml.search(/<(?:\w+:)?sheetData\b/);
  const dataEnd = xml.lastIndexOf('sheetData>');
  for (const m of xml.slice(Math.max(dataEnd, 0)).matchAll(/<(?:\w+:)?mergeCell\b([^>]*)>/g)) {
    const range = mergedRange(tagAttributes(m[1]).ref ?? '');
    if (range) merges.push(range);
  }
  const dimension = /<(?:\w+:)?dimension\b([^>]*)>/.exec(dataStart < 0 ? xml : xml.slice(0, dataStart));
  const lastRef = dimension ? (tagAttributes(dimension[1]).ref ?? '').split(':').pop() : undefined;
  const last = lastRef ? cellRef(lastRef) : undefined;

  const rows = new RegExp(ROW.source, 'g');
  let running = 0; // index the next row without an r attribute gets
  let emitted = 0; // rows handed out so far
  let pending: string[] | undefined; // a read row waiting behind filler rows
  let pendingIndex = 0;

  const readRow = (): boolean => {
    for (;;) {
      const m = rows.exec(xml);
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

  const cursor: RowCursor = {
    merges,
    total: last ? last.row + 1 : undefined,
    done: false,
    next(n) {
      const out: string[][] = [];
      while (out.length < n) {
        if (!pending && !readRow()) break;
        if (emitted < pendingIndex) out.push([]);
        else {
          out.push(pending!);
          pending = undefined;
        }
        emitted++;
      }
      if (!pending && out.length < n) cursor.done = true;
      return out;
    },
  };
  return cursor;
}

/** Opens an Excel workbook; problems come as `ReaderProblem`s. */
export async function openWorkbook(bytes: Uint8Array): Promise<Workbook> {
  const zip = openZip(bytes);
  const [workbookXml, relsXml, sharedXml, stylesXml] = await Promise.all(
    ['xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedStrings.xml', 'xl/styles.xml'].map((name) => partText(zip, name)),
  );
  const workbook = parseXml(workbookXml);
  if (!workbook || byLocalName(workbook, 'sheets').length === 0 || byLocalName(workbook, 'sheet').length === 0) {
    throw new ReaderProblem('damaged');
  }
  const pr = byLocalName(workbook, 'workbookPr')[0];
  const date1904 = pr ? ['1', 'true'].includes(attr(pr, 'date1904') ?? '') : false;
  const rels = relationships(relsXml);
  const visible: { name: string; part: string }[] = [];
  for (const el of byLocalName(workbook, 'sheet')) {
    const rel = rels.get(attr(el, 'id') ?? '');
    const state = attr(el, 'state');
    if (!rel || state === 'hidden' || state === 'veryHidden') continue;
    visible.push({ name: attr(el, 'name') ?? '', part: resolveTarget('xl', rel.target) });
  }
  const ctx: SheetContext = { shared: sharedStrings(sharedXml), formats: cellFormats(stylesXml), date1904 };
  return {
    sheets: visible.map((s) => s.name),
    async sheet(index) {
      const entry = visible[index];
      const xml = entry ? await partText(zip, entry.part) : undefined;
      if (xml === undefined) throw new ReaderProblem('damaged');
      return sheetCursor(xml, ctx);
    },
  };
}
