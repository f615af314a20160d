// The PDF tab: pdf.js's viewer over a document from the window's cache, with
// zoom, the page field, the reading position, go-to-page requests, highlights
// and notes, and the side panel. A load that ends after the tab moved to
// another path is dropped.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { EventBus, PDFLinkService, PDFViewer } from 'pdfjs-dist/web/pdf_viewer.mjs';
import 'pdfjs-dist/web/pdf_viewer.css';

import { openUrl } from '../../desktop/opener';
import { LoadingState } from '../../shell/widgets/LoadingState';
import { AnnotationPopover, SelectionToolbar, annotationColor, setAnnotationColor, type AnnotationColor } from '../../wiki/annotationCapture';
import type { SourcesSlots } from '../slots';
import { usePdfAnnotations, type PdfAnnotation } from './annotationStore';
import { openPdfDocument, pdfHasText, releasePdfDocument } from './documentCache';
import { positionAt, type ResumePosition } from './geometry';
import { drawHighlights, highlightAt, isOpenableLink, selectionPages, type SelectedPage } from './highlights';
import { readOutline, type OutlineItem } from './outline';
import { onPageRequest, takePage } from './pdfGoto';
import { PdfSidePanel } from './PdfSidePanel';
import { writeStored } from '../../model/localStore';
import { PANEL_SHOWN_KEY, readPanelShown, readResume, writeResume } from './readerState';
import './pdf.css';

type Loaded = { doc: PDFDocumentProxy; fingerprint: string; path: string };
type OpenState = { kind: 'loading' } | { kind: 'error'; key: 'tooLarge' | 'failed' } | ({ kind: 'ready' } & Loaded);

const NO_ANNOTATIONS: PdfAnnotation[] = [];
const RESUME_DELAY_MS = 400;

function errorKey(error: unknown): 'tooLarge' | 'failed' {
  const code = error instanceof Error ? error.message : typeof error === 'string' ? error : (error as { code?: unknown } | null)?.code;
  return code === 'tooLarge' ? 'tooLarge' : 'failed';
}

export function PdfReader({ path, onAsk }: SourcesSlots['pdf']) {
  const { t } = useTranslation();
  const [state, setState] = useState<OpenState>({ kind: 'loading' });

  useEffect(() => {
    let live = true;
    let held: PDFDocumentProxy | null = null;
    setState({ kind: 'loading' });
    openPdfDocument(path).then(
      (doc) => {
        if (!live) return releasePdfDocument(path, doc);
        held = doc;
        setState({ kind: 'ready', doc, path, fingerprint: doc.fingerprints[0] ?? path });
      },
      (error: unknown) => {
        if (live) setState({ kind: 'error', key: errorKey(error) });
      },
    );
    return () => {
      live = false;
      if (held) releasePdfDocument(path, held);
    };
  }, [path]);

  if (state.kind === 'error') return <div className="zs-tab-message" data-pdf-error={state.key}>{t(`desktop.pdf.error.${state.key}`)}</div>;
  if (state.kind === 'loading')
    return (
      <div className="zs-pdf-reader" data-pdf-loading="">
        <LoadingState />
      </div>
    );
  return <PdfDocumentView key={`${state.path}\n${state.fingerprint}`} loaded={state} onAsk={onAsk} />;
}

interface Toolbar {
  x: number;
  y: number;
  pages: SelectedPage[];
  quote: string;
}

interface Popover {
  id: string;
  x: number;
  y: number;
  focus: boolean;
}

function PdfDocumentView({ loaded, onAsk }: { loaded: Loaded; onAsk?: SourcesSlots['pdf']['onAsk'] }) {
  const { t } = useTranslation();
  const { doc, fingerprint, path } = loaded;
  const container = useRef<HTMLDivElement>(null);
  const topBar = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<{ viewer: PDFViewer; linkService: PDFLinkService; bus: EventBus } | null>(null);
  const pageViews = useRef(new Map<number, { div: HTMLElement; viewport: import('./geometry').ViewportLike }>());
  const position = useRef<ResumePosition | null>(null);
  const [page, setPage] = useState(1);
  const [pageField, setPageField] = useState('1');
  const [scale, setScale] = useState(1);
  const [fitWidth, setFitWidth] = useState(true);
  const [wide, setWide] = useState(0);
  const [scanned, setScanned] = useState(false);
  // Until the first page is drawn the viewer shows a grey page and empty thumbnails: the loading state stands over them.
  const [drawn, setDrawn] = useState(false);
  const [outline, setOutline] = useState<OutlineItem[] | null>(null);
  const [toolbar, setToolbar] = useState<Toolbar | null>(null);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [scannedTip, setScannedTip] = useState<{ x: number; y: number } | null>(null);
  const [panelShown, setPanelShown] = useState(readPanelShown);
  const showPanel = (shown: boolean) => {
    setPanelShown(shown);
    writeStored(PANEL_SHOWN_KEY, shown ? '1' : '0');
  };
  const annotations = usePdfAnnotations((s) => s.byFingerprint[fingerprint] ?? NO_ANNOTATIONS);
  const annotationsRef = useRef(annotations);
  annotationsRef.current = annotations;

  useEffect(() => {
    let live = true;
    pdfHasText(doc).then(
      (has) => live && setScanned(!has),
      () => live && setScanned(false),
    );
    void readOutline(doc).then((items) => live && setOutline(items));
    void usePdfAnnotations.getState().load(fingerprint);
    return () => {
      live = false;
    };
  }, [doc, fingerprint]);

  const redraw = useCallback((pageNumber: number) => {
    const view = pageViews.current.get(pageNumber);
    if (!view) return;
    drawHighlights(view.div, view.viewport, annotationsRef.current.filter((a) => a.page === pageNumber));
  }, []);

  useEffect(() => {
    for (const n of pageViews.current.keys()) redraw(n);
  }, [annotations, redraw]);

  const scrollToPosition = useCallback((target: ResumePosition) => {
    const v = viewerRef.current?.viewer;
    const el = container.current;
    if (!v || !el) return;
    const view = v.getPageView(target.page - 1) as { div: HTMLElement } | undefined;
    if (!view) return;
    el.scrollTop = view.div.offsetTop + target.offset * view.div.offsetHeight;
  }, []);

  const goToPage = useCallback((n: number) => {
    const v = viewerRef.current?.viewer;
    if (!v || n < 1 || n > v.pagesCount) return;
    scrollToPosition({ page: n, offset: 0 });
  }, [scrollToPosition]);

  // The viewer, created once per document.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    let live = true;
    let resizeObserver: ResizeObserver | null = null;
    let stopRequests = () => {};
    void (async () => {
      const lib = await import('pdfjs-dist/web/pdf_viewer.mjs');
      const { AnnotationEditorType } = await import('pdfjs-dist');
      if (!live) return;
      const bus = new lib.EventBus();
      const linkService = new lib.PDFLinkService({ eventBus: bus });
      const viewer = new lib.PDFViewer({
        container: el,
        eventBus: bus,
        linkService,
        textLayerMode: 1,
        annotationEditorMode: AnnotationEditorType.DISABLE,
      });
      linkService.setViewer(viewer);
      viewerRef.current = { viewer, linkService, bus };
      bus.on('pagesinit', () => {
        if (!live) return;
        viewer.currentScaleValue = 'page-width';
        const requested = takePage(path);
        if (requested !== undefined && requested >= 1 && requested <= viewer.pagesCount) goToPage(requested);
        else {
          const resume = readResume(fingerprint);
          if (resume && resume.page <= viewer.pagesCount) scrollToPosition(resume);
        }
      });
      bus.on('pagechanging', (e: { pageNumber: number }) => {
        setPage(e.pageNumber);
        setPageField(String(e.pageNumber));
      });
      bus.on('scalechanging', (e: { scale: number; presetValue?: string }) => {
        setScale(e.scale);
        setFitWidth(e.presetValue === 'page-width');
        setWide(el.scrollWidth > el.clientWidth ? el.scrollWidth : 0);
      });
      bus.on('pagerendered', (e: { pageNumber: number; source: { div: HTMLElement; viewport: import('./geometry').ViewportLike } }) => {
        pageViews.current.set(e.pageNumber, { div: e.source.div, viewport: e.source.viewport });
        redraw(e.pageNumber);
        if (live) setDrawn(true);
      });
      linkService.setDocument(doc);
      viewer.setDocument(doc);
      resizeObserver = new ResizeObserver(() => {
        if (viewer.currentScaleValue === 'page-width') viewer.currentScaleValue = 'page-width';
        setWide(el.scrollWidth > el.clientWidth ? el.scrollWidth : 0);
      });
      resizeObserver.observe(el);
      stopRequests = onPageRequest((requestedPath) => {
        if (requestedPath !== path || viewer.pagesCount === 0) return;
        const n = takePage(path);
        if (n !== undefined) goToPage(n);
      });
    })();
    return () => {
      live = false;
      resizeObserver?.disconnect();
      stopRequests();
      viewerRef.current?.viewer.setDocument(null as unknown as PDFDocumentProxy);
      viewerRef.current = null;
      pageViews.current.clear();
    };
  }, [doc, fingerprint, path, goToPage, scrollToPosition, redraw]);

  // Reading position: noted on each scroll, written 400 ms after the last one and on close.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      if (position.current) writeResume(fingerprint, position.current);
    };
    const onScroll = () => {
      setToolbar(null);
      setPopover(null);
      if (topBar.current) topBar.current.scrollLeft = el.scrollLeft;
      const v = viewerRef.current?.viewer;
      if (!v || v.pagesCount === 0) return;
      position.current = positionAt(el.scrollTop, v.currentPageNumber, v.pagesCount, (i) => {
        const div = (v.getPageView(i) as { div: HTMLElement }).div;
        return { top: div.offsetTop, height: div.offsetHeight };
      });
      if (timer) clearTimeout(timer);
      timer = setTimeout(flush, RESUME_DELAY_MS);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      flush();
    };
  }, [fingerprint]);

  const zoom = useCallback((how: 'in' | 'out' | 'fit') => {
    const v = viewerRef.current?.viewer;
    if (!v) return;
    if (how === 'in') v.increaseScale();
    else if (how === 'out') v.decreaseScale();
    else v.currentScaleValue = 'page-width';
  }, []);

  // Ctrl with the wheel zooms; sideways wheel movement scrolls when the pages are wider than the view.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        zoom(e.deltaY < 0 ? 'in' : 'out');
      } else if (e.shiftKey && e.deltaX === 0 && el.scrollWidth > el.clientWidth) {
        e.preventDefault();
        el.scrollLeft += e.deltaY;
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [zoom]);

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const how = e.key === '=' || e.key === '+' ? 'in' : e.key === '-' ? 'out' : e.key === '0' ? 'fit' : null;
    if (!how) return;
    e.preventDefault();
    zoom(how);
  };

  const commitPageField = () => {
    const n = Number(pageField);
    const count = viewerRef.current?.viewer.pagesCount ?? 0;
    if (/^\d+$/.test(pageField.trim()) && n >= 1 && n <= count) goToPage(n);
    else setPageField(String(page));
  };

  // A document link opens only web and mail addresses, through the system, never in this window.
  const onClickCapture = (e: React.MouseEvent) => {
    const link = (e.target as HTMLElement).closest('a');
    if (!link || !container.current?.contains(link)) return;
    const href = link.getAttribute('href') ?? '';
    if (href.startsWith('#') || href === '') return;
    e.preventDefault();
    e.stopPropagation();
    if (isOpenableLink(link.href)) void openUrl(link.href).catch((error: unknown) => console.warn('[pdf] link not opened', error));
  };

  const pageGeometry = () => [...pageViews.current.entries()].map(([n, v]) => ({ page: n, div: v.div, viewport: v.viewport }));

  const onMouseUp = (e: React.MouseEvent) => {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) {
      const pageDiv = (e.target as HTMLElement).closest<HTMLElement>('.page');
      const id = pageDiv ? highlightAt(pageDiv, e.clientX, e.clientY) : null;
      if (id) setPopover({ id, x: e.clientX, y: e.clientY, focus: false });
      return;
    }
    const range = selection.getRangeAt(0);
    if (!container.current?.contains(range.commonAncestorContainer)) return;
    const quote = selection.toString().replace(/\s+/g, ' ').trim();
    if (!quote) return;
    const pages = selectionPages(range, pageGeometry());
    if (pages.length === 0) return;
    const r = range.getBoundingClientRect();
    setToolbar({ x: r.left + r.width / 2, y: r.top, pages, quote });
  };

  useEffect(() => {
    const onSelection = () => {
      if (window.getSelection()?.isCollapsed) setToolbar(null);
    };
    document.addEventListener('selectionchange', onSelection);
    return () => document.removeEventListener('selectionchange', onSelection);
  }, []);

  const highlight = async (withNote: boolean) => {
    if (!toolbar) return;
    const { pages, quote } = toolbar;
    const color = annotationColor();
    window.getSelection()?.removeAllRanges();
    setToolbar(null);
    const store = usePdfAnnotations.getState();
    const added = await Promise.all(
      pages.map((p) =>
        store.add({ fingerprint, page: p.page, rects: p.rects, quote, color, path }).catch((error: unknown) => {
          console.warn('[pdf] highlight not saved', error);
          return null;
        }),
      ),
    );
    const first = added.find((a): a is PdfAnnotation => a !== null);
    if (withNote && first) setPopover({ id: first.id, x: toolbar.x, y: toolbar.y, focus: true });
  };

  const ask = () => {
    if (!toolbar || !onAsk) return;
    onAsk({ text: toolbar.quote, locator: { page: Math.min(...toolbar.pages.map((p) => p.page)) } });
    window.getSelection()?.removeAllRanges();
    setToolbar(null);
  };

  useEffect(() => {
    if (!scannedTip) return;
    const close = () => setScannedTip(null);
    document.addEventListener('mousedown', close, { once: true });
    return () => document.removeEventListener('mousedown', close);
  }, [scannedTip]);

  const openAnnotation = useCallback((a: PdfAnnotation) => {
    const v = viewerRef.current?.viewer;
    const first = Array.isArray(a.rects) ? a.rects[0] : undefined;
    if (!v) return;
    // Its first box's left edge and a point 48 units above its top come into view.
    v.scrollPageIntoView({ pageNumber: a.page, destArray: first ? [null, { name: 'XYZ' }, first[0], first[3] + 48, null] : undefined });
    let tries = 0;
    const look = () => {
      const el = container.current?.querySelector<HTMLElement>(`[data-annotation-id="${CSS.escape(a.id)}"]`);
      if (el) {
        const r = el.getBoundingClientRect();
        setPopover({ id: a.id, x: r.left + r.width / 2, y: r.bottom, focus: false });
      } else if (++tries < 20) setTimeout(look, 100);
    };
    setTimeout(look, 150);
  }, []);

  const open = popover ? annotations.find((a) => a.id === popover.id) : undefined;
  const pagesCount = viewerRef.current?.viewer.pagesCount ?? 0;
  const goTo = useMemo(
    () => ({
      page: goToPage,
      dest: (dest: OutlineItem['dest'], n: number | null) => {
        const links = viewerRef.current?.linkService;
        if (dest && links) void links.goToDestination(dest as string);
        else if (n) goToPage(n);
      },
    }),
    [goToPage],
  );

  return (
    <div className="zs-pdf-reader" data-pdf-scanned={scanned ? '1' : '0'} data-pdf-drawn={drawn ? '' : undefined} onKeyDown={onKeyDown} tabIndex={-1}>
      {!drawn && <LoadingState over />}
      <div className="zs-pdf-main">
        <div className="zs-pdf-toolbar">
          <label className="zs-pdf-page">
            <span>{t('desktop.pdf.page')}</span>
            <input
              value={pageField}
              aria-label={t('desktop.pdf.page')}
              onChange={(e) => setPageField(e.target.value)}
              onBlur={commitPageField}
              onKeyDown={(e) => e.key === 'Enter' && commitPageField()}
            />
            <span>/ {pagesCount || doc.numPages}</span>
          </label>
          <button type="button" onClick={() => zoom('out')} title={`${t('desktop.pdf.zoomOut')} (Ctrl+-)`} aria-label={t('desktop.pdf.zoomOut')}>
            −
          </button>
          <button type="button" className="zs-pdf-zoom" onClick={() => zoom('fit')} title={`${t('desktop.pdf.fitWidth')} (Ctrl+0)`} data-fit={fitWidth ? '1' : '0'}>
            {Math.round(scale * 100)}%
          </button>
          <button type="button" onClick={() => zoom('in')} title={`${t('desktop.pdf.zoomIn')} (Ctrl+=)`} aria-label={t('desktop.pdf.zoomIn')}>
            +
          </button>
          {scanned && (
            <span className="zs-pdf-scanned-tools">
              {['annot.highlight', 'annot.addNote', 'annot.ask'].map((key) => (
                <button key={key} type="button" aria-disabled="true" className="zs-pdf-disabled" onClick={(e) => setScannedTip({ x: e.clientX, y: e.clientY })}>
                  {t(key)}
                </button>
              ))}
            </span>
          )}
          {!panelShown && (
            <button type="button" className="zs-pdf-show-panel" onClick={() => showPanel(true)}>
              {t('desktop.pdf.showPanel')}
            </button>
          )}
        </div>
        {wide > 0 && (
          <div className="zs-pdf-topbar" ref={topBar} onScroll={(e) => container.current && (container.current.scrollLeft = e.currentTarget.scrollLeft)}>
            <div style={{ width: wide, height: 1 }} />
          </div>
        )}
        <div className="zs-pdf-scroll" ref={container} onMouseUp={onMouseUp} onClickCapture={onClickCapture}>
          <div className="pdfViewer" />
        </div>
      </div>
      {panelShown && (
        <PdfSidePanel doc={doc} outline={outline} page={page} annotations={annotations} goTo={goTo} onOpenAnnotation={openAnnotation} onHide={() => showPanel(false)} />
      )}
      {toolbar && !scanned && (
        <SelectionToolbar x={toolbar.x} y={toolbar.y} onHighlight={() => void highlight(false)} onNote={() => void highlight(true)} onAsk={onAsk ? ask : undefined} />
      )}
      {scannedTip && (
        <div className="zs-pdf-tooltip" role="tooltip" style={{ left: scannedTip.x, top: scannedTip.y + 12 }}>
          {t('desktop.pdf.scanned')}
        </div>
      )}
      {open && popover && (
        <AnnotationPopover
          annotation={{ id: open.id, quote: open.quote, note: open.note, color: open.color, lang: null, createdAt: open.createdAt }}
          x={popover.x}
          y={popover.y}
          autoFocusNote={popover.focus}
          sourceLabel={t('desktop.pdf.pageLabel', { page: open.page })}
          onSaveNote={(note) => void usePdfAnnotations.getState().update(open.id, { note }).catch((error: unknown) => console.warn('[pdf] note not saved', error))}
          onPickColor={(color: AnnotationColor) => {
            setAnnotationColor(color);
            void usePdfAnnotations.getState().update(open.id, { color }).catch((error: unknown) => console.warn('[pdf] colour not saved', error));
          }}
          onDelete={() => {
            setPopover(null);
            void usePdfAnnotations.getState().remove(open.id).catch((error: unknown) => console.warn('[pdf] highlight not deleted', error));
          }}
          onClose={() => setPopover(null)}
        />
      )}
    </div>
  );
}
