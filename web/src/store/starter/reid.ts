// Copies of the sample wiki under fresh ids, so that it can be added to a
// volume that already has pages and sources, any number of times.

import { highestIdCounter, randomIdSuffix } from '../../model/ids';
import type { Quiz, Source, WikiNode } from '../../model/types';

export interface ReidResult<Q extends Quiz = Quiz> {
  pages: WikiNode[];
  sources: Source[];
  quizzes: Q[];
}

/** "s_12" → "s_0012_ab3x" with the offset added; ids of any other form stay. */
function shiftedId(id: string, prefix: 'n' | 's', offset: number, random: (length: number) => string): string {
  const match = new RegExp(`^${prefix}_(\\d+)$`).exec(id);
  if (!match) return id;
  const counter = String(Number.parseInt(match[1], 10) + offset).padStart(4, '0');
  return `${prefix}_${counter}_${random(4)}`;
}

/**
 * The sample's pages, sources and quizzes with ids above the highest in use:
 * pages move into the target volume and follow their sources' new ids; every
 * other field, the memory state included, stays. A quiz keeps what followed
 * its page's id ("_q0" stays "_q0").
 */
export function reidSample<Q extends Quiz>(
  samplePages: readonly WikiNode[],
  sampleSources: readonly Source[],
  pagesInUse: Iterable<{ id: string }>,
  sourcesInUse: Iterable<{ id: string }>,
  targetVolumeId: string,
  sampleQuizzes: readonly Q[],
  random: (length: number) => string = randomIdSuffix,
): ReidResult<Q> {
  const pageOffset = highestIdCounter(Array.from(pagesInUse, (page) => page.id), 'n');
  const sourceOffset = highestIdCounter(Array.from(sourcesInUse, (source) => source.id), 's');

  const sourceIds = new Map<string, string>();
  const sources = sampleSources.map((source) => {
    const id = shiftedId(source.id, 's', sourceOffset, random);
    sourceIds.set(source.id, id);
    return { ...source, id };
  });

  const pageIds = new Map<string, string>();
  const pages = samplePages.map((page) => {
    const id = shiftedId(page.id, 'n', pageOffset, random);
    pageIds.set(page.id, id);
    return {
      ...page,
      id,
      treeId: targetVolumeId,
      sourceIds: page.sourceIds.map((sourceId) => sourceIds.get(sourceId) ?? sourceId),
    };
  });

  const quizzes = sampleQuizzes.map((quiz) => {
    const nodeId = pageIds.get(quiz.nodeId);
    if (nodeId === undefined) return { ...quiz };
    const rest = quiz.id.startsWith(quiz.nodeId) ? quiz.id.slice(quiz.nodeId.length) : `_${quiz.id}`;
    return { ...quiz, id: nodeId + rest, nodeId };
  });
  return { pages, sources, quizzes };
}
