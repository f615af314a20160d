// "All quizzes": every due quiz of the volume in one deck, and the memory
// figures of the volume.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { stateColor } from '../../model/memory';
import { useAppStore } from '../../store/appStore';
import { QuestionDeleteConfirm } from '../../shell/widgets/QuestionDelete';
import QuizCard from '../../wiki/quiz/QuizCard';
import { domainOf, isInternalizedState } from '../today';
import type { VolumeModel } from '../volume';
import { isPlainObject } from '../../model/values';
import { readStored, writeStored } from '../../model/localStore';

// The deck's place survives leaving and re-entering the panel for the life of the page module.
const deck = { index: 0, dir: 1, shown: null as string | null, done: new Set<string>() };

export const HINT_HOVERS_KEY = 'zemro.hintHovers';
const HINT_LIMIT = 3;

function readHovers(): Record<string, number> {
  try {
    const value: unknown = JSON.parse(readStored(HINT_HOVERS_KEY) ?? '{}');
    return isPlainObject(value) ? (value as Record<string, number>) : {};
  } catch {
    return {};
  }
}

function countHover(id: string): void {
  const hovers = readHovers();
  hovers[id] = Math.min(HINT_LIMIT, (Number(hovers[id]) || 0) + 1);
  // A refused write leaves it uncounted; the hint shows again.
  writeStored(HINT_HOVERS_KEY, JSON.stringify(hovers));
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** A number that counts up from its previous value in 650 ms, easing out. */
function CountUp({ value }: { value: number }) {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    const start = from.current;
    from.current = value;
    if (start === value || reducedMotion()) {
      setShown(value);
      return;
    }
    const began = performance.now();
    let frame = 0;
    const step = (at: number) => {
      const p = Math.min(1, (at - began) / 650);
      const eased = 1 - Math.pow(1 - p, 3);
      setShown(start + (value - start) * eased);
      if (p < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [value]);
  const decimals = Number.isInteger(value) ? 0 : 1;
  return <>{shown.toFixed(decimals)}</>;
}

function Tile({ id, label, tip, children }: { id: string; label: string; tip: string; children: React.ReactNode }) {
  const [hint, setHint] = useState(false);
  const showing = useRef(false);
  return (
    <div
      className="zr-tile"
      data-tile={id}
      onMouseEnter={() => {
        if ((Number(readHovers()[id]) || 0) >= HINT_LIMIT) return;
        showing.current = true;
        setHint(true);
      }}
      onMouseLeave={() => {
        if (showing.current) countHover(id);
        showing.current = false;
        setHint(false);
      }}
    >
      <small>{label}</small>
      <b>{children}</b>
      {hint && (
        <span className="zr-tile-tip" role="tooltip">
          {tip}
        </span>
      )}
    </div>
  );
}

export function AllQuizzes({ model }: { model: VolumeModel }) {
  const { t } = useTranslation();
  const gradeReview = useAppStore((s) => s.gradeReview);
  const deleteQuiz = useAppStore((s) => s.deleteQuiz);
  const [, render] = useState(0);
  const [confirm, setConfirm] = useState<string | null>(null);
  const refresh = () => render((n) => n + 1);

  const queue = model.dueQueue.filter((quiz) => !deck.done.has(quiz.id));
  // A graded card stays on screen until the user moves on, even though it is no longer due.
  const shownQuiz = deck.shown ? model.quizById.get(deck.shown) : undefined;
  const list = shownQuiz && !queue.some((q) => q.id === shownQuiz.id) ? [...queue.slice(0, deck.index), shownQuiz, ...queue.slice(deck.index)] : queue;
  const index = Math.min(deck.index, Math.max(0, list.length - 1));
  const quiz = list[index] ?? null;
  deck.shown = quiz?.id ?? null;

  const move = (to: number) => {
    deck.dir = to < index ? -1 : 1;
    deck.index = Math.max(0, Math.min(list.length - 1, to));
    deck.shown = null;
    refresh();
  };
  const advance = () => {
    if (quiz) deck.done.add(quiz.id);
    deck.dir = 1;
    deck.shown = null;
    refresh();
  };

  const pages = model.pages;
  const states = pages.map((page) => model.states.get(page.id));
  const cold = states.filter((s) => s?.stage === 'cold').length;
  const internalized = states.filter((s) => isInternalizedState(s)).length;
  const learning = pages.length - cold - internalized;
  const familiarity = pages.length === 0 ? 0 : Math.round((states.reduce((n, s) => n + (s?.stateScore ?? 0), 0) / pages.length) * 1000) / 10;
  const total = Math.max(1, pages.length);

  const domains = new Map<string, number[]>();
  pages.forEach((page, i) => {
    const key = domainOf(page.categoryPath);
    const list = domains.get(key) ?? [];
    list.push(states[i]?.stateScore ?? 0);
    domains.set(key, list);
  });
  const byDomain = [...domains]
    .map(([domain, scores]) => ({ domain, score: scores.reduce((a, b) => a + b, 0) / scores.length }))
    .sort((a, b) => a.score - b.score);

  const colors = { cold: stateColor('cold', 0), learning: stateColor('familiar', 0.75), mastered: stateColor('mastered', 0.95) };

  return (
    <div className="zr-all" data-all-quizzes="">
      <section className="zr-deck">
        <QuizCard
          quiz={quiz ? { ...quiz, source: { categoryPath: model.pageById.get(quiz.nodeId)?.categoryPath ?? '', title: model.pageById.get(quiz.nodeId)?.title } } : null}
          index={index}
          total={list.length}
          dir={deck.dir}
          onPrev={() => move(index - 1)}
          onNext={() => move(index + 1)}
          onGraded={(correct) => quiz && gradeReview(quiz.nodeId, correct, quiz.id)}
          onAdvance={advance}
          onDelete={quiz ? { open: () => setConfirm(quiz.id), keyboard: true } : undefined}
        />
      </section>
      <section className="zr-panel">
        <h3>{t('internalize.memoryHeading')}</h3>
        <div className="zr-tiles">
          <Tile id="toView" label={t('internalize.toView')} tip={t('internalize.toViewTip')}>
            <CountUp value={cold} />
            <small>/{pages.length}</small>
          </Tile>
          <Tile id="learning" label={t('internalize.learning')} tip={t('internalize.learningTip')}>
            <CountUp value={learning} />
          </Tile>
          <Tile id="internalized" label={t('internalize.internalizedShare')} tip={t('internalize.internalizedTip')}>
            <CountUp value={internalized} />
            <small>/{pages.length}</small>
          </Tile>
          <Tile id="state" label={t('internalize.state')} tip={t('internalize.stateTip')}>
            <CountUp value={familiarity} />%
          </Tile>
        </div>
      </section>
      <section className="zr-panel">
        <h3>{t('internalize.distribution')}</h3>
        <div className="zr-dist-bar" aria-hidden="true">
          <i style={{ width: `${(cold / total) * 100}%`, background: colors.cold }} />
          <i style={{ width: `${(learning / total) * 100}%`, background: colors.learning }} />
          <i style={{ width: `${(internalized / total) * 100}%`, background: colors.mastered }} />
        </div>
        <div className="zr-dist-legend">
          <span>
            <i style={{ background: colors.cold }} />
            {t('internalize.tierFresh')} {cold}
          </span>
          <span>
            <i style={{ background: colors.learning }} />
            {t('internalize.tierLearning')} {learning}
          </span>
          <span>
            <i style={{ background: colors.mastered }} />
            {t('internalize.tierMastered')} {internalized}
          </span>
        </div>
      </section>
      <section className="zr-panel">
        <h3>
          {t('internalize.byDomain')} <span className="zr-muted">{t('internalize.weakestFirst')}</span>
        </h3>
        {byDomain.length === 0 ? (
          <p className="zr-muted">{t('internalize.noDomains')}</p>
        ) : (
          <ul className="zr-domains">
            {byDomain.map(({ domain, score }) => (
              <li key={domain}>
                <span>{domain}</span>
                <span className="zr-domain-bar">
                  <i style={{ width: `${Math.max(2, score * 100)}%` }} />
                </span>
                <b>{Math.round(score * 100)}%</b>
              </li>
            ))}
          </ul>
        )}
      </section>
      {confirm !== null && (
        <QuestionDeleteConfirm
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const id = confirm;
            setConfirm(null);
            deck.done.add(id);
            deck.shown = null;
            void deleteQuiz(id).catch((error: unknown) => console.warn('[review] could not delete a question', error));
            refresh();
          }}
        />
      )}
    </div>
  );
}
