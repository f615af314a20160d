// The reader of Word, OpenDocument, Excel and CSV tabs. It loads again when
// the path or the tree's version changes or the CSV editor finds the file
// changed; an answer that arrives after a newer load started is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { unsavedText, waitForPath } from '../../../shell/window/pendingWrites';
import { readWorkspaceDocument } from '../../commands';
import type { SourcesSlots } from '../../slots';
import { useSourcesStore } from '../../sourcesStore';
import { readErrorText } from '../../view/readErrorText';
import type { MergedRange } from '../rowCursor';
import { CsvEditor } from './CsvEditor';
import { DocumentGrid } from './DocumentGrid';
import { PAGE_ROWS } from './gridLayout';
import { errorState, loadDocument, openSheet, type LoadDeps, type ReaderState } from './loadDocument';
import { commitOpenCell } from './openCell';
import { WordPage } from './WordPage';

type Sheets = Extract<ReaderState, { type: 'sheets' }>;

const windowLoadDeps: Omit<LoadDeps, 'imageText'> = { waitForPath, readDocument: readWorkspaceDocument, unsavedText };

export function DocumentReader({ path, onAsk }: SourcesSlots['document']) {
  const { t, i18n } = useTranslation();
  const treeVersion = useSourcesStore((s) => s.treeVersion);
  const [state, setState] = useState<ReaderState>({ type: 'loading' });
  const [stale, setStale] = useState(0);
  const loads = useRef(0);
  const imageText = t('desktop.sources.office.imageNotShown');

  useEffect(() => {
    const run = ++loads.current;
    commitOpenCell(path);
    setState({ type: 'loading' });
    void loadDocument(path, { ...windowLoadDeps, imageText }).then((next) => {
      if (loads.current === run) setState(next);
    });
    // The reader's own services do not change while it is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, treeVersion, stale]);

  const onStale = useCallback(() => setStale((n) => n + 1), []);

  // Later pages and other sheets belong to the load that showed this state.
  const sheetStep = (step: (current: Sheets) => Promise<ReaderState>) => {
    const run = loads.current;
    if (state.type !== 'sheets') return;
    void step(state).then(
      (next) => loads.current === run && setState(next),
      (error: unknown) => loads.current === run && setState(errorState(error)),
    );
  };

  switch (state.type) {
    case 'loading':
      return (
        <div className="zs-tab-message" data-doc-loading="">
          {t('desktop.sources.office.opening')}
        </div>
      );
    case 'error': {
      const text = state.key.startsWith('desktop.sources.office.') ? t(state.key) : readErrorText(t, (key) => i18n.exists(key), state.code);
      return (
        <div className="zs-tab-message" role="alert" data-read-error={state.code}>
          {text}
        </div>
      );
    }
    case 'document':
      return <WordPage path={path} markdown={state.markdown} media={state.media} onAsk={onAsk} />;
    case 'csv':
      return <CsvEditor key={`${loads.current}`} path={path} doc={state.doc} diskText={state.diskText} unsaved={state.unsaved} onStale={onStale} onAsk={onAsk} />;
    case 'sheets':
      return (
        <SheetView
          key={`${loads.current}:${state.sheet}`}
          state={state}
          onAsk={onAsk}
          onShowMore={() =>
            sheetStep(async (current) => ({ ...current, rows: [...current.rows, ...(current.cursor ? await current.cursor.next(PAGE_ROWS) : [])] }))
          }
          onPick={(index) =>
            sheetStep(async (current) => {
              const workbook = current.workbook!;
              return openSheet(workbook, await workbook.sheet(index), index);
            })
          }
        />
      );
  }
}

function SheetView({ state, onAsk, onShowMore, onPick }: { state: Sheets; onAsk?: SourcesSlots['document']['onAsk']; onShowMore(): void; onPick(index: number): void }) {
  const [merges, setMerges] = useState<readonly MergedRange[]>(state.cursor?.merges ?? []);
  // The merged ranges follow the rows in a sheet part: read to its end after the first page shows.
  useEffect(() => {
    let live = true;
    state.cursor?.allMerges().then(
      (all) => live && setMerges(all),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [state.cursor]);
  return (
    <DocumentGrid
      rows={state.rows}
      merges={merges}
      total={state.cursor?.total}
      more={!!state.cursor && !state.cursor.done && (state.cursor.total === undefined || state.rows.length < state.cursor.total)}
      onShowMore={onShowMore}
      sheets={state.workbook ? { names: state.workbook.sheets, active: state.sheet, pick: onPick } : undefined}
      note={state.note}
      onAsk={onAsk}
    />
  );
}
