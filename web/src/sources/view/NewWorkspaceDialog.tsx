// The new-workspace dialog: a name (today's date when left empty) and a
// location, the vault's Sources folder until another is picked.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { pickWorkspaceLocation } from '../../desktop/vault';
import { chooserMessageKey, createNamed, joinLocation, localDate } from './chooser';

export function NewWorkspaceDialog({ sourcesRoot, onClose }: { sourcesRoot: string; onClose(): void }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const today = localDate();
  const location = picked ?? sourcesRoot;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const change = async () => {
    const chosen = await pickWorkspaceLocation().catch(() => null);
    if (chosen) setPicked(chosen);
  };

  const create = async () => {
    setBusy(true);
    setMessage(null);
    const refused = await createNamed(name, picked !== null, today);
    setBusy(false);
    if (refused) setMessage(t(chooserMessageKey(refused)));
  };

  return createPortal(
    <div className="zs-dialog-backdrop zq-scrim-in" data-new-workspace="" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="zs-dialog zs-newws" role="dialog" aria-modal="true" aria-label={t('desktop.workspace.newTitle')}>
        <h2 className="zs-dialog-title">{t('desktop.workspace.newTitle')}</h2>
        <input
          className="zs-newws-name"
          autoFocus
          value={name}
          placeholder={today}
          data-new-workspace-name=""
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Tab' && name === '') {
              e.preventDefault();
              setName(today);
            } else if (e.key === 'Enter' && !busy) {
              e.preventDefault();
              void create();
            }
          }}
        />
        <div className="zs-newws-location">
          <span className="zs-newws-path" data-new-workspace-path="">
            {t('desktop.workspace.willCreate', { path: joinLocation(location, name.trim() || today) })}
          </span>
          <button type="button" className="zs-btn zs-btn-ghost" onClick={() => void change()}>
            {t('desktop.workspace.change')}
          </button>
        </div>
        {message && (
          <p className="zs-chooser-message" role="alert" data-chooser-message="">
            {message}
          </p>
        )}
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn" onClick={onClose}>
            {t('desktop.workspace.cancel')}
          </button>
          <button type="button" className="zs-btn zs-btn-primary" disabled={busy} data-new-workspace-create="" onClick={() => void create()}>
            {t('desktop.workspace.create')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
