// Undo and redo of the page editor, one stack per page. An edit applies only
// while the page still shows what the edit left behind, so an undo never
// overwrites a change made elsewhere (another window, an accepted proposal).

import type { NodeVersion, PageEdit, PageSnapshot, PageUndoStack, WikiNode } from './types';

export type { PageEdit, PageSnapshot, PageUndoStack } from './types';

export const PAGE_UNDO_LIMIT = 50;
/** Page versions are stored at most this often. */
export const VERSION_SPACING_MS = 120_000;

export type UndoResult =
  | { ok: true; restore: PageSnapshot; stack: PageUndoStack }
  | { ok: false; reason: 'empty' | 'stale' };

export function emptyPageUndoStack(): PageUndoStack {
  return { past: [], future: [], revision: null };
}

function sameSnapshot(a: PageSnapshot, b: PageSnapshot): boolean {
  return a.title === b.title && a.bodyMd === b.bodyMd && a.summary === b.summary;
}

export function pushPageUndo(stack: PageUndoStack, before: PageSnapshot, after: PageSnapshot): PageUndoStack {
  if (sameSnapshot(before, after)) return stack;
  const past = [...stack.past, { before, after }].slice(-PAGE_UNDO_LIMIT);
  return { past, future: [], revision: stack.revision };
}

export function undoPage(stack: PageUndoStack, current: PageSnapshot): UndoResult {
  const edit = stack.past.at(-1);
  if (!edit) return { ok: false, reason: 'empty' };
  if (!sameSnapshot(current, edit.after)) return { ok: false, reason: 'stale' };
  return {
    ok: true,
    restore: edit.before,
    stack: { past: stack.past.slice(0, -1), future: [...stack.future, edit], revision: stack.revision },
  };
}

export function redoPage(stack: PageUndoStack, current: PageSnapshot, revision: string | null): UndoResult {
  const edit: PageEdit | undefined = stack.future.at(-1);
  if (!edit) return { ok: false, reason: 'empty' };
  if (!sameSnapshot(current, edit.before) || revision !== stack.revision) return { ok: false, reason: 'stale' };
  return {
    ok: true,
    restore: edit.after,
    stack: { past: [...stack.past, edit], future: stack.future.slice(0, -1), revision: stack.revision },
  };
}

/** Records the page's updatedAt after a save of our own, so that a change made elsewhere makes redo stale. */
export function stampUndoRevision(stack: PageUndoStack, revision: string | null): PageUndoStack {
  return stack.revision === revision ? stack : { ...stack, revision };
}

/** What a keyboard event needs to be read as undo or redo. */
export interface UndoKeyEvent {
  key: string;
  repeat?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  target?: unknown;
}

/** Whether an element (an event's target, the focused one) is a form field or editable text. */
export function isEditableTarget(target: unknown): boolean {
  if (typeof target !== 'object' || target === null) return false;
  const element = target as { tagName?: unknown; isContentEditable?: unknown };
  const tag = typeof element.tagName === 'string' ? element.tagName.toUpperCase() : '';
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}

/** Ctrl/Cmd+Z undoes, Ctrl/Cmd+Shift+Z or Ctrl/Cmd+Y redoes; fields keep their own undo. */
export function undoKeyAction(event: UndoKeyEvent): 'undo' | 'redo' | 'none' {
  if (event.repeat || event.altKey || !(event.ctrlKey || event.metaKey)) return 'none';
  if (isEditableTarget(event.target)) return 'none';
  const key = event.key.toLowerCase();
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !event.shiftKey) return 'redo';
  return 'none';
}

/** Whether enough time passed since the newest stored version to store another. */
export function versionDue(newest: number | string | null | undefined, now: number, spacing = VERSION_SPACING_MS): boolean {
  if (newest === null || newest === undefined) return true;
  const at = typeof newest === 'number' ? newest : Date.parse(newest);
  if (!Number.isFinite(at)) return true;
  return now - at >= spacing;
}

/** A stored version of a page's text, its id made from the page and the time. */
export function versionOf(page: Pick<WikiNode, 'id'>, fields: PageSnapshot, at: number, options: { source?: string; intent?: string } = {}): NodeVersion {
  const version: NodeVersion = {
    id: `${page.id}_v${at}`,
    nodeId: page.id,
    title: fields.title,
    summary: fields.summary ?? '',
    bodyMd: fields.bodyMd,
    createdAt: new Date(at).toISOString(),
  };
  if (options.source) version.source = options.source;
  if (options.intent) version.intent = options.intent;
  return version;
}
