// Shapes of the content shipped with the program: the onboarding chapter in
// each interface language and the pages of the sample wiki as written.

import type { QuizKind } from '../../model/types';

export type StarterLanguage = 'en' | 'zh' | 'de';

export const STARTER_LANGUAGES: readonly StarterLanguage[] = ['en', 'zh', 'de'];

/** A quiz as the content files write it; ids are fixed for onboarding quizzes. */
export interface StarterQuizText {
  id: string;
  kind: QuizKind;
  prompt: string;
  options?: string[];
  answer: string;
  explanation: string;
}

export interface StarterPageText {
  id: string;
  title: string;
  summary: string;
  bodyMd: string;
  /** Titles of other pages of the same set. */
  links: string[];
  quizzes: StarterQuizText[];
}

/** The onboarding chapter in one language; every set has the same page and quiz ids. */
export interface OnboardingSet {
  lang: StarterLanguage;
  chapter: string;
  pages: StarterPageText[];
}
