// The live editor on a page body in edit mode: commits 800 ms after the last
// keystroke and at every flush, merges changes that arrive from elsewhere into
// what the user is typing, and remembers the selection per target.
import type { EditorView } from '@codemirror/view';
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { LiveEditorHandle } from '../editor/LiveMarkdownEditor';
import type { MergeConflict } from '../editor/merge';
import type { SelectionReport } from '../editor/selection';
import { markdownImages } from '../annotations/selectionMarkdown';
import { SelectionAskButton } from '../annotations/SelectionAskButton';
import { useSelectionAsk } from '../annotations/useSelectionAsk';
import MarkdownView from '../MarkdownView';
import { restoreEditorPosition, type ReadingPosition } from '../readingPosition';

const LiveMarkdownEditor = lazy(() => import('../editor/LiveMarkdownEditor'));

export const COMMIT_DELAY_MS = 800;

export interface PageEditorHandle {
  /** Commits the editor's text now, once anything it still holds is written in. */
  flush: () => void;
  view: () => EditorView | null;
}

export interface PageEditorProps {
  /** The target's body as the store holds it now. */
  body: string;
  /** Key of the remembered selection (the target key). */
  selectionKey: string;
  onCommit: (text: string) => void;
  onConflict: (conflicts: MergeConflict[], incoming: string) => void;
  handleRef: MutableRefObject<PageEditorHandle | null>;
  /** The reading position carried over from the rendered view. */
  position?: ReadingPosition;
  onAsk?: (selection: { text: string; images: { src: string; alt: string }[] }) => void;
}

/** The editor's selection per target, kept while the application runs. */
const selections = new Map<string, { anchor: number; head: number }>();

export function rememberedCaret(key: string): number | undefined {
  return selections.get(key)?.head;
}

export default function PageEditor(props: PageEditorProps) {
  const { body, handleRef } = props;
  const { t } = useTranslation();
  const latest = useRef(props);
  latest.current = props;
  const editor = useRef<LiveEditorHandle | null>(null);
  // The text last committed, and the base of the next merge.
  const committed = useRef(body);
  // The body the editor was (or will be) created with.
  const createdWith = useRef(body);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [ready, setReady] = useState(false);

  const commit = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const handle = editor.current;
    if (!handle) return;
    handle.flushPending();
    const text = handle.view.state.doc.toString();
    if (text === committed.current) return;
    committed.current = text;
    latest.current.onCommit(text);
  }, []);

  const schedule = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(commit, COMMIT_DELAY_MS);
  }, [commit]);

  const merge = useCallback(
    (incoming: string) => {
      const handle = editor.current;
      if (!handle) return;
      const result = handle.mergeExternal(committed.current, incoming);
      committed.current = incoming;
      if (result.conflicts.length > 0) latest.current.onConflict(result.conflicts, incoming);
      // What the user typed on top of the other change is written after it.
      if (result.text !== incoming) schedule();
    },
    [schedule],
  );

  // A body changed elsewhere: taken as it is before the editor exists, merged after.
  useEffect(() => {
    if (body === committed.current) return;
    if (!editor.current) {
      committed.current = body;
      createdWith.current = body;
      return;
    }
    merge(body);
  }, [body, merge]);

  useEffect(() => {
    handleRef.current = { flush: commit, view: () => editor.current?.view ?? null };
    const onHidden = () => {
      if (document.visibilityState === 'hidden') commit();
    };
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        commit();
      }
    };
    window.addEventListener('blur', commit);
    window.addEventListener('zemro:flush-edits', commit);
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('blur', commit);
      window.removeEventListener('zemro:flush-edits', commit);
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('keydown', onKey, true);
      commit();
      if (handleRef.current?.flush === commit) handleRef.current = null;
    };
  }, [commit, handleRef]);

  const onReady = useCallback(
    (handle: LiveEditorHandle | null) => {
      if (!handle) {
        const view = editor.current?.view;
        if (view) {
          // Going away: write what is left and remember where the caret was.
          commit();
          const { anchor, head } = view.state.selection.main;
          selections.set(latest.current.selectionKey, { anchor, head });
        }
        editor.current = null;
        setReady(false);
        return;
      }
      editor.current = handle;
      setReady(true);
      const key = latest.current.selectionKey;
      const caret = selections.get(key)?.head;
      const position = latest.current.position;
      if (position) {
        restoreEditorPosition(handle.view, position, caret ?? position.caret, () => editor.current?.view ?? null);
      } else if (caret !== undefined && caret <= handle.view.state.doc.length) {
        const saved = selections.get(key)!;
        handle.view.dispatch({ selection: { anchor: Math.min(saved.anchor, handle.view.state.doc.length), head: caret } });
      }
      // The body changed while the editor was loading.
      const now = latest.current.body;
      if (now !== createdWith.current) {
        committed.current = createdWith.current;
        merge(now);
      }
    },
    [commit, merge],
  );

  const ask = useSelectionAsk(!!props.onAsk);
  const onSelection = useCallback((report: SelectionReport | null) => ask.onSelection(report), [ask]);
  const askNow = () => {
    const report = ask.selection;
    if (!report) return;
    latest.current.onAsk?.({ text: report.text, images: markdownImages(report.text) });
    ask.clear();
  };

  return (
    <div className="zp-editor" data-page-editor="" data-ready={ready ? '' : undefined}>
      <Suspense
        fallback={
          <div className="prose-zq zp-editor-loading" aria-busy="true">
            <MarkdownView text={body} />
          </div>
        }
      >
        <LiveMarkdownEditor
          value={createdWith.current}
          onChange={schedule}
          onReady={onReady}
          onSelection={props.onAsk ? onSelection : undefined}
          className="zp-live-editor"
          focusWhenEmpty
          placeholder={t('node.bodyPlaceholder')}
        />
      </Suspense>
      {props.onAsk && ask.selection && <SelectionAskButton selection={ask.selection} className="zp-editor-ask" onAsk={askNow} />}
    </div>
  );
}
