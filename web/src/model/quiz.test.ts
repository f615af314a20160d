import { describe, expect, it } from 'vitest';
import {
  assignQuizIds,
  cleanQuizOptions,
  nextQuizIndex,
  normalizeQuizzes,
  quizSource,
  resolveAnswer,
  shuffleOptions,
} from './quiz';
import type { Quiz } from './types';

describe('normalizeQuizzes', () => {
  it.each([
    [
      'questions/choices/correct_answer by letter matching the option text',
      { questions: [{ question: 'Pick', choices: ['A', 'B', 'C'], correct_answer: 'b' }] },
      [{ kind: 'mcq', prompt: 'Pick', options: ['A', 'B', 'C'], answer: 'B' }],
    ],
    [
      'a letter that matches no option text picks by place',
      [{ prompt: 'Capital of Switzerland?', options: ['Paris', 'Rome', 'Bern'], answer: 'c' }],
      [{ kind: 'mcq', prompt: 'Capital of Switzerland?', options: ['Paris', 'Rome', 'Bern'], answer: 'Bern' }],
    ],
    [
      'a whole-number answer counts from 0',
      [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: 1 }],
      [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: 'y' }],
    ],
    [
      'a number equal to the option count picks the last option',
      [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: '3' }],
      [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: 'z' }],
    ],
    ['a number beyond the options drops the quiz', [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: 4 }], []],
    [
      'True/False options with a non-boolean answer are inferred truefalse and dropped',
      [{ prompt: 'p', options: ['True', 'False'], answer: 'b' }],
      [],
    ],
    ['an mcq with two options is dropped', [{ kind: 'mcq', prompt: 'p', options: ['x', 'y'], answer: 'x' }], []],
    ['a cloze without options is dropped', [{ kind: 'cloze', prompt: 'The ___ sat', answer: 'cat' }], []],
    [
      'options are trimmed, emptied ones and repeats dropped',
      [{ kind: 'mcq', prompt: 'p', options: [' a ', 'a', '', 'b', 'c'], answer: 'a' }],
      [{ kind: 'mcq', prompt: 'p', options: ['a', 'b', 'c'], answer: 'a' }],
    ],
    [
      'correct: false without answer is a truefalse "false"',
      [{ prompt: 'The sun is cold.', correct: false }],
      [{ kind: 'truefalse', prompt: 'The sun is cold.', answer: 'false' }],
    ],
    [
      'a gap of three underscores infers cloze',
      [{ question: 'Water boils at ___ °C', options: ['90', '100', '110'], answer: '100' }],
      [{ kind: 'cloze', prompt: 'Water boils at ___ °C', options: ['90', '100', '110'], answer: '100' }],
    ],
    [
      'kind aliases ignore case, spaces, "_" and "-"; explanation comes through an alias',
      [
        { type: 'Multiple Choice', q: 'a', options: ['1', '2', '3'], answer: '1', rationale: ' because ' },
        { kind: 'fill-in-the-blank', prompt: 'b', options: ['1', '2', '3'], answer: '2' },
        { kind: 'Yes_No', prompt: 'c', answer: ' TRUE ' },
      ],
      [
        { kind: 'mcq', prompt: 'a', options: ['1', '2', '3'], answer: '1', explanation: 'because' },
        { kind: 'cloze', prompt: 'b', options: ['1', '2', '3'], answer: '2' },
        { kind: 'truefalse', prompt: 'c', answer: 'true' },
      ],
    ],
    [
      'object options give their text; a marked option answers when the answer names none',
      [{ kind: 'mcq', prompt: 'p', options: [{ label: 'x' }, { text: ' ', value: 'y', correct: true }, { title: 'z' }] }],
      [{ kind: 'mcq', prompt: 'p', options: ['x', 'y', 'z'], answer: 'y' }],
    ],
    [
      'the answer key ignores quotes, trailing punctuation and spacing',
      [{ kind: 'mcq', prompt: 'p', options: ['New  York', 'Rome', 'Bern'], answer: '"new york."' }],
      [{ kind: 'mcq', prompt: 'p', options: ['New  York', 'Rome', 'Bern'], answer: 'New  York' }],
    ],
    [
      'items without a prompt or that are not objects are skipped; a blank prompt alias falls through',
      [null, 'text', [1], { options: ['a', 'b', 'c'], answer: 'a' }, { prompt: '  ', stem: 'S', answer: true }],
      [{ kind: 'truefalse', prompt: 'S', answer: 'true' }],
    ],
    [
      'truefalse drops given options; an unknown kind is inferred',
      [{ kind: 'essay', prompt: 'p', options: ['true', 'false'], answer: 'False' }],
      [{ kind: 'truefalse', prompt: 'p', answer: 'false' }],
    ],
    ['without kind, gap or two options the item is skipped', [{ prompt: 'p', answer: 'x' }], []],
  ])('%s', (_name, input, expected) => {
    expect(normalizeQuizzes(input)).toStrictEqual(expected);
  });

  it('keeps the key order kind, prompt, options, answer, explanation', () => {
    const [quiz] = normalizeQuizzes([{ explanation: 'e', answer: 'a', choices: ['a', 'b', 'c'], question: 'p' }]);
    expect(Object.keys(quiz)).toEqual(['kind', 'prompt', 'options', 'answer', 'explanation']);
  });

  it.each([undefined, null, 42, 'quizzes', { quizzes: 'none' }, { other: [] }])('gives nothing for %j', (input) => {
    expect(normalizeQuizzes(input)).toEqual([]);
  });
});

describe('resolveAnswer', () => {
  it.each([
    ['z', ['x', 'y'], undefined],
    ['  ', ['x', 'y', 'z'], undefined],
    [true, ['x', 'y', 'z'], undefined],
    [1.5, ['x', 'y', 'z'], undefined],
    [-1, ['x', 'y', 'z'], undefined],
    ['B', ['x', 'y', 'z'], 'y'],
    ['0', ['x', 'y', 'z'], 'x'],
  ])('%j among %j gives %j', (raw, options, expected) => {
    expect(resolveAnswer(raw, options)).toBe(expected);
  });
});

describe('quiz ids', () => {
  const normalized = normalizeQuizzes([
    { kind: 'truefalse', prompt: 'a', answer: true },
    { kind: 'mcq', prompt: 'b', options: ['1', '2', '3'], answer: '1', explanation: 'e' },
  ]);

  it('numbers from the start index and keeps stored key order', () => {
    const stored = assignQuizIds(normalized, 'n_0007_ab12', 3);
    expect(stored.map((quiz) => quiz.id)).toEqual(['n_0007_ab12_q3', 'n_0007_ab12_q4']);
    expect(Object.keys(stored[0])).toEqual(['id', 'nodeId', 'kind', 'prompt', 'answer']);
    expect(Object.keys(stored[1])).toEqual(['id', 'nodeId', 'kind', 'prompt', 'answer', 'options', 'explanation']);
    expect(assignQuizIds('nope', 'n_1')).toEqual([]);
  });

  it('continues after the highest index so ids are never reused', () => {
    const existing = [{ id: 'n_1_q0' }, { id: 'n_1_q12' }, { id: 'n_1_q3' }, { id: 'n_ob_intro' }];
    expect(nextQuizIndex(existing)).toBe(13);
    expect(nextQuizIndex([])).toBe(0);
    expect(assignQuizIds(normalized, 'n_1', nextQuizIndex(existing))[0].id).toBe('n_1_q13');
  });
});

describe('cleanQuizOptions', () => {
  const base: Quiz = { id: 'n_1_q0', nodeId: 'n_1', kind: 'mcq', prompt: 'p', answer: 'a', options: [' a', 'b ', '', 'a', 'c'] };

  it('tidies mcq and cloze options and leaves other quizzes alone', () => {
    expect(cleanQuizOptions(base).options).toEqual(['a', 'b', 'c']);
    expect(cleanQuizOptions({ ...base, kind: 'cloze' }).options).toEqual(['a', 'b', 'c']);
    const tf: Quiz = { id: 'x', nodeId: 'n', kind: 'truefalse', prompt: 'p', answer: 'true' };
    expect(cleanQuizOptions(tf)).toBe(tf);
  });
});

// Straight from the definition, with exact integer arithmetic, to check the
// 32-bit tricks of the implementation.
function referenceShuffle<T>(options: T[], key: string): T[] {
  const M = 2n ** 32n;
  let h = 0n;
  for (let i = 0; i < key.length; i++) h = (h * 31n + BigInt(key.charCodeAt(i))) % M;
  let state = h;
  const mul = (a: bigint, b: bigint) => (a * b) % M;
  const draw = () => {
    state = (state + 1831565813n) % M;
    let x = state;
    x = mul(x ^ (x >> 15n), x | 1n);
    x = ((x + mul(x ^ (x >> 7n), x | 61n)) % M) ^ x;
    return Number(x ^ (x >> 14n)) / 2 ** 32;
  };
  const out = [...options];
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(draw() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

describe('shuffleOptions', () => {
  const options = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'];

  it.each(['n_0001_q0', 'n_0042_zz9z_q17', '1712345678901n_ob_intro_q2', 'ключ-日本'])('follows the definition for %s', (key) => {
    expect(shuffleOptions(options, key)).toEqual(referenceShuffle(options, key));
  });

  it('is stable per key, a permutation, varies between keys, and leaves the input alone', () => {
    const copy = [...options];
    const first = shuffleOptions(options, 'n_0003_q1');
    expect(shuffleOptions(options, 'n_0003_q1')).toEqual(first);
    expect([...first].sort()).toEqual([...options].sort());
    expect(options).toEqual(copy);
    const orders = new Set(['a', 'b', 'c', 'd', 'e', 'f'].map((key) => shuffleOptions(options, key).join()));
    expect(orders.size).toBeGreaterThan(1);
    expect(shuffleOptions(['only'], 'k')).toEqual(['only']);
  });
});

describe('quizSource', () => {
  it.each([
    ['Paris', { answer: 'Paris', options: ['Paris', 'Rome', 'Bern'] }, false],
    ['The  Paris!', { answer: 'Rome', options: ['Rome', 'the paris', 'Bern'] }, false],
    ['Capitals', { answer: 'Paris', options: ['Paris', 'Rome', 'Bern'] }, true],
    ['True', { answer: 'true' }, false],
  ])('title %j with %j shows the title: %s', (title, quiz, shown) => {
    const source = quizSource({ title, categoryPath: 'Geo/Europe' }, quiz);
    expect(source).toEqual(shown ? { categoryPath: 'Geo/Europe', title } : { categoryPath: 'Geo/Europe' });
  });
});
