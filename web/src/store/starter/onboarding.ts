// The onboarding chapter as records, the starter item of the inbox that
// delivers it, and the ids its pages and quizzes keep when it is accepted
// again. The three language sets share page and quiz ids, so a page can be
// recognised whatever language it was accepted in.

import { STARTER_ITEM_ID, type InboxItem, type PageNodeInput } from '../../model/change';
import { DEFAULT_VOLUME_ID } from '../../model/ids';
import type { Quiz, QuizSource, Volume, WikiNode } from '../../model/types';
import { ONBOARDING_DE } from './onboarding.de';
import { ONBOARDING_EN } from './onboarding.en';
import { ONBOARDING_ZH } from './onboarding.zh';
import { STARTER_LANGUAGES, type OnboardingSet, type StarterLanguage, type StarterPageText, type StarterQuizText } from './types';

/** Whether the starter item is still offered (absent), was consumed, or was forced back by the tour. */
export const STARTER_INBOX_KEY = 'zemro.starterInbox';

/** `createdAt` and `updatedAt` of every onboarding record. */
export const ONBOARDING_TIME = '2026-07-01T00:00:00.000Z';
export const ONBOARDING_ID_PREFIX = 'n_ob_';
/** The `source` of the starter item. */
export const STARTER_ITEM_SOURCE = 'zemro';

const SETS: Record<StarterLanguage, OnboardingSet> = { en: ONBOARDING_EN, zh: ONBOARDING_ZH, de: ONBOARDING_DE };

export function isOnboardingId(id: string): boolean {
  return id.startsWith(ONBOARDING_ID_PREFIX);
}

/** "zh" and "de" name their sets; any other value gives the English one. */
export function starterLanguage(language?: string | null): StarterLanguage {
  return language === 'zh' || language === 'de' ? language : 'en';
}

export function onboardingSet(language?: string | null): OnboardingSet {
  return SETS[starterLanguage(language)];
}

/** An onboarding quiz: a stored quiz with the chapter it is asked under. */
export type OnboardingQuiz = Quiz & { source: QuizSource };

export interface OnboardingSeed {
  volume: Volume;
  pages: WikiNode[];
  quizzes: OnboardingQuiz[];
}

export function onboardingPage(page: StarterPageText, chapter: string): WikiNode {
  return {
    id: page.id,
    title: page.title,
    categoryPath: chapter,
    summary: page.summary,
    bodyMd: page.bodyMd,
    tags: [],
    links: [...page.links],
    aliases: [],
    sourceIds: [],
    treeId: DEFAULT_VOLUME_ID,
    provenance: 'llm_unverified',
    locked: false,
    flag: 'none',
    R: 0,
    S: 1.5,
    D: 0,
    viewCount: 0,
    lastReviewedAt: null,
    lastViewedAt: null,
    createdAt: ONBOARDING_TIME,
    updatedAt: ONBOARDING_TIME,
  };
}

export function onboardingQuiz(quiz: StarterQuizText, nodeId: string, chapter: string): OnboardingQuiz {
  const record: OnboardingQuiz = {
    id: quiz.id,
    nodeId,
    kind: quiz.kind,
    prompt: quiz.prompt,
    answer: quiz.answer,
    explanation: quiz.explanation,
    source: { categoryPath: chapter },
  };
  if (quiz.kind !== 'truefalse') record.options = [...(quiz.options ?? [])];
  return record;
}

/** The volume, pages and quizzes of the onboarding chapter in a language. */
export function onboardingSeed(language: string = 'en'): OnboardingSeed {
  const set = onboardingSet(language);
  return {
    volume: {
      id: DEFAULT_VOLUME_ID,
      name: '',
      status: 'active',
      createdAt: ONBOARDING_TIME,
      updatedAt: ONBOARDING_TIME,
      archivedAt: null,
    },
    pages: set.pages.map((page) => onboardingPage(page, set.chapter)),
    quizzes: set.pages.flatMap((page) => page.quizzes.map((quiz) => onboardingQuiz(quiz, page.id, set.chapter))),
  };
}

/** The pages of the starter item, written the way a filing reply writes them. */
export function starterCandidates(language: string = 'en'): PageNodeInput[] {
  const set = onboardingSet(language);
  return set.pages.map((page) => ({
    title: page.title,
    category_path: set.chapter,
    summary: page.summary,
    body_md: page.bodyMd,
    links: [...page.links],
    quizzes: page.quizzes.map((quiz) => ({
      kind: quiz.kind,
      prompt: quiz.prompt,
      ...(quiz.kind === 'truefalse' ? {} : { options: [...(quiz.options ?? [])] }),
      answer: quiz.answer,
      explanation: quiz.explanation,
    })),
  }));
}

/** The starter item of the inbox in the interface language. */
export function starterInboxItem(language: string, createdAt: string): InboxItem {
  return { id: STARTER_ITEM_ID, source: STARTER_ITEM_SOURCE, createdAt, payload: { nodes: starterCandidates(language) } };
}

// ---- Recognising onboarding pages and quizzes in any language ----

const textKey = (text: string): string => text.trim().toLowerCase();
const quizKey = (pageId: string, prompt: string): string => `${pageId}\u0000${prompt.trim()}`;

export interface OnboardingIndex {
  /** Trimmed lower-case title → page id. */
  pageByTitle: ReadonlyMap<string, string>;
  /** Page id and trimmed prompt → quiz id. */
  quizByPrompt: ReadonlyMap<string, string>;
}

let index: OnboardingIndex | null = null;

/** Built once, from the English, Chinese and German sets in that order; the first entry of a key wins. */
export function onboardingIndex(): OnboardingIndex {
  if (index) return index;
  const pageByTitle = new Map<string, string>();
  const quizByPrompt = new Map<string, string>();
  for (const language of STARTER_LANGUAGES) {
    for (const page of SETS[language].pages) {
      const title = textKey(page.title);
      if (!pageByTitle.has(title)) pageByTitle.set(title, page.id);
      for (const quiz of page.quizzes) {
        const key = quizKey(page.id, quiz.prompt);
        if (!quizByPrompt.has(key)) quizByPrompt.set(key, quiz.id);
      }
    }
  }
  index = { pageByTitle, quizByPrompt };
  return index;
}

/** The later of two ISO times (both in the same form). */
function laterTime(a: string, b: string): string {
  return Date.parse(b) > Date.parse(a) ? b : a;
}

/**
 * Gives each candidate titled like an onboarding page (in any language) that
 * page's id, and as its time the seed time or, when the page was deleted, one
 * millisecond after the deletion, so that the new page wins over the tombstone.
 */
export function pinOnboardingCandidates<T extends { title: string }>(
  candidates: readonly T[],
  deletedAt: ReadonlyMap<string, string>,
): (T & { pinned_id?: string; pinned_at?: string })[] {
  const { pageByTitle } = onboardingIndex();
  return candidates.map((candidate) => {
    const id = pageByTitle.get(textKey(String(candidate.title ?? '')));
    if (!id) return candidate;
    let pinnedAt = ONBOARDING_TIME;
    const deleted = deletedAt.get(id);
    const deletedMs = deleted === undefined ? Number.NaN : Date.parse(deleted);
    if (Number.isFinite(deletedMs)) pinnedAt = laterTime(pinnedAt, new Date(deletedMs + 1).toISOString());
    return { ...candidate, pinned_id: id, pinned_at: pinnedAt };
  });
}

/** The quizzes of a new onboarding page with the fixed quiz ids of their prompts, where those ids are free. */
export function onboardingQuizIds<Q extends { id: string; prompt: string }>(pageId: string, quizzes: readonly Q[]): Q[] {
  const { quizByPrompt } = onboardingIndex();
  const taken = new Set(quizzes.map((quiz) => quiz.id));
  return quizzes.map((quiz) => {
    const id = quizByPrompt.get(quizKey(pageId, String(quiz.prompt ?? '')));
    if (!id || taken.has(id)) return quiz;
    taken.add(id);
    return { ...quiz, id };
  });
}

export interface StarterOfferInput {
  /** The value stored under "zemro.starterInbox". */
  starterInbox: string | null;
  /** Live pages, for their titles. */
  livePages: readonly Pick<WikiNode, 'id' | 'title'>[];
  /** Every page id, live and trashed. */
  pageIds: Iterable<string>;
  signedIn: boolean;
  cloudSyncSettled: boolean;
  /** The interface language the item would be built for. */
  language: string;
}

/** Whether the inbox shows the starter item. */
export function offersStarterItem(input: StarterOfferInput): boolean {
  if (input.starterInbox === 'consumed') return false;
  const titles = new Set(onboardingSet(input.language).pages.map((page) => textKey(page.title)));
  if (input.livePages.some((page) => titles.has(textKey(page.title)))) return false;
  for (const id of input.pageIds) if (isOnboardingId(id)) return false;
  if (input.signedIn && input.cloudSyncSettled && input.livePages.length > 0) return false;
  return true;
}
