// Grading an answer to a quiz: the one place every answer goes through, from
// review rounds, decks, the memory assistant and the page's own quizzes.

import { loadCalibrationLog, recordCalibration, saveCalibrationLog, saveMemorySettings } from '../../model/memory';
import { answerQuizId, answersUnderQuiz, gradeAnswer } from '../../model/grading';
import type { AnsweredDays } from '../../model/types';
import { reviewKey, treeKey, type StoreContext } from './context';
import { appendReviewEntry, livePage, quizzesOf, reviewEntriesOf } from './helpers';

export interface ReviewSlice {
  /**
   * Logs the answer, moves the page's stability and, in automatic mode,
   * calibrates the memory settings. Synchronous; the answer's and the page's
   * saves run in the background, each queued behind the earlier saves of
   * its row, so quick answers on one page land in the order given.
   */
  gradeReview: (id: string, correct: boolean, quizId?: string) => void;
  /**
   * Replaces a shelved volume's answered-days record and saves the volume;
   * rejects when the save fails. Nothing happens to a volume that is not shelved.
   */
  keepAnsweredDays: (volumeId: string, record: AnsweredDays) => Promise<void>;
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

    async keepAnsweredDays(volumeId, record) {
      const volume = get().trees.find((tree) => tree.id === volumeId);
      if (!volume || volume.status !== 'archived') return;
      const next = { ...volume, answeredDays: record };
      set((s) => ({ trees: s.trees.map((tree) => (tree.id === volumeId ? next : tree)) }));
      const repo = ctx.repo();
      await ctx.persist('upsertTree', treeKey(volumeId), () => repo.upsertTree(next));
    },
  };
}
