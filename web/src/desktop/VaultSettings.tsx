// The settings page's row of the vault folder: where the wiki and the workspaces
// live, and moving them elsewhere (the program restarts to do it).
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { SettingsRowHost } from '../shell/bridge';
import { ConfirmDialog } from '../shell/widgets/ConfirmDialog';
import { pickVaultFolder, relocateVault, vaultStatus } from './vault';
import './desktop.css';
import { errorText } from '../model/values';

export function VaultSettings({ Row, buttonClass }: SettingsRowHost) {
  const { t } = useTranslation();
  const [folder, setFolder] = useState('');
  const [target, setTarget] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    vaultStatus()
      .then((status) => live && setFolder(status.folder))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const change = async () => {
    setError(null);
    try {
      const preview = await pickVaultFolder();
      if (preview) setTarget(preview.folder);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const move = async () => {
    setMoving(true);
    // On success the program restarts and this never answers.
    const refusal = await relocateVault();
    setMoving(false);
    setTarget(null);
    setError(t(`desktop.vault.moveRefused.${refusal}`));
  };

  return (
    <>
      <Row label={t('desktop.vault.folder')} desc={folder}>
        <button type="button" className={buttonClass} onClick={() => void change()}>
          {t('desktop.vault.change')}
        </button>
      </Row>
      {error && (
        <div className="zs-vault-error" role="alert">
          {error}
        </div>
      )}
      <ConfirmDialog
        open={target !== null}
        title={t('desktop.vault.moveTitle')}
        body={t('desktop.vault.moveBody', { folder: target ?? '' })}
        confirmLabel={t('desktop.vault.moveConfirm')}
        busyLabel={t('desktop.vault.moving')}
        busy={moving}
        onConfirm={() => void move()}
        onCancel={() => setTarget(null)}
      />
    </>
  );
}
