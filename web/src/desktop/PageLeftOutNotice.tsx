// Pages a sync or an import left out because their files may not be written:
// the user is told which, in their language, and may dismiss the notice.
import { useTranslation } from 'react-i18next';

import { useAppStore } from '../store/appStore';
import '../shell/window/notices.css';

export function PageLeftOutNotice() {
  const { t } = useTranslation();
  const notices = useAppStore((s) => s.pageLeftOutNotices);
  const dismiss = useAppStore((s) => s.dismissPageLeftOutNotices);
  if (notices.length === 0) return null;
  return (
    <div className="zs-window-notice is-danger is-lower" role="alert" data-page-left-out="">
      {notices.map((notice) => (
        <p key={`${notice.by}:${notice.pageId}`}>
          {t(notice.by === 'sync' ? 'desktop.restore.syncWithheld' : 'desktop.restore.importWithheld', { page: notice.title || notice.pageId })}
        </p>
      ))}
      <button type="button" className="zs-btn" onClick={dismiss}>
        {t('desktop.window.dismiss')}
      </button>
    </div>
  );
}
