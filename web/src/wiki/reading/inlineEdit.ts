// The one open in-place edit of a page: what is being edited, what the user
// has typed, and the refusal of a save whose ground changed meanwhile.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { insertParagraphAfter, normalizeMathDelimiters, spliceText } from '../../model/sections';
import type { SeamlessEditConfig } from './seamless';

export type InlineEdit =
  | { kind: 'body'; start: number; end: number }
  | { kind: 'insert'; anchorStart: number; anchorEnd: number }
  | { kind: 'summary' }
  | { kind: 'title' };

export interface EditSnapshot {
  title: string;
  bodyMd: string;
  summary: string;
}

export interface InlineEditState {
  canInlineEdit: boolean;
  canInlineEditFields: boolean;
  inlineEdit: InlineEdit | null;
  inlineDraft: string;
  inlineCaret: number | null;
  setInlineDraft: (text: string) => void;
  openInline: (edit: InlineEdit, text: string, caret: number | null) => void;
  saveInlineEdit: () => void;
  cancelInline: () => void;
  /** The configuration of a piece rendered from baseOffset; none when blocks cannot be edited. */
  editableFor: (baseOffset: number) => SeamlessEditConfig | undefined;
}

/** The text an edit started from, read from a snapshot. */
function originIn(edit: InlineEdit, snapshot: EditSnapshot): string {
  switch (edit.kind) {
    case 'body':
      return snapshot.bodyMd.slice(edit.start, edit.end);
    case 'insert':
      return snapshot.bodyMd.slice(edit.anchorStart, edit.anchorEnd);
    case 'title':
      return snapshot.title;
    case 'summary':
      return snapshot.summary;
  }
}

/**
 * What saving an edit gives: stale when its origin no longer stands in the
 * snapshot, else the new snapshot (the same object when nothing changes).
 */
export function inlineEditResult(edit: InlineEdit, origin: string, draft: string, snapshot: EditSnapshot): { stale: true } | { stale: false; snapshot: EditSnapshot } {
  if (originIn(edit, snapshot) !== origin) return { stale: true };
  switch (edit.kind) {
    case 'body':
      return { stale: false, snapshot: { ...snapshot, bodyMd: spliceText(snapshot.bodyMd, edit.start, edit.end, draft) } };
    case 'insert': {
      const text = draft.trim();
      if (text === '') return { stale: false, snapshot };
      return { stale: false, snapshot: { ...snapshot, bodyMd: insertParagraphAfter(snapshot.bodyMd, edit.anchorEnd, text) } };
    }
    case 'title': {
      const title = draft.trim();
      if (title === '' || title === snapshot.title) return { stale: false, snapshot };
      return { stale: false, snapshot: { ...snapshot, title } };
    }
    case 'summary':
      return { stale: false, snapshot: { ...snapshot, summary: draft.trim() } };
  }
}

const sameSnapshot = (a: EditSnapshot, b: EditSnapshot) => a.title === b.title && a.bodyMd === b.bodyMd && a.summary === b.summary;

export interface InlineEditOptions {
  /** The target as it is now. */
  snapshot: EditSnapshot;
  /** Blocks, title and summary may be edited (the page is not locked, the pointer allows it). */
  allowed: boolean;
  /** Writes a changed snapshot. */
  onApply: (after: EditSnapshot, before: EditSnapshot) => void;
  /** The edit's ground changed: nothing was written. */
  onStale: () => void;
  /** The target changed while an edit is open and the edit can no longer be saved; with the text typed so far. */
  onGroundChanged?: (draft: string) => void;
}

/** The in-place edit state a page host hands to `WikiPageView`. */
export function useInlineEditState({ snapshot, allowed, onApply, onStale, onGroundChanged }: InlineEditOptions): InlineEditState {
  const [open, setOpen] = useState<{ edit: InlineEdit; origin: string; draft: string; caret: number | null } | null>(null);
  const latest = useRef({ snapshot, onApply, onStale, onGroundChanged, open });
  latest.current = { snapshot, onApply, onStale, onGroundChanged, open };

  // Told as soon as the change arrives, so what was typed stays in view.
  const { title, bodyMd, summary } = snapshot;
  useEffect(() => {
    const current = latest.current.open;
    if (!current || originIn(current.edit, { title, bodyMd, summary }) === current.origin) return;
    latest.current.onGroundChanged?.(current.draft);
  }, [title, bodyMd, summary]);

  // Block offsets are body offsets only when the normalisation leaves the body as it is.
  const canInlineEdit = allowed && normalizeMathDelimiters(snapshot.bodyMd) === snapshot.bodyMd;

  const openInline = useCallback((edit: InlineEdit, text: string, caret: number | null) => {
    const origin = edit.kind === 'insert' ? originIn(edit, latest.current.snapshot) : text;
    setOpen({ edit, origin, draft: edit.kind === 'insert' ? '' : text, caret });
  }, []);

  const setInlineDraft = useCallback((text: string) => setOpen((current) => (current ? { ...current, draft: text } : current)), []);
  const cancelInline = useCallback(() => setOpen(null), []);

  const saveInlineEdit = useCallback(() => {
    const { open: current, snapshot: now } = latest.current;
    if (!current) return;
    setOpen(null);
    latest.current.open = null;
    const result = inlineEditResult(current.edit, current.origin, current.draft, now);
    if (result.stale) latest.current.onStale();
    else if (!sameSnapshot(result.snapshot, now)) latest.current.onApply(result.snapshot, now);
  }, []);

  const replace = useCallback((start: number, end: number, expected: string, text: string) => {
    const now = latest.current.snapshot;
    if (now.bodyMd.slice(start, end) !== expected) {
      latest.current.onStale();
      return;
    }
    const bodyMd = spliceText(now.bodyMd, start, end, text);
    if (bodyMd !== now.bodyMd) latest.current.onApply({ ...now, bodyMd }, now);
  }, []);

  const edit = open?.edit ?? null;
  const draft = open?.draft ?? '';
  const caret = open?.caret ?? null;

  // Typing in the title or the summary leaves the body's configuration, and so its drawing, as it is.
  const block = edit?.kind === 'body' || edit?.kind === 'insert' ? edit : null;
  const blockDraft = block ? draft : '';
  const blockCaret = block ? caret : null;
  const editableFor = useCallback(
    (baseOffset: number): SeamlessEditConfig | undefined => {
      if (!canInlineEdit) return undefined;
      return {
        baseOffset,
        active: block?.kind === 'body' ? [block.start, block.end] : null,
        insertAfter: block?.kind === 'insert' ? [block.anchorStart, block.anchorEnd] : null,
        draft: blockDraft,
        caret: blockCaret,
        onOpen: (start, end, text, at) => openInline({ kind: 'body', start, end }, text, at),
        onDraftChange: setInlineDraft,
        onSave: saveInlineEdit,
        onCancel: cancelInline,
        onReplace: replace,
      };
    },
    [canInlineEdit, block, blockDraft, blockCaret, openInline, setInlineDraft, saveInlineEdit, cancelInline, replace],
  );

  return useMemo(
    () => ({
      canInlineEdit,
      canInlineEditFields: allowed,
      inlineEdit: edit,
      inlineDraft: draft,
      inlineCaret: caret,
      setInlineDraft,
      openInline,
      saveInlineEdit,
      cancelInline,
      editableFor,
    }),
    [canInlineEdit, allowed, edit, draft, caret, setInlineDraft, openInline, saveInlineEdit, cancelInline, editableFor],
  );
}
