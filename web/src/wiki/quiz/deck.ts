// The page's quiz deck: which cards a run deals and in what order, and how the
// running deck follows an edited or deleted quiz.
import { shuffleOptions } from '../../model/quiz';
import type { AlgorithmParams, AttemptsByQuiz, Quiz } from '../../model/types';
import { pageQuizOrder } from '../../review/rounds';

export interface Deck<Q extends Quiz = Quiz> {
  quizzes: Q[];
  index: number;
  /** 1 after a move forward, -1 after a move back. */
  dir: 1 | -1;
}

/**
 * The cards of a new run: the page round rule (wrong, never answered, faded,
 * fresh; older answers first; then id), each card's options shuffled with a
 * seed of the start time, so every run deals a new order and one run stays put.
 */
export function dealDeck<Q extends Quiz>(
  quizzes: readonly Q[],
  attempts: AttemptsByQuiz,
  S: number | null | undefined,
  now: number,
  params: AlgorithmParams,
): Deck<Q> {
  const ordered = pageQuizOrder(quizzes, (id) => attempts[id] ?? [], typeof S === 'number' && Number.isFinite(S) ? S : 0, now, params);
  const dealt = ordered.map((quiz) => (Array.isArray(quiz.options) ? { ...quiz, options: shuffleOptions(quiz.options, `${now}${quiz.id}`) } : quiz));
  return { quizzes: dealt, index: 0, dir: 1 };
}

export function stepDeck<Q extends Quiz>(deck: Deck<Q>, by: 1 | -1): Deck<Q> {
  const index = Math.min(Math.max(deck.index + by, 0), deck.quizzes.length - 1);
  return index === deck.index ? deck : { ...deck, index, dir: by };
}

/** The deck after a quiz was deleted; null when no card is left. */
export function dropFromDeck<Q extends Quiz>(deck: Deck<Q>, quizId: string): Deck<Q> | null {
  const quizzes = deck.quizzes.filter((q) => q.id !== quizId);
  if (quizzes.length === 0) return null;
  return { ...deck, quizzes, index: Math.min(deck.index, quizzes.length - 1) };
}

export function replaceInDeck<Q extends Quiz>(deck: Deck<Q>, quiz: Q): Deck<Q> {
  return { ...deck, quizzes: deck.quizzes.map((q) => (q.id === quiz.id ? quiz : q)) };
}

const sameSet = (a: readonly string[] | undefined, b: readonly string[] | undefined) =>
  (a?.length ?? 0) === (b?.length ?? 0) && (a ?? []).every((x) => (b ?? []).includes(x));

/**
 * The running deck after the page's stored quizzes changed (here or in another
 * window): deleted quizzes leave it, edited ones take their new text (keeping
 * the run's option order while the options are the same); new ones stay out.
 * Null when no card is left.
 */
export function reconcileDeck<Q extends Quiz>(deck: Deck<Q>, stored: readonly Quiz[]): Deck<Q> | null {
  const byId = new Map(stored.map((q) => [q.id, q]));
  let next: Deck<Q> | null = deck;
  for (const card of deck.quizzes) {
    if (!next) break;
    const now = byId.get(card.id);
    if (!now) {
      next = dropFromDeck(next, card.id);
      continue;
    }
    const same = now.kind === card.kind && now.prompt === card.prompt && String(now.answer) === String(card.answer) && (now.explanation ?? '') === (card.explanation ?? '') && sameSet(now.options, card.options);
    if (same) continue;
    const options = Array.isArray(now.options) ? (sameSet(now.options, card.options) ? card.options : [...now.options]) : undefined;
    const updated = { ...card, ...now, answer: String(now.answer ?? '') } as Q;
    if (options) updated.options = options;
    else delete updated.options;
    if (now.explanation === undefined) delete updated.explanation;
    next = replaceInDeck(next, updated);
  }
  return next;
}

const CLOSE_DECK = 'zemro:quizdeck';

/** Closes the page's open deck: a decision on the page's waiting changes is starting. */
export function closeQuizDeck(pageId: string): void {
  window.dispatchEvent(new CustomEvent(CLOSE_DECK, { detail: { pageId } }));
}

export function onQuizDeckClose(pageId: string, close: () => void): () => void {
  const listener = (e: Event) => {
    if ((e as CustomEvent<{ pageId?: unknown }>).detail?.pageId === pageId) close();
  };
  window.addEventListener(CLOSE_DECK, listener);
  return () => window.removeEventListener(CLOSE_DECK, listener);
}
