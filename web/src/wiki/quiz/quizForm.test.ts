import { describe, expect, it } from 'vitest';
import type { Quiz } from '../../model/types';
import { canSave, formOf, removeRow, savedQuiz, type QuizForm } from './quizForm';

const mcq: Quiz = { id: 'n1_q0', nodeId: 'n1', kind: 'mcq', prompt: 'Pick', answer: 'B', options: ['A', 'B', 'C'] };
const tf: Quiz = { id: 'n1_q1', nodeId: 'n1', kind: 'truefalse', prompt: 'Sky is blue', answer: 'true' };
const form = (rows: string[], mark: number, prompt = 'Pick'): QuizForm => ({ prompt, rows, mark, truth: false, explanation: '' });

describe('quiz form', () => {
  it('starts from the quiz: answer row marked, first row when the answer is missing, two empty rows without options', () => {
    expect(formOf(mcq)).toMatchObject({ rows: ['A', 'B', 'C'], mark: 1 });
    expect(formOf({ ...mcq, answer: 'Z' }).mark).toBe(0);
    expect(formOf({ ...mcq, options: undefined })).toMatchObject({ rows: ['', ''], mark: 0 });
    expect(formOf(tf).truth).toBe(true);
    expect(formOf({ ...tf, answer: 'yes' }).truth).toBe(false);
  });

  it.each([
    ['A, " A " and nothing: one distinct option', ['A', ' A ', ''], 0, 'Pick', false],
    ['A, B, B', ['A', 'B', 'B'], 1, 'Pick', true],
    ['the marked row empty', ['A', 'B', ''], 2, 'Pick', false],
    ['a blank question', ['A', 'B'], 0, '   ', false],
  ])('a multiple-choice form with %s can be saved: %s', (_name, rows, mark, prompt, expected) => {
    expect(canSave(mcq, form(rows, mark, prompt))).toBe(expected);
  });

  it('saves trimmed, distinct options in order of first appearance with the marked one as answer', () => {
    const saved = savedQuiz(mcq, { prompt: '  Pick one ', rows: ['A', ' B', 'B', ''], mark: 2, truth: false, explanation: '  ' });
    expect(saved).toStrictEqual({ id: 'n1_q0', nodeId: 'n1', kind: 'mcq', prompt: 'Pick one', answer: 'B', options: ['A', 'B'] });
    expect(savedQuiz(tf, { ...formOf(tf), truth: false, explanation: ' Why ' })).toStrictEqual({ ...tf, answer: 'false', explanation: 'Why' });
  });

  it.each([
    ['the marked row: the row that took its place', ['A', 'B', 'C'], 1, 1, ['A', 'C'], 1],
    ['the marked last row: the new last row', ['A', 'B', 'C'], 2, 2, ['A', 'B'], 1],
    ['a row before the mark: the mark moves up', ['A', 'B', 'C'], 2, 0, ['B', 'C'], 1],
    ['a row after the mark: the mark stays', ['A', 'B', 'C'], 0, 2, ['A', 'B'], 0],
    ['one of two rows: refused', ['A', 'B'], 1, 0, ['A', 'B'], 1],
  ])('removing %s', (_name, rows, mark, row, after, at) => {
    expect(removeRow(form(rows, mark), row)).toMatchObject({ rows: after, mark: at });
  });
});
