// Highlights and notes on a rendered page: the selection toolbar over a
// selection, new annotations from it, and the popover of a clicked highlight.
// The host passes the store's actions; nothing here writes storage itself.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type RefObject } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import type { Annotation } from '../../model/types';
import type { AnnotationInput } from '../markdown/annotations';
import { activeSelection, checkAnchor, type Anchor } from './anchor';
import { AnnotationPopover } from './AnnotationPopover';
import { annotationColor, normalizeAnnotationColor, setAnnotationColor } from './colors';
import { selectionToMarkdown, type SelectionImage } from './selectionMarkdown';
import { useFollowLayout, useSelectionWatch } from './selectionWatch';
import { SelectionToolbar } from './SelectionToolbar';

/** The renderer's input for each annotation, with the highlight's accessible name. */
export function annotationInputs(annotations: readonly Pick<Annotation, 'id' | 'quote' | 'prefix' | 'suffix' | 'note' | 'color'>[], t: TFunction): AnnotationInput[] {
  return annotations.map((a) => ({
    id: a.id,
    quote: a.quote,
    prefix: a.prefix,
    suffix: a.suffix,
    hasNote: a.note.trim() !== '',
    color: normalizeAnnotationColor(a.color),
    label: t('annot.markLabel', { quote: a.quote.length > 60 ? `${a.quote.slice(0, 60)}...` : a.quote }),
  }));
}

/** A new annotation of the page from an anchor, in the last used colour. */
export function newAnnotation(nodeId: string, lang: string | null, anchor: Anchor, now = new Date()): Annotation {
  const at = now.toISOString();
  return {
    id: crypto.randomUUID(),
    nodeId,
    lang,
    quote: anchor.quote,
    prefix: anchor.prefix,
    suffix: anchor.suffix,
    note: '',
    color: annotationColor(),
    createdAt: at,
    updatedAt: at,
  };
}

export interface ReadingAnnotationsProps {
  /** The element whose text may be annotated. */
  container: RefObject<HTMLElement | null>;
  nodeId: string;
  /** The language version shown, or null for the page's own text. */
  lang: string | null;
  annotations: readonly Annotation[];
  /** Selections are watched only while the page is read (no in-place edit, review or dialog). */
  active: boolean;
  putAnnotation: (annotation: Annotation) => unknown;
  deleteAnnotation: (id: string) => unknown;
  onAsk?: (selection: { text: string; images: SelectionImage[] }) => void;
  /** Opened from outside, for example from a row of the page notes. */
  openId?: string | null;
  onOpenChange?: (id: string | null) => void;
}

interface Bar {
  x: number;
  y: number;
  anchor: Anchor | null;
}

const POPOVER_FALLBACK_TOP = 96;

/** The highlight of an annotation in the container, if drawn. */
export function markOf(container: HTMLElement | null, id: string): HTMLElement | null {
  return container?.querySelector<HTMLElement>(`mark.zemro-annot[data-annot-id="${id.replace(/["\\]/g, '\\$&')}"]`) ?? null;
}

export function ReadingAnnotations(props: ReadingAnnotationsProps) {
  const { container, nodeId, lang, annotations, active, putAnnotation, deleteAnnotation, onAsk } = props;
  const [bar, setBar] = useState<Bar | null>(null);
  const [own, setOwn] = useState<{ id: string; focus: boolean } | null>(null);
  const hideBar = useCallback(() => setBar(null), []);
  const open = props.openId !== undefined ? (props.openId ? { id: props.openId, focus: own?.id === props.openId && own.focus } : null) : own;
  const setOpen = useCallback(
    (next: { id: string; focus: boolean } | null) => {
      setOwn(next);
      props.onOpenChange?.(next?.id ?? null);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.onOpenChange],
  );

  const watch = useCallback(() => {
    const root = container.current;
    const range = root && active ? activeSelection(root) : null;
    if (!root || !range) {
      setBar(null);
      return;
    }
    const box = range.getBoundingClientRect();
    const check = checkAnchor(range, root);
    if (!check.ok && !onAsk) {
      setBar(null);
      return;
    }
    setBar({ x: box.left + box.width / 2, y: box.top, anchor: check.ok ? check.anchor : null });
  }, [container, active, onAsk]);

  useEffect(() => {
    if (!active) setBar(null);
  }, [active]);
  useSelectionWatch(container, active, watch, hideBar);

  // A highlight opens its popover on a click, or on Enter or Space while focused.
  useEffect(() => {
    const root = container.current;
    if (!root) return;
    const target = (e: Event) => (e.target as Element | null)?.closest?.('mark.zemro-annot') as HTMLElement | null;
    const onClick = (e: MouseEvent) => {
      const mark = target(e);
      const id = mark?.getAttribute('data-annot-id');
      if (!id || !window.getSelection()?.isCollapsed) return;
      setOpen({ id, focus: false });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const id = target(e)?.getAttribute('data-annot-id');
      if (!id) return;
      e.preventDefault();
      setOpen({ id, focus: false });
    };
    root.addEventListener('click', onClick);
    root.addEventListener('keydown', onKey);
    return () => {
      root.removeEventListener('click', onClick);
      root.removeEventListener('keydown', onKey);
    };
  }, [container, setOpen]);

  // The popover follows its highlight while the page scrolls or the window changes size.
  useFollowLayout(!!open);
  const shown = open ? annotations.find((a) => a.id === open.id) : undefined;
  const mark = shown ? markOf(container.current, shown.id) : null;
  useAwaitMark(!!shown && !mark, shown?.id);

  const create = (withNote: boolean) => {
    if (!bar?.anchor) return;
    const annotation = newAnnotation(nodeId, lang, bar.anchor);
    putAnnotation(annotation);
    window.getSelection()?.removeAllRanges();
    setBar(null);
    if (withNote) setOpen({ id: annotation.id, focus: true });
  };

  const ask = () => {
    const root = container.current;
    const range = root ? activeSelection(root) : null;
    if (!range || !onAsk) return;
    onAsk(selectionToMarkdown(range));
    window.getSelection()?.removeAllRanges();
    setBar(null);
  };

  let spot = { x: window.innerWidth / 2, y: POPOVER_FALLBACK_TOP, top: undefined as number | undefined };
  if (shown) {
    const box = mark?.getBoundingClientRect();
    if (box && box.bottom > 0 && box.top < window.innerHeight) spot = { x: box.left + box.width / 2, y: box.bottom, top: box.top };
  }

  return (
    <>
      {bar && (
        <SelectionToolbar
          x={bar.x}
          y={bar.y}
          onHighlight={bar.anchor ? () => create(false) : undefined}
          onNote={bar.anchor ? () => create(true) : undefined}
          onAsk={onAsk ? ask : undefined}
        />
      )}
      {shown && (
        <AnnotationPopover
          annotation={shown}
          x={spot.x}
          y={spot.y}
          anchorTop={spot.top}
          autoFocusNote={open?.focus}
          onSaveNote={(note) => {
            const current = annotations.find((a) => a.id === shown.id) ?? shown;
            putAnnotation({ ...current, note, updatedAt: new Date().toISOString() });
          }}
          onPickColor={(color) => {
            setAnnotationColor(color);
            putAnnotation({ ...shown, color, updatedAt: new Date().toISOString() });
          }}
          onDelete={() => {
            setOpen(null);
            deleteAnnotation(shown.id);
          }}
          onClose={() => setOpen(null)}
        />
      )}
    </>
  );
}

/** Frames a popover waits for its new highlight to be drawn before it stays where it fell back to. */
const MARK_WAIT_FRAMES = 60;

/**
 * Draws again on each frame while `waiting`, for a while: a new annotation's highlight is drawn by the page
 * after the popover first renders, which then stood at its fallback place over the top of the page.
 */
function useAwaitMark(waiting: boolean, id: string | undefined): void {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const frames = useRef({ id, left: MARK_WAIT_FRAMES });
  if (frames.current.id !== id) frames.current = { id, left: MARK_WAIT_FRAMES };
  useEffect(() => {
    if (!waiting || frames.current.left <= 0) return;
    const frame = requestAnimationFrame(() => {
      frames.current.left -= 1;
      redraw();
    });
    return () => cancelAnimationFrame(frame);
  });
}

/** The renderer input of the annotations, in the interface language. */
export function useAnnotationInputs(annotations: readonly Annotation[]): AnnotationInput[] {
  const { t } = useTranslation();
  return useMemo(() => annotationInputs(annotations, t), [annotations, t]);
}
