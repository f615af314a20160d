// Page thumbnails drawn one at a time on a queue shared by the window: the
// canvas is freed as soon as the page has become a PNG image.
import type { PDFDocumentProxy } from 'pdfjs-dist';

/** CSS width of a thumbnail. */
export const THUMB_WIDTH = 168;

let chain: Promise<unknown> = Promise.resolve();

/** The page as a PNG data address; rejects when drawing fails. */
export function drawThumbnail(doc: PDFDocumentProxy, page: number, isWanted: () => boolean): Promise<string | null> {
  const run = chain.then(async () => {
    if (!isWanted()) return null;
    const p = await doc.getPage(page);
    const base = p.getViewport({ scale: 1 });
    const viewport = p.getViewport({ scale: (THUMB_WIDTH * (window.devicePixelRatio || 1)) / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    try {
      await p.render({ canvas, viewport }).promise;
      return canvas.toDataURL('image/png');
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  });
  chain = run.catch(() => undefined);
  return run;
}
