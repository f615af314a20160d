// The tab content of a note, a plain text file or a code file: a read view and
// an editor, saving by itself and merging what other programs wrote (through
// NoteSession), remembering where the user was, and taking images and media
// into notes. The tab host mounts it per path and hands every new read.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { onDragDropEvent } from '../desktop/events';
import { registerFlusher } from '../shell/window/pendingWrites';
import { LinkNavBar } from '../sources/LinkNavBar';
import { fileKind, isDrawing, type TextKind } from '../sources/fileKinds';
import type { FileAsk } from '../sources/slots';
import { useSourcesStore } from '../sources/sourcesStore';
import { SelectionAskButton } from '../wiki/annotations/SelectionAskButton';
import { markdownImages } from '../wiki/annotations/selectionMarkdown';
import { useSelectionAsk } from '../wiki/annotations/useSelectionAsk';
import LiveMarkdownEditor, { wikiLinkRenderer, type LiveEditorHandle } from '../wiki/editor/LiveMarkdownEditor';
import type { SelectionReport } from '../wiki/editor/selection';
import MarkdownView from '../wiki/MarkdownView';
import { parseWikiLinks } from '../wiki/markdown/wikiLinks';
import { useFileNotes } from './fileNotes/useFileNotes';
import { LinkPicker } from './links/LinkPicker';
import { fileLinkAnchors } from './links/fileLinks';
import { LinkProblem, type LinkProblemState } from './links/LinkProblem';
import { noteList } from './links/noteList';
import { openWikiLink } from './links/openWikiLink';
import { wikiLinkAnchors } from './links/WikiLinkAnchor';
import { wikiLinkExtension, type OpenWikiTarget } from './links/wikiLinkExtension';
import { isMedia } from './media/mediaFiles';
import { noteImageRenderer } from './noteImageRenderer';
import { isLocalReference, resolveNoteLink } from './noteLinks';
import { noteMediaExtension } from './noteMediaExtension';
import { noteFileKey, storedMode, storeMode, type NoteMode } from './noteResume';
import { NoteSession, type ConflictPart } from './noteSession';
import { PlainTextEditor } from './PlainTextEditor';
import { spellCheckExtension } from './spellCheck';
import { useNoteScroll } from './useNoteScroll';
import { clickBesideEditor } from './editorClicks';
import { COLOUR_MAX_CHARS } from './codeColouring';
import './notes.css';

export const PROBLEM_MS = 6000;

export interface MarkdownFileProps {
  path: string;
  text: string;
  read?: number;
  written?: number;
  format?: TextKind;
  onAsk?: (ask: FileAsk) => void;
}

/** A code text as one fenced block: a fence longer than any backtick run inside, at least three. */
export function fencedCode(text: string, language: string): string {
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (m) => m[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}${language}\n${text}${text.endsWith('\n') || text === '' ? '' : '\n'}${fence}`;
}

const PROBLEM_TEXTS: Record<string, string> = { notImage: 'desktop.sources.imageNotImage', tooLarge: 'desktop.sources.imageTooLarge' };

/** Files from the tree that a note takes as references. */
const isNoteMedia = (path: string) => fileKind(path) === 'image' || isMedia(path) || isDrawing(path);

function ConflictMessage({ parts, onDismiss }: { parts: ConflictPart[]; onDismiss: () => void }) {
  const { t } = useTranslation();
  const theirs = parts.map((p) => ('removed' in p ? t('desktop.sources.conflictRemoved', { base: p.removed }) : p.theirs)).join(' … ');
  return (
    <div className="zn-message" role="status" data-conflict="">
      <span>{t('desktop.sources.conflictKept', { theirs })}</span>
      <button type="button" onClick={onDismiss}>
        {t('desktop.sources.dismiss')}
      </button>
    </div>
  );
}

export function MarkdownFile({ path, text, read = 0, written, format = { kind: 'markdown' }, onAsk }: MarkdownFileProps) {
  const { t } = useTranslation();
  const workspace = useSourcesStore((s) => s.workspace);
  const fileKey = noteFileKey(workspace, path);
  const [session] = useState(() => new NoteSession(path, text));
  const view = useSyncExternalStore(session.subscribe, session.snapshot);
  const [mode, setMode] = useState<NoteMode>(() => (storedMode() === 'read' && session.mine.trim() !== '' ? 'read' : 'edit'));
  const [problem, setProblem] = useState<string | null>(null);
  const [linkProblem, setLinkProblem] = useState<LinkProblemState | null>(null);
  const editor = useRef<LiveEditorHandle | null>(null);
  const isNote = format.kind === 'markdown';

  const scroll = useNoteScroll({ fileKey, path, mode, rendered: format.kind !== 'plain', shownText: () => session.snapshot().shown, editor: () => editor.current });

  // A new read from the tab host (not the one this tab opened with).
  const opened = useRef({ text, read });
  useEffect(() => {
    if (opened.current.text === text && opened.current.read === read) return;
    opened.current = { text, read };
    session.received(text, written);
  }, [session, text, read, written]);

  useEffect(() => {
    if (isNote && noteList().notes === null) void noteList().load();
  }, [isNote]);

  useEffect(() => {
    const save = () => {
      scroll.store();
      void session.save(true);
    };
    session.open();
    const unregister = registerFlusher(() => session.save(true));
    window.addEventListener('blur', save);
    window.addEventListener('pagehide', save);
    return () => {
      unregister();
      window.removeEventListener('blur', save);
      window.removeEventListener('pagehide', save);
      scroll.store();
      void session.close();
    };
  }, [session, scroll]);

  const report = useCallback((code: string) => setProblem(code), []);
  useEffect(() => {
    if (problem === null) return;
    const timer = setTimeout(() => setProblem(null), PROBLEM_MS);
    return () => clearTimeout(timer);
  }, [problem]);

  useEffect(() => {
    if (linkProblem === null) return;
    const timer = setTimeout(() => setLinkProblem(null), PROBLEM_MS);
    return () => clearTimeout(timer);
  }, [linkProblem]);

  const openTarget = useCallback<OpenWikiTarget>(
    (target, newTab) => {
      void openWikiLink(target, path, newTab).then((code) => code !== null && setLinkProblem({ code, name: target }));
    },
    [path],
  );
  const media = useMemo(() => noteMediaExtension(path, report), [path, report]);
  const renderImage = useMemo(() => noteImageRenderer(path, workspace), [path, workspace]);
  const readLinks = useMemo(() => wikiLinkAnchors(path, false, openTarget), [path, openTarget]);
  const fileLinks = useMemo(() => fileLinkAnchors(path, workspace, setLinkProblem), [path, workspace]);
  const extensions = useMemo(
    () => [spellCheckExtension(fileKey), media.extension, wikiLinkExtension(path, openTarget), wikiLinkRenderer.of(wikiLinkAnchors(path, true, openTarget))],
    [fileKey, media, path, openTarget],
  );
  const fileNotes = useFileNotes({ path, kind: isNote ? 'markdown' : 'text', active: mode === 'read', article: scroll.content, text: view.shown, onAsk });
  const hasLinks = useMemo(() => isNote && parseWikiLinks(view.shown).length > 0, [isNote, view.shown]);

  // Files dropped from the file system, and files dragged from the tree, onto the editor.
  useEffect(() => {
    if (!isNote || mode !== 'edit') return;
    let stop: (() => void) | null = null;
    let live = true;
    onDragDropEvent((event) => {
      if (event.type !== 'drop') return;
      const ratio = window.devicePixelRatio || 1;
      const point = { x: event.position.x / ratio, y: event.position.y / ratio };
      if (media.contains(point.x, point.y)) void media.dropFiles(event.paths, point);
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (error) => console.warn('[sources] drops not listened for', error),
    );
    const onRelease = (e: PointerEvent) => {
      const dragged = useSourcesStore.getState().dragging;
      if (dragged && isNoteMedia(dragged) && media.contains(e.clientX, e.clientY)) media.dropWorkspaceImage(dragged, { x: e.clientX, y: e.clientY });
    };
    // Capture: the tree clears its drag on the same release.
    window.addEventListener('pointerup', onRelease, true);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener('pointerup', onRelease, true);
    };
  }, [isNote, mode, media]);

  const switchMode = useCallback(() => {
    void session.save(true);
    scroll.carry();
    session.showMine();
    setMode((m) => {
      const next = m === 'read' ? 'edit' : 'read';
      storeMode(next);
      return next;
    });
  }, [session, scroll]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    const key = e.key.toLowerCase();
    if (key === 'e') {
      e.preventDefault();
      switchMode();
    } else if (key === 's') {
      e.preventDefault();
      void session.save(true);
    }
  };

  const onChange = useCallback(
    (next: string) => {
      session.edit(next);
      scroll.changed();
    },
    [session, scroll],
  );
  const onReady = useCallback(
    (handle: LiveEditorHandle | null) => {
      if (!handle) scroll.editorLeaving();
      editor.current = handle;
      session.setEditor(handle);
      if (handle) scroll.editorReady();
    },
    [session, scroll],
  );

  const ask = useSelectionAsk(!!onAsk);
  const onSelection = useCallback((report: SelectionReport | null) => ask.onSelection(report), [ask]);
  const askNow = () => {
    const selection = ask.selection;
    if (!selection || !onAsk) return;
    const images = (isNote ? markdownImages(selection.text) : []).map((image) =>
      isLocalReference(image.src) ? { ...image, path: resolveNoteLink(path, image.src, workspace) } : image,
    );
    onAsk({ text: selection.text, locator: { line: selection.line }, images });
    ask.clear();
  };

  const onPointerDown = (e: ReactMouseEvent) => {
    if (mode === 'edit' && editor.current && clickBesideEditor(e.nativeEvent as PointerEvent, editor.current)) e.preventDefault();
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    if (mode === 'edit' && editor.current && clickBesideEditor(e.nativeEvent, editor.current)) e.preventDefault();
  };

  let content;
  if (mode === 'read') {
    if (isNote)
      content = (
        <MarkdownView
          text={view.shown}
          renderImage={renderImage}
          renderWikiLink={readLinks}
          renderFileLink={fileLinks}
          annotations={fileNotes.annotations}
          sourceBase={0}
          offThread
          stepped
        />
      );
    else if (format.kind === 'code')
      content = <MarkdownView text={fencedCode(view.shown, view.shown.length > COLOUR_MAX_CHARS ? '' : format.language)} sourceBase={0} />;
    else content = <pre className="zn-plain">{view.shown}</pre>;
  } else if (isNote) {
    content = (
      <LiveMarkdownEditor
        value={view.shown}
        onChange={onChange}
        onReady={onReady}
        renderImage={renderImage}
        extensions={extensions}
        onSelection={onAsk ? onSelection : undefined}
        className="zn-live-editor"
        focusWhenEmpty
      />
    );
  } else {
    content = (
      <PlainTextEditor
        value={view.shown}
        monospace={format.kind === 'code'}
        language={format.kind === 'code' ? format.language : undefined}
        spellKey={format.kind === 'plain' ? fileKey : undefined}
        onChange={onChange}
        onReady={onReady}
        onSelection={onAsk ? onSelection : undefined}
      />
    );
  }

  const modeTitle = (key: string) => `${t(key)} (Ctrl+E)`;
  return (
    <div className="zs-tab-viewer zn-file" onKeyDown={onKeyDown} data-markdown-file={path} data-mode={mode}>
      <div className="zn-scroll" ref={scroll.scroller} onScroll={scroll.onScroll} onPointerDown={onPointerDown} onContextMenu={onContextMenu}>
        <div className="zn-bar" data-file-bar="">
          <LinkNavBar tabKey={path} inline hasLinks={hasLinks} />
          <div className="zn-modes">
            <button type="button" aria-pressed={mode === 'read'} title={modeTitle('desktop.sources.toRead')} onClick={() => mode !== 'read' && switchMode()}>
              {t('desktop.sources.toRead')}
            </button>
            <button type="button" aria-pressed={mode === 'edit'} title={modeTitle('desktop.sources.toEdit')} onClick={() => mode !== 'edit' && switchMode()}>
              {t('desktop.sources.toEdit')}
            </button>
          </div>
        </div>
        {view.saveFailed && (
          <div className="zn-message" role="alert" data-save-failed="">
            {t('desktop.sources.saveFailed')}
          </div>
        )}
        {problem !== null && (
          <div className="zn-message" role="alert" data-image-problem={problem}>
            {t(PROBLEM_TEXTS[problem] ?? 'desktop.sources.imageFailed')}
          </div>
        )}
        {linkProblem !== null && <LinkProblem problem={linkProblem} />}
        {view.conflict && <ConflictMessage parts={view.conflict} onDismiss={() => session.dismissConflict()} />}
        <div className={`zn-content${isNote ? ' prose-zq' : ''}`} ref={scroll.content} key={mode}>
          {content}
        </div>
        {fileNotes.ui}
      </div>
      {isNote && <LinkPicker path={path} />}
      {onAsk && ask.selection && <SelectionAskButton selection={ask.selection} className="zn-ask" onAsk={askNow} />}
    </div>
  );
}

export default MarkdownFile;
