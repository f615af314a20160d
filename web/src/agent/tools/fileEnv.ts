// What the workspace file tools reach outside themselves: the open workspace,
// the host's workspace commands (which refuse every path outside the
// workspace), the window's PDF documents and the window operations. The real
// ones serve the main window; tests hand small fakes.
import type { PDFDocumentProxy } from 'pdfjs-dist';

import { vaultStatus } from '../../desktop/vault';
import { listWorkspace, readWorkspaceFile, searchWorkspace, workspaceFileStamp, type SearchHit, type WorkspaceEntry } from '../../sources/commands';
import { openPdfDocument, releasePdfDocument } from '../../sources/pdf/documentCache';
import { windowOps, type ShowFileResult } from '../windowOps';
import { pageImageScale, type PdfTextItem } from './fileText';

/** A PDF held open for one call; `release` lets the cache have it back. */
export interface OpenedPdf {
  pageCount: number;
  pageItems(page: number): Promise<PdfTextItem[]>;
  /** The page drawn on white as a Base64 PNG, at most 1,600 pixels on its longer side. */
  pageImage(page: number): Promise<{ data: string; width: number; height: number }>;
  release(): void;
}

export interface FileEnv {
  /** The open workspace's folder; null when none is open. */
  workspace(): Promise<string | null>;
  search(terms: string[], limit: number): Promise<SearchHit[]>;
  readText(path: string): Promise<string>;
  list(dir: string): Promise<WorkspaceEntry[]>;
  /** Resolves when the path names a regular file as the reads resolve it; rejects with the host's code. */
  stamp(path: string): Promise<unknown>;
  /** Rejects with the host's code ("noWorkspace", "tooLarge", "notFound", "outside", …). */
  openPdf(path: string): Promise<OpenedPdf>;
  showFile(window: string | undefined, path: string): Promise<ShowFileResult>;
}

/** A host error as its short code. */
export function errorCode(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function drawPage(doc: PDFDocumentProxy, n: number): Promise<{ data: string; width: number; height: number }> {
  const page = await doc.getPage(n);
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: pageImageScale(base.width, base.height) });
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.floor(viewport.width));
  canvas.height = Math.max(1, Math.floor(viewport.height));
  try {
    await page.render({ canvas, viewport, background: '#ffffff' }).promise;
    const url = canvas.toDataURL('image/png');
    return { data: url.slice(url.indexOf(',') + 1), width: canvas.width, height: canvas.height };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function openedPdf(path: string, doc: PDFDocumentProxy): OpenedPdf {
  let released = false;
  return {
    pageCount: doc.numPages,
    pageItems: async (n) => (await (await doc.getPage(n)).getTextContent()).items as PdfTextItem[],
    pageImage: (n) => drawPage(doc, n),
    release() {
      if (released) return;
      released = true;
      releasePdfDocument(path, doc);
    },
  };
}

/** The main window's workspace, commands, PDF cache and windows. */
export const pageFileEnv: FileEnv = {
  workspace: async () => (await vaultStatus()).workspacePath ?? null,
  search: (terms, limit) => searchWorkspace(terms, limit),
  readText: readWorkspaceFile,
  list: listWorkspace,
  stamp: workspaceFileStamp,
  openPdf: async (path) => openedPdf(path, await openPdfDocument(path)),
  showFile: (window, path) => windowOps.showFile(window, path),
};
