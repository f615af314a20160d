// A preview of the page a concept link points at, shown while a fine pointer
// rests on the link.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import MarkdownView from '../MarkdownView';

export const PREVIEW_DELAY_MS = 300;
export const PREVIEW_HIDE_MS = 120;

interface Shown {
  id: string;
  x: number;
  y: number;
}

const finePointer = () => typeof window.matchMedia === 'function' && window.matchMedia('(pointer: fine)').matches;

export function useConceptPreview() {
  const [shown, setShown] = useState<Shown | null>(null);
  const showTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLDivElement | null>(null);

  const clear = () => {
    if (showTimer.current) clearTimeout(showTimer.current);
    if (hideTimer.current) clearTimeout(hideTimer.current);
    showTimer.current = hideTimer.current = null;
  };

  const close = useCallback(() => {
    clear();
    setShown(null);
  }, []);

  const onHover = useCallback((id: string, _title: string, element: HTMLElement) => {
    if (!finePointer()) return;
    clear();
    showTimer.current = setTimeout(() => {
      const r = element.getBoundingClientRect();
      setShown({ id, x: r.left, y: r.bottom + 6 });
    }, PREVIEW_DELAY_MS);
  }, []);

  const onHoverEnd = useCallback(() => {
    if (showTimer.current) clearTimeout(showTimer.current);
    showTimer.current = null;
    hideTimer.current = setTimeout(() => setShown(null), PREVIEW_HIDE_MS);
  }, []);

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('scroll', close, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('scroll', close, true);
    };
  }, [shown, close]);

  useEffect(() => clear, []);

  return { shown, onHover, onHoverEnd, close, box };
}

export function ConceptPreviewBox({
  shown,
  page,
  box,
}: {
  shown: Shown;
  page: { title: string; summary?: string | null } | undefined;
  box: RefObject<HTMLDivElement | null>;
}) {
  const { t } = useTranslation();
  if (!page) return null;
  const summary = (page.summary ?? '').trim();
  return createPortal(
    <div ref={box} className="zp-concept-preview" role="tooltip" style={{ left: Math.max(8, Math.min(shown.x, window.innerWidth - 328)), top: shown.y }}>
      <strong>{page.title}</strong>
      {summary ? <MarkdownView text={summary} /> : <p className="zp-muted">{t('conceptLink.missing')}</p>}
    </div>,
    document.body,
  );
}
