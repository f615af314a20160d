// The chapter contents tab at the left edge of the article: the page's place
// in its chapter, a list of the chapter's pages, and a tab that can be dragged
// up and down (its position is remembered).
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import type { WikiNode } from '../../model/types';
import { nodeRoute, type PageNavState } from './navigation';
import { clampChapterNavTop, readChapterNavTop, writeChapterNavTop } from './pageStorage';
import { chapterSegments } from '../../model/chapterPath';

export const DRAG_SLOP = 4;
const WIDE = '(min-width: 768px)';

export interface ChapterNavProps {
  /** The chapter's pages in page order. */
  pages: readonly Pick<WikiNode, 'id' | 'title' | 'categoryPath'>[];
  currentId: string;
  /** The article the tab sits beside. */
  article: RefObject<HTMLElement | null>;
  linkState?: PageNavState;
}

const wide = () => typeof window.matchMedia !== 'function' || window.matchMedia(WIDE).matches;

export function ChapterNav({ pages, currentId, article, linkState }: ChapterNavProps) {
  const { t } = useTranslation();
  const [top, setTop] = useState(() => readChapterNavTop(window.innerHeight));
  const [left, setLeft] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  const tab = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const drag = useRef<{ y: number; top: number; moved: boolean } | null>(null);
  const suppressClick = useRef(false);

  const index = pages.findIndex((p) => p.id === currentId);

  useLayoutEffect(() => {
    const place = () => {
      const box = article.current?.getBoundingClientRect();
      setLeft(box ? box.left : null);
      setTop((current) => clampChapterNavTop(current, window.innerHeight));
    };
    place();
    window.addEventListener('resize', place);
    // The page's scroll bar coming or going moves the article too.
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    const scroller = article.current?.closest('[data-page-scroll]');
    if (scroller) observer?.observe(scroller);
    return () => {
      window.removeEventListener('resize', place);
      observer?.disconnect();
    };
  }, [article]);
  // So does the page screen's own layout, the details aside folding or unfolding beside it: measured again after
  // each drawing of the screen, since a tab left where the article first stood lay over its Contents box.
  useLayoutEffect(() => {
    const box = article.current?.getBoundingClientRect();
    setLeft(box ? box.left : null);
  });

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!panel.current?.contains(target) && !tab.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onDown, true);
    panel.current?.querySelector('[aria-current="page"]')?.scrollIntoView({ block: 'nearest' });
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onDown, true);
    };
  }, [open]);

  if (pages.length < 2 || index < 0) return null;
  const position = `${index + 1} / ${pages.length}`;
  const chapter = chapterSegments(pages[index].categoryPath).at(-1) ?? t('node.chapterContents');

  const onPointerDown = (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    drag.current = { y: e.clientY, top, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (!d) return;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.abs(dy) <= DRAG_SLOP) return;
    d.moved = true;
    setTop(clampChapterNavTop(d.top + dy, window.innerHeight));
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d?.moved) return;
    const next = clampChapterNavTop(d.top + (e.clientY - d.y), window.innerHeight);
    setTop(next);
    writeChapterNavTop(next);
    suppressClick.current = true;
  };

  // Drawn at the document's root: a page screen's container keeps a transform after its entrance, which would
  // make it the frame of a fixed tab and put the tab that far into the article, over its Contents box.
  return createPortal(
    <>
      <button
        ref={tab}
        type="button"
        className="zp-chapter-tab"
        style={{ top, left: left ?? undefined }}
        aria-label={`${t('node.chapterContents')} ${position}`}
        title={`${t('node.chapterContents')} ${position}`}
        aria-expanded={open}
        data-chapter-tab=""
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => (drag.current = null)}
        onClick={() => {
          if (suppressClick.current) {
            suppressClick.current = false;
            return;
          }
          setOpen((v) => !v);
        }}
      >
        <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
          <path d="M5 4h9M5 8h9M5 12h9M2 4h.01M2 8h.01M2 12h.01" />
        </svg>
      </button>
      {open && (
        <div
          ref={panel}
          className={wide() ? 'zp-chapter-panel is-popover' : 'zp-chapter-panel is-drawer'}
          style={wide() ? { top: Math.max(8, top - 40), left: (left ?? 0) + 36 } : undefined}
          role="dialog"
          aria-label={chapter}
        >
          <div className="zp-chapter-panel-head">
            <strong>{chapter}</strong>
            <span>{position}</span>
          </div>
          <ol className="zp-chapter-list">
            {pages.map((p, i) => (
              <li key={p.id}>
                <Link
                  to={nodeRoute(p.id)}
                  state={linkState}
                  aria-current={p.id === currentId ? 'page' : undefined}
                  className={p.id === currentId ? 'is-current' : undefined}
                  onClick={() => setOpen(false)}
                >
                  <span className="zp-chapter-num">{i + 1}</span>
                  <span>{p.title}</span>
                </Link>
              </li>
            ))}
          </ol>
        </div>
      )}
    </>,
    document.body,
  );
}
