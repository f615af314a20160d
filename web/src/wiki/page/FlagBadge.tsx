// A page's flag as a small dashed pill; with a dismiss action it opens a
// one-item menu. Clicks never reach the row or link around it.
import { useEffect, useRef, useState, type SyntheticEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { PageFlag } from '../../model/types';
import './page.css';

export interface FlagBadgeProps {
  flag: PageFlag;
  /** Given by callers only for the flags mergeable and conflict. */
  onDismiss?: () => void;
}

const stop = (e: SyntheticEvent) => {
  e.stopPropagation();
  e.preventDefault();
};

export function FlagBadge({ flag, onDismiss }: FlagBadgeProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);

  if (flag === 'none') return null;
  const label = (
    <>
      <span aria-hidden="true">⚑</span> {t(`flag.${flag}`)}
    </>
  );
  if (!onDismiss) {
    return (
      <span className="zp-flag" data-flag={flag}>
        {label}
      </span>
    );
  }
  return (
    <span ref={box} className="zp-flag-wrap" onClick={stop}>
      <button
        type="button"
        className="zp-flag"
        data-flag={flag}
        title={t('harmonize.flagMenu')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(e) => {
          stop(e);
          setOpen((v) => !v);
        }}
      >
        {label}
      </button>
      {open && (
        <span role="menu" className="zp-flag-menu">
          <button
            type="button"
            role="menuitem"
            onClick={(e) => {
              stop(e);
              setOpen(false);
              onDismiss();
            }}
          >
            {t('harmonize.dismissFlag')}
          </button>
        </span>
      )}
    </span>
  );
}

/** The dismiss action a caller passes: only mergeable and conflict flags can be dismissed. */
export const dismissableFlag = (flag: PageFlag) => flag === 'mergeable' || flag === 'conflict';
