// What waits for the page screen in the inbox: the pending edits of the page,
// whether they still need a review here, and a changeset that must be
// reviewed in the inbox because it also moves pages around.
import { useMemo } from 'react';
import {
  isChangesetItem,
  isStructuralOp,
  pendingBody,
  pendingEditsByPage,
  pendingFieldChanges,
  pendingQuizChanges,
  resolveTarget,
} from '../../model/change';
import { normalizeMathDelimiters } from '../../model/sections';
import type { WikiNode } from '../../model/types';
import { isPlainObject } from '../../model/values';
import { useAppStore } from '../../store/appStore';

export function usePendingReview(pageId: string, page: WikiNode | undefined) {
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const allQuizzes = useAppStore((s) => s.quizzes);
  const inboxItems = useAppStore((s) => s.inboxItems);
  const keptIds = useAppStore((s) => s.keptInInbox[pageId]);

  const activePages = useMemo(() => nodes.filter((p) => p.treeId === activeTreeId), [nodes, activeTreeId]);
  const entries = useMemo(() => pendingEditsByPage(inboxItems, activePages).get(pageId) ?? [], [inboxItems, activePages, pageId]);
  const pageQuizzes = useMemo(() => allQuizzes.filter((q) => q.nodeId === pageId), [allQuizzes, pageId]);
  const review = useMemo(() => {
    if (!page || entries.length === 0) return { pending: false, bodyChanged: false, itemIds: [] as string[] };
    const proposed = normalizeMathDelimiters(pendingBody(entries, page.bodyMd));
    const quizzes = pendingQuizChanges(entries, pageId, pageQuizzes);
    const fields = pendingFieldChanges(entries, page);
    const bodyChanged = proposed !== page.bodyMd;
    const something = bodyChanged || quizzes.added.length > 0 || quizzes.removed.length > 0 || fields.length > 0;
    const itemIds = [...new Set(entries.map((e) => e.itemId))];
    const allKept = itemIds.every((itemId) => keptIds?.includes(itemId));
    return { pending: something && !allKept, bodyChanged, itemIds };
  }, [page, entries, pageId, pageQuizzes, keptIds]);

  // A changeset that would change this page but also moves pages around is reviewed in the inbox.
  const inboxItemId = useMemo(() => {
    for (const item of inboxItems) {
      if (!isChangesetItem(item)) continue;
      const ops = (item.payload as { ops?: unknown }).ops;
      if (!Array.isArray(ops) || !ops.some(isStructuralOp)) continue;
      const touches = ops.some(
        (op) => isPlainObject(op) && (op.kind === 'update_page' || op.kind === 'edit_quizzes') && resolveTarget(activePages, op.target) === pageId,
      );
      if (touches) return item.id;
    }
    return null;
  }, [inboxItems, activePages, pageId]);


  return { entries, pageQuizzes, review, inboxItemId };
}
