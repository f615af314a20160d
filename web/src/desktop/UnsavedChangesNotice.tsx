// Changes the store kept in memory because their write failed: the user is told,
// and may dismiss the notice (the retry on the row's next write stays).
import { useTranslation } from 'react-i18next';

import { useAppStore } from '../store/appStore';
import '../shell/window/notices.css';

export function UnsavedChangesNotice() {
  const { t } = useTranslation();
  const notices = useAppStore((s) => s.unsavedNotices);
  const dismiss = useAppStore((s) => s.dismissUnsavedNotice);
  if (notices.length === 0) return null;
  const latest = notices[notices.length - 1];
  return (
    <div className="zs-window-notice is-danger is-lower" role="alert" data-unsaved-changes="">
      <p>
        {t('desktop.window.changesNotSaved')}
        <span className="zs-window-notice-detail">{latest.error}</span>
      </p>
      <button type="button" className="zs-btn" onClick={() => notices.forEach((n) => dismiss(n.key))}>
        {t('desktop.window.dismiss')}
      </button>
    </div>
  );
}
