// The popover of one annotation: its quote, its note, its colour and delete.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { Annotation } from '../../model/types';
import { languageDisplayName } from '../../model/language';
import { MenuIcon } from '../../shell/widgets/MenuIcon';
import { ANNOTATION_COLORS, normalizeAnnotationColor, type AnnotationColor } from './colors';
import { usePlacement } from './placement';
import './annotations.css';

export interface AnnotationPopoverProps {
  annotation: Pick<Annotation, 'id' | 'quote' | 'note' | 'color' | 'lang' | 'createdAt'>;
  x: number;
  y: number;
  anchorTop?: number;
  autoFocusNote?: boolean;
  onSaveNote: (note: string) => void;
  onPickColor: (color: AnnotationColor) => void;
  onDelete: () => void;
  onClose: () => void;
  sourceLabel?: string;
}

export function AnnotationPopover(props: AnnotationPopoverProps) {
  const { annotation, x, y, anchorTop, autoFocusNote, sourceLabel } = props;
  const { t, i18n } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const style = usePlacement(ref, { x, top: anchorTop ?? y, bottom: y }, 'below', true);
  const [draft, setDraft] = useState(annotation.note);
  const saved = useRef(annotation.note);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const deleted = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  const save = () => {
    if (deleted.current || draftRef.current === saved.current) return;
    saved.current = draftRef.current;
    latest.current.onSaveNote(draftRef.current);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  // Another annotation starts afresh; a stored note that changed follows while nothing new was typed.
  const [shownId, setShownId] = useState(annotation.id);
  if (shownId !== annotation.id) {
    setShownId(annotation.id);
    setDraft(annotation.note);
    saved.current = annotation.note;
  } else if (annotation.note !== saved.current && draft === saved.current) {
    saved.current = annotation.note;
    setDraft(annotation.note);
  }

  // Only once placed: the box stays hidden until then, and a hidden field takes no focus.
  const placed = style.visibility === 'visible';
  useLayoutEffect(() => {
    if (autoFocusNote && placed) field.current?.focus({ preventScroll: true });
  }, [autoFocusNote, annotation.id, placed]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) {
        saveRef.current();
        latest.current.onClose();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current.onClose();
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
      // Going away without a delete keeps what was typed.
      saveRef.current();
    };
  }, []);

  const color = normalizeAnnotationColor(annotation.color);
  const label = sourceLabel ?? (annotation.lang ? languageDisplayName(annotation.lang, i18n.language) : t('annot.langOriginal'));
  const created = new Date(annotation.createdAt);
  const date = Number.isNaN(created.getTime()) ? '' : created.toLocaleDateString(i18n.language);

  return createPortal(
    <div ref={ref} className="zemro-annot-popover" role="dialog" aria-label={t('annot.popoverLabel')} data-annot-color={color} style={style}>
      <div className="zemro-annot-popover-head">
        <blockquote className="zemro-annot-popover-quote">{annotation.quote}</blockquote>
        <button type="button" className="zemro-annot-icon-btn" aria-label={t('annot.close')} title={t('annot.close')} onClick={() => props.onClose()}>
          ×
        </button>
      </div>
      <textarea
        ref={field}
        className="zemro-annot-note"
        rows={3}
        value={draft}
        placeholder={t('annot.notePlaceholder')}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={save}
      />
      <div className="zemro-annot-colors" role="group" aria-label={t('annot.colorLabel')}>
        <span className="zemro-annot-colors-label">{t('annot.colorLabel')}</span>
        {ANNOTATION_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            className="zemro-annot-swatch"
            data-annot-color={c}
            aria-label={t(`annot.color.${c}`)}
            title={t(`annot.color.${c}`)}
            aria-pressed={c === color}
            onClick={() => props.onPickColor(c)}
          />
        ))}
      </div>
      <div className="zemro-annot-popover-foot">
        <span className="zemro-annot-meta">
          {label}
          {date && ` · ${date}`}
        </span>
        <button type="button" className="zs-btn zs-btn-primary" disabled={draft === saved.current} onClick={save}>
          {t('annot.saveNote')}
        </button>
        <button
          type="button"
          className="zemro-annot-icon-btn is-danger"
          aria-label={t('annot.delete')}
          title={t('annot.delete')}
          onClick={() => {
            deleted.current = true;
            props.onDelete();
          }}
        >
          <MenuIcon name="trash" size={14} />
        </button>
      </div>
    </div>,
    document.body,
  );
}
