// The account page while signed in: the account and sign-out, the cloud
// backup with its manual backup and restore, the full notice with a local
// download, the danger zone that deletes the account, and the product mark.
// A restore changes nothing unless a safety copy of the current knowledge was
// kept first; the account is signed out only after the service confirmed its
// deletion.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ConfirmDialog } from '../shell/widgets/ConfirmDialog';
import { openExternal, webSiteUrl } from '../shell/widgets/webSite';
import { useAppStore } from '../store/appStore';
import { signOut } from './account';
import { backupInfo, manualBackup, restoreDownload } from './accountBackup';
import { requestAccountDeletion } from './accountForms';
import { getCloudClient } from './client';
import { accountErrorText } from './errors';
import { offerDownload } from './exportFile';
import { pageSyncContext, syncPage } from './pageSync';
import { SafetyCopyError, restoreKnowledgeBase } from './restore';
import { classifySyncError } from './syncErrors';
import { CLOUD_FORMAT_MOVED_TEXT } from './syncCycle';

type Section = 'cloud' | 'danger';

interface Message {
  kind: 'error' | 'notice';
  text: string;
  section: Section;
}

type Question = 'backup' | 'restore' | null;

function MessageBox({ message, section }: { message: Message | null; section: Section }) {
  if (!message || message.section !== section) return null;
  return (
    <p className={`zs-account-message zs-account-${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'}>
      {message.text}
    </p>
  );
}

export function SignedInAccount({ account, email }: { account: string; email: string }) {
  const { t, i18n } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [lastBackup, setLastBackup] = useState<string | null>(null);
  const [full, setFull] = useState(false);
  const [question, setQuestion] = useState<Question>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteInput, setDeleteInput] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const readBackupInfo = useCallback(async () => {
    try {
      const { updatedAt } = await backupInfo(pageSyncContext(account));
      if (mounted.current) setLastBackup(updatedAt);
    } catch (error) {
      console.warn('[sync] backup info not read', error);
    }
  }, [account]);

  useEffect(() => {
    setLastBackup(null);
    setFull(false);
    setMessage(null);
    void readBackupInfo();
  }, [readBackupInfo]);

  const show = (section: Section, kind: Message['kind'], text: string) => mounted.current && setMessage({ section, kind, text });

  /** What a failed backup or restore shows, by its class. */
  function showFailure(error: unknown, fallback: string) {
    const kind = classifySyncError(error);
    if (kind === 'tooLarge') setFull(true);
    else if (kind === 'moved') show('cloud', 'error', CLOUD_FORMAT_MOVED_TEXT);
    else if (kind === 'generic') show('cloud', 'error', t('account.genericError'));
    else show('cloud', 'error', fallback);
  }

  async function runBackup() {
    setQuestion(null);
    setBusy(true);
    setMessage(null);
    setFull(false);
    try {
      const result = await manualBackup(pageSyncContext(account), syncPage, () => useAppStore.getState().exportKnowledgeBase());
      if (result.path === 'kbjson' && !result.bumped) show('cloud', 'notice', t('account.backupNotAnnounced'));
      await readBackupInfo();
    } catch (error) {
      // A client too old for the service stops this page's sync before anything else.
      syncPage.noteFailure(error);
      const text = (error as { message?: unknown } | null)?.message;
      showFailure(error, typeof text === 'string' && text ? text : t('account.genericError'));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  async function runRestore() {
    setQuestion(null);
    setBusy(true);
    setMessage(null);
    try {
      const download = await restoreDownload(pageSyncContext(account), syncPage);
      if (download.json === null) {
        show('cloud', 'notice', t('account.noBackup'));
        return;
      }
      const store = useAppStore.getState();
      await restoreKnowledgeBase(
        download.json,
        { exportKnowledgeBase: () => store.exportKnowledgeBase(), importKnowledgeBase: (text) => useAppStore.getState().importKnowledgeBase(text) },
        { stopWhenCopyFails: true },
      );
      download.landed();
      show('cloud', 'notice', t('account.restoreDone'));
    } catch (error) {
      if (error instanceof SafetyCopyError) {
        console.warn('[sync] restore stopped:', error.reason);
        show('cloud', 'error', t('account.restoreSnapshotFailed'));
      } else showFailure(error, accountErrorText(error, t));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  async function downloadLocal() {
    try {
      void offerDownload(await useAppStore.getState().exportKnowledgeBase());
    } catch (error) {
      show('cloud', 'error', accountErrorText(error, t));
    }
  }

  async function leave() {
    const client = getCloudClient();
    setBusy(true);
    try {
      if (client) await signOut(client);
    } catch (error) {
      console.warn('[cloud] sign-out failed', error);
    }
    useAppStore.getState().setAuth(null);
    if (mounted.current) setBusy(false);
  }

  async function deleteAccount() {
    setBusy(true);
    setMessage(null);
    const session = useAppStore.getState().session as { access_token?: string } | null;
    const confirmed = await requestAccountDeletion(session?.access_token);
    if (!confirmed) {
      show('danger', 'error', t('account.deleteError'));
      if (mounted.current) setBusy(false);
      return;
    }
    const client = getCloudClient();
    try {
      if (client) await signOut(client);
    } catch {
      // The account is gone; the local session ends either way.
    }
    useAppStore.getState().setAuth(null);
    if (mounted.current) setBusy(false);
  }

  const when = lastBackup ? new Date(lastBackup).toLocaleString(i18n.language) : null;

  return (
    <div className="zs-account-panel" data-signed-in="">
      <h1>{t('account.title')}</h1>
      <div className="zs-account-row">
        <p data-signed-in-as="">{t('account.signedInAs', { email })}</p>
        <button type="button" className="zs-btn" disabled={busy} onClick={() => void leave()}>
          {t('account.signOut')}
        </button>
      </div>

      <section className="zs-account-section" data-cloud-backup="">
        <h2>{t('account.cloudBackup')}</h2>
        <MessageBox message={message} section="cloud" />
        {full && (
          <div className="zs-account-message zs-account-error" data-backup-full="">
            <p>
              <strong>{t('account.full')}</strong> {t('account.fullContactAdmin')}
            </p>
            <p>{t('account.mcpBlocked')}</p>
            <p>{t('account.keepLocalCopy')}</p>
            <button type="button" className="zs-btn" onClick={() => void downloadLocal()}>
              {t('account.downloadLocal')}
            </button>
          </div>
        )}
        <p className="zs-account-note" data-last-backup={lastBackup ?? ''}>
          {when ? t('account.lastBackup', { when }) : t('account.noBackup')}
        </p>
        <p className="zs-account-note">{t('account.autoNote')}</p>
        <div className="zs-account-row">
          {!full && (
            <button type="button" className="zs-btn zs-btn-primary" disabled={busy} onClick={() => (lastBackup ? setQuestion('backup') : void runBackup())}>
              {t('account.backUp')}
            </button>
          )}
          <button type="button" className="zs-btn" disabled={busy || !lastBackup} onClick={() => setQuestion('restore')}>
            {t('account.restore')}
          </button>
        </div>
      </section>

      <section className="zs-account-section zs-account-danger" data-danger-zone="">
        <h2>{t('account.dangerZone')}</h2>
        <MessageBox message={message} section="danger" />
        {deleting ? (
          <div className="zs-account-form">
            <p>{t('account.deleteAccountDesc')}</p>
            <input
              aria-label={t('account.deleteConfirmPrompt')}
              placeholder={t('account.deleteConfirmPrompt')}
              value={deleteInput}
              onChange={(e) => setDeleteInput(e.target.value)}
            />
            <div className="zs-account-row">
              <button type="button" className="zs-btn zs-btn-danger" disabled={busy || deleteInput.trim() !== 'DELETE'} onClick={() => void deleteAccount()}>
                {busy ? t('account.deleting') : t('account.deleteConfirmButton')}
              </button>
              <button
                type="button"
                className="zs-btn"
                disabled={busy}
                onClick={() => {
                  setDeleting(false);
                  setDeleteInput('');
                }}
              >
                {t('common.cancel')}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="zs-btn zs-btn-danger" disabled={busy} onClick={() => setDeleting(true)}>
            {t('account.deleteAccount')}
          </button>
        )}
      </section>

      <button type="button" className="zs-account-mark" title={t('account.visitSite')} onClick={() => void openExternal(webSiteUrl('/', i18n.language))}>
        <img src="/zemro-logo.svg" alt="" width={20} height={20} />
        <span>{t('app.name')}</span>
      </button>

      <ConfirmDialog
        open={question === 'backup'}
        title={t('account.backUp')}
        body={t('account.backupConfirm')}
        confirmLabel={t('account.backUp')}
        onConfirm={() => void runBackup()}
        onCancel={() => setQuestion(null)}
      />
      <ConfirmDialog
        open={question === 'restore'}
        title={t('account.restore')}
        body={t('account.restoreConfirm', { when: when ?? '' })}
        confirmLabel={t('account.restore')}
        danger
        onConfirm={() => void runRestore()}
        onCancel={() => setQuestion(null)}
      />
    </div>
  );
}
