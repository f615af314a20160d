// Loading a document tab: after the path's pending writes, the file's bytes
// become a converted page, a workbook's first sheet, an editable CSV (from the
// path's unsaved buffer when a save failed earlier) or, past 2 MiB, a
// read-only CSV grid. Failures come back as a text key, never thrown.
import { extensionOf } from '../../fileKinds';
import { csvCursor, parseCsv, type CsvDocument } from '../csv';
import { docxToMarkdown } from '../docx';
import { odtToMarkdown } from '../odt';
import { ReaderProblem, type RowCursor } from '../rowCursor';
import { openWorkbook, type Workbook } from '../workbook';
import { PAGE_ROWS } from './gridLayout';
import { diskTextOf } from './saveCsv';

/** The largest CSV, in UTF-8 bytes with its mark, that opens editable. */
export const EDITABLE_CSV_BYTES = 2_097_152;

export interface SheetView {
  workbook: Workbook | null;
  cursor: RowCursor | null;
  sheet: number;
  rows: string[][];
  /** A text key shown above the grid. */
  note?: string;
}

export type ReaderState =
  | { type: 'loading' }
  | { type: 'error'; key: string; code: string }
  | { type: 'document'; markdown: string; media: Record<string, string> }
  | ({ type: 'sheets' } & SheetView)
  | { type: 'csv'; doc: CsvDocument; diskText: string | null; unsaved: boolean };

export interface LoadDeps {
  waitForPath(path: string): Promise<void>;
  readDocument(path: string): Promise<ArrayBuffer | Uint8Array>;
  unsavedText(path: string): string | undefined;
  /** The missing-image text. */
  imageText: string;
}

/** The error state of a failure: a reader problem's own text, else the host's code. */
export function errorState(error: unknown): Extract<ReaderState, { type: 'error' }> {
  if (error instanceof ReaderProblem) {
    if (error.problem === 'tooLarge') return { type: 'error', key: 'desktop.sources.readError.tooLarge', code: 'tooLarge' };
    return { type: 'error', key: `desktop.sources.office.${error.problem}`, code: error.problem };
  }
  const code = typeof error === 'string' && /^[A-Za-z]+$/.test(error) ? error : 'notFound';
  return { type: 'error', key: `desktop.sources.readError.${code}`, code };
}

/** A sheet's cursor and its first page. */
export async function openSheet(workbook: Workbook | null, cursor: RowCursor | null, sheet: number, note?: string): Promise<Extract<ReaderState, { type: 'sheets' }>> {
  const rows = cursor ? await cursor.next(PAGE_ROWS) : [];
  return { type: 'sheets', workbook, cursor, sheet, rows, note };
}

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

function editable(text: string, diskText: string | null, unsaved: boolean): ReaderState {
  const bom = text.startsWith('\uFEFF');
  const body = bom ? text.slice(1) : text;
  return { type: 'csv', doc: parseCsv(body, bom), diskText, unsaved };
}

export async function loadDocument(path: string, deps: LoadDeps): Promise<ReaderState> {
  try {
    await deps.waitForPath(path);
    const ext = extensionOf(path);
    const buffer = deps.unsavedText(path);
    if (buffer !== undefined && ext !== 'docx' && ext !== 'odt' && ext !== 'xlsx') {
      // The unsaved text shows even while the file cannot be read.
      const diskText = await deps.readDocument(path).then(diskTextOf, () => null);
      return editable(buffer, diskText, true);
    }
    const raw = await deps.readDocument(path);
    const bytes = raw instanceof Uint8Array ? raw : new Uint8Array(raw);
    if (ext === 'docx' || ext === 'odt') {
      const convert = ext === 'docx' ? docxToMarkdown : odtToMarkdown;
      const { markdown, media } = await convert(bytes, { image: deps.imageText });
      return { type: 'document', markdown, media };
    }
    if (ext === 'xlsx') {
      const workbook = await openWorkbook(bytes);
      return await openSheet(workbook, workbook.sheets.length > 0 ? await workbook.sheet(0) : null, 0);
    }
    const diskText = diskTextOf(bytes);
    if (utf8Length(diskText) <= EDITABLE_CSV_BYTES) return editable(diskText, diskText, false);
    const text = diskText.startsWith('\uFEFF') ? diskText.slice(1) : diskText;
    return await openSheet(null, csvCursor(text), 0, 'desktop.sources.office.csvTooLarge');
  } catch (error) {
    return errorState(error);
  }
}
