// Presentations are not shown: the notice says how to have the agent turn one
// into a PDF beside it, with the instruction to copy or send.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { copyText } from '../../../shell/widgets/copyText';
import type { SourcesSlots } from '../../slots';

/** How long "Copied" shows after a copy (ms). */
export const COPIED_MS = 1_600;

export function SlidesNotice({ path, onSend }: SourcesSlots['slides']) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const command = t('desktop.sources.slides.command', { path });

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  return (
    <div className="zs-slides" data-slides-notice="">
      <h2 className="zs-slides-title">{t('desktop.sources.slides.title')}</h2>
      <p>{t(onSend ? 'desktop.sources.slides.body' : 'desktop.sources.slides.bodyNoAgent')}</p>
      <p className="zs-slides-command" data-slides-command="">
        {command}
      </p>
      <div className="zs-slides-actions">
        {onSend && (
          <button type="button" onClick={() => onSend(command)}>
            {t('desktop.sources.slides.send')}
          </button>
        )}
        <button
          type="button"
          onClick={() => {
            void copyText(command).then((done) => done && setCopied(true));
          }}
        >
          {copied ? t('desktop.sources.slides.copied') : t('desktop.sources.slides.copy')}
        </button>
      </div>
    </div>
  );
}
