// "Link to file" in the note editor: the picker's note goes in as a wiki link,
// over the selection (its text becoming the label) when that lies on one line,
// else at the caret.
import type { EditorView } from '@codemirror/view';

import { formatWikiLink } from '../../wiki/markdown/wikiLinks';
import { pickLink } from './LinkPicker';

export function insertWikiLink(view: EditorView, notePath: string): void {
  const sel = view.state.selection.main;
  const doc = view.state.doc;
  const oneLine = doc.lineAt(sel.from).number === doc.lineAt(sel.to).number;
  const from = oneLine ? sel.from : sel.head;
  const to = oneLine ? sel.to : sel.head;
  const label = oneLine ? view.state.sliceDoc(sel.from, sel.to).trim() : '';
  pickLink(notePath, { initial: label }, (result) => {
    if (result?.kind === 'note' && view.dom.isConnected) {
      const length = view.state.doc.length;
      const a = Math.min(from, length);
      const b = Math.min(Math.max(to, a), length);
      const insert = formatWikiLink(result.target, label);
      view.dispatch({ changes: { from: a, to: b, insert }, selection: { anchor: a + insert.length }, userEvent: 'input' });
    }
    view.focus();
  });
}
