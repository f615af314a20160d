// File notes on a shown text: the note marks for the Markdown renderer (or
// highlights over plain text), the selection toolbar with Highlight, Note and
// Ask, the popover of a note and the list of the file's notes. Only an active
// view watches selections and draws; failures are logged, never shown.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';

import type { FileAsk } from '../../sources/slots';
import { useSourcesStore } from '../../sources/sourcesStore';
import {
  activeSelection,
  annotationColor,
  AnnotationPopover,
  annotationInputs,
  checkAnchor,
  markOf,
  normalizeAnnotationColor,
  selectionToMarkdown,
  SelectionToolbar,
  setAnnotationColor,
  useFollowLayout,
  useSelectionWatch,
  type Anchor,
} from '../../wiki/annotationCapture';
import type { AnnotationInput } from '../../wiki/markdown/annotations';
import { fileNotesKey, useFileAnnotationStore, type FileAnnotation } from './fileAnnotationStore';
import { FileNotesList } from './FileNotesList';
import { highlightView, type HighlightRange } from './highlights';
import { checkTextSelection, lineAt, locateQuote, offsetOf, rangeOf, textElementOf, type TextAnchor } from './textAnchors';

export interface FileNotesInput {
  path: string;
  kind: 'markdown' | 'text';
  active: boolean;
  /** The element that shows the text. */
  article: RefObject<HTMLElement | null>;
  text: string;
  onAsk?: (ask: FileAsk) => void;
}

export interface FileNotesOutput {
  /** For a Markdown view while active: the notes to mark. */
  annotations: AnnotationInput[];
  /** While active: the toolbar, the popover and the list. */
  ui: ReactNode;
}

interface Bar {
  x: number;
  y: number;
  anchor: Anchor | null;
}

interface Opened {
  id: string;
  focus: boolean;
  row?: HTMLElement;
}

interface Placed {
  anchor: TextAnchor;
  range: Range;
}

const EMPTY: FileAnnotation[] = [];
const NO_ANNOTATIONS: AnnotationInput[] = [];
const POPOVER_FALLBACK_TOP = 96;
/** The renderer's marks of a note (not the rows of the list, which a page may hold inside its article). */
const MARKS = 'mark.zemro-annot[data-annot-id], .zemro-annot-pin[data-annot-id]';

const sized = (box: DOMRect | undefined | null): box is DOMRect => !!box && (box.width > 0 || box.height > 0);
const contains = (box: DOMRect, x: number, y: number) => x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((id) => b.has(id));


export function useFileNotes({ path, kind, active, article, text, onAsk }: FileNotesInput): FileNotesOutput {
  const { t } = useTranslation();
  const workspace = useSourcesStore((s) => s.workspace);
  const key = workspace ? fileNotesKey(workspace, path) : null;
  const notes = useFileAnnotationStore((s) => (key ? (s.byFile[key] ?? EMPTY) : EMPTY));
  const store = useFileAnnotationStore.getState;
  const [bar, setBar] = useState<Bar | null>(null);
  const [open, setOpen] = useState<Opened | null>(null);
  const [placed, setPlaced] = useState<ReadonlyMap<string, Placed>>(new Map());
  const [orphans, setOrphans] = useState<ReadonlySet<string>>(new Set());
  const [highlights] = useState(highlightView);

  useEffect(() => {
    if (!workspace) return;
    store()
      .load(workspace, path)
      .catch((e) => console.warn('[notes] not read', e));
  }, [workspace, path, store]);

  useEffect(() => {
    setBar(null);
    setOpen(null);
  }, [active, key]);

  // Where each note is now; the ones found nowhere are orphans.
  const locate = useCallback(() => {
    const root = article.current;
    if (!root || !active) {
      highlights.clear();
      return;
    }
    let missing: Set<string>;
    if (kind === 'text') {
      const element = textElementOf(root);
      const shown = element.textContent ?? '';
      const next = new Map<string, Placed>();
      for (const note of notes) {
        const anchor = locateQuote(shown, note.quote, note.prefix, note.suffix);
        const range = anchor && rangeOf(element, anchor);
        if (anchor && range) next.set(note.id, { anchor, range });
      }
      const set: HighlightRange[] = notes
        .filter((n) => next.has(n.id))
        .map((n) => ({ range: next.get(n.id)!.range, color: normalizeAnnotationColor(n.color), hasNote: n.note.trim() !== '' }));
      highlights.show(set);
      setPlaced(next);
      missing = new Set(notes.filter((n) => !next.has(n.id)).map((n) => n.id));
    } else {
      const marked = new Set(Array.from(root.querySelectorAll(MARKS), (el) => el.getAttribute('data-annot-id')));
      missing = new Set(notes.filter((n) => !marked.has(n.id)).map((n) => n.id));
    }
    setOrphans((old) => (sameSet(old, missing) ? old : missing));
  }, [article, active, kind, notes, highlights]);

  useLayoutEffect(() => {
    locate();
  }, [locate, text]);

  useEffect(() => {
    const root = article.current;
    if (!root || !active) return;
    const observer = new MutationObserver(() => locate());
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, [article, active, locate]);

  useEffect(() => () => highlights.clear(), [highlights]);

  const textCheck = useCallback(
    (range: Range) => {
      const root = article.current!;
      return checkTextSelection(
        textElementOf(root),
        range,
        Array.from(placed.values(), (p) => p.anchor),
      );
    },
    [article, placed],
  );

  /** The check of the current selection: its anchor, or null when refused; undefined without a selection. */
  const check = useCallback((): { range: Range; anchor: Anchor | null } | undefined => {
    const root = article.current;
    const range = root ? activeSelection(root) : null;
    if (!root || !range) return undefined;
    if (kind === 'markdown') {
      const result = checkAnchor(range, root);
      return { range, anchor: result.ok ? result.anchor : null };
    }
    const result = textCheck(range);
    return { range, anchor: result.ok ? { quote: result.quote, prefix: result.prefix, suffix: result.suffix } : null };
  }, [article, kind, textCheck]);

  const watch = useCallback(() => {
    const now = active && !open ? check() : undefined;
    if (!now || (!now.anchor && !onAsk)) {
      setBar(null);
      return;
    }
    const box = now.range.getBoundingClientRect();
    setBar({ x: box.left + box.width / 2, y: box.top, anchor: now.anchor });
  }, [active, open, check, onAsk]);

  const hideBar = useCallback(() => setBar(null), []);
  useSelectionWatch(article, active, watch, hideBar);

  // A click on a highlighted passage (with nothing selected), or Enter or Space on a mark, opens its note.
  useEffect(() => {
    const root = article.current;
    if (!root || !active) return;
    const onClick = (e: MouseEvent) => {
      if (!window.getSelection()?.isCollapsed && window.getSelection()?.toString()) return;
      let id: string | null = null;
      if (kind === 'markdown') {
        id = (e.target as Element | null)?.closest?.(MARKS)?.getAttribute('data-annot-id') ?? null;
      } else {
        let shortest = Infinity;
        for (const [noteId, p] of placed) {
          const length = p.anchor.end - p.anchor.start;
          if (length < shortest && Array.from(p.range.getClientRects()).some((box) => contains(box, e.clientX, e.clientY))) {
            shortest = length;
            id = noteId;
          }
        }
      }
      if (id) setOpen({ id, focus: false });
    };
    const onKey = (e: KeyboardEvent) => {
      if (kind !== 'markdown' || (e.key !== 'Enter' && e.key !== ' ')) return;
      const id = (e.target as Element | null)?.closest?.('mark.zemro-annot')?.getAttribute('data-annot-id');
      if (!id) return;
      e.preventDefault();
      setOpen({ id, focus: false });
    };
    root.addEventListener('click', onClick);
    root.addEventListener('keydown', onKey);
    return () => {
      root.removeEventListener('click', onClick);
      root.removeEventListener('keydown', onKey);
    };
  }, [article, active, kind, placed]);

  useFollowLayout(!!open);

  const create = (withNote: boolean) => {
    const now = check();
    if (!now || !now.anchor) {
      if (now) setBar((b) => b && { ...b, anchor: null });
      return;
    }
    setBar(null);
    window.getSelection()?.removeAllRanges();
    if (!workspace) return;
    store()
      .add({ workspace, path, ...now.anchor, color: annotationColor() })
      .then((note) => withNote && setOpen({ id: note.id, focus: true }))
      .catch((e) => console.warn('[notes] highlight not saved', e));
  };

  const ask = () => {
    const root = article.current;
    const range = root ? activeSelection(root) : null;
    if (!root || !range || !onAsk) return;
    if (kind === 'markdown') {
      const selected = selectionToMarkdown(range);
      onAsk({ text: selected.text, locator: {}, images: selected.images });
    } else {
      const element = textElementOf(root);
      const start = offsetOf(element, range.startContainer, range.startOffset);
      onAsk({ text: range.toString(), locator: start === null ? {} : { line: lineAt(element.textContent ?? '', start) } });
    }
    window.getSelection()?.removeAllRanges();
    setBar(null);
  };

  const annotations = useMemo(() => (kind === 'markdown' && active ? annotationInputs(notes, t) : NO_ANNOTATIONS), [kind, active, notes, t]);

  const lineOf = useCallback(
    (id: string) => {
      const p = placed.get(id);
      return kind === 'text' && p ? lineAt(textElementOf(article.current ?? document.body).textContent ?? '', p.anchor.start) : undefined;
    },
    [kind, placed, article],
  );

  if (!active) return { annotations, ui: null };

  const shown = open ? notes.find((n) => n.id === open.id) : undefined;
  let spot: { x: number; y: number; top?: number } = { x: window.innerWidth / 2, y: POPOVER_FALLBACK_TOP };
  if (shown) {
    const box =
      kind === 'markdown' ? markOf(article.current, shown.id)?.getBoundingClientRect() : placed.get(shown.id)?.range.getClientRects()[0];
    const rowBox = open?.row?.isConnected ? open.row.getBoundingClientRect() : undefined;
    const at = sized(box) ? box : sized(rowBox) ? rowBox : undefined;
    if (at) spot = { x: at.left + at.width / 2, y: at.bottom, top: at.top };
  }
  const line = shown ? lineOf(shown.id) : undefined;

  const ui = (
    <>
      {bar && !open && (
        <SelectionToolbar
          x={bar.x}
          y={bar.y}
          onHighlight={bar.anchor ? () => create(false) : undefined}
          onNote={bar.anchor ? () => create(true) : undefined}
          onAsk={onAsk ? ask : undefined}
        />
      )}
      {shown && (
        <AnnotationPopover
          annotation={{ ...shown, lang: null }}
          x={spot.x}
          y={spot.y}
          anchorTop={spot.top}
          autoFocusNote={open?.focus}
          sourceLabel={line !== undefined ? t('desktop.sources.lineLabel', { line }) : path.slice(path.lastIndexOf('/') + 1)}
          onSaveNote={(note) => void store().update(shown.id, { note }).catch((e) => console.warn('[notes] note not saved', e))}
          onPickColor={(color) => {
            setAnnotationColor(color);
            void store().update(shown.id, { color }).catch((e) => console.warn('[notes] colour not saved', e));
          }}
          onDelete={() => {
            setOpen(null);
            void store().remove(shown.id).catch((e) => console.warn('[notes] highlight not deleted', e));
          }}
          onClose={() => setOpen(null)}
        />
      )}
      <FileNotesList annotations={notes} orphans={orphans} lineOf={kind === 'text' ? lineOf : undefined} onOpen={(id, row) => setOpen({ id, focus: false, row })} />
    </>
  );
  return { annotations, ui };
}
