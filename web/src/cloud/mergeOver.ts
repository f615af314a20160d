// What a change made here while a pull's apply ran becomes once the apply has
// written: the sync's own merge, with the changed rows on this device's side,
// the applied rows on the other and the copy they were typed over as the
// agreed one. Quizzes merge by id, places and chapters field by field and the
// text by the record rule, so a change of one side alone holds and a text both
// sides changed keeps the loser in a conflict copy. Every other record is the
// applied one on both sides and comes out as it went in.

import type { Quiz } from '../model/types';
import type { MergeOver } from '../store/repository';
import { withRows } from '../store/typedRows';
import { canonicalBackup } from './backup';
import { conflictCopyId, mergeKnowledgeBases, type DroppedBody, type MergeContext } from './merge';
import { mergeBaseOf } from './syncBase';

const json = (value: unknown) => JSON.stringify(value);

function listsByPage(quizzes: readonly Quiz[]): Map<string, Quiz[]> {
  const lists = new Map<string, Quiz[]>();
  for (const quiz of quizzes) lists.set(quiz.nodeId, [...(lists.get(quiz.nodeId) ?? []), quiz]);
  return lists;
}

/**
 * The merge of rows changed meanwhile over the applied rows, under `context`; the losing bodies it keeps no
 * conflict copy of are added to `dropped`, to be kept in the pages' history.
 */
export function mergeOverApplied(context: () => MergeContext, dropped: DroppedBody[]): MergeOver {
  return (agreed, typed, applied) => {
    const { merged, droppedBodies } = mergeKnowledgeBases(withRows(applied, typed), applied, context(), mergeBaseOf(canonicalBackup(agreed)));
    dropped.push(...droppedBodies);
    const was = canonicalBackup(applied);
    const pagesWere = new Map(was.nodes.map((page) => [page.id, json(page)]));
    const volumesWere = new Map(was.trees.map((volume) => [volume.id, json(volume)]));
    const [listsWere, lists] = [listsByPage(was.quizzes), listsByPage(merged.quizzes)];
    const nodes = merged.nodes.filter((page) => pagesWere.get(page.id) !== json(page));
    const pages = new Set([...typed.quizzes.map((entry) => entry.nodeId), ...nodes.map((page) => page.id)]);
    const quizzes = [...pages]
      .filter((id) => json(lists.get(id) ?? []) !== json(listsWere.get(id) ?? []))
      .map((nodeId) => ({ nodeId, quizzes: lists.get(nodeId) ?? [] }));
    // The apply's merge kept this device's text of a page in a conflict copy, where the other device's won; typed
    // on since and kept, that text goes on in the page, and its copy is only an old draft of the user's own.
    const [agreedPages, appliedPages, result] = [new Map(agreed.nodes.map((page) => [page.id, page])), new Set(applied.nodes.map((page) => page.id)), new Map(merged.nodes.map((page) => [page.id, page]))];
    const superseded = typed.nodes.flatMap((page) => {
      const over = agreedPages.get(page.id);
      if (!over || over.bodyMd === page.bodyMd || result.get(page.id)?.bodyMd !== page.bodyMd) return [];
      const copy = conflictCopyId(page.id, over.bodyMd);
      return appliedPages.has(copy) && !agreedPages.has(copy) ? [copy] : [];
    });
    return { nodes, quizzes, trees: merged.trees.filter((volume) => volumesWere.get(volume.id) !== json(volume)), superseded };
  };
}
