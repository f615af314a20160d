// The editable CSV grid: every change shows at once and is saved at once; a
// deleted row can be put back by one Undo until the next change; a failed
// save keeps its text and says so above the grid. When the window comes to
// the front, the file is read again and a change made by another program
// reloads the grid.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { vaultStatus } from '../../../desktop/vault';
import { dropUnsavedText, keepUnsavedText, pathGeneration, queueWrite, unsavedText, waitForPath } from '../../../shell/window/pendingWrites';
import { readWorkspaceDocument, writeWorkspaceText } from '../../commands';
import { keepFileVersion, keepOtherVersion } from '../../fileHistory';
import type { FileAsk } from '../../slots';
import type { CsvDocument } from '../csv';
import { addColumn, addRow, canAddColumn, deleteRow, restoreRow, setCell, type DeletedRow } from './csvEdits';
import { DocumentGrid } from './DocumentGrid';
import { PAGE_ROWS } from './gridLayout';
import { isEditingCell } from './openCell';
import { diskTextOf, saveCsv, type CsvSaveDeps, type CsvSaveState } from './saveCsv';

const windowSaveDeps: CsvSaveDeps = {
  queueWrite,
  pathGeneration,
  keepUnsavedText,
  dropUnsavedText,
  workspace: async () => (await vaultStatus()).workspacePath ?? null,
  readBytes: readWorkspaceDocument,
  writeText: writeWorkspaceText,
  keepFileVersion: (workspace, path, text) => keepFileVersion(workspace, path, text),
  keepOtherVersion: (workspace, path, text) => keepOtherVersion(workspace, path, text),
  warn: (message, error) => console.warn(message, error),
};

export interface CsvEditorProps {
  path: string;
  doc: CsvDocument;
  diskText: string | null;
  /** Opened from the path's unsaved buffer: saved again at once. */
  unsaved: boolean;
  onStale(): void;
  onAsk?: (ask: FileAsk) => void;
}

export function CsvEditor({ path, doc: initial, diskText, unsaved, onStale, onAsk }: CsvEditorProps) {
  const deps = windowSaveDeps;
  const { t } = useTranslation();
  const [doc, setDoc] = useState(initial);
  const docRef = useRef(initial);
  const save = useRef<CsvSaveState>({ path, diskText, generation: pathGeneration(path) });
  const [failed, setFailed] = useState(unsaved);
  const [undo, setUndo] = useState<DeletedRow | null>(null);
  const [open, setOpen] = useState<{ row: number; col: number } | null>(null);
  const [limit, setLimit] = useState(PAGE_ROWS);

  const persist = (next: CsvDocument) => {
    void saveCsv(next, save.current, deps).then((outcome) => {
      if (outcome.type === 'failed') setFailed(true);
      else if (outcome.type === 'saved' || outcome.type === 'unchanged') setFailed(false);
    });
  };

  const change = (next: CsvDocument, deleted: DeletedRow | null = null) => {
    docRef.current = next;
    setDoc(next);
    setUndo(deleted);
    persist(next);
  };

  // A text left by a failed save is saved again at once.
  useEffect(() => {
    if (unsaved) persist(docRef.current);
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onFocus = () => {
      if (isEditingCell(path)) return;
      void (async () => {
        await waitForPath(path);
        let present: string;
        try {
          present = diskTextOf(await deps.readBytes(path));
        } catch {
          onStale();
          return;
        }
        if (unsavedText(path) === undefined && present !== save.current.diskText) onStale();
      })();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [path, deps, onStale]);

  const rows = useMemo(() => doc.records.slice(0, limit).map((record) => record.cells), [doc, limit]);
  const allShown = doc.records.length <= limit;

  const editing = {
    path,
    open,
    setOpen,
    commit(row: number, col: number, value: string) {
      const next = setCell(docRef.current, row, col, value);
      if (next) change(next);
    },
    deleteRow(row: number) {
      const result = deleteRow(docRef.current, row);
      if (result) change(result.doc, result.deleted);
    },
  };

  const footer = (
    <div className="zs-doc-actions">
      {undo && (
        <span className="zs-doc-undo" role="status">
          {t('desktop.sources.office.rowDeleted', { row: undo.index + 1 })}{' '}
          <button type="button" onClick={() => change(restoreRow(docRef.current, undo))}>
            {t('desktop.sources.office.undo')}
          </button>
        </span>
      )}
      {allShown && (
        <button
          type="button"
          onClick={() => {
            const next = addRow(docRef.current);
            change(next);
            setOpen({ row: next.records.length - 1, col: 0 });
          }}
        >
          {t('desktop.sources.office.addRow')}
        </button>
      )}
      {canAddColumn(doc) && (
        <button
          type="button"
          onClick={() => {
            const { doc: next, col } = addColumn(docRef.current);
            change(next);
            setOpen({ row: 0, col });
          }}
        >
          {t('desktop.sources.office.addColumn')}
        </button>
      )}
    </div>
  );

  return (
    <div className="zs-doc-csv">
      {failed && (
        <div className="zs-doc-failed" role="alert" data-save-failed="">
          {t('desktop.sources.saveFailed')}
        </div>
      )}
      <DocumentGrid
        rows={rows}
        total={doc.records.length}
        more={!allShown}
        onShowMore={() => setLimit((n) => n + PAGE_ROWS)}
        editing={editing}
        onAsk={onAsk}
        footer={footer}
      />
    </div>
  );
}
