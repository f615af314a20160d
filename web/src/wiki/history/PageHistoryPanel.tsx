// The history of a page: its stored versions, the line diff between a chosen
// version and the current text, and restoring a version.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { NodeVersion } from '../../model/types';
import { getDesktopBridge } from '../../shell/bridge';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { LazyRows } from './LazyRows';
import { lineDiff, sideBySide, type Cell } from './lineDiff';
import { chatSiteLabel } from './sourceLabel';
import './history.css';

const WIDE = '(min-width: 768px)';

function subscribeWide(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(WIDE);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

function useWide(): boolean {
  return useSyncExternalStore(
    subscribeWide,
    () => typeof window.matchMedia !== 'function' || window.matchMedia(WIDE).matches,
    () => true,
  );
}

// Shown in the interface's language, not the system's.
const when = (iso: string, language: string) => {
  const at = Date.parse(iso);
  return Number.isFinite(at) ? new Date(at).toLocaleString(language) : iso;
};

export type HistoryVersion = Pick<NodeVersion, 'id' | 'bodyMd' | 'createdAt' | 'source'>;

export interface PageHistoryPanelProps {
  versions: readonly HistoryVersion[];
  currentBody: string;
  initialSelectedId?: string;
  onRestore: (versionId: string) => void;
  onClose: () => void;
  /** What the versions are of: a page (the default) or a workspace file, as the restore question names it. */
  subject?: 'page' | 'file';
  /** The version that holds the text an import wrote, labelled as the import rather than as an edit. */
  importedId?: string;
}

// An empty line keeps its height.
const shown = (text: string) => (text === '' ? ' ' : text);

function DiffCell({ cell, side }: { cell: Cell | null; side: 'left' | 'right' }) {
  if (!cell) return <div className={`zh-cell is-${side} is-empty`} />;
  return (
    <div className={`zh-cell is-${side}${cell.changed ? ' is-changed' : ''}`} data-changed={cell.changed ? '' : undefined}>
      <span className="zh-num">{cell.line}</span>
      <span className="zh-text">{shown(cell.text)}</span>
    </div>
  );
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function PageHistoryPanel({ versions, currentBody, initialSelectedId, onRestore, onClose, subject = 'page', importedId }: PageHistoryPanelProps) {
  const { t, i18n } = useTranslation();
  const wide = useWide();
  const desktop = getDesktopBridge() !== null;
  const [chosenId, setChosenId] = useState<string | undefined>(initialSelectedId);
  const [confirming, setConfirming] = useState(false);
  const chosen = versions.find((v) => v.id === chosenId) ?? versions[0];

  const entries = useMemo(() => (chosen ? lineDiff(chosen.bodyMd, currentBody) : []), [chosen, currentBody]);
  const rows = useMemo(() => (wide ? sideBySide(entries) : []), [entries, wide]);

  const scroller = useRef<HTMLDivElement>(null);
  const sideRow = useCallback(
    (i: number) => (
      <div className="zh-row" key={i}>
        <DiffCell cell={rows[i].left} side="left" />
        <DiffCell cell={rows[i].right} side="right" />
      </div>
    ),
    [rows],
  );
  const lineRow = useCallback(
    (i: number) => {
      const e = entries[i];
      return (
        <div key={i} className={`zh-line is-${e.type}`}>
          <span className="zh-mark">{e.type === 'add' ? '+' : e.type === 'del' ? '−' : ' '}</span>
          <span className="zh-text">{shown(e.text)}</span>
        </div>
      );
    },
    [entries],
  );

  // The imported text is named as the import even when a chat's change is what replaced it.
  const label = (v: HistoryVersion) => {
    if (v.id === importedId) return t('node.historyImported');
    const site = chatSiteLabel(v.source);
    return site ? t('node.updatedFrom', { source: site }) : t('node.historyManualEdit');
  };

  const head = desktop ? (
    <header className="zh-head is-desktop">
      <button type="button" className="zs-btn zs-btn-ghost" onClick={onClose} data-action="history-back">
        {'← '}
        {t('node.back')}
      </button>
      <h2>{t('node.historyTitle')}</h2>
    </header>
  ) : (
    <header className="zh-head">
      <h2>{t('node.historyTitle')}</h2>
      <button type="button" className="zq-quiz-icon-btn" aria-label={t('node.historyClose')} title={t('node.historyClose')} onClick={onClose}>
        ✕
      </button>
    </header>
  );

  // Drawn over the whole window, outside the page's own layout.
  return createPortal(
    <div
      className={desktop ? 'zh-panel is-desktop' : 'zh-panel'}
      role="dialog"
      aria-label={t('node.historyTitle')}
      data-history-panel=""
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={stop}
      onMouseUp={stop}
      onKeyDown={stop}
    >
      {head}
      {!chosen ? (
        <p className="zh-empty">{t('node.historyEmpty')}</p>
      ) : (
        <div className={wide ? 'zh-body is-wide' : 'zh-body'}>
          {wide ? (
            <ul className="zh-list">
              {versions.map((v) => (
                <li key={v.id}>
                  <button type="button" className={v.id === chosen.id ? 'zh-version is-chosen' : 'zh-version'} aria-pressed={v.id === chosen.id} data-version={v.id} onClick={() => setChosenId(v.id)}>
                    <span className="zh-version-time">{when(v.createdAt, i18n.language)}</span>
                    <small>{label(v)}</small>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <select className="zh-select" value={chosen.id} onChange={(e) => setChosenId(e.target.value)}>
              {versions.map((v) => (
                <option key={v.id} value={v.id}>
                  {`${when(v.createdAt, i18n.language)} · ${label(v)}`}
                </option>
              ))}
            </select>
          )}
          <div className="zh-main">
            <div className="zh-toolbar">
              {wide ? (
                <div className="zh-sides">
                  <span>{`${t('node.historyThisVersion')} · ${when(chosen.createdAt, i18n.language)}`}</span>
                  <span>{t('node.historyCurrent')}</span>
                </div>
              ) : (
                <div className="zh-legend">
                  <span className="zh-swatch is-left" aria-hidden="true" />
                  {t('node.historyThisVersion')}
                  {' → '}
                  <span className="zh-swatch is-right" aria-hidden="true" />
                  {t('node.historyCurrent')}
                </div>
              )}
              <button type="button" className="zs-btn zs-btn-primary" onClick={() => setConfirming(true)} data-action="history-restore">
                {t('node.historyRestore')}
              </button>
            </div>
            {wide ? (
              <div className="zh-diff is-sides" data-diff="" ref={scroller}>
                <LazyRows count={rows.length} row={sideRow} scroller={scroller} />
              </div>
            ) : (
              <div className="zh-diff" data-diff="" ref={scroller}>
                <LazyRows count={entries.length} row={lineRow} scroller={scroller} />
              </div>
            )}
          </div>
        </div>
      )}
      <ConfirmDialog
        open={confirming}
        title={t('node.historyRestoreConfirmTitle')}
        body={t(subject === 'file' ? 'node.historyRestoreConfirmBodyFile' : 'node.historyRestoreConfirmBody')}
        confirmLabel={t('node.historyRestore')}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          if (chosen) onRestore(chosen.id);
          onClose();
        }}
      />
    </div>,
    document.body,
  );
}
