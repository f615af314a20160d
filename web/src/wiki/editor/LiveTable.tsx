// The table widget of the live editor: a GitHub table drawn rendered, whose
// cells are edited in place and whose rows and columns change by menu and keys.
import { EditorSelection } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import MarkdownView from '../MarkdownView';
import type { SeamlessEditConfig } from '../reading/seamless';
import { openContextMenu, type MenuItem } from '../../shell/widgets/contextMenu';
import { applyFormat, type FormatId } from './format';
import { showClipboardNotice, textStyleStrip } from './menu';
import { selectionListener } from './selection';
import { cellRange, cleanCellText, columnCount, parseTable, sourceLineOf, tableOp, type Align, type TableOp } from './table';
import { registerTable, takeCellRequest } from './tableRegistry';
import { editorText, type EditorTextKey } from './texts';

export interface LiveTableProps {
  source: string;
  view: EditorView;
  /** The widget's current position in the document, or null when it is not attached. */
  at: () => number | null;
  /** Draws the wiki links of the cells (the editor's renderer). */
  renderWikiLink?: (target: string, children: ReactNode) => ReactNode;
}

interface OpenCell {
  row: number;
  col: number;
  draft: string;
  original: string;
  openedAt: number;
  /** Text to select when the field opens: everything, a remembered piece, or nothing (caret at the end). */
  select: 'all' | string | null;
  /** Where the caret starts when nothing is selected; the end when null. */
  caret: number | null;
}

const tableText = (id: string) => editorText(`editor.table.${id}` as EditorTextKey);

function cellText(source: string, row: number, col: number): string {
  return parseTable(source)?.rows[row]?.[col] ?? '';
}

/** The occurrence of text in doc nearest to a position. */
function nearestOccurrence(doc: string, text: string, near: number): number | null {
  let best: number | null = null;
  for (let i = doc.indexOf(text); i >= 0; i = doc.indexOf(text, i + 1)) {
    if (best === null || Math.abs(i - near) < Math.abs(best - near)) best = i;
  }
  return best;
}

/** Where Enter in the last row leaves the table: the caret position and any text to insert. */
export function leaveTableEdit(doc: string, tableEnd: number): { insert?: { at: number; text: string }; caret: number } {
  const lines: { from: number; text: string }[] = [];
  let pos = tableEnd;
  for (let k = 0; k < 2 && pos < doc.length; k++) {
    const from = pos + 1;
    const nl = doc.indexOf('\n', from);
    const to = nl < 0 ? doc.length : nl;
    lines.push({ from, text: doc.slice(from, to) });
    pos = to;
  }
  const blank = (i: number) => lines[i] !== undefined && lines[i].text.trim() === '';
  if (blank(0) && blank(1)) return { caret: lines[1].from };
  if (blank(0)) {
    const at = lines[0].from + lines[0].text.length;
    return { insert: { at, text: '\n' }, caret: at + 1 };
  }
  return { insert: { at: tableEnd, text: '\n\n' }, caret: tableEnd + 2 };
}

/** The field of the open cell (the cell editor of the reading view). */
const FIELD = 'input.zemro-seamless-editor';

export default function LiveTable({ source, view, at, renderWikiLink }: LiveTableProps) {
  const model = parseTable(source);
  const [open, setOpenState] = useState<OpenCell | null>(null);
  const [rowsMarked, setRowsMarked] = useState<[number, number] | null>(null);
  const openRef = useRef<OpenCell | null>(null);
  const sourceRef = useRef(source);
  const lastPos = useRef<number | null>(null);
  const wrapRef = useRef<HTMLDivElement | null>(null);
  const field = () => wrapRef.current?.querySelector<HTMLInputElement>(FIELD) ?? null;
  const table = () => wrapRef.current?.querySelector<HTMLTableElement>('table') ?? null;
  // The selection a synthetic opening brings to the field.
  const pendingSelect = useRef<OpenCell['select']>(null);
  const press = useRef<{ row: number; col: number; x: number; y: number } | null>(null);
  const dragged = useRef<{ row: number; col: number; text: string; until: number } | null>(null);
  sourceRef.current = source;

  const setOpen = (cell: OpenCell | null) => {
    openRef.current = cell;
    setOpenState(cell);
  };

  const base = useCallback((): number | null => {
    const pos = at();
    if (pos !== null) {
      lastPos.current = pos;
      return pos;
    }
    if (lastPos.current === null) return null;
    return nearestOccurrence(view.state.doc.toString(), sourceRef.current, lastPos.current);
  }, [at, view]);

  /** Replaces the whole table source in the document. */
  const replaceTable = useCallback(
    (next: string): boolean => {
      const from = base();
      if (from === null) return false;
      view.dispatch({ changes: { from, to: from + sourceRef.current.length, insert: next }, userEvent: 'input.table' });
      sourceRef.current = next;
      return true;
    },
    [base, view],
  );

  /** Writes the open cell when its text changed; answers whether a cell was open. */
  const writeOpen = useCallback(
    (retry = true): boolean => {
      const cell = openRef.current;
      if (!cell) return false;
      setOpen(null);
      if (cell.draft === cell.original) return true;
      const range = cellRange(sourceRef.current, cell.row, cell.col);
      const from = base();
      if (!range || from === null) {
        if (retry) {
          setTimeout(() => {
            openRef.current = cell;
            if (!writeOpen(false)) console.warn('[table] open cell not written');
            openRef.current = null;
          }, 0);
        } else {
          console.warn('[table] open cell not written');
        }
        return true;
      }
      view.dispatch({ changes: { from: from + range[0], to: from + range[1], insert: cell.draft }, userEvent: 'input.table' });
      sourceRef.current = sourceRef.current.slice(0, range[0]) + cell.draft + sourceRef.current.slice(range[1]);
      return true;
    },
    [base, view],
  );

  useEffect(
    () =>
      registerTable(view, {
        flush: () => writeOpen(),
        range: () => {
          const cell = openRef.current;
          const from = at();
          const r = cell ? cellRange(sourceRef.current, cell.row, cell.col) : null;
          return r && from !== null ? [from + r[0], from + r[1]] : null;
        },
      }),
    [view, at, writeOpen],
  );

  /** Opens a cell of the current source, padding a short row first. */
  const openCell = useCallback(
    (row: number, col: number, select: OpenCell['select'] = null, caret: number | null = null) => {
      let src = sourceRef.current;
      if (!cellRange(src, row, col)) {
        const padded = tableOp(src, { kind: 'padRow', row });
        if (padded && replaceTable(padded)) src = padded;
      }
      const text = cellText(src, row, col);
      setOpen({ row, col, draft: text, original: text, openedAt: Date.now(), select, caret });
    },
    [replaceTable],
  );

  // A cell asked for from outside (a new table) opens once the widget is drawn.
  useEffect(() => {
    const pos = at();
    if (pos === null) return;
    const req = takeCellRequest(view, pos);
    if (req) openCell(req.row, req.col, req.selectAll ? 'all' : null);
  });

  // The cell editor opens at its caret; a selection asked for is made once it is there.
  useLayoutEffect(() => {
    const input = field();
    if (!open || !input) return;
    if (open.select === 'all') input.select();
    else if (typeof open.select === 'string' && open.select && input.value.includes(open.select)) {
      const i = input.value.indexOf(open.select);
      input.setSelectionRange(i, i + open.select.length);
    }
    // Only a newly opened cell takes a selection.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open?.row, open?.col, open?.openedAt]);

  // Rows reported as a selection stay marked until the next press.
  useEffect(() => {
    const rows = table()?.rows;
    if (!rows) return;
    for (let i = 0; i < rows.length; i++) rows[i].classList.toggle('cm-live-table-marked', !!rowsMarked && i >= rowsMarked[0] && i <= rowsMarked[1]);
  });

  if (!model) return <pre className="cm-live-table-raw">{source}</pre>;
  const rowCount = model.rows.length;
  const cols = columnCount(model);

  const runOp = (op: TableOp, then?: [number, number]) => {
    writeOpen();
    const next = tableOp(sourceRef.current, op);
    if (next === null || !replaceTable(next)) return;
    if (then) openCell(then[0], then[1]);
  };

  const moveTo = (row: number, col: number) => {
    writeOpen();
    openCell(row, col);
  };

  const leave = () => {
    writeOpen();
    const from = base();
    if (from === null) return;
    const out = leaveTableEdit(view.state.doc.toString(), from + sourceRef.current.length);
    view.dispatch({
      changes: out.insert ? { from: out.insert.at, insert: out.insert.text } : undefined,
      selection: EditorSelection.cursor(out.caret),
      scrollIntoView: true,
      userEvent: 'input',
    });
    view.focus();
  };

  const formatField = (id: FormatId) => {
    const input = field();
    if (!input) return;
    const e = applyFormat(input.value, input.selectionStart ?? 0, input.selectionEnd ?? 0, id);
    input.focus();
    input.setSelectionRange(e.from, e.to);
    // The browser's own insertion keeps the field's undo working.
    const done = typeof document.execCommand === 'function' && document.execCommand('insertText', false, e.insert);
    if (!done) {
      const v = input.value.slice(0, e.from) + e.insert + input.value.slice(e.to);
      const cell = openRef.current;
      if (cell) setOpen({ ...cell, draft: cleanCellText(v) });
      input.value = v;
    }
    input.setSelectionRange(e.selFrom, e.selTo);
  };

  /** Keys of the open cell, taken before the cell editor sees them (Escape is the editor's: it cancels). */
  const onFieldKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const cell = openRef.current;
    if (!cell || !inField(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (mod && !e.altKey && ['b', 'i', 'k'].includes(e.key.toLowerCase())) {
      take();
      formatField(({ b: 'bold', i: 'italic', k: 'link' } as const)[e.key.toLowerCase() as 'b' | 'i' | 'k']);
      return;
    }
    if (e.key === 'Tab') {
      take();
      const index = cell.row * cols + cell.col + (e.shiftKey ? -1 : 1);
      if (index < 0) return;
      if (index >= rowCount * cols) {
        runOp({ kind: 'insertRow', at: rowCount }, [rowCount, 0]);
        return;
      }
      moveTo(Math.floor(index / cols), index % cols);
      return;
    }
    if (e.key === 'Enter') {
      take();
      if (e.nativeEvent.isComposing) return;
      if (e.shiftKey) {
        if (cell.row > 0) moveTo(cell.row - 1, cell.col);
        return;
      }
      if (cell.row >= rowCount - 1) leave();
      else moveTo(cell.row + 1, cell.col);
    }
  };

  const cellAt = (target: EventTarget | null): { row: number; col: number; el: HTMLTableCellElement } | null => {
    const el = (target as Element | null)?.closest?.('td, th') as HTMLTableCellElement | null;
    const tr = el?.parentElement as HTMLTableRowElement | null;
    const t = table();
    if (!el || !tr || !t || !t.contains(el)) return null;
    return { row: Array.prototype.indexOf.call(t.rows, tr), col: el.cellIndex, el };
  };

  const inField = (target: EventTarget | null) => {
    const input = field();
    return !!input && input.contains(target as Node);
  };

  /** Opens a cell as a double-click on it would: at 4 pixels from its right edge. */
  const openByPoint = (row: number, col: number, select: OpenCell['select']) => {
    const el = table()?.rows[row]?.cells[col];
    if (!el) return;
    const box = el.getBoundingClientRect();
    pendingSelect.current = select;
    el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: box.right - 4, clientY: box.top + box.height / 2 }));
  };

  const reportRows = (from: number, to: number) => {
    const listener = view.state.facet(selectionListener);
    const lines = sourceRef.current.replace(/\n+$/, '').split('\n');
    const text = [lines[0], lines[1], ...lines.slice(sourceLineOf(from), sourceLineOf(to) + 1)].join('\n');
    const rowEl = table()?.rows[from]?.getBoundingClientRect();
    const pos = base();
    if (listener && rowEl && pos !== null) {
      listener({ text, line: view.state.doc.lineAt(pos).number + sourceLineOf(from), x: rowEl.left + rowEl.width / 2, y: rowEl.top });
    }
    setRowsMarked([from, to]);
    const clear = (ev: Event) => {
      if ((ev.target as Element | null)?.closest?.('[role="toolbar"]')) return;
      setRowsMarked(null);
      document.removeEventListener('mousedown', clear, true);
      document.removeEventListener('keydown', clear, true);
    };
    document.addEventListener('mousedown', clear, true);
    document.addEventListener('keydown', clear, true);
  };

  const onMouseDown = (e: MouseEvent) => {
    if (inField(e.target)) return;
    const target = e.target as Element;
    if (target.closest('button')) return;
    const cell = cellAt(e.target);
    if (!cell) {
      // Presses on the table outside its cells stay with the table.
      e.preventDefault();
      if (e.button === 0) writeOpen();
      return;
    }
    if (e.button === 0) press.current = { row: cell.row, col: cell.col, x: e.clientX, y: e.clientY };
  };

  const onMouseUp = (e: MouseEvent) => {
    const start = press.current;
    press.current = null;
    if (!start || !e.isTrusted || e.button !== 0 || inField(e.target)) return;
    const cell = cellAt(e.target);
    const moved = Math.hypot(e.clientX - start.x, e.clientY - start.y) >= 4;
    if (!moved) {
      if (!cell) return;
      const written = writeOpen();
      const remembered = dragged.current;
      const select =
        remembered && remembered.row === cell.row && remembered.col === cell.col && Date.now() < remembered.until ? remembered.text : null;
      dragged.current = null;
      // Another open cell is written first; the clicked one opens once the table is drawn again.
      if (written) requestAnimationFrame(() => openByPoint(cell.row, cell.col, select));
      else openByPoint(cell.row, cell.col, select);
      return;
    }
    if (cell && cell.row === start.row && cell.col === start.col) {
      const text = window.getSelection()?.toString() ?? '';
      dragged.current = { row: cell.row, col: cell.col, text, until: Date.now() + 1000 };
      return;
    }
    const endRow = cell?.row ?? start.row;
    const [a, b] = [Math.min(start.row, endRow), Math.max(start.row, endRow)];
    reportRows(Math.max(1, a), Math.max(1, b));
  };

  const onDoubleClick = (e: MouseEvent) => {
    const cell = cellAt(e.target);
    if (!e.isTrusted) {
      // A synthetic opening of a cell the source lacks (a short row) pads the row first.
      if (cell && !cell.el.hasAttribute('data-edit-range')) {
        e.stopPropagation();
        openCell(cell.row, cell.col, pendingSelect.current);
        pendingSelect.current = null;
      }
      return;
    }
    // A real double-click leaves the widget for the raw text at that cell; the cell editor never sees it.
    e.stopPropagation();
    if (!cell) return;
    const current = openRef.current;
    if (current && inField(e.target) && Date.now() - current.openedAt < 600) return;
    writeOpen();
    const from = base();
    if (from === null) return;
    const range = cellRange(sourceRef.current, cell.row, cell.col);
    const lines = sourceRef.current.split('\n');
    let lineEnd = 0;
    for (let i = 0; i <= sourceLineOf(cell.row); i++) lineEnd += lines[i].length + (i ? 1 : 0);
    view.dispatch({ selection: EditorSelection.cursor(from + (range ? range[0] : lineEnd)), userEvent: 'select.pointer' });
    view.focus();
  };

  const fieldMenu = (e: MouseEvent) => {
    const input = field()!;
    const selected = () => input.value.slice(input.selectionStart ?? 0, input.selectionEnd ?? 0);
    const items: MenuItem[] = [
      textStyleStrip(formatField),
      {
        label: editorText('editor.menu.cut'),
        icon: 'cut',
        separated: true,
        onSelect: () => {
          const text = selected();
          void navigator.clipboard.writeText(text).then(
            () => {
              input.focus();
              document.execCommand?.('delete');
            },
            () => showClipboardNotice(view),
          );
        },
      },
      {
        label: editorText('editor.menu.copy'),
        icon: 'copy',
        onSelect: () => void navigator.clipboard.writeText(selected()).catch(() => showClipboardNotice(view)),
      },
      {
        label: editorText('editor.menu.paste'),
        icon: 'paste',
        onSelect: () =>
          void navigator.clipboard.readText().then(
            (text) => {
              input.focus();
              document.execCommand?.('insertText', false, cleanCellText(text));
            },
            () => showClipboardNotice(view),
          ),
      },
      { label: editorText('editor.menu.selectAll'), icon: 'selectAll', onSelect: () => input.select() },
    ];
    openContextMenu(e, items);
  };

  const onContextMenu = (e: MouseEvent) => {
    if (inField(e.target)) {
      fieldMenu(e);
      return;
    }
    const cell = cellAt(e.target);
    if (!cell) return;
    const { row, col } = cell;
    const current = model.align[col];
    const alignItem = (a: Exclude<Align, null>, id: string, icon: MenuItem['icon']): MenuItem => ({
      label: tableText(id),
      icon,
      hint: current === a ? '✓' : undefined,
      onSelect: () => runOp({ kind: 'align', col, align: current === a ? null : a }, [row, col]),
    });
    const rowItems: MenuItem[] = [];
    if (row >= 2) rowItems.push({ label: tableText('moveRowUp'), icon: 'moveUp', onSelect: () => runOp({ kind: 'moveRow', row, by: -1 }, [row - 1, col]) });
    if (row >= 1 && row < rowCount - 1) rowItems.push({ label: tableText('moveRowDown'), icon: 'moveDown', onSelect: () => runOp({ kind: 'moveRow', row, by: 1 }, [row + 1, col]) });
    if (row >= 1) rowItems.push({ label: tableText('deleteRow'), icon: 'trash', danger: true, onSelect: () => runOp({ kind: 'deleteRow', row }, [Math.min(row, rowCount - 2), col]) });
    const colItems: MenuItem[] = [];
    if (col > 0) colItems.push({ label: tableText('moveColLeft'), icon: 'moveLeft', onSelect: () => runOp({ kind: 'moveCol', col, by: -1 }, [row, col - 1]) });
    if (col < cols - 1) colItems.push({ label: tableText('moveColRight'), icon: 'moveRight', onSelect: () => runOp({ kind: 'moveCol', col, by: 1 }, [row, col + 1]) });
    colItems.push(alignItem('left', 'alignLeft', 'alignLeft'), alignItem('center', 'alignCenter', 'alignCenter'), alignItem('right', 'alignRight', 'alignRight'));
    if (cols >= 2) colItems.push({ label: tableText('deleteCol'), icon: 'trash', danger: true, onSelect: () => runOp({ kind: 'deleteCol', col }, [row, Math.min(col, cols - 2)]) });
    const items: MenuItem[] = [];
    if (row >= 1) items.push({ label: tableText('rowAbove'), icon: 'rowAbove', onSelect: () => runOp({ kind: 'insertRow', at: row }, [row, col]) });
    items.push(
      { label: tableText('rowBelow'), icon: 'rowBelow', onSelect: () => runOp({ kind: 'insertRow', at: row + 1 }, [row + 1, col]) },
      { label: tableText('colBefore'), icon: 'colBefore', onSelect: () => runOp({ kind: 'insertCol', at: col }, [row, col]) },
      { label: tableText('colAfter'), icon: 'colAfter', onSelect: () => runOp({ kind: 'insertCol', at: col + 1 }, [row, col + 1]) },
    );
    if (rowItems.length) items.push({ label: tableText('row'), icon: 'row', separated: true, children: rowItems });
    items.push({ label: tableText('column'), icon: 'column', separated: !rowItems.length, children: colItems });
    writeOpen();
    openContextMenu(e, items);
  };

  // The table is drawn by the reading view's renderer with offsets relative to the table source.
  const range = open ? cellRange(source, open.row, open.col) : null;
  const openAt = open;
  const config: SeamlessEditConfig = {
    baseOffset: 0,
    active: range,
    insertAfter: null,
    draft: open?.draft ?? '',
    caret: open?.caret ?? null,
    onOpen: (start, end, text, caret) => {
      for (let row = 0; row < rowCount; row++) {
        for (let col = 0; col < cols; col++) {
          const r = cellRange(sourceRef.current, row, col);
          if (r && r[0] === start && r[1] === end) {
            writeOpen();
            setOpen({ row, col, draft: text, original: text, openedAt: Date.now(), select: pendingSelect.current, caret });
            pendingSelect.current = null;
            return;
          }
        }
      }
    },
    onDraftChange: (text) => {
      const cell = openRef.current;
      if (cell) setOpen({ ...cell, draft: text });
    },
    // A field left behind by a move to another cell has been written already.
    onSave: () => {
      if (openRef.current && openAt && openRef.current.openedAt === openAt.openedAt) writeOpen();
    },
    onCancel: () => {
      if (openRef.current && openAt && openRef.current.openedAt === openAt.openedAt) setOpen(null);
    },
    onReplace: () => {},
  };

  return (
    <div
      ref={wrapRef}
      className="cm-live-table"
      onMouseDown={onMouseDown}
      onMouseUp={onMouseUp}
      onDoubleClickCapture={onDoubleClick}
      onKeyDownCapture={onFieldKey}
      onContextMenu={onContextMenu}
    >
      <MarkdownView text={source} editable={config} renderWikiLink={renderWikiLink} />
      <button
        type="button"
        className="cm-live-table-add cm-live-table-add-col"
        aria-label={tableText('addCol')}
        title={tableText('addCol')}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => runOp({ kind: 'insertCol', at: cols }, [0, cols])}
      >
        +
      </button>
      <button
        type="button"
        className="cm-live-table-add cm-live-table-add-row"
        aria-label={tableText('addRow')}
        title={tableText('addRow')}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => runOp({ kind: 'insertRow', at: rowCount }, [rowCount, 0])}
      >
        +
      </button>
    </div>
  );
}
