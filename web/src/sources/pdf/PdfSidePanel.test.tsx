// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { PdfAnnotation } from './annotationStore';
import type { OutlineItem } from './outline';
import { PdfSidePanel, type PdfSidePanelProps } from './PdfSidePanel';

const drawn = vi.hoisted(() => [] as number[]);
vi.mock('./thumbnails', () => ({
  THUMB_WIDTH: 168,
  drawThumbnail: async (_doc: unknown, page: number) => {
    drawn.push(page);
    return `data:image/png;base64,${page}`;
  },
}));

// Thumbnails are drawn when they come near the view: the test says which do.
const watched = vi.hoisted(() => new Map<Element, (entries: { isIntersecting: boolean }[]) => void>());
class NearView {
  constructor(private readonly callback: (entries: { isIntersecting: boolean }[]) => void) {}
  observe(el: Element) {
    watched.set(el, this.callback);
  }
  disconnect() {
    for (const [el, cb] of watched) if (cb === this.callback) watched.delete(el);
  }
}
const comesNear = (n: number) =>
  act(async () => {
    const el = document.querySelector(`[data-thumb="${n}"]`)!;
    watched.get(el)?.([{ isIntersecting: true }]);
  });

const doc = { numPages: 8, getPage: async () => ({ getViewport: () => ({ width: 600, height: 800 }) }) } as unknown as PDFDocumentProxy;

const item = (title: string, page: number, items: OutlineItem[] = []): OutlineItem => ({ title, dest: `d-${title}`, page, items });
const OUTLINE = [item('Part A', 1, [item('A.1', 2), item('A.2', 4)]), item('Part B', 6)];

let n = 0;
const annotation = (page: number, note: string, quote = `quote ${page}`): PdfAnnotation => ({
  id: `a${++n}`,
  fingerprint: 'fp',
  page,
  rects: [[10, 10, 50, 20]],
  quote,
  color: 'sage',
  note,
  path: 'book.pdf',
  createdAt: '2024-01-01T00:00:00.000Z',
  updatedAt: '2024-01-01T00:00:00.000Z',
});

function panel(props: Partial<PdfSidePanelProps> = {}) {
  const all: PdfSidePanelProps = {
    doc,
    outline: OUTLINE,
    page: 1,
    annotations: [],
    goTo: { page: vi.fn(), dest: vi.fn() },
    onOpenAnnotation: vi.fn(),
    onHide: vi.fn(),
    ...props,
  };
  return { ...render(<PdfSidePanel {...all} />), props: all };
}

const tabs = () => screen.getAllByRole('tab').map((t) => t.dataset.pdfTab);
const rowOf = (title: string) => screen.getByRole('button', { name: title }).closest('.zs-pdf-outline-row') as HTMLElement;
const countOf = (title: string) => rowOf(title).querySelector('.zs-pdf-outline-count')?.textContent ?? null;
const currentEntry = () => document.querySelector('[data-current="1"] .zs-pdf-outline-entry')?.textContent;

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  drawn.length = 0;
  watched.clear();
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = NearView;
  Element.prototype.scrollIntoView ??= () => {};
});
afterEach(cleanup);

describe('the PDF side panel', () => {
  it('offers the contents only for a document with an outline, and keeps the tab chosen', async () => {
    localStorage.setItem('zemro.desktop.pdfPanelTab', 'outline');
    const view = panel({ outline: [] });
    expect(tabs()).toEqual(['thumbs', 'annotations']);
    expect(document.querySelector('[data-pdf-panel]')!.getAttribute('data-pdf-panel')).toBe('thumbs');
    view.unmount();

    panel();
    expect(tabs()).toEqual(['outline', 'thumbs', 'annotations']);
    expect(document.querySelector('[data-pdf-panel]')!.getAttribute('data-pdf-panel')).toBe('outline');
    fireEvent.click(screen.getByRole('tab', { name: 'Highlights' }));
    expect(localStorage.getItem('zemro.desktop.pdfPanelTab')).toBe('annotations');
    expect(document.querySelector('[data-pdf-panel]')!.getAttribute('data-pdf-panel')).toBe('annotations');
  });

  it('marks the current entry down to open sections, and counts notes under folded ones', () => {
    const notes = [annotation(3, 'in A.1'), annotation(4, 'in A.2'), annotation(5, ''), annotation(7, 'in B')];
    const { props } = panel({ page: 3, annotations: notes });
    expect(currentEntry()).toBe('Part A');
    expect([countOf('Part A'), countOf('Part B')]).toEqual(['2 notes', '1 notes']);

    fireEvent.click(within(rowOf('Part A')).getByRole('button', { name: 'Show subheadings' }));
    expect(currentEntry()).toBe('A.1');
    // Open, the section shows its entries, which count their own notes; a highlight without a note counts nowhere.
    expect([countOf('Part A'), countOf('A.1'), countOf('A.2')]).toEqual([null, '1 notes', '1 notes']);
    fireEvent.click(within(rowOf('A.2')).getByRole('button', { name: 'Show subheadings' }));
    fireEvent.click(screen.getByRole('button', { name: 'in A.2' }));
    expect(props.onOpenAnnotation).toHaveBeenCalledWith(notes[1]);

    fireEvent.click(screen.getByRole('button', { name: 'Part B' }));
    expect(props.goTo.dest).toHaveBeenCalledWith('d-Part B', 6);
  });

  it('draws thumbnails only once they come near, with the notes of each page and a click to it', async () => {
    localStorage.setItem('zemro.desktop.pdfPanelTab', 'thumbs');
    const { props } = panel({ page: 2, annotations: [annotation(2, 'one'), annotation(2, 'two'), annotation(3, '')] });
    expect(document.querySelectorAll('[data-thumb]')).toHaveLength(8);
    expect(drawn).toEqual([]);
    await comesNear(2);
    expect(drawn).toEqual([2]);
    expect([...document.querySelectorAll('[data-thumb] img')].map((img) => img.closest('[data-thumb]')!.getAttribute('data-thumb'))).toEqual(['2']);
    expect(document.querySelector('[data-thumb="2"]')!.getAttribute('data-current')).toBe('1');
    expect([...document.querySelectorAll('.zs-pdf-thumb-badge')].map((b) => [b.closest('[data-thumb]')!.getAttribute('data-thumb'), b.textContent])).toEqual([['2', '2']]);
    fireEvent.click(document.querySelector('[data-thumb="5"]')!);
    expect(props.goTo.page).toHaveBeenCalledWith(5);
  });

  it('lists the highlights with their notes and pages, or says how to make one', () => {
    localStorage.setItem('zemro.desktop.pdfPanelTab', 'annotations');
    const view = panel();
    expect(document.querySelector('.zs-pdf-empty')?.textContent).toBe('Select text in the PDF to highlight it or write a note. They are all listed here.');
    view.unmount();

    const list = [annotation(2, '', 'first words'), annotation(9, 'why it matters', 'later words')];
    const { props } = panel({ annotations: list });
    const items = [...document.querySelectorAll('[data-annotation-item]')].map((el) => [...el.children].map((c) => c.textContent));
    expect(items).toEqual([
      ['first words', 'Page 2'],
      ['later words', 'why it matters', 'Page 9'],
    ]);
    fireEvent.click(document.querySelector(`[data-annotation-item="${list[1].id}"]`)!);
    expect(props.onOpenAnnotation).toHaveBeenCalledWith(list[1]);
  });

  it('keeps its width within bounds, steps 24 px by key, and goes back to 256 on a double click', () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1000 });
    localStorage.setItem('zemro.desktop.pdfPanelWidth', '900');
    panel();
    const aside = document.querySelector('aside.zs-pdf-panel') as HTMLElement;
    const handle = screen.getByRole('separator');
    // 40 % of a 1000 px window.
    expect(aside.style.width).toBe('400px');
    fireEvent.keyDown(handle, { key: 'ArrowRight' });
    fireEvent.keyUp(handle, { key: 'ArrowRight' });
    expect(aside.style.width).toBe('376px');
    expect(localStorage.getItem('zemro.desktop.pdfPanelWidth')).toBe('376');
    fireEvent.keyDown(handle, { key: 'ArrowLeft' });
    fireEvent.keyDown(handle, { key: 'ArrowLeft' });
    expect(aside.style.width).toBe('400px');
    fireEvent.doubleClick(handle);
    expect(aside.style.width).toBe('256px');
    expect(localStorage.getItem('zemro.desktop.pdfPanelWidth')).toBe('256');
  });
});
