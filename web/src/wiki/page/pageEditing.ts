// Editing on the page screen: the switch between reading and the live editor
// (keeping the reading position across it), edits made in place on the
// reading view, the refusals a locked page gives, and which waiting messages
// the user has edited over. A block edit keeps the body it opened on in view.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import type { WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { isBodyUnloaded } from '../../store/bodyMark';
import type { MergeConflict } from '../editor/merge';
import { useInlineEditState, type InlineEditState } from '../reading/inlineEdit';
import { captureEditorPosition, captureViewPosition, restoreViewPosition, whenReady, type ReadingPosition } from '../readingPosition';
import { commitEditorText, conflictTheirs, editTarget, recordEdit } from './editing';
import { errorNotice, infoNotice, type PageNotice } from './notice';
import type { PageEditorHandle } from './PageEditor';
import { pageSlots } from './pageSlots';

const finePointer = () => typeof window.matchMedia === 'function' && window.matchMedia('(pointer: fine)').matches;

export interface PageEditingInput {
  pageId: string;
  page: WikiNode | undefined;
  locked: boolean;
  editing: boolean;
  shownLang: string | null;
  shownBody: string;
  shownSummary: string;
  /** The waiting messages that change this page. */
  reviewItemIds: readonly string[];
  /** Changes wait and the page is not being edited. */
  reviewCandidate: boolean;
  /** The waiting changes change the body. */
  reviewBodyChanged: boolean;
  setMode: Dispatch<SetStateAction<'read' | 'edit'>>;
  setNotice: Dispatch<SetStateAction<PageNotice | null>>;
  setCarried: Dispatch<SetStateAction<ReadingPosition | undefined>>;
  measure: RefObject<HTMLDivElement | null>;
  editor: RefObject<PageEditorHandle | null>;
}

export function usePageEditing({
  pageId,
  page,
  locked,
  editing,
  shownLang,
  shownBody,
  shownSummary,
  reviewItemIds,
  reviewCandidate,
  reviewBodyChanged,
  setMode,
  setNotice,
  setCarried,
  measure,
  editor,
}: PageEditingInput) {
  const { t } = useTranslation();
  const get = useAppStore.getState;
  const [editedOver, setEditedOver] = useState<ReadonlySet<string>>(() => new Set());

  const addEditedOver = useCallback(() => {
    if (reviewItemIds.length === 0) return;
    setEditedOver((current) => (reviewItemIds.every((x) => current.has(x)) ? current : new Set([...current, ...reviewItemIds])));
  }, [reviewItemIds]);

  const applyEdit = useCallback(
    (after: { title: string; bodyMd: string; summary: string }) => {
      const target = editTarget(get(), pageId, shownLang);
      if (!target || target.locked) return;
      addEditedOver();
      recordEdit(get, target, after);
    },
    [get, pageId, shownLang, addEditedOver],
  );

  const inline: InlineEditState = useInlineEditState({
    snapshot: { title: page?.title ?? '', bodyMd: shownBody, summary: shownSummary },
    allowed: !!page && !locked && !isBodyUnloaded(page) && (finePointer() || editing),
    onApply: applyEdit,
    onStale: () => setNotice(errorNotice(t('node.inlineEditStale'))),
    onGroundChanged: (draft) => setNotice(errorNotice(t('node.inlineEditStaleDraft', { draft }))),
  });
  const inlineOpen = inline.inlineEdit !== null;
  // An open block edit keeps the body it was opened on in view, so that its field
  // stays where it is when the page changes underneath; saving it is then refused.
  const frozenBody = useRef<string | null>(null);
  const blockEdit = inline.inlineEdit?.kind === 'body' || inline.inlineEdit?.kind === 'insert';
  if (!blockEdit) frozenBody.current = null;
  else frozenBody.current ??= shownBody;
  const viewBody = frozenBody.current ?? shownBody;
  const reviewMode = reviewCandidate && !inlineOpen;
  const ReviewBody = pageSlots.ReviewBody;
  const diffShown = reviewMode && reviewBodyChanged && !!ReviewBody;

  const lockedHint = useCallback(() => {
    const title = get().getNode(pageId)?.title ?? '';
    setNotice(infoNotice(t('node.lockedEditHint', { title }), 'locked'));
  }, [get, pageId, t]);

  const enterEdit = useCallback(() => {
    if (get().getNode(pageId)?.locked) {
      lockedHint();
      return;
    }
    inline.cancelInline();
    const container = measure.current;
    setCarried(container ? captureViewPosition(container) : undefined);
    setMode('edit');
  }, [get, pageId, lockedHint, inline]);

  const leaveEdit = useCallback(() => {
    editor.current?.flush();
    const view = editor.current?.view();
    const position = view ? captureEditorPosition(view) : undefined;
    setMode('read');
    if (position) {
      whenReady(
        () => (measure.current?.querySelector('[data-src]') ? measure.current : null),
        (container) => void restoreViewPosition(container, position),
      );
    }
  }, []);

  const toggleMode = useCallback(() => (editing ? leaveEdit() : enterEdit()), [editing, leaveEdit, enterEdit]);

  const onEditorCommit = useCallback(
    (text: string) => {
      const target = editTarget(get(), pageId, shownLang);
      if (target && !target.locked && text !== target.snapshot.bodyMd) addEditedOver();
      const outcome = commitEditorText(get, pageId, shownLang, text);
      if (outcome.kind === 'lockedKept') setNotice(errorNotice(t('node.lockedDraftKept', { title: outcome.title, draft: outcome.draft })));
      else if (outcome.kind === 'lockedNotSaved') setNotice(errorNotice(t('node.lockedDraftNotSaved', { title: outcome.title, draft: outcome.draft })));
    },
    [get, pageId, shownLang, addEditedOver, t],
  );

  const onEditorConflict = useCallback(
    (conflicts: MergeConflict[], incoming: string) => {
      const theirs = conflictTheirs(conflicts, (base) => t('node.editConflictRemoved', { base }));
      if (shownLang === null) {
        const current = get().getNode(pageId);
        if (current) void get().keepPageVersion(pageId, { title: current.title, summary: current.summary ?? '', bodyMd: incoming });
        setNotice(errorNotice(t('node.editConflictKept', { theirs })));
      } else {
        setNotice(errorNotice(t('node.editConflictKeptTranslation', { theirs })));
      }
    },
    [get, pageId, shownLang, t],
  );

  const toggleLock = () => {
    editor.current?.flush();
    get().toggleLock(pageId);
  };

  // Unlocking clears the notices about the lock.
  useEffect(() => {
    if (!locked) setNotice((current) => (current?.cause === 'locked' ? null : current));
  }, [locked]);

  return {
    editedOver,
    addEditedOver,
    inline,
    inlineOpen,
    viewBody,
    reviewMode,
    diffShown,
    ReviewBody,
    lockedHint,
    enterEdit,
    leaveEdit,
    toggleMode,
    onEditorCommit,
    onEditorConflict,
    toggleLock,
  };
}
