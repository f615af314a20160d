// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { resetPdfAnnotations, setPdfAnnotationRepository } from './annotationStore';
import { clearPage, requestPage } from './pdfGoto';
import { PdfReader } from './PdfReader';

// The cache hands out documents the test settles by hand.
const cache = vi.hoisted(() => ({
  opens: [] as { path: string; resolve(doc: unknown): void; reject(error: unknown): void }[],
  released: [] as [string, unknown][],
}));
vi.mock('./documentCache', () => ({
  openPdfDocument: (path: string) => new Promise((resolve, reject) => cache.opens.push({ path, resolve, reject })),
  releasePdfDocument: (path: string, doc: unknown) => void cache.released.push([path, doc]),
  pdfHasText: async () => true,
}));

// A stand-in for pdf.js's viewer: pages 1000 px tall one under the other, and
// an event bus the test fires "pagesinit" on.
const viewers = vi.hoisted(() => [] as { bus: { fire(name: string, payload?: unknown): void }; pagesCount: number }[]);
vi.mock('pdfjs-dist', () => ({ AnnotationEditorType: { DISABLE: -1 } }));
vi.mock('pdfjs-dist/web/pdf_viewer.mjs', () => {
  class EventBus {
    handlers = new Map<string, ((payload: unknown) => void)[]>();
    on(name: string, fn: (payload: unknown) => void) {
      this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
    }
    fire(name: string, payload?: unknown) {
      for (const fn of this.handlers.get(name) ?? []) fn(payload);
    }
  }
  class PDFLinkService {
    setViewer() {}
    setDocument() {}
  }
  class PDFViewer {
    bus: EventBus;
    pagesCount = 0;
    currentScaleValue = '';
    currentPageNumber = 1;
    constructor({ eventBus }: { eventBus: EventBus }) {
      this.bus = eventBus;
      viewers.push(this);
    }
    setDocument(doc: { numPages: number } | null) {
      this.pagesCount = doc ? doc.numPages : 0;
    }
    getPageView(i: number) {
      return i >= 0 && i < this.pagesCount ? { div: { offsetTop: i * 1000, offsetHeight: 1000 } } : undefined;
    }
  }
  return { EventBus, PDFLinkService, PDFViewer };
});

const fakeDoc = (name: string, numPages = 12) => ({ name, numPages, fingerprints: [`fp-${name}`], getOutline: async () => null }) as unknown as PDFDocumentProxy;

/** Settles the open of `path` and lets the effects run. */
async function settle(path: string, how: { doc?: PDFDocumentProxy; error?: unknown }) {
  const open = cache.opens.find((o) => o.path === path);
  if (!open) throw new Error(`no open of ${path}`);
  await act(async () => {
    if (how.doc) open.resolve(how.doc);
    else open.reject(how.error);
  });
}

/** Fires "pagesinit" on the newest viewer and answers where the scroll container was put. */
async function pagesReady(): Promise<number | null> {
  await vi.waitFor(() => expect(viewers.length).toBeGreaterThan(0));
  let set: number | null = null;
  const scroll = document.querySelector('.zs-pdf-scroll')!;
  Object.defineProperty(scroll, 'scrollTop', { configurable: true, get: () => set ?? 0, set: (v: number) => void (set = v) });
  act(() => viewers.at(-1)!.bus.fire('pagesinit'));
  return set;
}

beforeEach(() => {
  addDesktopTexts();
  cache.opens.length = 0;
  cache.released.length = 0;
  viewers.length = 0;
  localStorage.clear();
  // The side panel has tests of its own.
  localStorage.setItem('zemro.desktop.pdfOutline', '0');
  resetPdfAnnotations();
  setPdfAnnotationRepository({ listPdfAnnotations: async () => [], putPdfAnnotation: async () => {}, deletePdfAnnotation: async () => {} });
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  };
});
afterEach(() => {
  cleanup();
  clearPage('book.pdf');
  clearPage('other.pdf');
  setPdfAnnotationRepository(null);
});

describe('the PDF reader', () => {
  it.each([
    { error: new Error('tooLarge'), text: 'This PDF is too large to open (over 300 MB).' },
    { error: { code: 'tooLarge' }, text: 'This PDF is too large to open (over 300 MB).' },
    { error: 'notFound', text: 'This PDF could not be opened.' },
    { error: new Error('Invalid PDF structure'), text: 'This PDF could not be opened.' },
  ])('says why a document did not open ($error)', async ({ error, text }) => {
    render(<PdfReader path="book.pdf" tabKey="book.pdf" />);
    await settle('book.pdf', { error });
    expect(document.querySelector('[data-pdf-error]')?.textContent).toBe(text);
  });

  it('drops a load that ends after the tab moved on, and releases what it held on a change and on close', async () => {
    const view = render(<PdfReader path="old.pdf" tabKey="old.pdf" />);
    view.rerender(<PdfReader path="new.pdf" tabKey="new.pdf" />);
    const late = fakeDoc('old');
    await settle('old.pdf', { doc: late });
    // The late document is handed back at once and never shown.
    expect(cache.released).toEqual([['old.pdf', late]]);
    expect(document.querySelector('[data-pdf-loading]')).not.toBeNull();

    const shown = fakeDoc('new');
    await settle('new.pdf', { doc: shown });
    expect(screen.getByRole('textbox', { name: 'Page' })).toBeTruthy();
    view.rerender(<PdfReader path="other.pdf" tabKey="other.pdf" />);
    expect(cache.released).toEqual([['old.pdf', late], ['new.pdf', shown]]);
    await settle('other.pdf', { doc: fakeDoc('other') });
    view.unmount();
    expect(cache.released.map(([path]) => path)).toEqual(['old.pdf', 'new.pdf', 'other.pdf']);
  });

  // Pages are 1000 px tall, page n starting at (n - 1) * 1000.
  it.each([
    { why: 'a requested page opens at its top', request: 4, resume: { page: 7, offset: 0.25 }, top: 3000 },
    { why: 'a page past the end opens at the reading position', request: 300, resume: { page: 7, offset: 0.25 }, top: 6250 },
    { why: 'page 0 is no page either', request: 0, resume: { page: 2, offset: 0.5 }, top: 1500 },
    { why: 'a page past the end without a reading position stays at the top', request: 300, resume: null, top: null },
    { why: 'a reading position past the end is not used', request: undefined, resume: { page: 13, offset: 0 }, top: null },
    { why: 'the reading position alone is used', request: undefined, resume: { page: 12, offset: 1 }, top: 12000 },
  ])('on opening, $why', async ({ request, resume, top }) => {
    if (resume) localStorage.setItem('zemro.desktop.pdfResume.fp-book', JSON.stringify(resume));
    if (request !== undefined) requestPage('book.pdf', request);
    render(<PdfReader path="book.pdf" tabKey="book.pdf" />);
    await settle('book.pdf', { doc: fakeDoc('book') });
    expect(await pagesReady()).toBe(top);
  });

  it('shows the loading state from the open until the first page is drawn, not after', async () => {
    render(<PdfReader path="book.pdf" tabKey="book.pdf" />);
    const loading = () => document.querySelector('.zs-pdf-reader [data-loading]');
    expect(loading()?.textContent).toBe('Loading…');
    await settle('book.pdf', { doc: fakeDoc('book') });
    await pagesReady();
    // Open, laid out, but no page drawn yet: pdf.js shows grey pages and empty thumbnails.
    expect(loading()).not.toBeNull();
    act(() => viewers.at(-1)!.bus.fire('pagerendered', { pageNumber: 1, source: { div: document.createElement('div'), viewport: { width: 100, height: 100 } } }));
    expect(loading()).toBeNull();
  });

  it('follows a request made while the document is open, for its own path only', async () => {
    render(<PdfReader path="book.pdf" tabKey="book.pdf" />);
    await settle('book.pdf', { doc: fakeDoc('book') });
    await pagesReady();
    const scroll = document.querySelector('.zs-pdf-scroll') as HTMLElement;
    act(() => requestPage('other.pdf', 5));
    expect(scroll.scrollTop).toBe(0);
    act(() => requestPage('book.pdf', 5));
    expect(scroll.scrollTop).toBe(4000);
    // A page past the end leaves the view where it is.
    act(() => requestPage('book.pdf', 300));
    expect(scroll.scrollTop).toBe(4000);
  });
});
