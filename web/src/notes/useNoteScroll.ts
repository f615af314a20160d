// Where the user was in a note tab: captured once per frame while scrolling,
// stored 400 ms after the last scroll (and at blur, page hide and unmount),
// restored when the tab opens and carried across a mode switch. The caret of
// each file is also kept in memory for the page's life.
import { useLayoutEffect, useMemo, useRef, type RefObject } from 'react';

import type { LiveEditorHandle } from '../wiki/editor/LiveMarkdownEditor';
import {
  capturePlainPosition,
  captureViewPosition,
  captureEditorPosition,
  restoreEditorPosition,
  restorePlainPosition,
  restoreViewPosition,
  type ReadingPosition,
} from '../wiki/readingPosition';
import { storeAnchor, storedAnchor, type NoteAnchor, type NoteMode } from './noteResume';

export const STORE_DELAY_MS = 400;
/** Scrolls before the opening restore are the restore's own, for at most this long. */
export const RESTORE_GUARD_MS = 4000;
export const READ_RESTORE_MS = 3000;

const carets = new Map<string, number>();

/** The remembered caret of a file key, for tests and the editor. */
export const rememberedCaret = (fileKey: string): number | undefined => carets.get(fileKey);

export interface NoteScroll {
  scroller: RefObject<HTMLDivElement | null>;
  content: RefObject<HTMLDivElement | null>;
  onScroll(): void;
  /** Stores the current position now. */
  store(): void;
  /** Schedules a store, as typing does. */
  changed(): void;
  /** Captures the position for the view that replaces this one. */
  carry(): void;
  editorReady(): void;
  /** The editor is about to go: its caret is remembered. */
  editorLeaving(): void;
}

interface Options {
  fileKey: string;
  path: string;
  mode: NoteMode;
  /** Whether the read view is rendered Markdown (notes and code) rather than plain text. */
  rendered?: boolean;
  shownText(): string;
  editor(): LiveEditorHandle | null;
}

export function useNoteScroll(options: Options): NoteScroll {
  const latest = useRef(options);
  latest.current = options;
  const scroller = useRef<HTMLDivElement | null>(null);
  const content = useRef<HTMLDivElement | null>(null);
  const state = useRef({
    openedAt: Date.now(),
    restored: false,
    pending: null as ReadingPosition | NoteAnchor | null,
    captured: null as ReadingPosition | null,
    frame: 0,
    timer: undefined as ReturnType<typeof setTimeout> | undefined,
  });

  const api = useMemo<NoteScroll>(() => {
    const s = state.current;
    const capture = (): ReadingPosition | undefined => {
      const box = scroller.current;
      const o = latest.current;
      const handle = o.editor();
      if (!box) return undefined;
      if (o.mode === 'edit' && handle) return captureEditorPosition(handle.view, box);
      if (!content.current) return undefined;
      if (o.rendered !== false) return captureViewPosition(content.current, box);
      return capturePlainPosition(content.current, o.shownText(), box);
    };
    const rememberCaret = () => {
      const handle = latest.current.editor();
      if (handle) carets.set(latest.current.fileKey, handle.view.state.selection.main.head);
    };
    const store = () => {
      clearTimeout(s.timer);
      rememberCaret();
      if (!s.restored || !scroller.current) return;
      const key = latest.current.fileKey;
      if (scroller.current.scrollTop < 1) {
        storeAnchor(key, null);
        return;
      }
      const at = s.captured ?? capture();
      if (at) storeAnchor(key, { offset: at.offset, dy: at.dy, ...(at.caret !== undefined ? { caret: at.caret } : {}) });
    };
    const later = () => {
      clearTimeout(s.timer);
      s.timer = setTimeout(store, STORE_DELAY_MS);
    };
    const restore = (anchor: NoteAnchor) => {
      const box = scroller.current;
      if (!box) return;
      const position: ReadingPosition = { offset: anchor.offset, dy: anchor.dy, scroller: box, caret: anchor.caret };
      const o = latest.current;
      const handle = o.editor();
      if (o.mode === 'edit') {
        if (!handle) return;
        restoreEditorPosition(handle.view, position, carets.get(o.fileKey) ?? anchor.caret, () => latest.current.editor()?.view ?? null, box);
        setTimeout(() => (s.restored = true), READ_RESTORE_MS);
        return;
      }
      const until = Date.now() + READ_RESTORE_MS;
      const attempt = () => {
        const el = content.current;
        if (!el || !el.isConnected) return;
        let done = true;
        // Parts still waiting for their parse stand in as boxes of a guessed height: the place is taken again as they come.
        if (latest.current.rendered !== false) done = restoreViewPosition(el, position, box) && !el.querySelector('[data-md-pending],[data-run-pending]');
        else restorePlainPosition(el, latest.current.shownText(), position, box);
        if (done || Date.now() >= until) s.restored = true;
        else requestAnimationFrame(attempt);
      };
      requestAnimationFrame(attempt);
    };
    return {
      scroller,
      content,
      onScroll() {
        if (!s.restored && Date.now() - s.openedAt < RESTORE_GUARD_MS) return;
        s.restored = true;
        if (!s.frame) {
          s.frame = requestAnimationFrame(() => {
            s.frame = 0;
            s.captured = capture() ?? null;
          });
        }
        later();
      },
      store,
      changed: later,
      carry() {
        rememberCaret();
        s.pending = capture() ?? null;
        s.captured = null;
      },
      editorLeaving: rememberCaret,
      editorReady() {
        const pending = s.pending;
        if (pending) {
          s.pending = null;
          restore(pending);
        }
      },
    };
  }, []);

  // Opening: the stored place, or the top.
  useLayoutEffect(() => {
    const s = state.current;
    const anchor = storedAnchor(latest.current.fileKey);
    if (!anchor) {
      if (scroller.current) scroller.current.scrollTop = 0;
      s.restored = true;
      const handle = latest.current.editor();
      const caret = carets.get(latest.current.fileKey);
      if (handle && caret !== undefined) handle.view.dispatch({ selection: { anchor: Math.min(caret, handle.view.state.doc.length) } });
      return;
    }
    s.pending = anchor;
    if (latest.current.mode === 'read' || latest.current.editor()) api.editorReady();
  }, [api]);

  // After a mode switch the new view restores the carried place; an editor does so once it is ready.
  const firstMode = useRef(true);
  useLayoutEffect(() => {
    if (firstMode.current) {
      firstMode.current = false;
      return;
    }
    if (options.mode === 'read') api.editorReady();
  }, [api, options.mode]);

  return api;
}
