// A view's loading state: a spinner in the middle of the view's box, told to
// assistive technology as "Loading…", shown from the moment the view opens
// until its first content is drawn, so a blank box never stands for work
// under way.
import { useTranslation } from 'react-i18next';

import './widgets.css';

/** With `over`, laid over content already in place (a viewer drawing its first page), else filling its box. */
export function LoadingState({ over = false }: { over?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className={`zs-loading${over ? ' is-over' : ''}`} role="status" aria-busy="true" data-loading="">
      <span className="zs-loading-spinner" aria-hidden="true" />
      <span className="zs-loading-text">{t('common.loading')}</span>
    </div>
  );
}
