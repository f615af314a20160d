// The window's open PDF documents, shared by the reader and the agents' tools.
// A document is kept per path and stamp: a changed file is read again while
// users of the old document keep it until they let go; at most 2 documents
// without users stay open, the oldest idle one is closed first.
import type { PDFDocumentProxy } from 'pdfjs-dist';

import { readWorkspacePdf, workspaceFileStamp, type FileStamp } from '../commands';

/** The document as the cache sees it: something that can be closed. */
export interface CachedDocument {
  destroy(): Promise<void> | void;
}

export interface PdfCachePlatform<D extends CachedDocument> {
  stamp(path: string): Promise<FileStamp>;
  read(path: string): Promise<ArrayBuffer>;
  open(bytes: ArrayBuffer): Promise<D>;
}

interface Entry<D> {
  path: string;
  stamp: FileStamp;
  doc: Promise<D>;
  loaded: D | null;
  refs: number;
  used: number;
}

/** The most idle documents kept open. */
export const IDLE_LIMIT = 2;

export class PdfDocumentCache<D extends CachedDocument> {
  private entries = new Map<string, Entry<D>>();
  private setAside: Entry<D>[] = [];
  private clock = 0;

  constructor(private readonly platform: PdfCachePlatform<D>) {}

  /** The document of the path, one user more; rejects with the host's error (for example "tooLarge"). */
  async acquire(path: string): Promise<D> {
    const stamp = await this.platform.stamp(path);
    const known = this.entries.get(path);
    if (known && known.stamp.size === stamp.size && known.stamp.modified === stamp.modified) {
      known.refs += 1;
      known.used = ++this.clock;
      return known.doc;
    }
    if (known) {
      this.entries.delete(path);
      if (known.refs > 0) this.setAside.push(known);
      else this.close(known);
    }
    const entry: Entry<D> = { path, stamp, refs: 1, used: ++this.clock, loaded: null, doc: null as unknown as Promise<D> };
    entry.doc = (async () => {
      const doc = await this.platform.open(await this.platform.read(path));
      entry.loaded = doc;
      return doc;
    })();
    this.entries.set(path, entry);
    try {
      const doc = await entry.doc;
      this.trim();
      return doc;
    } catch (error) {
      if (this.entries.get(path) === entry) this.entries.delete(path);
      throw error;
    }
  }

  /** One user less: a set-aside document closes with its last user. */
  release(path: string, doc: D): void {
    const aside = this.setAside.findIndex((e) => e.path === path && e.loaded === doc);
    if (aside >= 0) {
      const entry = this.setAside[aside];
      entry.refs -= 1;
      if (entry.refs <= 0) {
        this.setAside.splice(aside, 1);
        this.close(entry);
      }
      return;
    }
    const entry = this.entries.get(path);
    if (!entry || entry.loaded !== doc) return;
    entry.refs = Math.max(0, entry.refs - 1);
    this.trim();
  }

  /** How many documents are open now (tests). */
  get openCount(): number {
    return this.entries.size + this.setAside.length;
  }

  private trim(): void {
    const idle = [...this.entries.values()].filter((e) => e.refs === 0 && e.loaded).sort((a, b) => a.used - b.used);
    while (idle.length > IDLE_LIMIT) {
      const oldest = idle.shift()!;
      this.entries.delete(oldest.path);
      this.close(oldest);
    }
  }

  private close(entry: Entry<D>): void {
    void entry.doc.then(
      (doc) => doc.destroy(),
      () => undefined,
    );
  }
}

let shared: PdfDocumentCache<PDFDocumentProxy> | null = null;

function sharedCache(): PdfDocumentCache<PDFDocumentProxy> {
  shared ??= new PdfDocumentCache<PDFDocumentProxy>({
    stamp: workspaceFileStamp,
    read: readWorkspacePdf,
    open: async (bytes) => (await import('./pdfjs')).openPdfBytes(bytes),
  });
  return shared;
}

/** Opens the workspace PDF through the window's cache. */
export const openPdfDocument = (path: string): Promise<PDFDocumentProxy> => sharedCache().acquire(path);

export const releasePdfDocument = (path: string, doc: PDFDocumentProxy): void => sharedCache().release(path, doc);

/** What the text test needs of a document. */
export interface TextSource {
  numPages: number;
  getPage(n: number): Promise<{ getTextContent(): Promise<{ items: unknown[] }> }>;
}

/** Whether any of the first n pages holds a text item that is not blank. */
export async function pdfHasText(doc: TextSource, n = 3): Promise<boolean> {
  for (let i = 1; i <= Math.min(n, doc.numPages); i += 1) {
    const content = await (await doc.getPage(i)).getTextContent();
    if (content.items.some((item) => typeof (item as { str?: unknown }).str === 'string' && (item as { str: string }).str.trim() !== '')) return true;
  }
  return false;
}
