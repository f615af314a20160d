// What a change made here while a pull's apply ran becomes once the apply has
// written: the sync's own merge, with the changed rows on this device's side,
// the applied rows on the other and the copy they were typed over as the
// agreed one. Quizzes merge by id, places and chapters field by field and the
// text by the record rule, so a change of one side alone holds and a text both
// sides changed keeps the loser in a conflict copy. Every other record is the
// applied one on both sides and comes out as it went in.

import { movedPath, underChapter } from '../model/chapterPath';
import type { KnowledgeBaseBackup, Quiz, WikiNode } from '../model/types';
import { isBodyUnloaded } from '../store/bodyMark';
import type { MergeOver, TypedRows } from '../store/repository';
import { withRows } from '../store/typedRows';
import { canonicalBackup } from './backup';
import { conflictCopyId, mergeKnowledgeBases, renamedChapters, type DroppedBody, type MergeContext } from './merge';
import { mergeBaseOf } from './syncBase';

const json = (value: unknown) => JSON.stringify(value);

function listsByPage(quizzes: readonly Quiz[]): Map<string, Quiz[]> {
  const lists = new Map<string, Quiz[]>();
  for (const quiz of quizzes) lists.set(quiz.nodeId, [...(lists.get(quiz.nodeId) ?? []), quiz]);
  return lists;
}

/**
 * The pages the applied copy holds under a chapter renamed here meanwhile (told by the changed volume record's
 * lists, or by the changed pages, as the sync tells renames), moved to the new name as the rename moved the pages
 * it saw: the pull put them there after it. Pages changed here themselves are placed by the merge.
 */
function followRenames(nodes: WikiNode[], typed: TypedRows, agreed: KnowledgeBaseBackup, now: string): WikiNode[] {
  const renames = renamedChapters(agreed, withRows(agreed, typed));
  if (renames.size === 0) return nodes;
  const changed = new Set(typed.nodes.map((page) => page.id));
  return nodes.map((page) => {
    const path = page.categoryPath ?? '';
    const inVolume = [...(renames.get(page.treeId) ?? [])].sort(([a], [b]) => b.length - a.length);
    const rename = changed.has(page.id) || page.deletedAt || isBodyUnloaded(page) ? undefined : inVolume.find(([from]) => underChapter(path, from));
    return rename ? { ...page, categoryPath: movedPath(path, rename[0], rename[1]), updatedAt: now } : page;
  });
}

/**
 * The merge of rows changed meanwhile over the applied rows, under `context`; the losing bodies it keeps no
 * conflict copy of are added to `dropped`, to be kept in the pages' history.
 */
export function mergeOverApplied(context: () => MergeContext, dropped: DroppedBody[]): MergeOver {
  return (agreed, typed, applied) => {
    const mergeContext = context();
    const { merged, droppedBodies } = mergeKnowledgeBases(withRows(applied, typed), applied, mergeContext, mergeBaseOf(canonicalBackup(agreed)));
    dropped.push(...droppedBodies);
    merged.nodes = followRenames(merged.nodes, typed, agreed, mergeContext.now);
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
