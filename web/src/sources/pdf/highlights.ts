// Highlights on the page: the selection turned into line boxes per page, and
// the tinted boxes drawn into a layer between the page image and its text.
import type { PdfAnnotation } from './annotationStore';
import { cutToPage, mergeLineBoxes, readRects, toUserSpace, toViewportBox, type Box, type PdfRect, type ViewportLike } from './geometry';

export interface SelectedPage {
  page: number;
  rects: PdfRect[];
}

export interface PageGeometry {
  page: number;
  div: HTMLElement;
  viewport: ViewportLike;
}

/** The selection's line boxes per page in user space; [] when no page gets a box. */
export function selectionPages(range: Range, pages: readonly PageGeometry[]): SelectedPage[] {
  const pieces: Box[] = [];
  const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  if (range.commonAncestorContainer.nodeType === Node.TEXT_NODE) texts.push(range.commonAncestorContainer as Text);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
  for (const text of texts) {
    if (!range.intersectsNode(text) || !text.parentElement?.closest('.textLayer')) continue;
    const part = document.createRange();
    part.selectNodeContents(text);
    if (text === range.startContainer) part.setStart(text, range.startOffset);
    if (text === range.endContainer) part.setEnd(text, range.endOffset);
    if (!part.toString().trim()) continue;
    for (const r of part.getClientRects()) if (r.width > 0 && r.height > 0) pieces.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  }
  const out: SelectedPage[] = [];
  for (const page of pages) {
    const b = page.div.getBoundingClientRect();
    const pageBox = { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    const cut = pieces.map((p) => cutToPage(p, pageBox)).filter((p): p is Box => p !== null);
    if (cut.length === 0) continue;
    out.push({ page: page.page, rects: mergeLineBoxes(cut).map((box) => toUserSpace(box, page.viewport)) });
  }
  return out.sort((a, b) => a.page - b.page);
}

const LAYER = 'zs-pdf-highlights';

/** The page's highlight layer, placed in front of the page image and behind its text. */
export function highlightLayer(pageDiv: HTMLElement): HTMLElement {
  let layer = pageDiv.querySelector<HTMLElement>(`:scope > .${LAYER}`);
  if (!layer) {
    layer = document.createElement('div');
    layer.className = LAYER;
    const text = pageDiv.querySelector(':scope > .textLayer');
    pageDiv.insertBefore(layer, text);
  }
  return layer;
}

/** Draws the page's highlights as tinted boxes; a highlight with a note gets a dot on its first box. */
export function drawHighlights(pageDiv: HTMLElement, viewport: ViewportLike, annotations: readonly PdfAnnotation[]): void {
  const layer = highlightLayer(pageDiv);
  layer.replaceChildren();
  for (const a of annotations) {
    readRects(a.rects).forEach((rect, i) => {
      const box = toViewportBox(rect, viewport);
      const el = document.createElement('div');
      el.className = `zs-pdf-highlight zs-pdf-highlight-${a.color}`;
      el.dataset.annotationId = a.id;
      Object.assign(el.style, { left: `${box.left}px`, top: `${box.top}px`, width: `${box.right - box.left}px`, height: `${box.bottom - box.top}px` });
      if (i === 0 && a.note) {
        const dot = document.createElement('span');
        dot.className = 'zs-pdf-note-dot';
        el.appendChild(dot);
      }
      layer.appendChild(el);
    });
  }
}

/** The highlight under a point, found by box since the text layer lies on top. */
export function highlightAt(pageDiv: HTMLElement, x: number, y: number): string | null {
  for (const el of pageDiv.querySelectorAll<HTMLElement>(`.${LAYER} .zs-pdf-highlight`)) {
    const r = el.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return el.dataset.annotationId ?? null;
  }
  return null;
}

/** A document link opens only http, https and mailto addresses. */
export function isOpenableLink(href: string): boolean {
  try {
    return ['http:', 'https:', 'mailto:'].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}
