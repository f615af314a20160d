// Rows changed here while a sync apply ran, laid over a whole copy: the one
// way the apply and the sync's merge of those rows put them in place.

import type { KnowledgeBaseBackup } from '../model/types';
import type { TypedRows } from './repository';

/** `copy` with the pages, whole quiz lists (by page) and volumes of `rows` in place of its own, or added. */
export function withRows(copy: KnowledgeBaseBackup, rows: TypedRows): KnowledgeBaseBackup {
  const pages = new Set(rows.nodes.map((page) => page.id));
  const lists = new Set(rows.quizzes.map((entry) => entry.nodeId));
  const volumes = new Set(rows.trees.map((volume) => volume.id));
  return {
    ...copy,
    nodes: [...copy.nodes.filter((page) => !pages.has(page.id)), ...rows.nodes],
    quizzes: [...copy.quizzes.filter((quiz) => !lists.has(quiz.nodeId)), ...rows.quizzes.flatMap((entry) => entry.quizzes)],
    trees: [...copy.trees.filter((volume) => !volumes.has(volume.id)), ...rows.trees],
  };
}
