// Tells the user, in the main window, that desktop.json could not be used at
// this start and the program runs with the default folders: a vault that was
// moved is not lost without a word. Every vault status of the run carries it.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { cachedVaultStatus, type VaultNotice } from './vault';
import '../shell/window/notices.css';

export function VaultConfigNotice({ status = cachedVaultStatus }: { status?: () => Promise<{ notice?: VaultNotice }> }) {
  const { t } = useTranslation();
  const [notice, setNotice] = useState<VaultNotice | null>(null);
  useEffect(() => {
    let live = true;
    // Outside the host the status call throws at once; that too tells nothing.
    Promise.resolve()
      .then(status)
      .then(
        (answer) => {
          if (live && answer.notice?.kind === 'configUnreadable') setNotice(answer.notice);
        },
        () => {
          // No status, nothing to tell; the vault screens report their own failures.
        },
      );
    return () => {
      live = false;
    };
  }, [status]);
  if (!notice) return null;
  return (
    <div className="zs-window-notice is-danger" role="alert" data-vault-notice="">
      <p>{notice.kept ? t('desktop.vault.configKept', { file: notice.kept }) : t('desktop.vault.configNotAFile')}</p>
      <button type="button" className="zs-btn" onClick={() => setNotice(null)}>
        {t('desktop.window.dismiss')}
      </button>
    </div>
  );
}
