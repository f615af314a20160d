// The quiz section under a page: the Start button, the deck of the page's
// quizzes answered one card after another (each answer graded at once), and
// the dialog that corrects or deletes a quiz.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Quiz } from '../../model/types';
import type { ShownQuiz } from '../../store/slices/reads';
import { useAppStore } from '../../store/appStore';
import type { QuizSectionProps } from '../page/pageSlots';
import { dealDeck, dropFromDeck, onQuizDeckClose, reconcileDeck, replaceInDeck, stepDeck, type Deck } from './deck';
import QuizCard from './QuizCard';
import { QuizEditDialog } from './QuizEditDialog';
import './quizEdit.css';

export default function PageQuizSection({ page, reviewing = false, onBusyChange }: QuizSectionProps) {
  const { t } = useTranslation();
  const pageId = page.id;
  const stored = useAppStore((s) => s.quizzes);
  const count = useMemo(() => stored.reduce((n, q) => (q.nodeId === pageId ? n + 1 : n), 0), [stored, pageId]);
  const [deck, setDeck] = useState<Deck<ShownQuiz> | null>(null);
  const [editing, setEditing] = useState<ShownQuiz | null>(null);
  // A card edited in place starts afresh, so its old pick does not stay shown.
  const [edits, setEdits] = useState(0);

  const busy = deck !== null || editing !== null;
  useEffect(() => onBusyChange(busy), [busy, onBusyChange]);
  useEffect(() => () => onBusyChange(false), [onBusyChange]);
  useEffect(() => onQuizDeckClose(pageId, () => setDeck(null)), [pageId]);
  // Quizzes edited or deleted elsewhere show in the running deck at once.
  useEffect(() => {
    setDeck((d) => (d ? reconcileDeck(d, stored.filter((q) => q.nodeId === pageId)) : d));
  }, [stored, pageId]);

  // A deck dealt below the fold would seem not to open: bring its card into view, once per opening.
  const sectionRef = useRef<HTMLElement>(null);
  const open = deck !== null;
  useEffect(() => {
    if (open) sectionRef.current?.querySelector('.zq-quiz-card')?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [open]);

  // Under review the section stays only while a deck that was open goes on.
  if (reviewing && deck === null) return null;

  const start = () => {
    if (deck) {
      setDeck(null);
      return;
    }
    const s = useAppStore.getState();
    const quizzes = s.quizzesForNode(pageId);
    if (quizzes.length === 0) return;
    setDeck(dealDeck(quizzes, s.attemptsForNode(pageId), s.getNode(pageId)?.S, Date.now(), s.algorithmParams()));
  };

  const current = deck ? (deck.quizzes[deck.index] ?? null) : null;

  const save = (quiz: Quiz) => {
    const shown = editing;
    useAppStore
      .getState()
      .updateQuiz(quiz)
      .then(() => {
        setDeck((d) => (d && shown ? replaceInDeck(d, { ...quiz, source: shown.source }) : d));
        setEdits((n) => n + 1);
        setEditing(null);
      })
      .catch((error: unknown) => console.warn('[quiz] the quiz could not be saved', error));
  };

  const remove = () => {
    const gone = editing;
    if (!gone) return;
    useAppStore
      .getState()
      .deleteQuiz(gone.id)
      .then(() => {
        setDeck((d) => (d ? dropFromDeck(d, gone.id) : d));
        setEditing(null);
      })
      .catch((error: unknown) => console.warn('[quiz] the quiz could not be deleted', error));
  };

  return (
    <section ref={sectionRef} className="zq-page-quizzes" data-quiz-section="">
      {!reviewing && (
        <div className="zq-page-quizzes-start">
          <button type="button" className="zs-btn zs-btn-primary" disabled={count === 0} onClick={start} data-action="start-quiz">
            {count > 0 ? `${t('node.startQuiz')} (${count})` : t('node.startQuiz')}
          </button>
          {count === 0 && <p className="zp-muted">{t('node.noQuizzes')}</p>}
        </div>
      )}
      {deck && current && (
        <QuizCard
          quiz={current}
          index={deck.index}
          total={deck.quizzes.length}
          dir={deck.dir}
          round={{ cardKey: `${current.id}:${edits}:${current.prompt}:${current.answer}` }}
          onPrev={() => setDeck((d) => (d ? stepDeck(d, -1) : d))}
          onNext={() => setDeck((d) => (d ? stepDeck(d, 1) : d))}
          onGraded={(correct) => useAppStore.getState().gradeReview(pageId, correct, current.id)}
          onAdvance={() => setDeck((d) => (d && d.index < d.quizzes.length - 1 ? stepDeck(d, 1) : null))}
          onClose={() => setDeck(null)}
          onEdit={() => setEditing(current)}
        />
      )}
      {editing && (
        <QuizEditDialog
          quiz={useAppStore.getState().quizzes.find((q) => q.id === editing.id) ?? editing}
          onSave={save}
          onDelete={remove}
          onCancel={() => setEditing(null)}
        />
      )}
    </section>
  );
}
