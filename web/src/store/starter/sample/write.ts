// The shape the sample wiki's content is written in, and the small helpers
// its files use to write quizzes.

import type { QuizKind } from '../../../model/types';

export interface SampleQuizText {
  kind: QuizKind;
  prompt: string;
  options?: string[];
  answer: string;
  explanation?: string;
}

export interface SamplePageText {
  title: string;
  summary: string;
  tags: string[];
  /** Titles of related sample pages. */
  links: string[];
  /** Where in its source the page came from. */
  ref: string;
  /** Numbers of its sources (1 stands for s_0001). */
  sources: number[];
  flag?: 'mergeable';
  body: string;
  quizzes: SampleQuizText[];
}

export interface SampleChapter {
  path: string;
  pages: SamplePageText[];
}

/** A multiple-choice question; `right` counts the options from 0. */
export function mcq(prompt: string, options: string[], right: number, explanation?: string): SampleQuizText {
  return withExplanation({ kind: 'mcq', prompt, options, answer: options[right] }, explanation);
}

/** A fill-in-the-blank question; the prompt marks the gap with "____". */
export function cloze(prompt: string, options: string[], right: number, explanation?: string): SampleQuizText {
  return withExplanation({ kind: 'cloze', prompt, options, answer: options[right] }, explanation);
}

export function tf(prompt: string, answer: boolean, explanation?: string): SampleQuizText {
  return withExplanation({ kind: 'truefalse', prompt, answer: answer ? 'true' : 'false' }, explanation);
}

function withExplanation(quiz: SampleQuizText, explanation: string | undefined): SampleQuizText {
  return explanation === undefined ? quiz : { ...quiz, explanation };
}
