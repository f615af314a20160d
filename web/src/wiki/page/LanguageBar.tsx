// The row of language versions under the page header: the original and one
// button per translation, and the inline confirmation that deletes the shown one.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { languageDisplayName } from '../../model/language';

export interface LanguageBarProps {
  /** Language codes of the versions, sorted. */
  langs: readonly string[];
  shown: string | null;
  onChoose: (lang: string | null) => void;
  title: string;
  confirmOpen: boolean;
  onConfirmOpen: (open: boolean) => void;
  /** Annotations that would lose their anchor with the shown version. */
  impact: number;
  onDelete: () => void;
}

export function LanguageBar(props: LanguageBarProps) {
  const { langs, shown } = props;
  const { t, i18n } = useTranslation();
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (props.confirmOpen) keep.current?.focus();
  }, [props.confirmOpen]);
  if (langs.length === 0) return null;
  const name = (code: string) => languageDisplayName(code, i18n.language);

  return (
    <div className="zp-langs">
      <div role="group" aria-label={t('node.langSwitcher')} className="zp-lang-group">
        <button type="button" className="zp-lang" aria-pressed={shown === null} onClick={() => props.onChoose(null)}>
          {t('node.langOriginal')}
        </button>
        {langs.map((code) => (
          <button key={code} type="button" className="zp-lang" lang={code} aria-pressed={shown === code} onClick={() => props.onChoose(code)}>
            {name(code)}
          </button>
        ))}
      </div>
      {shown !== null && !props.confirmOpen && (
        <button type="button" className="zp-lang-delete" onClick={() => props.onConfirmOpen(true)}>
          {t('node.deleteTranslation')}
        </button>
      )}
      {shown !== null && props.confirmOpen && (
        <div className="zp-lang-confirm" role="alertdialog" aria-label={t('node.deleteTranslation')}>
          <p>
            {t('node.deleteTranslationConfirmBody', { lang: name(shown), title: props.title })}
            {props.impact > 0 && <> {t('annot.deleteTranslationImpact', { count: props.impact })}</>}
          </p>
          <button ref={keep} type="button" onClick={() => props.onConfirmOpen(false)}>
            {t('node.deleteTranslationCancel')}
          </button>
          <button type="button" className="is-danger" onClick={props.onDelete}>
            {t('node.deleteTranslationConfirm')}
          </button>
        </div>
      )}
    </div>
  );
}
