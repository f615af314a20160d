// The quiz edit form: its rows, the mark of the correct option, when it can be
// saved and the quiz it saves. The kind of a quiz never changes here.
import type { Quiz } from '../../model/types';

export interface QuizForm {
  prompt: string;
  /** Option rows of a multiple-choice or cloze quiz. */
  rows: string[];
  /** Row marked as the correct option. */
  mark: number;
  /** The answer of a true-or-false quiz. */
  truth: boolean;
  explanation: string;
}

const hasOptions = (quiz: Pick<Quiz, 'kind'>) => quiz.kind !== 'truefalse';

export function formOf(quiz: Quiz): QuizForm {
  const options = Array.isArray(quiz.options) ? quiz.options.map(String) : [];
  const rows = options.length > 0 ? options : ['', ''];
  const at = rows.indexOf(String(quiz.answer ?? ''));
  return {
    prompt: quiz.prompt ?? '',
    rows,
    mark: at >= 0 ? at : 0,
    truth: String(quiz.answer) === 'true',
    explanation: quiz.explanation ?? '',
  };
}

/** Removes a row while more than two remain, keeping the mark on the same option where it can. */
export function removeRow(form: QuizForm, row: number): QuizForm {
  if (form.rows.length <= 2 || row < 0 || row >= form.rows.length) return form;
  const rows = form.rows.filter((_, i) => i !== row);
  let mark = form.mark > row ? form.mark - 1 : form.mark;
  if (mark >= rows.length) mark = rows.length - 1;
  return { ...form, rows, mark };
}

export function addRow(form: QuizForm): QuizForm {
  return { ...form, rows: [...form.rows, ''] };
}

function distinctOptions(rows: readonly string[]): string[] {
  const out: string[] = [];
  for (const row of rows) {
    const option = row.trim();
    if (option !== '' && !out.includes(option)) out.push(option);
  }
  return out;
}

export function canSave(quiz: Pick<Quiz, 'kind'>, form: QuizForm): boolean {
  if (form.prompt.trim() === '') return false;
  if (!hasOptions(quiz)) return true;
  const options = distinctOptions(form.rows);
  const marked = (form.rows[form.mark] ?? '').trim();
  return options.length >= 2 && marked !== '' && options.includes(marked);
}

/** The quiz the form saves; call only when it can be saved. */
export function savedQuiz(quiz: Quiz, form: QuizForm): Quiz {
  const out: Quiz = { id: quiz.id, nodeId: quiz.nodeId, kind: quiz.kind, prompt: form.prompt.trim(), answer: '' };
  if (hasOptions(quiz)) {
    out.options = distinctOptions(form.rows);
    out.answer = (form.rows[form.mark] ?? '').trim();
  } else {
    out.answer = form.truth ? 'true' : 'false';
  }
  const explanation = form.explanation.trim();
  if (explanation !== '') out.explanation = explanation;
  return out;
}
