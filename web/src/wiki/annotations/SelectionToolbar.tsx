// The floating bar over a text selection: Ask, Highlight and Note.
import { Fragment, useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { usePlacement } from './placement';
import './annotations.css';

export interface SelectionToolbarProps {
  x: number;
  y: number;
  onHighlight?: () => void;
  onNote?: () => void;
  onAsk?: () => void;
  /** Tab pressed outside the bar moves the focus to its first button. */
  claimTab?: boolean;
}

export function SelectionToolbar({ x, y, onHighlight, onNote, onAsk, claimTab = true }: SelectionToolbarProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const style = usePlacement(ref, { x, top: y, bottom: y }, 'above', false);

  useEffect(() => {
    if (!claimTab) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
      const bar = ref.current;
      if (!bar || bar.contains(document.activeElement)) return;
      const first = bar.querySelector('button');
      if (!first) return;
      e.preventDefault();
      first.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [claimTab]);

  const buttons: { key: string; label: string; run: () => void }[] = [];
  if (onAsk) buttons.push({ key: 'ask', label: t('annot.ask'), run: onAsk });
  if (onHighlight) buttons.push({ key: 'highlight', label: t('annot.highlight'), run: onHighlight });
  if (onNote) buttons.push({ key: 'note', label: t('annot.addNote'), run: onNote });

  return createPortal(
    <div
      ref={ref}
      className="zemro-selection-toolbar"
      role="group"
      aria-label={t('annot.toolbarLabel')}
      style={style}
      // Pressing on the bar keeps the selection.
      onMouseDown={(e) => e.preventDefault()}
    >
      {buttons.map((b, i) => (
        <Fragment key={b.key}>
          {i > 0 && <span className="zemro-selection-rule" aria-hidden="true" />}
          <button type="button" className="zemro-selection-button" data-action={b.key} onClick={b.run}>
            {b.label}
          </button>
        </Fragment>
      ))}
    </div>,
    document.body,
  );
}

export function RefusalBubble({ x, y, text }: { x: number; y: number; text: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const style = usePlacement(ref, { x, top: y, bottom: y }, 'above', false);
  return createPortal(
    <div ref={ref} className="zemro-refusal-bubble" role="status" style={style} onMouseDown={(e) => e.preventDefault()}>
      {text}
    </div>,
    document.body,
  );
}
