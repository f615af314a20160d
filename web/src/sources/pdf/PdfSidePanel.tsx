// The reader's side panel: the outline with the current entry and the notes
// of each section, lazy page thumbnails, and the list of highlights. Its left
// edge resizes it like the file panel.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { PDFDocumentProxy } from 'pdfjs-dist';

import { writeStored } from '../../model/localStore';
import { isMainWindow } from '../../shell/windows';
import { ResizeHandle } from '../view/ResizeHandle';
import type { PdfAnnotation } from './annotationStore';
import { currentOutlinePath, sectionPathOf, type OutlineItem } from './outline';
import {
  PANEL_DEFAULT_WIDTH,
  PANEL_KEY_STEP,
  PANEL_TAB_KEY,
  PANEL_WIDTH_KEY,
  clampPanelWidth,
  readPanelTab,
  readPanelWidth,
  type PanelTab,
} from './readerState';
import { drawThumbnail, THUMB_WIDTH } from './thumbnails';

export interface PdfSidePanelProps {
  doc: PDFDocumentProxy;
  /** null until read. */
  outline: OutlineItem[] | null;
  page: number;
  annotations: readonly PdfAnnotation[];
  goTo: { page(n: number): void; dest(dest: OutlineItem['dest'], page: number | null): void };
  onOpenAnnotation(a: PdfAnnotation): void;
  onHide(): void;
}

const keyOf = (path: readonly number[]) => path.join('.');

export function PdfSidePanel({ doc, outline, page, annotations, goTo, onOpenAnnotation, onHide }: PdfSidePanelProps) {
  const { t } = useTranslation();
  const [width, setWidth] = useState(readPanelWidth);
  const [chosen, setChosen] = useState<PanelTab>(readPanelTab);
  const noOutline = outline !== null && outline.length === 0;
  const tab: PanelTab = chosen === 'outline' && noOutline ? 'thumbs' : chosen;
  const tabs: PanelTab[] = noOutline ? ['thumbs', 'annotations'] : ['outline', 'thumbs', 'annotations'];

  const resize = (next: number) => setWidth(clampPanelWidth(next, window.innerWidth));
  const commit = (value = width) => {
    if (isMainWindow()) writeStored(PANEL_WIDTH_KEY, String(value));
  };
  const choose = (next: PanelTab) => {
    setChosen(next);
    writeStored(PANEL_TAB_KEY, next);
  };

  return (
    <aside className="zs-pdf-panel" style={{ width }} data-pdf-panel={tab}>
      <ResizeHandle
        className="zs-pdf-panel-handle"
        width={width}
        grows="left"
        keyStep={PANEL_KEY_STEP}
        resize={resize}
        commit={() => commit()}
        reset={() => {
          resize(PANEL_DEFAULT_WIDTH);
          commit(clampPanelWidth(PANEL_DEFAULT_WIDTH, window.innerWidth));
        }}
      />
      <div className="zs-pdf-panel-tabs" role="tablist">
        {tabs.map((name) => (
          <button key={name} type="button" role="tab" aria-selected={tab === name} data-pdf-tab={name} onClick={() => choose(name)}>
            {t(name === 'outline' ? 'desktop.pdf.outline' : name === 'thumbs' ? 'desktop.pdf.thumbnails' : 'desktop.pdf.annotations')}
          </button>
        ))}
        <button type="button" className="zs-pdf-hide-panel" onClick={onHide} title={t('desktop.pdf.hidePanel')} aria-label={t('desktop.pdf.hidePanel')}>
          ×
        </button>
      </div>
      <div className="zs-pdf-panel-body">
        {tab === 'outline' && outline && <OutlineTree outline={outline} page={page} annotations={annotations} goTo={goTo} onOpenAnnotation={onOpenAnnotation} />}
        {tab === 'thumbs' && <Thumbnails doc={doc} page={page} annotations={annotations} goTo={goTo} />}
        {tab === 'annotations' && <HighlightList annotations={annotations} onOpenAnnotation={onOpenAnnotation} />}
      </div>
    </aside>
  );
}

type OutlineProps = Pick<PdfSidePanelProps, 'page' | 'annotations' | 'goTo' | 'onOpenAnnotation'> & { outline: OutlineItem[] };

function OutlineTree({ outline, page, annotations, goTo, onOpenAnnotation }: OutlineProps) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const current = keyOf(currentOutlinePath(outline, page, (path) => expanded.has(keyOf(path))));
  const currentRef = useRef<HTMLButtonElement>(null);
  useEffect(() => currentRef.current?.scrollIntoView({ block: 'nearest' }), [current]);

  // Notes grouped by the section their page falls in; "" holds those before the first entry.
  const notes = useMemo(() => {
    const map = new Map<string, PdfAnnotation[]>();
    for (const a of annotations) {
      if (!a.note) continue;
      const key = keyOf(sectionPathOf(outline, a.page));
      map.set(key, [...(map.get(key) ?? []), a]);
    }
    return map;
  }, [annotations, outline]);
  const countBelow = (key: string) => [...notes.entries()].filter(([k]) => k === key || k.startsWith(`${key}.`)).reduce((n, [, list]) => n + list.length, 0);

  const noteList = (list: readonly PdfAnnotation[] | undefined) =>
    list?.map((a) => (
      <button key={a.id} type="button" className={`zs-pdf-outline-note zs-pdf-tint-${a.color}`} title={a.quote} onClick={() => onOpenAnnotation(a)}>
        {a.note}
      </button>
    ));

  const render = (items: readonly OutlineItem[], parent: number[]) =>
    items.map((item, i) => {
      const path = [...parent, i];
      const key = keyOf(path);
      const open = expanded.has(key);
      const ownNotes = notes.get(key);
      const hasToggle = item.items.length > 0 || (ownNotes?.length ?? 0) > 0;
      const count = open ? 0 : countBelow(key);
      return (
        <li key={key}>
          <div className="zs-pdf-outline-row" data-current={key === current ? '1' : undefined}>
            {hasToggle ? (
              <button
                type="button"
                className="zs-pdf-outline-toggle"
                aria-expanded={open}
                title={t(open ? 'desktop.pdf.collapse' : 'desktop.pdf.expand')}
                aria-label={t(open ? 'desktop.pdf.collapse' : 'desktop.pdf.expand')}
                onClick={() => setExpanded((s) => (s.has(key) ? new Set([...s].filter((k) => k !== key)) : new Set([...s, key])))}
              >
                {open ? '▾' : '▸'}
              </button>
            ) : (
              <span className="zs-pdf-outline-toggle" />
            )}
            <button type="button" className="zs-pdf-outline-entry" ref={key === current ? currentRef : undefined} onClick={() => goTo.dest(item.dest, item.page)}>
              {item.title}
            </button>
            {count > 0 && <span className="zs-pdf-outline-count">{t('desktop.pdf.notesCount', { count })}</span>}
          </div>
          {open && (
            <>
              {noteList(ownNotes)}
              {item.items.length > 0 && <ul>{render(item.items, path)}</ul>}
            </>
          )}
        </li>
      );
    });

  return (
    <div className="zs-pdf-outline">
      {noteList(notes.get(''))}
      <ul>{render(outline, [])}</ul>
    </div>
  );
}

function Thumbnails({ doc, page, annotations, goTo }: Pick<PdfSidePanelProps, 'doc' | 'page' | 'annotations' | 'goTo'>) {
  const [ratio, setRatio] = useState('3 / 4');
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    void doc.getPage(1).then((p) => {
      const v = p.getViewport({ scale: 1 });
      if (live) setRatio(`${v.width} / ${v.height}`);
    });
    return () => {
      live = false;
    };
  }, [doc]);
  useEffect(() => {
    list.current?.querySelector(`[data-thumb="${page}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [page]);
  const notesOn = (n: number) => annotations.filter((a) => a.page === n && a.note).length;
  return (
    <div className="zs-pdf-thumbs" ref={list}>
      {Array.from({ length: doc.numPages }, (_, i) => (
        <Thumbnail key={i + 1} doc={doc} n={i + 1} ratio={ratio} current={i + 1 === page} notes={notesOn(i + 1)} root={list} onClick={() => goTo.page(i + 1)} />
      ))}
    </div>
  );
}

function Thumbnail(props: { doc: PDFDocumentProxy; n: number; ratio: string; current: boolean; notes: number; root: React.RefObject<HTMLDivElement | null>; onClick(): void }) {
  const { doc, n, ratio, current, notes, root, onClick } = props;
  const [src, setSrc] = useState<string | null>(null);
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || src) return;
    let visible = false;
    let live = true;
    const observer = new IntersectionObserver(
      ([entry]) => {
        visible = entry.isIntersecting;
        if (!visible) return;
        observer.disconnect();
        drawThumbnail(doc, n, () => live).then(
          (url) => live && url && setSrc(url),
          (error: unknown) => console.warn('[pdf] thumbnail not drawn', error),
        );
      },
      { root: root.current, rootMargin: '300px 0px' },
    );
    observer.observe(el);
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [doc, n, root, src]);
  return (
    <button type="button" ref={ref} className="zs-pdf-thumb" data-thumb={n} data-current={current ? '1' : undefined} onClick={onClick}>
      <span className="zs-pdf-thumb-image" style={{ aspectRatio: ratio, width: THUMB_WIDTH }}>
        {src && <img src={src} alt="" />}
      </span>
      <span className="zs-pdf-thumb-label">{n}</span>
      {notes > 0 && <span className="zs-pdf-thumb-badge">{notes}</span>}
    </button>
  );
}

function HighlightList({ annotations, onOpenAnnotation }: Pick<PdfSidePanelProps, 'annotations' | 'onOpenAnnotation'>) {
  const { t } = useTranslation();
  if (annotations.length === 0) return <p className="zs-pdf-empty">{t('desktop.pdf.noAnnotations')}</p>;
  return (
    <ul className="zs-pdf-highlight-list">
      {annotations.map((a) => (
        <li key={a.id}>
          <button type="button" className={`zs-pdf-tint-${a.color}`} data-annotation-item={a.id} onClick={() => onOpenAnnotation(a)}>
            <span className="zs-pdf-quote">{a.quote}</span>
            {a.note && <span className="zs-pdf-note">{a.note}</span>}
            <span className="zs-pdf-page-label">{t('desktop.pdf.pageLabel', { page: a.page })}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
