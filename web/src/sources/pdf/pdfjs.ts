// Loads pdf.js once, with its worker from the program's own assets, and opens
// documents from bytes the safe way: no eval, no scripting.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');

let library: Promise<PdfJs> | null = null;

type Iterable = { getReader(): ReadableStreamDefaultReader<unknown>; [Symbol.asyncIterator]?: () => AsyncIterator<unknown> };

/**
 * pdf.js reads text content with `for await` over a ReadableStream, which
 * WebKitGTK's streams cannot do yet; without this every text check throws.
 */
export function addStreamIteration(proto: Iterable): void {
  if (typeof proto[Symbol.asyncIterator] === 'function') return;
  proto[Symbol.asyncIterator] = async function* (this: Iterable) {
    const reader = this.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield value;
      }
    } finally {
      reader.releaseLock();
    }
  };
}

export function loadPdfJs(): Promise<PdfJs> {
  if (typeof ReadableStream !== 'undefined') addStreamIteration(ReadableStream.prototype as unknown as Iterable);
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
