// Grading one answer: what the store's gradeReview writes, computed from the
// page, its earlier answers and the memory settings. The store applies the
// result (log entry, settings, calibration table, page) in that order.

import { calibrateG, calibrateKS, gradeOutcome, nodeAttemptKey, paramsForSettings } from './memory';
import type { MemorySettings, Quiz, ReviewLogEntry, WikiNode } from './types';

/** The quiz an answer is filed under: the given one, the page's first quiz, or the page itself. */
export function answerQuizId(pageId: string, quizId: string | undefined, pageQuizzes: readonly Pick<Quiz, 'id'>[]): string {
  return quizId || pageQuizzes[0]?.id || nodeAttemptKey(pageId);
}

/** How many answers in the log are filed under the quiz id, on any page. */
export function answersUnderQuiz(log: readonly ReviewLogEntry[], quizId: string): number {
  let count = 0;
  for (const entry of log) if ((entry.quizId || nodeAttemptKey(entry.nodeId)) === quizId) count++;
  return count;
}

export interface GradeInput {
  page: Pick<WikiNode, 'id' | 'S' | 'lastReviewedAt' | 'createdAt'>;
  correct: boolean;
  /** Already resolved with answerQuizId. */
  quizId: string;
  now: number;
  settings: MemorySettings;
  /** reviewedAt of the page's earlier answers. */
  earlierTimes: readonly string[];
  /** Earlier answers under the same quiz id. */
  earlierUnderQuiz: number;
}

export interface GradeResult {
  entry: ReviewLogEntry;
  /** The page's new stability; lastReviewedAt becomes entry.reviewedAt. */
  S: number;
  settings: MemorySettings;
  settingsChanged: boolean;
  /** The calibration-table cell the answer adds to, when there was a prediction. */
  calibration: { predicted: number; newSitting: boolean; earlierUnderQuiz: number } | null;
}

export function gradeAnswer(input: GradeInput): GradeResult {
  const { page, correct, now } = input;
  const outcome = gradeOutcome(page, correct, now, paramsForSettings(input.settings), input.earlierTimes);

  let settings = input.settings;
  let settingsChanged = false;
  if (settings.auto && outcome.predicted !== null && outcome.calibrates) {
    const next =
      outcome.calibrates === 'k_S'
        ? { ...settings, autoKS: calibrateKS(settings.autoKS, correct, outcome.predicted) }
        : { ...settings, autoG: calibrateG(settings.autoG, correct, outcome.predicted) };
    if (next.autoKS !== settings.autoKS || next.autoG !== settings.autoG) {
      settings = next;
      settingsChanged = true;
    }
  }

  return {
    entry: { nodeId: page.id, quizId: input.quizId, reviewedAt: new Date(now).toISOString(), correct },
    S: outcome.S,
    settings,
    settingsChanged,
    calibration:
      outcome.predicted === null
        ? null
        : { predicted: outcome.predicted, newSitting: outcome.newSitting, earlierUnderQuiz: input.earlierUnderQuiz },
  };
}
