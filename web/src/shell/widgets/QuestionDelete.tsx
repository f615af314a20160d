import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { MenuIcon } from './MenuIcon';
import './widgets.css';

/** "Delete this question?": drawn over everything, swallowing keys until answered. */
export function QuestionDeleteConfirm({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;

  useEffect(() => {
    cancelRef.current?.focus();
    const swallow = (e: KeyboardEvent) => {
      if (e.key === 'Tab') return;
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        onCancelRef.current();
      }
    };
    // Registered on the window in the capture phase, so page shortcuts never see the key.
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, []);

  return createPortal(
    <div className="zs-dialog-backdrop zq-scrim-in" style={{ zIndex: 60 }} onClick={onCancel} data-question-delete="">
      <div className="zs-dialog" role="alertdialog" aria-modal="true" aria-label={t('quiz.deleteConfirmTitle')} onClick={(e) => e.stopPropagation()}>
        <h2 className="zs-dialog-title">{t('quiz.deleteConfirmTitle')}</h2>
        <div className="zs-dialog-note is-danger">{t('quiz.deleteNote')}</div>
        <div className="zs-dialog-actions">
          <button ref={cancelRef} type="button" className="zs-btn zq-press" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="zs-btn zs-btn-danger zq-press" onClick={onConfirm}>
            {t('common.delete')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function typingInto(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable;
}

/** The round trash button of the quiz screens; with `keyboard`, the Delete key presses it. */
export function QuestionDeleteButton({ onClick, keyboard = false }: { onClick: () => void; keyboard?: boolean }) {
  const { t } = useTranslation();
  const onClickRef = useRef(onClick);
  onClickRef.current = onClick;

  useEffect(() => {
    if (!keyboard) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Delete' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
      if (typingInto(e.target) || typingInto(document.activeElement)) return;
      e.preventDefault();
      onClickRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyboard]);

  const name = t('quiz.delete');
  return (
    <button
      type="button"
      className="zs-round-btn zq-press"
      aria-label={name}
      title={keyboard ? `${name} (Delete)` : name}
      onClick={onClick}
    >
      <MenuIcon name="trash" />
    </button>
  );
}
