import { describe, expect, it } from 'vitest';
import { DEFAULT_PARAMS } from '../../model/memory';
import type { AttemptsByQuiz, Quiz } from '../../model/types';
import { dealDeck, dropFromDeck, reconcileDeck, replaceInDeck, stepDeck, type Deck } from './deck';

const NOW = Date.parse('2025-03-10T12:00:00.000Z');
const ago = (days: number) => new Date(NOW - days * 86_400_000).toISOString();
const quiz = (id: string, options?: string[]): Quiz => ({ id, nodeId: 'n1', kind: options ? 'mcq' : 'truefalse', prompt: id, answer: options ? options[0] : 'true', options });

describe('dealDeck', () => {
  it('deals wrong, never answered (by id), faded, then fresh; older answers first within a rank', () => {
    const quizzes = [quiz('fresh'), quiz('faded'), quiz('wrong-new'), quiz('b-never'), quiz('wrong-old'), quiz('a-never')];
    const attempts: AttemptsByQuiz = {
      fresh: [{ quizId: 'fresh', reviewedAt: ago(0.001), correct: true }],
      // Right once, then wrong: the latest answer counts.
      'wrong-new': [
        { quizId: 'wrong-new', reviewedAt: ago(5), correct: true },
        { quizId: 'wrong-new', reviewedAt: ago(1), correct: false },
      ],
      'wrong-old': [{ quizId: 'wrong-old', reviewedAt: ago(3), correct: false }],
      faded: [{ quizId: 'faded', reviewedAt: ago(40), correct: true }],
    };
    const deck = dealDeck(quizzes, attempts, 2, NOW, DEFAULT_PARAMS);
    expect(deck.quizzes.map((q) => q.id)).toEqual(['wrong-old', 'wrong-new', 'a-never', 'b-never', 'faded', 'fresh']);
    expect([deck.index, deck.dir]).toEqual([0, 1]);
  });

  it('shuffles options afresh on every run but keeps the answer among them', () => {
    const options = Array.from({ length: 8 }, (_, i) => `opt${i}`);
    const runs = [1, 2, 3].map((k) => dealDeck([quiz('q', options)], {}, null, NOW + k, DEFAULT_PARAMS).quizzes[0].options!);
    expect(new Set(runs.map((r) => r.join())).size).toBeGreaterThan(1);
    for (const run of runs) expect([...run].sort()).toEqual(options);
    // One run is stable: the same start time deals the same order.
    expect(dealDeck([quiz('q', options)], {}, null, NOW + 1, DEFAULT_PARAMS).quizzes[0].options).toEqual(runs[0]);
  });
});

describe('the running deck', () => {
  const deck = (index: number, ids = ['a', 'b', 'c']): Deck => ({ quizzes: ids.map((id) => quiz(id)), index, dir: 1 });

  it('steps by one card, never past either end', () => {
    expect(stepDeck(deck(0), -1).index).toBe(0);
    expect(stepDeck(deck(2), 1).index).toBe(2);
    expect(stepDeck(deck(1), -1)).toMatchObject({ index: 0, dir: -1 });
  });

  it.each([
    ['a card before the last keeps the index', 1, 'b', ['a', 'c'], 1],
    ['the last card moves to the new last', 2, 'c', ['a', 'b'], 1],
    ['another card than the current', 2, 'a', ['b', 'c'], 1],
  ])('deleting %s', (_name, index, gone, ids, at) => {
    const after = dropFromDeck(deck(index), gone)!;
    expect(after.quizzes.map((q) => q.id)).toEqual(ids);
    expect(after.index).toBe(at);
  });

  it('closes when its only card is deleted', () => {
    expect(dropFromDeck(deck(0, ['a']), 'a')).toBeNull();
  });

  it('puts a saved quiz in the place of its card', () => {
    const saved = { ...quiz('b'), prompt: 'new' };
    expect(replaceInDeck(deck(1), saved).quizzes.map((q) => q.prompt)).toEqual(['a', 'new', 'c']);
  });
});

describe('reconcileDeck', () => {
  const running: Deck = { quizzes: [quiz('a', ['x', 'y', 'z']), quiz('b'), quiz('c')], index: 2, dir: 1 };

  it('drops deleted quizzes, takes new text, keeps the run’s option order, and leaves new quizzes out', () => {
    const stored = [{ ...quiz('a', ['z', 'y', 'x']), prompt: 'a, reworded' }, quiz('c'), quiz('d')];
    const after = reconcileDeck(running, stored)!;
    expect(after.quizzes.map((q) => [q.id, q.prompt])).toEqual([
      ['a', 'a, reworded'],
      ['c', 'c'],
    ]);
    expect(after.quizzes[0].options).toEqual(['x', 'y', 'z']);
    expect(after.index).toBe(1);
  });

  it('takes changed options as stored, is a no-op when nothing changed, and closes when nothing is left', () => {
    const changed = reconcileDeck(running, [quiz('a', ['x', 'w']), quiz('b'), quiz('c')])!;
    expect(changed.quizzes[0].options).toEqual(['x', 'w']);
    expect(changed.quizzes[0].answer).toBe('x');
    expect(reconcileDeck(running, [{ ...quiz('a', ['x', 'y', 'z']), options: ['y', 'z', 'x'] }, quiz('b'), quiz('c')])).toBe(running);
    expect(reconcileDeck(running, [])).toBeNull();
  });
});
