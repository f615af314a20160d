// Names the PDF before it is made; a blank name takes the default.
import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { useEscapeKey } from '../../shell/widgets/escapeKey';

export function PdfTitleDialog({ defaultTitle, onExport, onCancel }: { defaultTitle: string; onExport: (title: string) => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  const [title, setTitle] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const submit = () => onExport(title.trim() || defaultTitle);

  useEffect(() => field.current?.focus(), []);
  useEscapeKey(onCancel);

  return createPortal(
    <div className="zs-dialog-backdrop" data-over-settings="" data-pdf-title-dialog="" onClick={onCancel}>
      <form
        className="zs-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <h2 id={titleId} className="zs-dialog-title">
          {t('pdf.titlePrompt')}
        </h2>
        <input ref={field} className="zs-set-input" value={title} placeholder={defaultTitle} onChange={(e) => setTitle(e.target.value)} />
        <p className="zs-set-row-desc">{t('pdf.titleHint', { name: defaultTitle })}</p>
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn zq-press" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="zs-btn zq-press zs-btn-primary">
            {t('pdf.exportAction')}
          </button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
