// Cutting workspace files into answers an agent can take in one piece: text in
// windows of 40,000 characters, tables as a header and their first rows, and
// PDF page text as lines. A cut never falls inside a surrogate pair, so no
// answer ends or begins with half a character.

/** The most characters one answer holds of a file. */
export const TEXT_WINDOW = 40_000;
/** The most rows a table preview shows. */
export const TABLE_ROWS = 20;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** `at` clamped into the text, one back when it would fall right after a high surrogate. */
export function safeCut(text: string, at: number): number {
  const cut = Math.max(0, Math.min(text.length, at));
  return cut > 0 && cut < text.length && isHighSurrogate(text.charCodeAt(cut - 1)) ? cut - 1 : cut;
}

export interface TextWindow {
  text: string;
  /** Where the next window starts; absent when this one reaches the end. */
  next?: number;
  /** Characters after this window. */
  remaining: number;
}

/** The window at `offset` (a whole number from 0 to the length; anything else reads as 0). */
export function textWindow(text: string, offset: unknown, size: number = TEXT_WINDOW): TextWindow {
  const start = typeof offset === 'number' && Number.isFinite(offset) ? Math.min(text.length, Math.max(0, Math.floor(offset))) : 0;
  // A step of at least one character, even when the window is a lone pair's first half.
  let end = safeCut(text, start + size);
  if (end <= start && start < text.length) end = Math.min(text.length, start + 2);
  const window: TextWindow = { text: text.slice(start, end), remaining: text.length - end };
  if (end < text.length) window.next = end;
  return window;
}

/** The lines of a CSV or TSV text: broken only outside double-quoted parts, each without its carriage return, empty ones dropped. */
export function tableLines(text: string): string[] {
  const lines: string[] = [];
  let quoted = false;
  let start = 0;
  const push = (end: number) => {
    const line = text.slice(start, end).replace(/\r$/, '');
    if (line !== '') lines.push(line);
  };
  for (let i = 0; i < text.length; i++) {
    const char = text[i];
    if (char === '"') quoted = !quoted;
    else if (char === '\n' && !quoted) {
      push(i);
      start = i + 1;
    }
  }
  push(text.length);
  return lines;
}

export interface TablePreview {
  header: string;
  /** Data rows in the file, the header not counted. */
  rowCount: number;
  rows: string[];
}

/** The header (cut to the window) and as many of the first rows as fit in the window with their line breaks. */
export function tablePreview(lines: readonly string[]): TablePreview {
  const header = (lines[0] ?? '').slice(0, safeCut(lines[0] ?? '', TEXT_WINDOW));
  const rows: string[] = [];
  let size = header.length;
  for (const row of lines.slice(1, 1 + TABLE_ROWS)) {
    if (size + 1 + row.length > TEXT_WINDOW) break;
    rows.push(row);
    size += 1 + row.length;
  }
  return { header, rowCount: Math.max(0, lines.length - 1), rows };
}

/** A text item of pdf.js as the page text needs it. */
export interface PdfTextItem {
  str?: unknown;
  hasEOL?: unknown;
}

/** A page's text: items in order, a line break after one that ends a line, else a space; spaces tidied. */
export function pdfPageText(items: readonly PdfTextItem[]): string {
  let text = '';
  for (const item of items) {
    if (typeof item.str !== 'string') continue;
    text += item.str + (item.hasEOL === true ? '\n' : ' ');
  }
  return text
    .replace(/[ \t]+/g, ' ')
    .replace(/ ?\n ?/g, '\n')
    .trim();
}

/** The scale that draws a page of this size (at scale 1) at most 1,600 pixels on its longer side, and never above 2. */
export function pageImageScale(width: number, height: number): number {
  const longer = Math.max(width, height);
  return longer > 0 ? Math.min(2, 1600 / longer) : 2;
}
