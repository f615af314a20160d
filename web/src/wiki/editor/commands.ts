// Editor commands: formatting on the main selection, their shortcuts, block
// insertion, typing around a selection, list keys and renumbering.
import { indentLess, indentMore } from '@codemirror/commands';
import { syntaxTree } from '@codemirror/language';
import { EditorSelection, EditorState, Prec, Transaction, type Extension, type StateCommand } from '@codemirror/state';
import { EditorView, keymap, type Command } from '@codemirror/view';
import { applyFormat, DIVIDER_BLOCK, insertBlockAt, TABLE_BLOCK, type FormatId } from './format';
import { endListChange, listTabChanges, renumberChanges } from './lists';
import { requestCell } from './tableRegistry';

/** Runs a formatting command on the main selection as one change, keeping the focus. */
export function runFormat(view: EditorView, id: FormatId): boolean {
  const { from, to } = view.state.selection.main;
  const e = applyFormat(view.state.doc.toString(), from, to, id);
  view.dispatch({
    changes: { from: e.from, to: e.to, insert: e.insert },
    selection: EditorSelection.single(e.selFrom, e.selTo),
    scrollIntoView: true,
    userEvent: 'input.format',
  });
  view.focus();
  return true;
}

/** The state-only form of a formatting command, for tests and plain editors. */
export function formatCommand(id: FormatId): StateCommand {
  return ({ state, dispatch }) => {
    const { from, to } = state.selection.main;
    const e = applyFormat(state.doc.toString(), from, to, id);
    dispatch(
      state.update({
        changes: { from: e.from, to: e.to, insert: e.insert },
        selection: EditorSelection.single(e.selFrom, e.selTo),
        userEvent: 'input.format',
      }),
    );
    return true;
  };
}

export const formatKeymap = keymap.of([
  { key: 'Mod-b', run: (v) => runFormat(v, 'bold') },
  { key: 'Mod-i', run: (v) => runFormat(v, 'italic') },
  { key: 'Mod-k', run: (v) => runFormat(v, 'link') },
  { key: 'Mod-0', run: (v) => runFormat(v, 'paragraph') },
  ...([1, 2, 3, 4, 5, 6] as const).map((n) => ({ key: `Mod-${n}`, run: (v: EditorView) => runFormat(v, `h${n}`) })),
]);

function insertBlock(view: EditorView, block: string): number {
  const pos = view.state.selection.main.head;
  const e = insertBlockAt(view.state.doc.toString(), pos, block);
  view.dispatch({
    changes: { from: e.from, to: e.to, insert: e.insert },
    selection: EditorSelection.cursor(e.selFrom),
    scrollIntoView: true,
    userEvent: 'input.format',
  });
  return e.blockFrom;
}

/** Inserts an empty two-column table and opens its first header cell with the text selected. */
export function insertTable(view: EditorView): boolean {
  const at = insertBlock(view, TABLE_BLOCK);
  requestCell(view, { tableFrom: at, row: 0, col: 0, selectAll: true });
  // The table is drawn as a widget once the editor lets go of the focus; its cell takes it.
  view.contentDOM.blur();
  return true;
}

export function insertDivider(view: EditorView): boolean {
  insertBlock(view, DIVIDER_BLOCK);
  view.focus();
  return true;
}

// ---------------------------------------------------------------------------
// Typing

const WRAP_CHARS = new Set(['*', '_', '`', '~', '=']);

/** Typing a mark character over one non-empty selection wraps it and keeps the inner text selected. */
export const wrapSelectionOnType = EditorView.inputHandler.of((view, _from, _to, text) => {
  const ranges = view.state.selection.ranges;
  if (!WRAP_CHARS.has(text) || ranges.length !== 1 || ranges[0].empty) return false;
  const { from, to } = ranges[0];
  view.dispatch({
    changes: [
      { from, insert: text },
      { from: to, insert: text },
    ],
    selection: EditorSelection.single(from + 1, to + 1),
    userEvent: 'input.type',
  });
  return true;
});

// ---------------------------------------------------------------------------
// Lists

function nodeNamesAt(state: EditorState, pos: number): string[] {
  const names: string[] = [];
  for (let n: ReturnType<ReturnType<typeof syntaxTree>['resolveInner']> | null = syntaxTree(state).resolveInner(pos, -1); n; n = n.parent) {
    names.push(n.name);
  }
  return names;
}

const CODE_NODES = ['FencedCode', 'CodeBlock', 'InlineCode', 'HTMLBlock', 'HTMLTag', 'CommentBlock'];

/** Enter on a line holding only a list marker ends the list. */
export const endListOnEmptyItem: StateCommand = ({ state, dispatch }) => {
  const sel = state.selection.main;
  if (!sel.empty || state.selection.ranges.length > 1) return false;
  const line = state.doc.lineAt(sel.head);
  if (line.number === 1) return false;
  const names = nodeNamesAt(state, line.to);
  if (!names.includes('ListItem') || names.some((n) => CODE_NODES.includes(n))) return false;
  const r = endListChange(state.doc.toString(), sel.head);
  if (!r) return false;
  dispatch(state.update({ changes: r.change, selection: EditorSelection.cursor(r.caret), scrollIntoView: true, userEvent: 'input' }));
  return true;
};

/** Tab (or Shift+Tab with outdent) on list items; other lines get the normal indent commands. */
export function listTab(outdent: boolean): Command {
  return (view) => {
    if (view.composing) return false;
    const { state } = view;
    const sel = state.selection.main;
    const names = nodeNamesAt(state, sel.from);
    if (names.includes('FencedCode') || names.includes('CodeBlock')) return false;
    const changes = listTabChanges(state.doc.toString(), sel.from, sel.to, outdent);
    if (changes === null) return (outdent ? indentLess : indentMore)(view);
    if (changes.length) view.dispatch({ changes, userEvent: outdent ? 'delete.dedent' : 'input.indent' });
    return true;
  };
}

export const listTabCommand = listTab(false);
export const listShiftTabCommand = listTab(true);

// Above the Markdown keymap, whose Enter would otherwise take an empty item first.
export const listKeymap = Prec.highest(
  keymap.of([
    { key: 'Enter', run: endListOnEmptyItem },
    { key: 'Tab', run: listTabCommand, shift: listShiftTabCommand },
  ]),
);

/** After text that adds or removes a line break, numbered lists touching the change count up again. */
export const renumberOnBreaks = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged) return tr;
  if (!(tr.isUserEvent('input') || tr.isUserEvent('delete') || tr.isUserEvent('move'))) return tr;
  if (tr.isUserEvent('undo') || tr.isUserEvent('redo') || tr.annotation(Transaction.remote)) return tr;
  let breaks = false;
  let from = Infinity;
  let to = -1;
  tr.changes.iterChanges((fa, ta, fb, tb, inserted) => {
    if (inserted.toString().includes('\n') || tr.startState.doc.sliceString(fa, ta).includes('\n')) breaks = true;
    from = Math.min(from, fb);
    to = Math.max(to, tb);
  });
  if (!breaks) return tr;
  const doc = tr.newDoc.toString();
  const state = tr.state;
  const tree = syntaxTree(state);
  const skip = (lineFrom: number) => {
    for (let n: ReturnType<typeof tree.resolveInner> | null = tree.resolveInner(lineFrom, 1); n; n = n.parent) {
      if (n.name === 'FencedCode' || n.name === 'CodeBlock') return true;
    }
    return false;
  };
  const changes = renumberChanges(doc, from, to, skip);
  if (!changes.length) return tr;
  return [tr, { changes, sequential: true }];
});

/** Automatic closing for round, square and curly brackets only. */
export const bracketPairs: Extension = Prec.high(
  EditorState.languageData.of(() => [{ closeBrackets: { brackets: ['(', '[', '{'] } }]),
);
