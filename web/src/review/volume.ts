// What the progress views compute over: one volume's live pages with their
// quizzes, answers and memory states at a moment, taken from a state of the
// store. Built once per change and shared by the today check, the rounds and
// the figures of the Internalize page.

import { paramsForSettings } from '../model/memory';
import type { AlgorithmParams, Attempt, KnowledgeState, Quiz, ReviewLogEntry, WikiNode } from '../model/types';
import { attemptsOf, quizzesOf, reviewEntriesOf } from '../store/slices/helpers';
import { knowledgeStateOf } from '../store/slices/reads';
import type { AppState } from '../store/slices/types';
import { buildDueQueue, buildPracticeRound, buildRound, practiceCandidates, type QuizItem, type RoundStart } from './rounds';
import { startOfDay } from './dates';
import { isInternalizedState, reviewIntervalDays } from './today';

export type VolumeSource = Pick<AppState, 'nodes' | 'quizzes' | 'reviewLog' | 'trees' | 'memorySettings'>;

export interface VolumeModel {
  volumeId: string;
  now: number;
  params: AlgorithmParams;
  pages: WikiNode[];
  pageById: ReadonlyMap<string, WikiNode>;
  quizzes: Quiz[];
  quizById: ReadonlyMap<string, Quiz>;
  /** Quiz id → its answers. */
  attempts: ReadonlyMap<string, Attempt[]>;
  /** Every answer record of the volume's pages, page answers included. */
  answers: ReviewLogEntry[];
  items: QuizItem[];
  /** Pages with at least one answered quiz. */
  pagesWithAnswers: ReadonlySet<string>;
  states: ReadonlyMap<string, KnowledgeState>;
  dueQueue: Quiz[];
}

export function volumeModel(source: VolumeSource, volumeId: string, now: number): VolumeModel {
  const params = paramsForSettings(source.memorySettings);
  const pages = source.nodes.filter((page) => page.treeId === volumeId);
  const pageById = new Map(pages.map((page) => [page.id, page]));
  const quizzes: Quiz[] = [];
  const attempts = new Map<string, Attempt[]>();
  const answers: ReviewLogEntry[] = [];
  const items: QuizItem[] = [];
  const pagesWithAnswers = new Set<string>();
  const states = new Map<string, KnowledgeState>();
  for (const page of pages) {
    const byQuiz = attemptsOf(source.reviewLog, page.id);
    answers.push(...reviewEntriesOf(source.reviewLog, page.id));
    for (const quiz of quizzesOf(source.quizzes, page.id)) {
      const list = byQuiz[quiz.id] ?? [];
      quizzes.push(quiz);
      attempts.set(quiz.id, list);
      items.push({ quiz, attempts: list, nodeS: page.S });
      if (list.length > 0) pagesWithAnswers.add(page.id);
    }
    states.set(page.id, knowledgeStateOf(source, page, now, params));
  }
  return {
    volumeId,
    now,
    params,
    pages,
    pageById,
    quizzes,
    quizById: new Map(quizzes.map((quiz) => [quiz.id, quiz])),
    attempts,
    answers,
    items,
    pagesWithAnswers,
    states,
    dueQueue: buildDueQueue(items, now, params),
  };
}

export function internalizedIn(model: VolumeModel, pageId: string): boolean {
  return isInternalizedState(model.states.get(pageId));
}

/** The next round of the volume, leaving out `exclude` (today's shown quizzes). */
export function nextRound(model: VolumeModel, size: number, exclude: ReadonlySet<string> = new Set()): { quizzes: Quiz[]; newCount: number } {
  return buildRound({
    dueQueue: model.dueQueue,
    isAnswered: (quizId) => (model.attempts.get(quizId)?.length ?? 0) > 0,
    pageOf: (pageId) => model.pageById.get(pageId),
    pageHasAnswers: (pageId) => model.pagesWithAnswers.has(pageId),
    startOfToday: startOfDay(model.now),
    size,
    exclude,
  });
}

export function practiceRound(model: VolumeModel, size: number, exclude: ReadonlySet<string> = new Set()): Quiz[] {
  return buildPracticeRound(practiceCandidates(model.items, model.now, model.params), size, exclude);
}

/** A page's standing as a round starts: internalized or not, and its review interval. */
export function roundStartOf(model: VolumeModel, pageId: string): RoundStart {
  const page = model.pageById.get(pageId);
  return { internalized: internalizedIn(model, pageId), intervalDays: page ? reviewIntervalDays(page.S, model.params) : 0 };
}
