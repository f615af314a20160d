// Backup and restore: export as PDF or JSON, restore from a file (checked,
// then confirmed with its counts against the current ones, after a safety
// copy, and reported), the desktop's vault row, and clearing the active volume.
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { BACKUP_FILE_NAME, prepareBackup } from '../../cloud/backup';
import { offerDownload } from '../../cloud/exportFile';
import { restoreKnowledgeBase, SafetyCopyError } from '../../cloud/restore';
import { errorText, isTextedError } from '../../model/values';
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

/** A backup file that passed its checks and waits for the user's go-ahead. */
interface ChosenBackup {
  text: string;
  name: string;
  /** Pages outside the trash. */
  pages: number;
  volumes: number;
}

export function BackupSection() {
  const { t, i18n } = useTranslation();
  const VaultSettings = getDesktopBridge()?.VaultSettings;
  const activeVolume = useAppStore((s) => s.trees.find((tree) => tree.id === s.activeTreeId));
  const [menuOpen, setMenuOpen] = useState(false);
  const [askingTitle, setAskingTitle] = useState(false);
  const [pdfBusy, setPdfBusy] = useState(false);
  const [backupError, setBackupError] = useState<string | null>(null);
  /** What the last export or restore from a file did. */
  const [backupDone, setBackupDone] = useState<{ of: 'export' | 'restore'; text: string } | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [clearError, setClearError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<ChosenBackup | null>(null);
  const [restoring, setRestoring] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  const exportJson = async () => {
    setMenuOpen(false);
    setBackupError(null);
    setBackupDone(null);
    try {
      const end = await offerDownload(await useAppStore.getState().exportKnowledgeBase());
      if (!end || end.ok) setBackupDone({ of: 'export', text: t('settings.exportJsonDone', { name: end?.name || BACKUP_FILE_NAME }) });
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

  /** Reads and checks the chosen file; a refused one changes nothing and shows why. */
  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    setBackupError(null);
    setBackupDone(null);
    try {
      if (!file) return;
      const text = await file.text();
      const backup = prepareBackup(JSON.parse(text));
      setChosen({ text, name: file.name, pages: backup.nodes.filter((page) => !page.deletedAt).length, volumes: backup.trees.length });
    } catch (error) {
      setBackupError(errorText(error));
    } finally {
      input.value = '';
    }
  };

  const restore = async () => {
    if (!chosen) return;
    setRestoring(true);
    try {
      const copy = await restoreKnowledgeBase(chosen.text, useAppStore.getState(), { stopWhenCopyFails: true });
      setBackupDone({ of: 'restore', text: t('settings.restoreDone', { file: chosen.name, copy }) });
    } catch (error) {
      if (error instanceof SafetyCopyError) setBackupError(t('settings.restoreSnapshotFailed'));
      else setBackupError(isTextedError(error) ? t(error.textKey, error.textValues) : errorText(error));
    } finally {
      setRestoring(false);
      setChosen(null);
    }
  };

  const counted = (pages: number, volumes: number) =>
    t('settings.restoreCounts', { pages: t('settings.restorePages', { count: pages }), volumes: t('settings.restoreVolumes', { count: volumes }) });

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
          <input ref={chooser} type="file" accept="application/json" data-restore-file="" onChange={(e) => void choose(e)} />
        </label>
      </Row>
      <ErrorLine text={backupError} />
      {backupDone && (
        <p className="zs-set-row-desc" role="status" {...{ [`data-${backupDone.of}-done`]: '' }}>
          {backupDone.text}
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
        open={chosen !== null}
        danger
        title={t('settings.restoreConfirmTitle')}
        body={
          chosen &&
          t('settings.restoreConfirmBody', {
            file: chosen.name,
            theirs: counted(chosen.pages, chosen.volumes),
            ours: counted(useAppStore.getState().nodes.length, useAppStore.getState().trees.length),
          })
        }
        note={t('settings.restoreConfirmNote')}
        confirmLabel={t('settings.restoreConfirm')}
        busyLabel={t('settings.restoring')}
        busy={restoring}
        onConfirm={() => void restore()}
        onCancel={() => setChosen(null)}
      />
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
