// Synchronous reads from memory: pages, links, sources, quizzes, answers,
// translations, annotations and the memory state of a page.

import type { Edge } from '../../model/ingestMatch';
import { computeKnowledgeState, hasAttempts, latestAttempt, paramsForSettings } from '../../model/memory';
import { quizSource, shuffleOptions } from '../../model/quiz';
import type {
  AlgorithmParams,
  Annotation,
  AttemptsByQuiz,
  KnowledgeState,
  Quiz,
  QuizSource,
  Source,
  Translation,
  WikiNode,
} from '../../model/types';
import type { StoreContext } from './context';
import { attemptsOf, edgesOfVolume, livePage, pageMap, quizzesOf, recordsInMemory, reviewEntriesOf, reviewLogInMemory } from './helpers';
import type { AppState } from './types';

/** A quiz as screens ask it: the answer as text, options in a stable order, and where it comes from. */
export type ShownQuiz = Quiz & { source: QuizSource };

export interface ReadSlice {
  getNode: (id: string) => WikiNode | undefined;
  activeNodes: () => WikiNode[];
  activeEdges: () => Edge[];
  treeNodeCount: (volumeId: string) => number;
  relatedNodes: (id: string) => WikiNode[];
  sourcesForNode: (id: string) => Source[];
  quizzesForNode: (id: string) => ShownQuiz[];
  attemptsForNode: (id: string) => AttemptsByQuiz;
  /**
   * When the page's quizzes were last answered, or null. Not the memory anchor
   * (`lastReviewedAt`), which a rewrite of the body moves on.
   */
  lastAnsweredAt: (id: string) => string | null;
  translationsForNode: (id: string) => Translation[];
  annotationsForNode: (id: string) => Annotation[];
  algorithmParams: () => AlgorithmParams;
  knowledgeStateForNode: (id: string, now?: number) => KnowledgeState | undefined;
  /** See `volumeRecordsReady`. */
  recordsReadyFor: (volumeId: string) => boolean;
}

/**
 * Whether a volume's quizzes, translations, annotations and answers are all in
 * memory; always true for a repository that loads them all at once. Asks the
 * store itself, so a store over its own repository answers for that one.
 */
export function volumeRecordsReady(state: Pick<AppState, 'recordsReadyFor'>, volumeId: string): boolean {
  return state.recordsReadyFor(volumeId);
}

export function createReadSlice(ctx: StoreContext): ReadSlice {
  const { get } = ctx;
  const liveIn = (volumeId: string) => get().nodes.filter((page) => page.treeId === volumeId);

  return {
    getNode: (id) => livePage(get(), id),

    recordsReadyFor(volumeId) {
      const state = get();
      return recordsInMemory(ctx.repo(), state, volumeId) && reviewLogInMemory(state, volumeId);
    },

    activeNodes: () => liveIn(get().activeTreeId),

    activeEdges() {
      const state = get();
      const byId = pageMap(state.nodes);
      const inActive = (id: string) => byId.get(id)?.treeId === state.activeTreeId;
      return state.edges.filter((edge) => inActive(edge.srcId) && inActive(edge.dstId));
    },

    treeNodeCount: (volumeId) => get().nodes.reduce((n, page) => (page.treeId === volumeId ? n + 1 : n), 0),

    relatedNodes(id) {
      const state = get();
      const byId = pageMap(state.nodes);
      const page = byId.get(id);
      const edges = !page || page.treeId === state.activeTreeId ? state.edges : edgesOfVolume(state.nodes, page.treeId);
      const out: WikiNode[] = [];
      const seen = new Set<string>();
      for (const edge of edges) {
        const other = edge.srcId === id ? edge.dstId : edge.dstId === id ? edge.srcId : null;
        if (other === null || seen.has(other)) continue;
        const related = byId.get(other);
        if (related) {
          seen.add(other);
          out.push(related);
        }
      }
      return out;
    },

    sourcesForNode(id) {
      const state = get();
      const page = livePage(state, id);
      if (!page) return [];
      const byId = new Map(state.sources.map((source) => [source.id, source]));
      return (page.sourceIds ?? []).map((sourceId) => byId.get(sourceId)).filter((s): s is Source => s !== undefined);
    },

    quizzesForNode(id) {
      const state = get();
      const page = livePage(state, id);
      if (!page) return [];
      return quizzesOf(state.quizzes, id).map((quiz) => {
        const answer: unknown = quiz.answer;
        const shown: ShownQuiz = {
          ...quiz,
          answer: typeof answer === 'string' ? answer : answer === null || answer === undefined ? '' : String(answer),
          source: quizSource(page, quiz),
        };
        if (Array.isArray(quiz.options)) shown.options = shuffleOptions(quiz.options, quiz.id);
        return shown;
      });
    },

    attemptsForNode: (id) => attemptsOf(get().reviewLog, id),

    lastAnsweredAt: (id) => latestAttempt(reviewEntriesOf(get().reviewLog, id))?.reviewedAt ?? null,

    translationsForNode: (id) =>
      get()
        .translations.filter((t) => t.nodeId === id)
        .sort((a, b) => String(a.lang).localeCompare(String(b.lang))),

    annotationsForNode: (id) =>
      get()
        .annotations.filter((a) => a.nodeId === id)
        .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0)),

    algorithmParams: () => paramsForSettings(get().memorySettings),

    knowledgeStateForNode: (id, now = ctx.now()) => knowledgeStateIn(get(), id, now),
  };
}

/** The memory state of a live page in a given state of the store; undefined when there is no such page. */
export function knowledgeStateIn(
  state: Pick<AppState, 'nodes' | 'quizzes' | 'reviewLog' | 'trees' | 'memorySettings'>,
  id: string,
  now: number,
  params: AlgorithmParams = paramsForSettings(state.memorySettings),
): KnowledgeState | undefined {
  const page = livePage(state, id);
  return page ? knowledgeStateOf(state, page, now, params) : undefined;
}

/** The memory state of a live page of the state, the page already in hand (no lookup over every page). */
export function knowledgeStateOf(
  state: Pick<AppState, 'quizzes' | 'reviewLog' | 'trees' | 'memorySettings'>,
  page: WikiNode,
  now: number,
  params: AlgorithmParams = paramsForSettings(state.memorySettings),
): KnowledgeState {
  const id = page.id;
  const attempts = attemptsOf(state.reviewLog, id);
  const volume = state.trees.find((tree) => tree.id === page.treeId) ?? null;
  return computeKnowledgeState(
    {
      viewCount: page.viewCount,
      lastViewedAt: page.lastViewedAt,
      S: page.S,
      createdAt: page.createdAt,
      everTested: hasAttempts(attempts),
      decayAnchor: page.lastReviewedAt,
    },
    quizzesOf(state.quizzes, id),
    attempts,
    volume,
    now,
    params,
  );
}
