// zemro_read_file: one workspace file as an agent can read it, chosen by its
// ending: a PDF page by page (or one page drawn as an image), a recording
// through the subtitle file beside it, a drawing as its shapes, a table as its
// header and first rows, and any other text in windows. Every miss answers
// with the next thing to try.
import { cuesToTranscript, parseSubtitles } from '../../notes/media/subtitles';
import type { WorkspaceEntry } from '../../sources/commands';
import type { ToolResult } from '../catalogue';
import { numberArg, type ToolArgs } from './args';
import { parseDrawing, shapeList } from './drawingShapes';
import type { ToolEnv } from './env';
import { errorCode, pageFileEnv, type FileEnv, type OpenedPdf } from './fileEnv';
import { missingFileRefusal, namedPath, noWorkspaceRefusal, notFoundRefusal, NO_PATH_TEXT } from './fileRefusals';
import { pdfPageText, safeCut, tableLines, tablePreview, textWindow, TEXT_WINDOW } from './fileText';
import { localResult } from './results';

const VIDEO = ['mp4', 'm4v', 'webm', 'mov'];
const AUDIO = ['mp3', 'm4a', 'aac', 'wav', 'ogg', 'oga', 'opus', 'flac'];

/** How many of a PDF's first pages the scanned test looks at. */
const SCAN_PAGES = 3;

export const SEE_A_PAGE =
  "To see a page itself (a figure, a table, a formula's layout), call zemro_read_file with this path, that page and image: true.";
const SCANNED_NEXT = 'Its pages can be seen as images: zemro_read_file with this path, a page and image: true.';

const extensionOf = (path: string) => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export async function readFile(args: ToolArgs, env: ToolEnv, files: FileEnv = pageFileEnv): Promise<ToolResult> {
  const { path, outside } = await namedPath(args, files);
  if (path === '') return localResult(NO_PATH_TEXT, { found: false }, true);
  if (outside) return notFoundRefusal(path, files);
  const extension = extensionOf(path);
  if (extension === 'pdf') {
    const page = numberArg(args, 'page');
    return readPdf(path, page === undefined || page === 0 ? 1 : page, args.image === true, files);
  }
  if (VIDEO.includes(extension) || AUDIO.includes(extension)) return readTranscript(path, args.offset, files);

  let text: string;
  try {
    text = await files.readText(path);
  } catch (error) {
    const code = errorCode(error);
    if (code === 'noWorkspace') return noWorkspaceRefusal();
    if (code === 'notText') {
      return localResult(
        `${path} is not a text file (a PDF, an image or another binary file); it cannot be read yet. zemro_open_file shows it to the user.`,
        { found: true, path, readable: false },
        true,
      );
    }
    if (code === 'tooLarge') {
      return localResult(`${path} is larger than 2 MB and cannot be read here. zemro_open_file shows it to the user.`, { found: true, path, readable: false }, true);
    }
    return missingFileRefusal(path, env, files);
  }

  if (extension === 'excalidraw') {
    const drawing = parseDrawing(text);
    if (!drawing) return localResult(`${path} is not a drawing Zemro can open.`, { found: true, path, kind: 'drawing', readable: false }, true);
    const list = shapeList(drawing.elements);
    return localResult(
      `${path}, a drawing: ${list}\n\nTo show this drawing in a wiki page, write ![a short caption](${path}) in body_md; Zemro saves it as an SVG. ` +
        'A picture inside a drawing (an image item) cannot go into the wiki.',
      { found: true, path, kind: 'drawing', text: list },
    );
  }
  if (extension === 'csv' || extension === 'tsv') {
    const preview = tablePreview(tableLines(text));
    const shown = [preview.header, ...preview.rows].join('\n');
    return localResult(`${path}: ${preview.rowCount} rows. Header and the first ${preview.rows.length}:\n${shown}`, {
      found: true,
      path,
      kind: 'table',
      header: preview.header,
      row_count: preview.rowCount,
      rows_shown: preview.rows.length,
      text: shown,
    });
  }
  const window = textWindow(text, numberArg(args, 'offset'));
  const more =
    window.next === undefined ? '' : `\n\n[${path} continues: ${window.remaining} more characters. Call zemro_read_file again with offset ${window.next}.]`;
  const facts: Record<string, unknown> = { found: true, path, kind: 'text', text: window.text, length: text.length };
  if (window.next !== undefined) facts.next_offset = window.next;
  return localResult(window.text + more, facts);
}

async function readPdf(path: string, wanted: number, image: boolean, files: FileEnv): Promise<ToolResult> {
  let pdf: OpenedPdf;
  try {
    pdf = await files.openPdf(path);
  } catch (error) {
    const code = errorCode(error);
    if (code === 'noWorkspace') return noWorkspaceRefusal();
    if (code === 'tooLarge') {
      return localResult(`${path} is larger than the PDF reader opens (300 MB). zemro_open_file shows it to the user.`, { found: true, path, readable: false }, true);
    }
    if (code === 'notFound' || code === 'outside') return notFoundRefusal(path, files);
    return localResult(`${path} could not be opened as a PDF (${code}). zemro_open_file shows it to the user.`, { found: true, path, readable: false }, true);
  }
  try {
    const count = pdf.pageCount;
    const first = Math.min(Math.max(1, Math.trunc(wanted)), Math.max(1, count));
    const pageText = async (n: number) => pdfPageText(await pdf.pageItems(n));

    if (image) {
      const text = await pageText(first);
      const drawn = await pdf.pageImage(first);
      const said = text !== '' ? `, and its text:\n\n${text}` : ' (the page has no text).';
      return {
        content: [
          { type: 'text', text: `${path}: page ${first} of ${count}, as an image${said}` },
          { type: 'image', data: drawn.data, mimeType: 'image/png' },
        ],
        structuredContent: { found: true, path, kind: 'pdf', page_count: count, page: first, image: true, text },
      };
    }

    let hasText = false;
    for (let n = 1; n <= Math.min(SCAN_PAGES, count) && !hasText; n++) {
      hasText = (await pdf.pageItems(n)).some((item) => typeof item.str === 'string' && item.str.trim() !== '');
    }
    if (!hasText) {
      return localResult(
        `${path} is a scanned PDF: its pages are images with no text to read. ${SCANNED_NEXT}`,
        { found: true, path, kind: 'pdf', scanned: true, page_count: count, next: SCANNED_NEXT },
        true,
      );
    }

    let pages = '';
    let last = first - 1;
    for (let n = first; n <= count; n++) {
      const block = `--- page ${n} ---\n${await pageText(n)}\n\n`;
      if (n === first) pages = block.slice(0, safeCut(block, TEXT_WINDOW));
      else if (pages.length + block.length > TEXT_WINDOW) break;
      else pages += block;
      last = n;
    }
    const body = pages.trimEnd();
    const next = last < count ? last + 1 : undefined;
    const more = next === undefined ? '' : `\n\n[${path} continues. Call zemro_read_file again with page ${next}.]`;
    const facts: Record<string, unknown> = {
      found: true,
      path,
      kind: 'pdf',
      page_count: count,
      pages: [first, last],
      text: body,
      see_a_page: SEE_A_PAGE,
    };
    if (next !== undefined) facts.next_page = next;
    return localResult(`${path}: pages ${first}-${last} of ${count}.\n\n${body}${more}\n\n[${SEE_A_PAGE}]`, facts);
  } finally {
    pdf.release();
  }
}

async function readTranscript(path: string, offset: unknown, files: FileEnv): Promise<ToolResult> {
  const slash = path.lastIndexOf('/');
  const dir = slash < 0 ? '' : path.slice(0, slash);
  const name = path.slice(slash + 1);
  let entries: WorkspaceEntry[];
  try {
    entries = await files.list(dir);
  } catch (error) {
    if (errorCode(error) === 'noWorkspace') return noWorkspaceRefusal();
    entries = [];
  }
  const present = entries.filter((entry) => !entry.isDir);
  if (!present.some((entry) => entry.name.toLowerCase() === name.toLowerCase())) return notFoundRefusal(path, files);

  const base = name.replace(/\.[^.]*$/, '');
  const named = (ending: string) => present.find((entry) => entry.name.toLowerCase() === `${base}${ending}`.toLowerCase());
  const subtitles = named('.vtt') ?? named('.srt');
  if (!subtitles) {
    return localResult(
      `${path} has no transcript: there is no ${base}.vtt or ${base}.srt beside it, and the video or audio itself cannot be read. zemro_open_file plays it for the user.`,
      { found: true, path, kind: 'media', readable: false },
      true,
    );
  }
  const file = dir === '' ? subtitles.name : `${dir}/${subtitles.name}`;
  let transcript = '';
  try {
    transcript = cuesToTranscript(parseSubtitles(await files.readText(file)));
  } catch {
    transcript = '';
  }
  if (transcript === '') {
    return localResult(`${path}: its subtitle file ${file} has no lines to read.`, { found: true, path, kind: 'media', readable: false, transcript_file: file }, true);
  }
  const window = textWindow(transcript, offset);
  const more =
    window.next === undefined ? '' : `\n\n[The transcript continues: ${window.remaining} more characters. Call zemro_read_file again with offset ${window.next}.]`;
  const facts: Record<string, unknown> = { found: true, path, kind: 'media', transcript_file: file, text: window.text, length: transcript.length };
  if (window.next !== undefined) facts.next_offset = window.next;
  return localResult(`${path}, transcript from ${file} ([m:ss] = when the line is said):\n${window.text}${more}`, facts);
}
