// CSV text: decoding bytes in whatever encoding they come, the delimiter guess,
// a parser that keeps every record's raw text and line end, and a writer that
// writes untouched records back byte for byte. Nothing here throws.
import type { RowCursor } from './rowCursor';

export type LineEnd = '\r\n' | '\n' | '\r' | '';

export interface CsvRecord {
  cells: string[];
  /** The record's text as read; absent once the record is changed. */
  raw?: string;
  eol: LineEnd;
}

export interface CsvDocument {
  delimiter: string;
  bom: boolean;
  eol: '\r\n' | '\n' | '\r';
  trailingEol: boolean;
  records: CsvRecord[];
}

const LEGACY_CJK = new Set(['gbk', 'big5', 'shift_jis', 'euc-kr']);
const GBK_SCAN_BYTES = 262_144;

/** The legacy code page a system language's CSV files usually come in. */
export function legacyCodePage(language: string): string {
  const tag = language.toLowerCase();
  if (/^zh-(tw|hk|mo|hant)/.test(tag)) return 'big5';
  const primary = tag.split(/[-_]/)[0];
  if (primary === 'zh') return 'gbk';
  if (primary === 'ja') return 'shift_jis';
  if (primary === 'ko') return 'euc-kr';
  if (['ru', 'uk', 'bg', 'sr', 'be', 'mk'].includes(primary)) return 'windows-1251';
  if (['pl', 'cs', 'sk', 'hu', 'ro', 'hr', 'sl'].includes(primary)) return 'windows-1250';
  return 'windows-1252';
}

/** Whether high bytes mostly come in GBK lead/trail pairs. */
export function looksLikeGbk(bytes: Uint8Array): boolean {
  const end = Math.min(bytes.length, GBK_SCAN_BYTES);
  let paired = 0;
  let counted = 0;
  for (let i = 0; i < end; i++) {
    const b = bytes[i];
    if (b < 0x80) continue;
    const next = i + 1 < end ? bytes[i + 1] : 0;
    if (b >= 0xa1 && b <= 0xf7 && next >= 0xa1 && next <= 0xfe) {
      paired += 2;
      counted += 2;
      i++;
    } else {
      counted++;
    }
  }
  return paired >= 8 && paired >= counted * 0.9;
}

function systemLanguage(): string {
  return typeof navigator !== 'undefined' && navigator.language ? navigator.language : 'en';
}

/**
 * Decodes a CSV file's bytes. `bom` is true when the file, once edited, is to be
 * written as UTF-8 with a byte order mark: it had the mark, or was not UTF-8.
 */
export function decodeCsvBytes(bytes: Uint8Array, language: string = systemLanguage()): { text: string; bom: boolean } {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    return { text: new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes.subarray(3)), bom: true };
  }
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    return { text: new TextDecoder('utf-16le', { ignoreBOM: true }).decode(bytes.subarray(2)), bom: true };
  }
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    return { text: new TextDecoder('utf-16be', { ignoreBOM: true }).decode(bytes.subarray(2)), bom: true };
  }
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), bom: false };
  } catch {
    let page = legacyCodePage(language);
    if (!LEGACY_CJK.has(page) && looksLikeGbk(bytes)) page = 'gbk';
    return { text: new TextDecoder(page).decode(bytes), bom: true };
  }
}

interface ParsedRecord {
  cells: string[];
  end: number;
  eol: LineEnd;
}

/** Parses one record starting at `pos`; `end` is where the next one starts. */
function parseRecord(text: string, pos: number, delimiter: string): ParsedRecord {
  const cells: string[] = [];
  let cell = '';
  let i = pos;
  let atCellStart = true;
  while (i < text.length) {
    const ch = text[i];
    if (atCellStart && ch === '"') {
      atCellStart = false;
      i++;
      while (i < text.length) {
        if (text[i] === '"') {
          if (text[i + 1] === '"') {
            cell += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        cell += text[i++];
      }
      continue;
    }
    atCellStart = false;
    if (ch === delimiter) {
      cells.push(cell);
      cell = '';
      atCellStart = true;
      i++;
      continue;
    }
    if (ch === '\r' || ch === '\n') {
      cells.push(cell);
      const eol: LineEnd = ch === '\r' && text[i + 1] === '\n' ? '\r\n' : ch;
      return { cells, end: i + eol.length, eol };
    }
    cell += ch;
    i++;
  }
  cells.push(cell);
  return { cells, end: text.length, eol: '' };
}

const CANDIDATES = [',', ';', '\t', '|'];
const GUESS_CHARS = 65_536;
const GUESS_RECORDS = 20;

/** Picks the delimiter whose most frequent cell count (above 1) is most common. */
export function guessDelimiter(text: string): string {
  const sample = text.slice(0, GUESS_CHARS);
  let best = ',';
  let bestScore = 0;
  for (const delimiter of CANDIDATES) {
    const counts = new Map<number, number>();
    let pos = 0;
    for (let n = 0; n < GUESS_RECORDS && pos < sample.length; n++) {
      const record = parseRecord(sample, pos, delimiter);
      pos = record.end;
      if (record.cells.length === 1 && record.cells[0] === '') continue;
      counts.set(record.cells.length, (counts.get(record.cells.length) ?? 0) + 1);
    }
    let score = 0;
    for (const [cells, frequency] of counts) {
      if (cells <= 1) continue;
      score = Math.max(score, frequency * 1000 + cells);
    }
    if (score > bestScore) {
      best = delimiter;
      bestScore = score;
    }
  }
  return best;
}

/** Parses the whole text, keeping each record's raw text and line end. */
export function parseCsv(text: string, bom: boolean, delimiter: string = guessDelimiter(text)): CsvDocument {
  const records: CsvRecord[] = [];
  let eol: CsvDocument['eol'] | undefined;
  let pos = 0;
  while (pos < text.length) {
    const record = parseRecord(text, pos, delimiter);
    records.push({ cells: record.cells, raw: text.slice(pos, record.end - record.eol.length), eol: record.eol });
    if (!eol && record.eol) eol = record.eol;
    pos = record.end;
  }
  const last = records[records.length - 1];
  return { delimiter, bom, eol: eol ?? '\r\n', trailingEol: last ? last.eol !== '' : false, records };
}

function writeCell(cell: string, delimiter: string): string {
  if (cell.includes(delimiter) || /["\r\n]/.test(cell)) return `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

/** Serialises a document; an unchanged one comes back exactly as it was read. */
export function writeCsv(doc: CsvDocument): string {
  const parts: string[] = doc.bom ? ['\uFEFF'] : [];
  doc.records.forEach((record, index) => {
    let line = record.raw;
    if (line === undefined) {
      line = record.cells.map((cell) => writeCell(cell, doc.delimiter)).join(doc.delimiter);
      if (line === '') line = '""';
    }
    parts.push(line);
    const isLast = index === doc.records.length - 1;
    if (!isLast) parts.push(record.eol || doc.eol);
    else if (doc.trailingEol) parts.push(record.eol || doc.eol);
  });
  return parts.join('');
}

/** Reads records a page at a time without parsing the rest of the text. */
export function csvCursor(text: string, delimiter: string = guessDelimiter(text)): RowCursor {
  let pos = 0;
  const cursor: RowCursor = {
    merges: [],
    done: text.length === 0,
    async next(n: number): Promise<string[][]> {
      const rows: string[][] = [];
      while (rows.length < n && pos < text.length) {
        const record = parseRecord(text, pos, delimiter);
        rows.push(record.cells);
        pos = record.end;
      }
      cursor.done = pos >= text.length;
      return rows;
    },
    allMerges: async () => [],
  };
  return cursor;
}
