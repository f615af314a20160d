import { describe, expect, it } from 'vitest';
import {
  bodySimilarity,
  canonicalForm,
  editSimilarity,
  gramSimilarity,
  normalizedText,
  rewriteDraftLinks,
  sameDraft,
  titlesAreClose,
  titlesMatchLoosely,
  wordOverlap,
  wordsOf,
} from './matching';

describe('normalised text and words', () => {
  it.each([
    ['  Self-Attention,  (Transformers)! ', 'self attention transformers', ['self', 'attention', 'transformers']],
    ['C++ & Rust', 'c rust', ['c', 'rust']],
    ['', '', []],
    [undefined, '', []],
    ['注意力 机制', '注意力 机制', ['注意力', '机制']],
  ])('%j', (input, text, words) => {
    expect(normalizedText(input)).toBe(text);
    expect(wordsOf(input)).toEqual(words);
  });
});

describe('similarities', () => {
  it.each([
    ['word overlap of two empty texts', wordOverlap('', ''), 0],
    ['word overlap shares one of three words', wordOverlap('neural network', 'neural net'), 1 / 3],
    ['grams of two equal two-letter texts are one piece each', gramSimilarity('ab', 'ab'), 1],
    ['grams of two empty texts', gramSimilarity('', ''), 1],
    ['grams of empty and one letter', gramSimilarity('', 'a'), 0],
    ['grams of unrelated texts', gramSimilarity('abcdef', 'uvwxyz'), 0],
    ['edit similarity of two empty texts', editSimilarity('', ''), 1],
    ['edit similarity with one empty text', editSimilarity('abc', ''), 0],
    ['edit similarity after one added letter of seven', editSimilarity('abcdef', 'abcdefg'), 1 - 1 / 7],
  ])('%s', (_name, value, expected) => {
    expect(value).toBeCloseTo(expected, 10);
  });

  it('compares Japanese bodies by character pairs, Latin ones by triples', () => {
    // Pairs: two of four shared ("学習", "習は"); triples: one of three ("学習は").
    expect(bodySimilarity('機械学習は', '深層学習は')).toBeCloseTo(0.5, 10);
    expect(gramSimilarity('機械学習は', '深層学習は', 3)).toBeCloseTo(1 / 3, 10);
    expect(bodySimilarity('attention heads', 'attention head')).toBeCloseTo(gramSimilarity('attention heads', 'attention head', 3), 10);
  });
});

describe('title matching', () => {
  it.each([
    ['Self-Attention', 'self attention', true, true],
    ['Attention', 'ATTENTION!!', true, true],
    ['Backprop', 'Backprops', true, true],
    ['Tensor', 'Tensors', true, true],
    ['Lasso', 'Lassos', true, false],
    ['Transformer', 'Transformer model', true, false],
    ['gradient descent method', 'method gradient descent', true, false],
    ['Attention', 'Convolution', false, false],
    ['!!!', '???', false, false],
  ])('%j and %j: loose %s, close %s', (a, b, loose, close) => {
    expect(titlesMatchLoosely(a, b)).toBe(loose);
    expect(titlesAreClose(a, b)).toBe(close);
  });

  // A number names another thing: these pairs are a small edit apart (similarity 0.85 or more) yet never close.
  it.each([
    ['Windows 10', 'Windows 11'],
    ['Llama 2', 'Llama 3'],
    ['Python 3.11', 'Python 3.12'],
    ['HTTP/1.0', 'HTTP/1.1'],
    ['Short 32', 'Short 2'],
    ['Chapter 1 summary', 'Chapter summary'],
  ])('%j and %j differ in their digits and are not close', (a, b) => {
    expect(editSimilarity(a, b)).toBeGreaterThanOrEqual(0.85);
    expect(titlesAreClose(a, b)).toBe(false);
  });

  it.each([
    ['HTTP/1.1', 'http 1.1'],
    ['Windows 10 setup', 'Windows 10 setups'],
    ['Python 3.11 features', 'Python 3.11 feature'],
  ])('%j and %j share their digits and stay close', (a, b) => {
    expect(titlesAreClose(a, b)).toBe(true);
  });
});

describe('same draft', () => {
  const draft = {
    title: 'Attention',
    body_md: 'Lead.\n\n## Use',
    summary: 'What it is',
    category_path: 'ML',
    quizzes: [
      { kind: 'truefalse', prompt: 'A?', answer: true },
      { kind: 'truefalse', prompt: 'B?', answer: false },
    ],
    links: ['Transformer'],
  };

  it.each([
    ['keys of quiz objects in another order', { quizzes: [{ answer: true, prompt: 'A?', kind: 'truefalse' }, { prompt: 'B?', kind: 'truefalse', answer: false }] }, true],
    ['extra spaces in the body', { body_md: '  Lead.   ## Use ' }, true],
    ['a null field in a quiz', { quizzes: [{ ...draft.quizzes[0], explanation: null }, draft.quizzes[1]] }, true],
    ['tags absent against an empty list', { tags: [] }, true],
    ['quizzes in another order', { quizzes: [draft.quizzes[1], draft.quizzes[0]] }, false],
    ['another chapter', { category_path: 'AI' }, false],
    ['another link', { links: ['Attention'] }, false],
  ])('%s', (_name, change, same) => {
    expect(sameDraft(draft, { ...draft, ...change })).toBe(same);
  });

  it('builds the canonical form with sorted keys and collapsed strings', () => {
    expect(JSON.stringify(canonicalForm({ b: ' x  y ', a: [null, { d: 1, c: undefined }] }))).toBe('{"a":[null,{"d":1}],"b":"x y"}');
  });
});

describe('link rewrite', () => {
  const drafts = [
    { title: 'A', links: ['Old Name', 'Other'] },
    { title: 'B', links: ['Other'] },
    { title: 'C' },
  ];

  it('points links at the new title and keeps drafts without a changed link', () => {
    const out = rewriteDraftLinks(drafts, [{ from: 'old-name', to: 'New Name' }]);
    expect(out[0]).toEqual({ title: 'A', links: ['New Name', 'Other'] });
    expect(out[1]).toBe(drafts[1]);
    expect(out[2]).toBe(drafts[2]);
  });

  it('returns the drafts themselves without a usable rename', () => {
    expect(rewriteDraftLinks(drafts, [{ from: '!!', to: 'X' }, { from: 'Other', to: 'other' }])).toBe(drafts);
  });
});
