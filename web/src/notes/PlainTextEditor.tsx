// The editor of plain text and code files: wrapped and spell-marked for plain
// text, monospace with line numbers and colouring for code. It hands the same
// handle as the live editor, so the note tab merges and saves both alike.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { Compartment, type Extension } from '@codemirror/state';
import { EditorView, keymap, lineNumbers } from '@codemirror/view';
import { useLayoutEffect, useRef } from 'react';

import { externalMerge, mergeIntoView, type LiveEditorHandle } from '../wiki/editor/LiveMarkdownEditor';
import { keepLineEnds, textWithLineEnds } from '../wiki/editor/lineEnds';
import { plainMenu } from '../wiki/editor/menu';
import { selectionReport, type SelectionReport } from '../wiki/editor/selection';
import { codeColouring } from './codeColouring';
import { spellCheckExtension } from './spellCheck';

export interface PlainTextEditorProps {
  /** The initial text; read only when the editor is created. */
  value: string;
  monospace?: boolean;
  language?: string;
  /** Marks misspellings under this key; none when absent. */
  spellKey?: string;
  onChange?: (text: string) => void;
  onReady?: (handle: LiveEditorHandle | null) => void;
  onSelection?: (report: SelectionReport | null) => void;
  extensions?: Extension[];
}

export function PlainTextEditor(props: PlainTextEditorProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useLayoutEffect(() => {
    const p = latest.current;
    const historyCompartment = new Compartment();
    const view = new EditorView({
      parent: box.current!,
      doc: p.value,
      extensions: [
        keepLineEnds(p.value),
        historyCompartment.of(history()),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        p.monospace ? lineNumbers() : EditorView.lineWrapping,
        ...(p.language ? [codeColouring(p.language)] : []),
        ...(p.spellKey !== undefined ? [spellCheckExtension(p.spellKey)] : []),
        plainMenu,
        ...(p.onSelection ? [selectionReport((r) => latest.current.onSelection?.(r))] : []),
        EditorView.updateListener.of((u) => {
          if (!u.docChanged || u.transactions.every((tr) => !tr.docChanged || tr.annotation(externalMerge))) return;
          latest.current.onChange?.(textWithLineEnds(u.state));
        }),
        ...(p.extensions ?? []),
      ],
    });
    p.onReady?.({ view, mergeExternal: (base, theirs) => mergeIntoView(view, historyCompartment, base, theirs), flushPending: () => {} });
    return () => {
      latest.current.onReady?.(null);
      view.destroy();
    };
  }, []);

  return <div ref={box} className={props.monospace ? 'zn-plain-editor zn-code-editor' : 'zn-plain-editor'} data-plain-editor="" />;
}
