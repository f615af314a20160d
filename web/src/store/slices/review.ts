// Grading an answer to a quiz: the one place every answer goes through, from
// review rounds, decks, the memory assistant and the page's own quizzes.

import { loadCalibrationLog, recordCalibration, saveCalibrationLog, saveMemorySettings } from '../../model/memory';
import { answerQuizId, answersUnderQuiz, gradeAnswer } from '../../review/grading';
import { reviewKey, type StoreContext } from './context';
import { appendReviewEntry, livePage, quizzesOf, reviewEntriesOf } from './helpers';

export interface ReviewSlice {
  /**
   * Logs the answer, moves the page's stability and, in automatic mode,
   * calibrates the memory settings. Synchronous; the answer's and the page's
   * saves run in the background, each queued behind the earlier saves of
   * its row, so quick answers on one page land in the order given.
   */
  gradeReview: (id: string, correct: boolean, quizId?: string) => void;
}

export function createReviewSlice(ctx: StoreContext): ReviewSlice {
  const { get, set } = ctx;
  return {
    gradeReview(id, correct, quizId) {
      ctx.guard('gradeReview');
      const state = get();
      const page = livePage(state, id);
      if (!page) return;
      const filedUnder = answerQuizId(id, quizId, quizzesOf(state.quizzes, id));
      const result = gradeAnswer({
        page,
        correct,
        quizId: filedUnder,
        now: ctx.now(),
        settings: state.memorySettings,
        earlierTimes: reviewEntriesOf(state.reviewLog, id).map((entry) => entry.reviewedAt),
        earlierUnderQuiz: answersUnderQuiz(state.reviewLog, filedUnder),
      });

      if (result.settingsChanged) saveMemorySettings(result.settings);
      if (result.calibration) {
        const { predicted, newSitting, earlierUnderQuiz } = result.calibration;
        saveCalibrationLog(recordCalibration(loadCalibrationLog(), predicted, correct, newSitting, earlierUnderQuiz));
      }

      const { entry } = result;
      set((s) => ({ reviewLog: appendReviewEntry(s.reviewLog, entry), memorySettings: result.settings }));
      const repo = ctx.repo();
      ctx.save('appendReviewLog', reviewKey(id), () => repo.appendReviewLog(entry), 'replay');
      get().updateNodeAndSave(id, (p) => ({ ...p, S: result.S, lastReviewedAt: entry.reviewedAt }));
    },
  };
}
