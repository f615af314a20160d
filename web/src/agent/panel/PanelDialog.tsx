// A small dialog of the agent panel: a title, lines of text and a row of
// buttons, the default one focused. Escape or a click outside cancels.
import { useEffect, useId, useRef } from 'react';
import { createPortal } from 'react-dom';

import '../../shell/widgets/widgets.css';

export interface DialogButton {
  label: string;
  value: string;
  primary?: boolean;
}

export function PanelDialog({ title, lines, buttons, onClose, name }: { title: string; lines: string[]; buttons: DialogButton[]; onClose(value: string | null): void; name: string }) {
  const titleId = useId();
  const primary = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    primary.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close.current(null);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
  return createPortal(
    <div className="zs-dialog-backdrop" data-panel-dialog={name} onClick={() => onClose(null)}>
      <div className="zs-dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} onClick={(e) => e.stopPropagation()}>
        <h2 id={titleId} className="zs-dialog-title">
          {title}
        </h2>
        {lines.map((line, i) => (
          <p key={i} className="zs-dialog-body">
            {line}
          </p>
        ))}
        <div className="zs-dialog-actions">
          {buttons.map((b) => (
            <button key={b.value} ref={b.primary ? primary : undefined} type="button" className={`zs-btn zq-press${b.primary ? ' zs-btn-primary' : ''}`} data-dialog-button={b.value} onClick={() => onClose(b.value)}>
              {b.label}
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}
