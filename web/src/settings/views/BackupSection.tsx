// Backup and restore: export as PDF or JSON, restore from a file (after a
// safety copy), the desktop's vault row, and clearing the active volume.
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { BACKUP_FILE_NAME } from '../../cloud/backup';
import { offerDownload } from '../../cloud/exportFile';
import { restoreKnowledgeBase, SafetyCopyError } from '../../cloud/restore';
import { errorText } from '../../model/values';
import { getDesktopBridge } from '../../shell/bridge';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { useAppStore } from '../../store/appStore';
import { defaultVolumeName } from '../../store/slices/volumes';
import { syncRequests } from '../../store/syncRequests';
import { useNarrowWindow } from '../../wiki/toc/tocParts';
import { defaultPdfTitle, exportPdf } from '../pdf/exportPdf';
import { PdfTitleDialog } from './PdfTitleDialog';
import { BUTTON_CLASS, ErrorLine, Row, SettingsSection } from './parts';

const messageOf = (error: unknown): string | null => {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text.trim() || null;
};

function ExportMenu({ onPdf, onJson, onClose }: { onPdf: () => void; onJson: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const narrow = useNarrowWindow();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [onClose]);
  return (
    <div ref={menu} className="zs-set-menu" role="menu" data-export-menu="">
      <button type="button" role="menuitem" className="zs-set-menu-item" disabled={narrow} data-export="pdf" onClick={onPdf}>
        <span>{t('settings.exportMenuPdf')}</span>
        <small>{t(narrow ? 'settings.exportMenuPdfDesktopOnly' : 'settings.exportMenuPdfSub')}</small>
      </button>
      <button type="button" role="menuitem" className="zs-set-menu-item" data-export="json" onClick={onJson}>
        <span>{t('settings.exportMenuJson')}</span>
        <small>{t('settings.exportMenuJsonSub')}</small>
      </button>
    </div>
  );
}

export function BackupSection() {
  const { t, i18n } = useTranslation();
  const VaultSettings = getDesktopBridge()?.VaultSettings;
  const activeVolume = useAppStore((s) => s.trees.find((tree) => tree.id === s.activeTreeId));
  const [menuOpen, setMenuOpen] = useState(false);
  const [askingTitle, setAskingTitle] = useState(false);
  const [pdfBusy, setPdfBusy] = useState(false);
  const [backupError, setBackupError] = useState<string | null>(null);
  const [backupDone, setBackupDone] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [clearError, setClearError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const exportJson = async () => {
    setMenuOpen(false);
    setBackupError(null);
    setBackupDone(null);
    try {
      const end = await offerDownload(await useAppStore.getState().exportKnowledgeBase());
      if (!end || end.ok) setBackupDone(t('settings.exportJsonDone', { name: end?.name || BACKUP_FILE_NAME }));
      else if (!end.cancelled) setBackupError(t('settings.exportJsonFailed'));
    } catch (error) {
      setBackupError(errorText(error));
    }
  };

  const exportAsPdf = async (title: string) => {
    setAskingTitle(false);
    setBackupError(null);
    setPdfBusy(true);
    try {
      const store = useAppStore.getState();
      const volume = store.trees.find((tree) => tree.id === store.activeTreeId);
      await exportPdf({
        title,
        volume,
        language: i18n.language,
        loadPages: async () => {
          const ids = useAppStore.getState().activeNodes().map((page) => page.id);
          await useAppStore.getState().ensureBodies(ids);
          return useAppStore.getState().activeNodes();
        },
      });
    } catch (error) {
      setBackupError(messageOf(error) ?? t('settings.exportPdfError'));
    } finally {
      setPdfBusy(false);
    }
  };

  const restore = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    setBackupError(null);
    try {
      if (!file) return;
      const text = await file.text();
      const store = useAppStore.getState();
      await restoreKnowledgeBase(text, store, { stopWhenCopyFails: true });
    } catch (error) {
      setBackupError(error instanceof SafetyCopyError ? t('settings.restoreSnapshotFailed') : errorText(error));
    } finally {
      input.value = '';
    }
  };

  const clear = async () => {
    setClearing(true);
    setClearError(null);
    try {
      await useAppStore.getState().clearActiveVolume();
      setConfirmClear(false);
      void syncRequests().syncNow().catch(() => {});
    } catch (error) {
      setConfirmClear(false);
      setClearError(errorText(error));
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsSection title={t('settings.backupTitle')} name="backup">
      <Row label={t('settings.export')}>
        <div className="zs-set-menu-anchor">
          <button type="button" className={BUTTON_CLASS} disabled={pdfBusy} aria-haspopup="menu" aria-expanded={menuOpen} data-export-button="" onClick={() => setMenuOpen((open) => !open)}>
            {pdfBusy ? t('settings.exportPdfBusy') : t('settings.exportBtn')}
          </button>
          {menuOpen && (
            <ExportMenu
              onClose={() => setMenuOpen(false)}
              onJson={() => void exportJson()}
              onPdf={() => {
                setMenuOpen(false);
                setAskingTitle(true);
              }}
            />
          )}
        </div>
      </Row>
      <Row label={t('settings.import')}>
        <label className={`${BUTTON_CLASS} zs-set-file`}>
          {t('settings.importBtn')}
          <input ref={chooser} type="file" accept="application/json" data-restore-file="" onChange={(e) => void restore(e)} />
        </label>
      </Row>
      <ErrorLine text={backupError} />
      {backupDone && (
        <p className="zs-set-row-desc" role="status" data-export-done="">
          {backupDone}
        </p>
      )}
      {VaultSettings && <VaultSettings Row={Row} buttonClass={BUTTON_CLASS} />}
      <Row label={t('settings.clearData')} danger>
        <button type="button" className={`${BUTTON_CLASS} zs-btn-danger`} onClick={() => setConfirmClear(true)}>
          {t('settings.clearDataBtn')}
        </button>
      </Row>
      <ErrorLine text={clearError} />
      <ConfirmDialog
        open={confirmClear}
        danger
        title={t('clearData.confirmTitle')}
        body={t('clearData.confirmBody')}
        confirmLabel={t('clearData.confirm')}
        busyLabel={t('clearData.busy')}
        busy={clearing}
        onConfirm={() => void clear()}
        onCancel={() => setConfirmClear(false)}
      />
      {askingTitle && (
        <PdfTitleDialog defaultTitle={defaultPdfTitle(activeVolume, activeVolume ? defaultVolumeName(useAppStore.getState(), activeVolume.id) : '')} onExport={(title) => void exportAsPdf(title)} onCancel={() => setAskingTitle(false)} />
      )}
    </SettingsSection>
  );
}
