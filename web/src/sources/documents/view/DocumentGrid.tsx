// The grid of a workbook sheet or a CSV file: sheet tabs, the note line,
// column letters and row numbers, merged cells, the counts below and "Show
// more". Rows are drawn 150 at a time, one batch per turn of the event loop,
// so that a large page shows at once and fills in. The editable CSV grid adds
// its cell editor and row buttons through `editing`.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { SelectionToolbar } from '../../../wiki/annotationCapture';
import type { FileAsk } from '../../slots';
import type { MergedRange } from '../rowCursor';
import { CellEditor } from './CellEditor';
import { cellKey, columnLetters, columnWidths, DRAW_BATCH, MAX_COLUMNS, mergeSpans, PAGE_ROWS, rowNumberWidth } from './gridLayout';
import { useSelectionBubble } from './useSelectionBubble';

export interface GridEditing {
  path: string;
  /** The cell whose editor is open. */
  open: { row: number; col: number } | null;
  setOpen(cell: { row: number; col: number } | null): void;
  commit(row: number, col: number, value: string): void;
  deleteRow(row: number): void;
}

export interface DocumentGridProps {
  rows: string[][];
  merges?: readonly MergedRange[];
  /** Rows in all, when known. */
  total?: number;
  /** More rows can be shown. */
  more: boolean;
  onShowMore(): void;
  sheets?: { names: string[]; active: number; pick(index: number): void };
  note?: string;
  editing?: GridEditing;
  onAsk?: (ask: FileAsk) => void;
  /** Shown below the grid (the add buttons of the editor). */
  footer?: ReactNode;
}

/** Draws `count` rows in batches, one per turn of the event loop; a last batch (an added row) shows at once. */
function useDrawnRows(count: number): number {
  const [drawn, setDrawn] = useState(Math.min(count, DRAW_BATCH));
  const shown = count - drawn <= DRAW_BATCH ? count : drawn;
  useEffect(() => {
    if (shown >= count) return;
    const timer = setTimeout(() => setDrawn((n) => Math.min(count, n + DRAW_BATCH)), 0);
    return () => clearTimeout(timer);
  }, [shown, count]);
  return shown;
}

export function DocumentGrid({ rows, merges, total, more, onShowMore, sheets, note, editing, onAsk, footer }: DocumentGridProps) {
  const { t, i18n } = useTranslation();
  const number = (n: number): string => n.toLocaleString(i18n.language);
  const area = useRef<HTMLDivElement>(null);
  const widest = useMemo(() => rows.reduce((n, row) => Math.max(n, row.length), 0), [rows]);
  const columns = Math.min(widest, MAX_COLUMNS);
  const widths = useMemo(() => columnWidths(rows, columns), [rows, columns]);
  const spans = useMemo(() => mergeSpans(merges ?? []), [merges]);
  const drawn = useDrawnRows(rows.length);
  const [bubble, clearBubble] = useSelectionBubble(area, !!onAsk);
  const numberWidth = rowNumberWidth(total ?? rows.length);

  const ask = () => {
    if (!bubble || !onAsk) return;
    const start = bubble.start instanceof Element ? bubble.start : bubble.start.parentElement;
    const row = Number(start?.closest('tr')?.getAttribute('data-row') ?? 0) + 1;
    onAsk({ text: bubble.text, locator: { row } });
    clearBubble();
    window.getSelection()?.removeAllRanges();
  };

  const cellAt = (target: EventTarget): { row: number; col: number } | null => {
    const cell = target instanceof Element ? target.closest('td[data-col]') : null;
    const row = cell?.parentElement?.getAttribute('data-row');
    return cell && row != null ? { row: Number(row), col: Number(cell.getAttribute('data-col')) } : null;
  };

  const body: ReactNode[] = [];
  for (let r = 0; r < drawn; r++) {
    const row = rows[r];
    const cells: ReactNode[] = [];
    for (let c = 0; c < columns; c++) {
      const key = cellKey(r, c);
      if (spans.covered.has(key)) continue;
      const span = spans.spans.get(key);
      const isOpen = editing?.open?.row === r && editing.open.col === c;
      cells.push(
        <td key={c} data-col={c} rowSpan={span?.rows} colSpan={span?.cols} tabIndex={editing ? -1 : undefined} className={isOpen ? 'zs-doc-editing' : undefined}>
          {isOpen && editing ? (
            <CellEditor
              path={editing.path}
              value={row[c] ?? ''}
              onCommit={(value) => editing.commit(r, c, value)}
              onClose={() => editing.setOpen(null)}
            />
          ) : (
            (row[c] ?? '')
          )}
        </td>,
      );
    }
    body.push(
      <tr key={r} data-row={r}>
        <th scope="row" className="zs-doc-rownum">
          {editing ? (
            <button type="button" className="zs-doc-delete" aria-label={t('desktop.sources.office.deleteRow', { row: r + 1 })} title={t('desktop.sources.office.deleteRow', { row: r + 1 })} onClick={() => editing.deleteRow(r)}>
              <span className="zs-doc-rownum-text">{r + 1}</span>
              <span className="zs-doc-rownum-delete" aria-hidden="true">
                ×
              </span>
            </button>
          ) : (
            r + 1
          )}
        </th>
        {cells}
      </tr>,
    );
  }

  return (
    <div className="zs-doc-sheet">
      {sheets && sheets.names.length > 1 && (
        <div className="zs-doc-tabs" role="tablist">
          {sheets.names.map((name, i) => (
            <button key={i} type="button" role="tab" aria-selected={i === sheets.active} className="zs-doc-tab" onClick={() => i !== sheets.active && sheets.pick(i)}>
              {name}
            </button>
          ))}
        </div>
      )}
      {note && <div className="zs-doc-note" data-doc-note="">{t(note)}</div>}
      {rows.length === 0 ? (
        <div className="zs-doc-empty">{t('desktop.sources.office.emptySheet')}</div>
      ) : (
        <div
          ref={area}
          className="zs-doc-grid"
          onDoubleClick={(e) => {
            const cell = editing && cellAt(e.target);
            if (cell && !(e.target instanceof HTMLTextAreaElement)) editing.setOpen(cell);
          }}
          onKeyDown={(e) => {
            if (!editing || e.target instanceof HTMLTextAreaElement) return;
            if (e.key !== 'Enter' && e.key !== 'F2') return;
            const cell = cellAt(e.target);
            if (!cell) return;
            e.preventDefault();
            editing.setOpen(cell);
          }}
          onMouseDown={(e) => {
            // A click focuses its cell, so that Enter and F2 reach it.
            const target = e.target instanceof Element ? e.target.closest('td[data-col]') : null;
            if (editing && target instanceof HTMLElement && !target.classList.contains('zs-doc-editing')) target.focus({ preventScroll: true });
          }}
        >
          <table className="zs-doc-table">
            <colgroup>
              <col style={{ width: numberWidth }} />
              {widths.map((w, c) => (
                <col key={c} style={{ width: w }} />
              ))}
            </colgroup>
            <thead>
              <tr>
                <th className="zs-doc-corner" />
                {widths.map((_w, c) => (
                  <th key={c} scope="col">
                    {columnLetters(c)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>{body}</tbody>
          </table>
        </div>
      )}
      <div className="zs-doc-counts">
        {widest > MAX_COLUMNS && <span>{t('desktop.sources.office.columnsShown', { shown: number(MAX_COLUMNS), total: number(widest) })}</span>}
        {more && (
          <>
            <span>{total !== undefined ? t('desktop.sources.office.rowsShown', { shown: number(rows.length), total: number(total) }) : t('desktop.sources.office.rowsSoFar', { shown: number(rows.length) })}</span>
            <button type="button" className="zs-doc-more" onClick={onShowMore}>
              {t('desktop.sources.office.showMore', { count: PAGE_ROWS })}
            </button>
          </>
        )}
      </div>
      {footer}
      {bubble && onAsk && <SelectionToolbar x={bubble.x} y={bubble.y} onAsk={ask} claimTab={false} />}
    </div>
  );
}
