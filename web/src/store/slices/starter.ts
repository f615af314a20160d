// Actions over many records at once: adding the sample wiki, rewriting the
// onboarding pages into another interface language, forgetting what was
// learned in the active volume, clearing it, and going back to a first visit.

import { NEW_PAGE_MEMORY } from '../../model/memory';
import type { Quiz, QuizSource, WikiNode } from '../../model/types';
import { isOnboardingId, ONBOARDING_TIME, type OnboardingQuiz, onboardingSeed, STARTER_INBOX_KEY } from '../starter/onboarding';
import { reidSample } from '../starter/reid';
import { STARTER_LANGUAGES, type StarterLanguage } from '../starter/types';
import { nodeKey, quizzesKey, reviewKey, sourceKey, tombstoneKey, type StoreContext } from './context';
import { pageMap, quizzesOf, rebuildEdges, unique, without } from './helpers';
import { writeStored } from '../../model/localStore';

export type { StarterLanguage } from '../starter/types';

export interface StarterSlice {
  /** Adds a copy of the sample wiki, under new ids, to the active volume. */
  importDemoSeed: () => Promise<void>;
  /** Rewrites untouched onboarding pages and their untouched quizzes into the language. */
  relanguageOnboarding: (language: StarterLanguage) => Promise<void>;
  /** Forgets everything learned in the active volume. */
  resetActiveVolumeState: () => Promise<void>;
  /** Deletes the active volume's pages but the onboarding ones, and the sources no live page uses. */
  clearActiveVolume: () => Promise<void>;
  /** Clears the active volume and brings the starter item of the inbox back. */
  resetToFirstVisit: () => Promise<void>;
}

const titleKey = (title: string): string => title.trim().toLowerCase();

/** A quiz as the rewrite compares it with the seeds. */
const sameQuizText = (a: Pick<Quiz, 'kind' | 'prompt' | 'answer'>, b: Pick<Quiz, 'kind' | 'prompt' | 'answer'>): boolean =>
  a.kind === b.kind && a.prompt === b.prompt && a.answer === b.answer;

interface SeedPageVersion {
  lang: StarterLanguage;
  page: WikiNode;
}

/** What the rewrite looks pages and quizzes up by, across the three languages. */
interface SeedTables {
  byTitle: Map<string, SeedPageVersion[]>;
  chapters: Set<string>;
  bodiesById: Map<string, Set<string>>;
  quizVersions: Map<string, OnboardingQuiz[]>;
  quizzesByLang: Map<StarterLanguage, Map<string, OnboardingQuiz[]>>;
}

function seedTables(): SeedTables {
  const tables: SeedTables = {
    byTitle: new Map(),
    chapters: new Set(),
    bodiesById: new Map(),
    quizVersions: new Map(),
    quizzesByLang: new Map(),
  };
  for (const lang of STARTER_LANGUAGES) {
    const seed = onboardingSeed(lang);
    const byPage = new Map<string, OnboardingQuiz[]>();
    for (const page of seed.pages) {
      const key = titleKey(page.title);
      tables.byTitle.set(key, [...(tables.byTitle.get(key) ?? []), { lang, page }]);
      tables.chapters.add(page.categoryPath);
      const bodies = tables.bodiesById.get(page.id) ?? new Set<string>();
      bodies.add(page.bodyMd);
      tables.bodiesById.set(page.id, bodies);
    }
    for (const quiz of seed.quizzes) {
      tables.quizVersions.set(quiz.id, [...(tables.quizVersions.get(quiz.id) ?? []), quiz]);
      byPage.set(quiz.nodeId, [...(byPage.get(quiz.nodeId) ?? []), quiz]);
    }
    tables.quizzesByLang.set(lang, byPage);
  }
  return tables;
}

interface Rewrite {
  page: WikiNode;
  target: WikiNode;
  /** Set for a page recognised by its title and body rather than its id. */
  byTitle?: { seedId: string; lang: StarterLanguage };
}

/** The quiz with the target's texts, asked under the page's present chapter. */
function takeQuizText(quiz: Quiz, target: OnboardingQuiz, chapter: string): Quiz {
  const next: Quiz & { source?: QuizSource } = {
    ...quiz,
    prompt: target.prompt,
    answer: target.answer,
    explanation: target.explanation,
  };
  if (target.options === undefined) delete next.options;
  else next.options = [...target.options];
  const source = (target as Partial<OnboardingQuiz>).source;
  if (source) next.source = { ...source, categoryPath: chapter };
  return next;
}

export function createStarterSlice(ctx: StoreContext): StarterSlice {
  const { get, set } = ctx;

  async function clearActiveVolume(): Promise<void> {
    ctx.guard('clearActiveVolume');
    const state = get();
    const pages = state.nodes.filter((page) => page.treeId === state.activeTreeId && !isOnboardingId(page.id));
    if (pages.length === 0) return;
    const gone = new Set(pages.map((page) => page.id));
    const stillNamed = new Set(state.nodes.filter((page) => !gone.has(page.id)).flatMap((page) => page.sourceIds ?? []));
    const sources = state.sources.filter((source) => !stillNamed.has(source.id));
    const dropped = new Set(sources.map((source) => source.id));

    set((s) => {
      const nodes = without(s.nodes, (page) => gone.has(page.id));
      return {
        nodes,
        edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
        sources: without(s.sources, (source) => dropped.has(source.id)),
        reviewLog: without(s.reviewLog, (entry) => gone.has(entry.nodeId)),
        quizzes: without(s.quizzes, (quiz) => gone.has(quiz.nodeId)),
        translations: without(s.translations, (t) => gone.has(t.nodeId)),
        annotations: without(s.annotations, (a) => gone.has(a.nodeId)),
        pageUndoStacks: new Map(),
      };
    });

    const repo = ctx.repo();
    const at = ctx.nowIso();
    for (const page of pages) {
      await ctx.persist('deleteNode', nodeKey(page.id), () => repo.deleteNode(page.id), 'replay');
      const tombstone = { id: page.id, kind: 'node' as const, deletedAt: at };
      await ctx.persist('putTombstone', tombstoneKey('node', page.id), () => repo.putTombstone(tombstone), 'replay');
    }
    for (const source of sources) {
      await ctx.persist('deleteSource', sourceKey(source.id), () => repo.deleteSource(source.id), 'replay');
      const tombstone = { id: source.id, kind: 'source' as const, deletedAt: at };
      await ctx.persist('putTombstone', tombstoneKey('source', source.id), () => repo.putTombstone(tombstone), 'replay');
    }
  }

  return {
    async importDemoSeed() {
      ctx.guard('importDemoSeed');
      const { SAMPLE_WIKI } = await import('../starter/sample');
      const state = get();
      const volumeId = state.activeTreeId;
      const copy = reidSample(
        SAMPLE_WIKI.pages,
        SAMPLE_WIKI.sources,
        [...state.nodes, ...state.trashedNodes],
        state.sources,
        volumeId,
        SAMPLE_WIKI.quizzes,
      );

      // Stored first: a failure leaves memory without the copy.
      const repo = ctx.repo();
      for (const source of copy.sources) {
        await ctx.persist('upsertSource', sourceKey(source.id), () => repo.upsertSource(source));
      }
      for (const page of copy.pages) {
        await ctx.persist('upsertNode', nodeKey(page.id), () => repo.upsertNode(page));
      }
      for (const page of copy.pages) {
        const quizzes = copy.quizzes.filter((quiz) => quiz.nodeId === page.id);
        await ctx.persist('replaceNodeQuizzes', quizzesKey(page.id), () => repo.replaceNodeQuizzes(page.id, quizzes));
      }

      set((s) => {
        const nodes = [...s.nodes, ...copy.pages];
        return {
          nodes,
          sources: [...s.sources, ...copy.sources],
          quizzes: [...s.quizzes, ...copy.quizzes],
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
        };
      });
    },

    async relanguageOnboarding(language) {
      ctx.guard('relanguageOnboarding');
      const target = onboardingSeed(language);
      const targetById = new Map(target.pages.map((page) => [page.id, page]));
      const tables = seedTables();

      const isCandidate = (page: WikiNode) => targetById.has(page.id) || tables.byTitle.has(titleKey(page.title));
      const ids = get().nodes.filter(isCandidate).map((page) => page.id);
      if (ids.length > 0) {
        await get().ensureBodies(ids);
        await get().recordsBeforeRewrite(ids);
      }

      const state = get();
      const rewrites: Rewrite[] = [];
      for (const page of state.nodes.filter(isCandidate)) {
        let rewrite: Rewrite | undefined;
        if (isOnboardingId(page.id) && tables.bodiesById.get(page.id)?.has(page.bodyMd) && targetById.has(page.id)) {
          rewrite = { page, target: targetById.get(page.id)! };
        } else if (page.treeId === state.activeTreeId) {
          const match = (tables.byTitle.get(titleKey(page.title)) ?? []).find((version) => version.page.bodyMd === page.bodyMd);
          const seedTarget = match ? targetById.get(match.page.id) : undefined;
          if (match && seedTarget) rewrite = { page, target: seedTarget, byTitle: { seedId: match.page.id, lang: match.lang } };
        }
        if (!rewrite) continue;
        if (page.locked || page.provenance === 'user_edited' || page.provenance === 'user_locked') continue;
        if (page.title === rewrite.target.title && page.bodyMd === rewrite.target.bodyMd) continue;
        rewrites.push(rewrite);
      }

      const now = ctx.nowIso();
      const repo = ctx.repo();
      const rewritten = rewrites.map(({ page, target: seedPage }) => ({
        ...page,
        title: seedPage.title,
        summary: seedPage.summary,
        bodyMd: seedPage.bodyMd,
        links: [...seedPage.links],
        categoryPath: tables.chapters.has(page.categoryPath) ? seedPage.categoryPath : page.categoryPath,
        updatedAt: page.updatedAt === ONBOARDING_TIME ? ONBOARDING_TIME : now,
      }));
      for (const page of rewritten) await ctx.persist('upsertNode', nodeKey(page.id), () => repo.upsertNode(page));
      if (repo.setSeedLang) await repo.setSeedLang(language);
      if (rewritten.length === 0) return;

      const targetQuizzes = tables.quizzesByLang.get(language) ?? new Map<string, OnboardingQuiz[]>();
      const targetQuizById = new Map([...targetQuizzes.values()].flat().map((quiz) => [quiz.id, quiz]));
      const newQuizzes = new Map<string, Quiz[]>();
      rewrites.forEach((rewrite, i) => {
        const page = rewritten[i];
        const present = quizzesOf(state.quizzes, page.id);
        let positional: OnboardingQuiz[] | null = null;
        if (rewrite.byTitle) {
          const from = tables.quizzesByLang.get(rewrite.byTitle.lang)?.get(rewrite.byTitle.seedId) ?? [];
          const to = targetQuizzes.get(rewrite.byTitle.seedId) ?? [];
          if (present.length === from.length && from.length === to.length && present.every((quiz, k) => sameQuizText(quiz, from[k]))) {
            positional = to;
          }
        }
        const next = present.map((quiz, k) => {
          const seeded = (tables.quizVersions.get(quiz.id) ?? []).some((version) => sameQuizText(version, quiz));
          const byId = seeded ? targetQuizById.get(quiz.id) : undefined;
          const chosen = byId ?? positional?.[k];
          return chosen ? takeQuizText(quiz, chosen, page.categoryPath) : quiz;
        });
        newQuizzes.set(page.id, next);
      });
      for (const [pageId, quizzes] of newQuizzes) {
        await ctx.persist('replaceNodeQuizzes', quizzesKey(pageId), () => repo.replaceNodeQuizzes(pageId, quizzes));
      }

      set((s) => {
        const byId = pageMap(rewritten);
        const nodes = s.nodes.map((page) => byId.get(page.id) ?? page);
        const replaced = new Set(newQuizzes.keys());
        return {
          nodes,
          quizzes: [...without(s.quizzes, (quiz) => replaced.has(quiz.nodeId)), ...[...newQuizzes.values()].flat()],
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
        };
      });
    },

    async resetActiveVolumeState() {
      ctx.guard('resetActiveVolumeState');
      const state = get();
      const inVolume = (page: WikiNode) => page.treeId === state.activeTreeId;
      const live = state.nodes.filter(inVolume).map((page) => page.id);
      const trashed = state.trashedNodes.filter(inVolume).map((page) => page.id);
      const ids = new Set([...live, ...trashed]);
      if (ids.size === 0) return;

      const reset = (page: WikiNode): WikiNode =>
        ids.has(page.id)
          ? {
              ...page,
              R: NEW_PAGE_MEMORY.R,
              S: NEW_PAGE_MEMORY.S,
              D: NEW_PAGE_MEMORY.D,
              viewCount: 0,
              lastReviewedAt: null,
              lastViewedAt: null,
              firstViewedAt: null,
            }
          : page;
      const removedEvents = state.internalizedEvents.filter((event) => ids.has(event.nodeId)).map((event) => event.id);
      set((s) => {
        const nodes = s.nodes.map(reset);
        return {
          nodes,
          trashedNodes: s.trashedNodes.map(reset),
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
          reviewLog: without(s.reviewLog, (entry) => ids.has(entry.nodeId)),
          internalizedEvents: without(s.internalizedEvents, (event) => ids.has(event.nodeId)),
        };
      });

      const repo = ctx.repo();
      if (removedEvents.length > 0) await repo.deleteInternalizedEvents(removedEvents);
      const at = ctx.nowIso();
      const after = get();
      const byId = pageMap([...after.nodes, ...after.trashedNodes]);
      for (const id of unique([...live, ...trashed])) {
        const page = byId.get(id);
        if (page) await ctx.persist('upsertNode', nodeKey(id), () => repo.upsertNode(page));
        await ctx.persist('deleteReviewLogForNode', reviewKey(id), () => repo.deleteReviewLogForNode(id), 'replay');
        const tombstone = { id, kind: 'reviewLog' as const, deletedAt: at };
        await ctx.persist('putTombstone', tombstoneKey('reviewLog', id), () => repo.putTombstone(tombstone), 'replay');
      }
    },

    clearActiveVolume,

    async resetToFirstVisit() {
      await clearActiveVolume();
      set({ pageUndoStacks: new Map() });
      // Without storage there is no record of the starter item to forget.
      writeStored(STARTER_INBOX_KEY, null);
      await get().hydrate();
      await get().loadInbox();
    },
  };
}
