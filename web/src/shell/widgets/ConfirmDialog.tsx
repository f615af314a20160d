import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { useEscapeKey } from './escapeKey';
import './widgets.css';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body?: ReactNode;
  note?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel?: ReactNode;
  busyLabel?: ReactNode;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  open,
  title,
  body,
  note,
  confirmLabel,
  cancelLabel,
  busyLabel,
  danger = false,
  busy = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (open) confirmRef.current?.focus();
  }, [open]);
  useEscapeKey(() => {
    // A running confirmation cannot be abandoned half-way.
    if (!busy) onCancel();
  }, open);

  if (!open) return null;
  return createPortal(
    <div
      className="zs-dialog-backdrop zq-scrim-in"
      data-confirm-dialog=""
      onClick={() => {
        if (!busy) onCancel();
      }}
    >
      <div
        className="zs-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id={titleId} className="zs-dialog-title">
          {title}
        </h2>
        {body != null && body !== '' && <p className="zs-dialog-body">{body}</p>}
        {note != null && note !== '' && <div className={`zs-dialog-note${danger ? ' is-danger' : ''}`}>{note}</div>}
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn zq-press" disabled={busy} onClick={onCancel}>
            {cancelLabel ?? t('common.cancel')}
          </button>
          <button
            ref={confirmRef}
            type="button"
            className={`zs-btn zq-press ${danger ? 'zs-btn-danger' : 'zs-btn-primary'}`}
            disabled={busy}
            onClick={onConfirm}
          >
            {busy ? (busyLabel ?? t('common.deleting')) : confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
