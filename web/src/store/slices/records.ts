// Actions on the records around pages: sources, quizzes, statistics, memory
// settings, translations and annotations. Grading answers is in review.ts.

import { normalizeLanguage } from '../../model/language';
import { sanitizeMemorySettings, saveMemorySettings } from '../../model/memory';
import { cleanQuizOptions, nextQuizIndex } from '../../model/quiz';
import type {
  Annotation,
  DailyStat,
  InternalizedEvent,
  MemorySettings,
  NormalizedQuiz,
  Quiz,
  Source,
  Translation,
} from '../../model/types';
import {
  annotationKey,
  quizzesKey,
  reviewKey,
  sourceKey,
  tombstoneKey,
  translationKey,
  type StoreContext,
} from './context';
import { anyPage, livePage, quizzesOf, upsertById, without } from './helpers';

export interface RecordSlice {
  updateSource: (source: Source) => void;
  updateQuiz: (quiz: Quiz) => Promise<void>;
  deleteQuiz: (quizId: string) => Promise<void>;
  /** Appends normalised quizzes to a page, numbered on from its highest; returns the stored ones. */
  addQuizzes: (id: string, quizzes: NormalizedQuiz[]) => Promise<Quiz[]>;
  recordDailyStat: (stat: DailyStat) => void;
  recordInternalizedEvents: (events: InternalizedEvent[]) => void;
  updateMemorySettings: (changes: Partial<MemorySettings>) => void;
  putTranslation: (translation: Translation) => Promise<void>;
  deleteTranslation: (id: string) => Promise<void>;
  putAnnotation: (annotation: Annotation) => Promise<void>;
  deleteAnnotation: (id: string) => Promise<void>;
}

export function createRecordSlice(ctx: StoreContext): RecordSlice {
  const { get, set } = ctx;

  function touchPage(id: string): void {
    const updatedAt = ctx.nowIso();
    get().updateNodeAndSave(id, (page) => ({ ...page, updatedAt }));
  }

  /** Awaits a write, reporting its failure instead of rejecting. */
  async function quietly(write: Promise<void>): Promise<void> {
    try {
      await write;
    } catch {
      // Reported by the write and retried with the row's next write.
    }
  }

  return {
    updateSource(source) {
      ctx.guard('updateSource');
      set((state) => ({ sources: upsertById(state.sources, source) }));
      const repo = ctx.repo();
      ctx.save('upsertSource', sourceKey(source.id), () => repo.upsertSource(source));
    },

    async updateQuiz(quiz) {
      ctx.guard('updateQuiz');
      const nodeId = quiz.nodeId;
      if (!anyPage(get(), nodeId)) return;
      await get().recordsBeforeRewrite([nodeId]);
      const { source: _shown, ...stored } = quiz as Quiz & { source?: unknown };
      const cleaned = cleanQuizOptions(stored as Quiz);
      set((state) => ({
        quizzes: upsertById(state.quizzes, cleaned),
        reviewLog: without(state.reviewLog, (entry) => entry.quizId === cleaned.id),
      }));
      const pageQuizzes = quizzesOf(get().quizzes, nodeId);
      const repo = ctx.repo();
      await ctx.persist('replaceNodeQuizzes', quizzesKey(nodeId), () => repo.replaceNodeQuizzes(nodeId, pageQuizzes));
      await ctx.persist('deleteReviewLogForQuiz', reviewKey(nodeId), () => repo.deleteReviewLogForQuiz(cleaned.id), 'replay');
      touchPage(nodeId);
    },

    async deleteQuiz(quizId) {
      ctx.guard('deleteQuiz');
      const quiz = get().quizzes.find((q) => q.id === quizId);
      if (!quiz) return;
      const nodeId = quiz.nodeId;
      set((state) => ({
        quizzes: without(state.quizzes, (q) => q.id === quizId),
        reviewLog: without(state.reviewLog, (entry) => entry.quizId === quizId),
      }));
      const remaining = quizzesOf(get().quizzes, nodeId);
      const repo = ctx.repo();
      await ctx.persist('replaceNodeQuizzes', quizzesKey(nodeId), () => repo.replaceNodeQuizzes(nodeId, remaining));
      await ctx.persist('deleteReviewLogForQuiz', reviewKey(nodeId), () => repo.deleteReviewLogForQuiz(quizId), 'replay');
      touchPage(nodeId);
    },

    async addQuizzes(id, quizzes) {
      ctx.guard('addQuizzes');
      if (!livePage(get(), id)) return [];
      await get().recordsBeforeRewrite([id]);
      if (!livePage(get(), id)) return [];
      const start = nextQuizIndex(quizzesOf(get().quizzes, id));
      const added: Quiz[] = (quizzes ?? []).map((quiz, i) => {
        const stored: Quiz = { id: `${id}_q${start + i}`, nodeId: id, kind: quiz.kind, prompt: quiz.prompt, answer: quiz.answer };
        if (quiz.options !== undefined) stored.options = quiz.options;
        if (quiz.explanation) stored.explanation = quiz.explanation;
        return stored;
      });
      if (added.length === 0) return [];
      set((state) => ({ quizzes: [...state.quizzes, ...added] }));
      const all = quizzesOf(get().quizzes, id);
      const repo = ctx.repo();
      await ctx.persist('replaceNodeQuizzes', quizzesKey(id), () => repo.replaceNodeQuizzes(id, all));
      touchPage(id);
      return added;
    },

    recordDailyStat(stat) {
      ctx.guard('recordDailyStat');
      set((state) => ({ dailyStats: [...state.dailyStats.filter((s) => s.id !== stat.id), stat] }));
      const repo = ctx.repo();
      ctx.save('upsertDailyStat', `dailyStat:${stat.id}`, () => repo.upsertDailyStat(stat));
    },

    recordInternalizedEvents(events) {
      ctx.guard('recordInternalizedEvents');
      const known = new Set(get().internalizedEvents.map((event) => event.id));
      const fresh: InternalizedEvent[] = [];
      for (const event of events ?? []) {
        if (known.has(event.id)) continue;
        known.add(event.id);
        fresh.push(event);
      }
      if (fresh.length === 0) return;
      set((state) => ({ internalizedEvents: [...state.internalizedEvents, ...fresh] }));
      const repo = ctx.repo();
      ctx.save('putInternalizedEvents', 'internalizedEvents', () => repo.putInternalizedEvents(fresh), 'replay');
    },

    updateMemorySettings(changes) {
      const settings = sanitizeMemorySettings({ ...get().memorySettings, ...changes });
      set({ memorySettings: settings });
      saveMemorySettings(settings);
    },

    async putTranslation(translation) {
      ctx.guard('putTranslation');
      set((state) => ({ translations: [...state.translations.filter((t) => t.id !== translation.id), translation] }));
      const repo = ctx.repo();
      await quietly(ctx.persist('upsertTranslation', translationKey(translation.id), () => repo.upsertTranslation(translation)));
    },

    async deleteTranslation(id) {
      ctx.guard('deleteTranslation');
      set((state) => ({ translations: without(state.translations, (t) => t.id === id) }));
      const repo = ctx.repo();
      await quietly(ctx.persist('deleteTranslation', translationKey(id), () => repo.deleteTranslation(id), 'replay'));
      const tombstone = { id, kind: 'translation' as const, deletedAt: ctx.nowIso() };
      await quietly(ctx.persist('putTombstone', tombstoneKey('translation', id), () => repo.putTombstone(tombstone), 'replay'));
    },

    async putAnnotation(annotation) {
      ctx.guard('putAnnotation');
      const lang = annotation.lang === null || annotation.lang === undefined ? null : (normalizeLanguage(annotation.lang) ?? null);
      const record: Annotation = { ...annotation, lang };
      set((state) => ({ annotations: upsertById(state.annotations, record) }));
      const repo = ctx.repo();
      await quietly(ctx.persist('upsertAnnotation', annotationKey(record.id), () => repo.upsertAnnotation(record)));
    },

    async deleteAnnotation(id) {
      ctx.guard('deleteAnnotation');
      set((state) => ({ annotations: without(state.annotations, (a) => a.id === id) }));
      const repo = ctx.repo();
      await quietly(ctx.persist('deleteAnnotation', annotationKey(id), () => repo.deleteAnnotation(id), 'replay'));
      const tombstone = { id, kind: 'annotation' as const, deletedAt: ctx.nowIso() };
      await quietly(ctx.persist('putTombstone', tombstoneKey('annotation', id), () => repo.putTombstone(tombstone), 'replay'));
    },
  };
}
