// The dialog that corrects a quiz of the page, or deletes it.
import { useId, useState, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { Quiz } from '../../model/types';
import { addRow, canSave, formOf, removeRow, savedQuiz, type QuizForm } from './quizForm';

export interface QuizEditDialogProps {
  quiz: Quiz;
  onSave: (quiz: Quiz) => void;
  onDelete: () => void;
  onCancel: () => void;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function QuizEditDialog({ quiz, onSave, onDelete, onCancel }: QuizEditDialogProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<QuizForm>(() => formOf(quiz));
  const titleId = useId();
  const group = useId();
  const truefalse = quiz.kind === 'truefalse';
  const saveable = canSave(quiz, form);

  const setRow = (i: number, value: string) => setForm((f) => ({ ...f, rows: f.rows.map((row, j) => (j === i ? value : row)) }));

  return createPortal(
    <div className="zs-dialog-backdrop zq-quiz-edit-backdrop" data-quiz-edit=""
      // The page behind must not take these clicks for its own.
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className="zs-dialog zq-quiz-edit" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="zs-dialog-title">
          {t('quiz.editTitle')}
        </h2>
        <label className="zq-quiz-edit-field">
          <span>{t(truefalse ? 'quiz.statement' : 'quiz.question')}</span>
          <textarea rows={3} value={form.prompt} data-field="prompt" onChange={(e) => setForm((f) => ({ ...f, prompt: e.target.value }))} />
        </label>
        {truefalse ? (
          <fieldset className="zq-quiz-edit-field">
            <legend>{t('quiz.answerLabel')}</legend>
            <div className="zq-quiz-edit-truth">
              {[true, false].map((value) => (
                <button
                  key={String(value)}
                  type="button"
                  className={form.truth === value ? 'zs-btn zs-btn-primary' : 'zs-btn'}
                  aria-pressed={form.truth === value}
                  data-truth={String(value)}
                  onClick={() => setForm((f) => ({ ...f, truth: value }))}
                >
                  {t(value ? 'quiz.true' : 'quiz.false')}
                </button>
              ))}
            </div>
          </fieldset>
        ) : (
          <fieldset className="zq-quiz-edit-field">
            <legend>{t('quiz.optionsLabel')}</legend>
            {form.rows.map((row, i) => (
              <div className="zq-quiz-edit-row" key={i} data-option-row={i}>
                <input
                  type="radio"
                  name={group}
                  checked={form.mark === i}
                  title={t('quiz.markCorrect')}
                  aria-label={t('quiz.markCorrect')}
                  onChange={() => setForm((f) => ({ ...f, mark: i }))}
                />
                <input type="text" value={row} onChange={(e) => setRow(i, e.target.value)} />
                {form.rows.length > 2 && (
                  <button type="button" className="zq-quiz-icon-btn" aria-label={t('quiz.removeOption')} title={t('quiz.removeOption')} onClick={() => setForm((f) => removeRow(f, i))}>
                    ✕
                  </button>
                )}
              </div>
            ))}
            <button type="button" className="zs-btn zs-btn-ghost" data-action="add-option" onClick={() => setForm(addRow)}>
              {t('quiz.addOption')}
            </button>
            <p className="zq-quiz-edit-hint">{t('quiz.markCorrectHint')}</p>
          </fieldset>
        )}
        <label className="zq-quiz-edit-field">
          <span>{t('quiz.explanationLabel')}</span>
          <textarea
            rows={2}
            value={form.explanation}
            placeholder={t('quiz.explanationPlaceholder')}
            onChange={(e) => setForm((f) => ({ ...f, explanation: e.target.value }))}
          />
        </label>
        <div className="zs-dialog-actions zq-quiz-edit-actions">
          <button type="button" className="zs-btn zs-btn-danger" data-action="delete-quiz" onClick={onDelete}>
            {t('quiz.delete')}
          </button>
          <span className="zq-quiz-edit-gap" />
          <button type="button" className="zs-btn" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="zs-btn zs-btn-primary" data-action="save-quiz" disabled={!saveable} onClick={() => saveable && onSave(savedQuiz(quiz, form))}>
            {t('quiz.save')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
