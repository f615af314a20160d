// How the page screen's edits reach the store: the edit target (the page, or
// the language version shown), applying a snapshot to it, recording an edit on
// its undo stack, undo and redo, and the live editor's commits, which refuse
// to change a page that was locked while the user typed.
import { pushPageUndo, redoPage, undoPage } from '../../model/pageUndo';
import type { PageSnapshot, Translation } from '../../model/types';
import type { AppState } from '../../store/appStore';

export interface EditTarget {
  /** The page id, or for a language version the version's id (page id, ":" and the language). */
  key: string;
  pageId: string;
  /** The language of the version shown; null for the page itself. */
  lang: string | null;
  snapshot: PageSnapshot;
  /** The page's updatedAt, or the version's. */
  revision: string | null;
  locked: boolean;
}

type EditState = Pick<AppState, 'nodes' | 'translations'>;

export const versionId = (pageId: string, lang: string) => `${pageId}:${lang}`;

/** The target as the store holds it now; null when the page (or the version asked for) is gone. */
export function editTarget(state: EditState, pageId: string, lang: string | null): EditTarget | null {
  const page = state.nodes.find((p) => p.id === pageId);
  if (!page) return null;
  if (lang === null) {
    return {
      key: pageId,
      pageId,
      lang: null,
      snapshot: { title: page.title, bodyMd: page.bodyMd, summary: page.summary ?? '' },
      revision: page.updatedAt ?? null,
      locked: !!page.locked,
    };
  }
  const version = state.translations.find((t) => t.id === versionId(pageId, lang));
  if (!version) return null;
  return {
    key: version.id,
    pageId,
    lang,
    snapshot: { title: page.title, bodyMd: version.bodyMd, summary: version.summary ?? '' },
    revision: version.updatedAt ?? null,
    locked: !!page.locked,
  };
}

export const sameSnapshot = (a: PageSnapshot, b: PageSnapshot) => a.title === b.title && a.bodyMd === b.bodyMd && a.summary === b.summary;

type Store = () => AppState;

/** Writes a snapshot to the target and stamps its undo stack with the new revision. */
export function applySnapshot(store: Store, target: EditTarget, after: PageSnapshot): void {
  const before = target.snapshot;
  const s = store();
  if (after.title !== before.title) void s.renameNode(target.pageId, after.title);
  const contentChanged = after.bodyMd !== before.bodyMd || after.summary !== before.summary;
  if (target.lang === null) {
    if (contentChanged) void s.updateBody(target.pageId, after.bodyMd, after.summary);
    store().stampPageUndo(target.pageId);
    return;
  }
  let revision = target.revision;
  if (contentChanged) {
    const old = store().translations.find((t) => t.id === target.key);
    if (old) {
      revision = new Date().toISOString();
      const next: Translation = { ...old, bodyMd: after.bodyMd, summary: after.summary, updatedAt: revision };
      void store().putTranslation(next);
    }
  }
  const stack = store().pageUndoStack(target.key);
  if (stack.revision !== revision) store().setPageUndoStack(target.key, { ...stack, revision });
}

/** Pushes the step onto the target's stack and applies it; a step that changes nothing does neither. */
export function recordEdit(store: Store, target: EditTarget, after: PageSnapshot): boolean {
  if (sameSnapshot(target.snapshot, after)) return false;
  const stack = store().pageUndoStack(target.key);
  store().setPageUndoStack(target.key, pushPageUndo(stack, target.snapshot, after));
  applySnapshot(store, target, after);
  return true;
}

export type UndoOutcome = 'applied' | 'empty' | 'stale';

/** Undo or redo on the target's stack; a stale stack is dropped. */
export function undoRedo(store: Store, target: EditTarget, action: 'undo' | 'redo'): UndoOutcome {
  const stack = store().pageUndoStack(target.key);
  const result = action === 'undo' ? undoPage(stack, target.snapshot) : redoPage(stack, target.snapshot, target.revision);
  if (!result.ok) {
    if (result.reason === 'stale') store().dropPageUndo(target.key);
    return result.reason;
  }
  store().setPageUndoStack(target.key, result.stack);
  applySnapshot(store, target, result.restore);
  return 'applied';
}

export type CommitOutcome =
  | { kind: 'unchanged' }
  | { kind: 'applied' }
  /** The page was locked meanwhile: the text went into the page's history. */
  | { kind: 'lockedKept'; title: string; draft: string }
  /** A language version of a locked page: nothing was stored. */
  | { kind: 'lockedNotSaved'; title: string; draft: string }
  | { kind: 'gone' };

/** The live editor's commit: the text becomes the body unless the page was locked while the user typed. */
export function commitEditorText(store: Store, pageId: string, lang: string | null, text: string): CommitOutcome {
  const target = editTarget(store(), pageId, lang);
  if (!target) return { kind: 'gone' };
  if (target.locked) {
    const { title, summary } = target.snapshot;
    if (lang !== null) return { kind: 'lockedNotSaved', title, draft: text };
    void store().keepPageVersion(pageId, { title, summary, bodyMd: text });
    return { kind: 'lockedKept', title, draft: text };
  }
  if (text === target.snapshot.bodyMd) return { kind: 'unchanged' };
  recordEdit(store, target, { ...target.snapshot, bodyMd: text });
  return { kind: 'applied' };
}

/** The other side of each merge conflict, as the conflict notice quotes it. */
export function conflictTheirs(conflicts: readonly { theirs: string; base: string }[], removed: (base: string) => string): string {
  return conflicts.map((c) => (c.theirs === '' ? removed(c.base) : c.theirs)).join(' … ');
}
