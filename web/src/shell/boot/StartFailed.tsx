// Shown instead of the application when the start itself failed (the desktop layer
// could not be loaded even after the automatic reload), so the start-up mark does
// not breathe forever over nothing.
import { useTranslation } from 'react-i18next';

import '../layout/frame.css';
import '../widgets/widgets.css';

export function StartFailed({ error, reload }: { error: string; reload: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="zs-center">
      <div className="zs-load-failed" role="alert">
        <h1>{t('app.startFailedTitle')}</h1>
        <p>{t('app.startFailedBody')}</p>
        <p>
          <button type="button" className="zs-btn zs-btn-primary" onClick={reload}>
            {t('app.reload')}
          </button>
        </p>
        <details>
          <summary>{t('app.loadFailedDetails')}</summary>
          <pre>{error}</pre>
        </details>
      </div>
    </div>
  );
}
