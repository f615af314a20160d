// The round sheet: today's round over the whole window, question by question,
// with the unscored retry pass and the summary.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import type { Quiz } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { QuestionDeleteConfirm } from '../../shell/widgets/QuestionDelete';
import QuizCard from '../../wiki/quiz/QuizCard';
import { reviewIntervalDays, isInternalizedState } from '../today';
import { advanceRound, jumpTo, pickOption, type ActiveRound } from '../rounds';
import type { VolumeModel } from '../volume';

export interface RoundSheetProps {
  active: ActiveRound;
  model: VolumeModel;
  anotherPossible: boolean;
  onChange: (next: ActiveRound) => void;
  onLeave: () => void;
  onDelete: (quizId: string) => void;
  onFinish: (another: boolean) => void;
}

/** A prompt as plain text for the question list. */
export function plainPrompt(prompt: string): string {
  return prompt.replace(/[$*_`#>]/g, '').replace(/\s+/g, ' ').trim();
}

function sourceOf(quiz: Quiz, model: VolumeModel) {
  const page = model.pageById.get(quiz.nodeId);
  if (!page) return undefined;
  const title = page.title.trim();
  // A title that the answer repeats would give the answer away.
  const givesAway = title !== '' && quiz.answer.toLowerCase().includes(title.toLowerCase());
  return { categoryPath: page.categoryPath, title: givesAway ? undefined : page.title };
}

function useNarrow(): boolean {
  const query = () => typeof window.matchMedia === 'function' && window.matchMedia('(max-width: 767px)').matches;
  const [narrow, setNarrow] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia('(max-width: 767px)');
    const change = () => setNarrow(list.matches);
    list.addEventListener?.('change', change);
    return () => list.removeEventListener?.('change', change);
  }, []);
  return narrow;
}

export function RoundSheet(props: RoundSheetProps) {
  const { active, model } = props;
  const { t, i18n } = useTranslation();
  const gradeReview = useAppStore((s) => s.gradeReview);
  const narrow = useNarrow();
  const [listOpen, setListOpen] = useState(false);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [dir, setDir] = useState(1);
  const latest = useRef(props);
  latest.current = props;

  // The page behind stays put while the sheet is open.
  useEffect(() => {
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = overflow;
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (confirm !== null || e.ctrlKey || e.metaKey || e.altKey) return;
      const { active: now, onLeave, onChange } = latest.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        onLeave();
      } else if (now.phase === 'main' && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
        const target = e.target as HTMLElement | null;
        if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
        e.preventDefault();
        setDir(e.key === 'ArrowLeft' ? -1 : 1);
        onChange(jumpTo(now, now.cur + (e.key === 'ArrowLeft' ? -1 : 1)));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [confirm]);

  const total = active.quizIds.length;
  const answered = active.picks.filter((pick) => pick !== null).length;
  const quizOf = (id: string) => model.quizById.get(id);
  const rightOf = (i: number) => {
    const quiz = quizOf(active.quizIds[i]);
    return active.picks[i] !== null && quiz !== undefined && active.picks[i] === quiz.answer;
  };

  const currentId = active.phase === 'retry' ? active.retryQueue[0] : active.quizIds[active.cur];
  const quiz = currentId ? quizOf(currentId) : undefined;

  const pick = (option: string) => {
    const next = pickOption(latest.current.active, option, {
      answerOf: (id) => model.quizById.get(id)?.answer,
      pageOf: (id) => model.quizById.get(id)?.nodeId,
      grade: (pageId, correct, quizId) => gradeReview(pageId, correct, quizId),
    });
    latest.current.onChange(next);
  };

  const advance = () => {
    setDir(1);
    setListOpen(false);
    latest.current.onChange(advanceRound(latest.current.active));
  };

  const jump = (index: number) => {
    setDir(index < active.cur ? -1 : 1);
    props.onChange(jumpTo(active, index));
  };

  const advanceLabel = (() => {
    if (active.phase === 'retry') return active.retryQueue.length <= 1 ? t('today.toSummary') : t('today.next');
    const otherOpen = active.picks.some((pick, i) => pick === null && i !== active.cur);
    if (otherOpen) return t('today.next');
    return active.retryQueue.length > 0 ? t('today.toRetry') : t('today.toSummary');
  })();

  const feedback = (correct: boolean) => {
    if (!quiz) return null;
    const page = useAppStore.getState().nodes.find((p) => p.id === quiz.nodeId);
    if (active.phase === 'retry') return correct ? <p className="zr-feedback is-right">{t('today.fixed')}</p> : null;
    if (!correct) {
      return (
        <p className="zr-feedback is-wrong">
          {t('today.retryLater')}{' '}
          {page && (
            <Link to={`/node/${page.id}`} state={{ from: 'internalize' }}>
              {t('today.readSource', { title: page.title })}
            </Link>
          )}
        </p>
      );
    }
    const days = page ? Math.max(1, Math.round(reviewIntervalDays(page.S, model.params))) : 1;
    const start = active.start[quiz.nodeId];
    const nowIn = isInternalizedState(model.states.get(quiz.nodeId));
    return (
      <>
        <p className="zr-feedback is-right">{t('today.stronger', { count: days })}</p>
        {start && !start.internalized && nowIn && page && (
          <div className="zr-gold-card" data-became-internalized="">
            <b>{t('today.goldTitle', { title: page.title })}</b>
            <span>{t('today.goldSub')}</span>
          </div>
        )}
      </>
    );
  };

  const summary = active.phase === 'summary';

  const body = (
    <div className="zr-sheet" role="dialog" aria-modal="true" aria-label={t('today.roundEyebrow')} data-round-sheet="">
      <div className="zr-sheet-top">
        <button type="button" className="zs-btn zs-btn-ghost zr-leave" title={t('today.exit')} onClick={props.onLeave}>
          ‹ {t('nav.internalize')}
        </button>
        <div className="zr-progress" aria-hidden={summary}>
          {active.quizIds.map((id, i) => {
            const state = active.picks[i] === null ? 'open' : rightOf(i) ? 'right' : 'wrong';
            const current = active.phase === 'main' && i === active.cur;
            return (
              <button
                key={id}
                type="button"
                className={`zr-seg is-${state}${current ? ' is-current' : ''}`}
                disabled={active.phase !== 'main'}
                aria-label={`${i + 1}`}
                onClick={() => jump(i)}
              />
            );
          })}
        </div>
        <span className="zr-count">
          {active.phase === 'retry' ? (
            <>
              {t('today.retryLeft', { count: active.retryQueue.length })} <span className="zr-badge">{t('today.retryBadge')}</span>
            </>
          ) : (
            t('today.answered', { n: answered, total })
          )}
        </span>
      </div>

      <div className="zr-sheet-body">
        {summary ? (
          <Summary {...props} rightCount={active.quizIds.filter((_, i) => rightOf(i)).length} lang={i18n.language} />
        ) : quiz ? (
          <div data-tour="roundQuiz">
            <QuizCard
              quiz={{ ...quiz, source: sourceOf(quiz, model) }}
              index={active.phase === 'main' ? active.cur : 0}
              total={active.phase === 'main' ? total : 1}
              dir={dir}
              onPrev={() => jump(Math.max(0, active.cur - 1))}
              onNext={() => jump(Math.min(total - 1, active.cur + 1))}
              onGraded={() => {}}
              onAdvance={advance}
              onDelete={{ open: () => setConfirm(quiz.id), keyboard: true }}
              round={{
                cardKey: `${active.phase}:${quiz.id}`,
                initialPicked: active.phase === 'retry' ? active.retryPicked : active.picks[active.cur],
                hidePager: active.phase === 'retry',
                keyboard: !narrow,
                onPick: pick,
                feedback,
                advanceLabel,
                headerExtra:
                  active.phase === 'main' ? (
                    <button type="button" className="zs-btn zs-btn-ghost zr-all-btn" aria-expanded={listOpen} onClick={() => setListOpen((v) => !v)}>
                      {t('today.all')}
                    </button>
                  ) : undefined,
                sheet:
                  listOpen && active.phase === 'main' ? (
                    <div className="zr-list">
                      <p className="zr-list-hint">{t('today.sheetHint', { count: total })}</p>
                      <ol>
                        {active.quizIds.map((id, i) => {
                          const q = quizOf(id);
                          const state = active.picks[i] === null ? 'stateOpen' : rightOf(i) ? 'stateRight' : 'stateWrong';
                          return (
                            <li key={id}>
                              <button
                                type="button"
                                className={i === active.cur ? 'is-current' : ''}
                                onClick={() => {
                                  setListOpen(false);
                                  jump(i);
                                }}
                              >
                                <span className="zr-list-n">{i + 1}</span>
                                <span className="zr-list-title">{model.pageById.get(q?.nodeId ?? '')?.title ?? ''}</span>
                                <span className="zr-list-prompt">{plainPrompt(q?.prompt ?? '')}</span>
                                <span className={`zr-list-state is-${state}`}>{t(`today.${state}`)}</span>
                              </button>
                            </li>
                          );
                        })}
                      </ol>
                    </div>
                  ) : undefined,
              }}
            />
          </div>
        ) : null}
      </div>
      {confirm !== null && (
        <QuestionDeleteConfirm
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const id = confirm;
            setConfirm(null);
            props.onDelete(id);
          }}
        />
      )}
    </div>
  );
  return createPortal(body, document.body);
}

function Summary(props: RoundSheetProps & { rightCount: number; lang: string }) {
  const { active, model, rightCount } = props;
  const { t } = useTranslation();
  const total = active.quizIds.length;
  const pageIds: string[] = [];
  for (const id of active.quizIds) {
    const pageId = model.quizById.get(id)?.nodeId;
    if (pageId && !pageIds.includes(pageId) && model.pageById.has(pageId)) pageIds.push(pageId);
  }
  const became = pageIds.filter((id) => active.start[id] && !active.start[id].internalized && isInternalizedState(model.states.get(id)));
  const spots = pageIds.map((id, i) => {
    const x = pageIds.length === 1 ? 50 : 18 + (64 * i) / (pageIds.length - 1);
    const y = pageIds.length === 1 ? 46 : i % 2 === 0 ? 30 : 62;
    return { id, x, y, big: became.includes(id) };
  });
  return (
    <div className="zr-summary" data-round-summary="">
      <span className="zr-summary-check" aria-hidden="true">
        ✓
      </span>
      <h2>{t('today.summaryTitle')}</h2>
      <p className="zr-summary-score">{rightCount === total ? t('today.allRight', { count: total }) : t('today.someRight', { right: rightCount, total })}</p>
      <div className="zr-constellation" aria-hidden="true">
        <svg viewBox="0 0 100 100" preserveAspectRatio="none">
          {spots.slice(1).map((spot, i) => (
            <line key={spot.id} x1={spots[i].x} y1={spots[i].y} x2={spot.x} y2={spot.y} />
          ))}
        </svg>
        {spots.map((spot) => (
          <span
            key={spot.id}
            className={`zr-star${spot.big ? ' is-gold' : ''}`}
            title={model.pageById.get(spot.id)?.title}
            style={{ left: `${spot.x}%`, top: `${spot.y}%`, width: spot.big ? 32 : 20, height: spot.big ? 32 : 20, background: model.states.get(spot.id)?.color }}
          />
        ))}
      </div>
      {became.length > 0 && (
        <p className="zr-summary-gold">{t('today.summaryGold', { titles: became.map((id) => `《${model.pageById.get(id)?.title ?? ''}》`).join('') })}</p>
      )}
      <div className="zr-summary-actions">
        <button type="button" className="zs-btn zs-btn-primary" onClick={() => props.onFinish(false)} data-round-finish="">
          {t('today.finish')}
        </button>
        {props.anotherPossible && (
          <button type="button" className="zs-btn" onClick={() => props.onFinish(true)}>
            {t('today.again')}
          </button>
        )}
      </div>
    </div>
  );
}
