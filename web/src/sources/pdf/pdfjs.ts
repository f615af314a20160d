// Loads pdf.js once, with its worker from the program's own assets, and opens
// documents from bytes the safe way: no eval, no scripting.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');

let library: Promise<PdfJs> | null = null;

export function loadPdfJs(): Promise<PdfJs> {
  library ??= import('pdfjs-dist').then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = workerUrl;
    return lib;
  });
  return library;
}

/** Options that keep a document from anywhere from running code of its own. */
export const SAFE_OPEN = { isEvalSupported: false, enableXfa: false } as const;

export async function openPdfBytes(bytes: ArrayBuffer | Uint8Array): Promise<PDFDocumentProxy> {
  const lib = await loadPdfJs();
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return lib.getDocument({ data, ...SAFE_OPEN }).promise;
}
