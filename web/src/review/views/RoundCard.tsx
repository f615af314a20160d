// The round card at the top of "For you": what today's round holds and the
// button that starts or continues it.
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { latestAttempt } from '../../model/memory';
import type { Quiz } from '../../model/types';
import { roundMinutes, type RoundState } from '../rounds';
import type { PageModel } from './pageModel';
import { titleList } from './text';

export type RoundMode = 'mid' | 'ready' | 'done' | 'calm' | 'empty';

export function roundMode(round: RoundState, nextCount: number, practiceCount: number): RoundMode {
  if (round.active && round.active.phase !== 'summary') return 'mid';
  if (nextCount > 0) return round.roundsDone === 0 ? 'ready' : 'done';
  if (round.roundsDone > 0) return 'done';
  return practiceCount > 0 ? 'calm' : 'empty';
}

function Ring({ fill, children }: { fill: number; children?: React.ReactNode }) {
  const r = 26;
  const length = 2 * Math.PI * r;
  return (
    <span className="zr-ring" aria-hidden="true">
      <svg width="64" height="64" viewBox="0 0 64 64">
        <circle cx="32" cy="32" r={r} fill="none" stroke="var(--color-surface-2)" strokeWidth="5" />
        <circle
          cx="32"
          cy="32"
          r={r}
          fill="none"
          stroke="var(--color-mem-warm)"
          strokeWidth="5"
          strokeLinecap="round"
          strokeDasharray={`${length * Math.max(0, Math.min(1, fill))} ${length}`}
          transform="rotate(-90 32 32)"
        />
      </svg>
      <span className="zr-ring-text">{children}</span>
    </span>
  );
}

export function RoundCard({ figures, round, onStart, onPractice }: { figures: PageModel; round: RoundState; onStart: () => void; onPractice: () => void }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { model, next, practice } = figures;
  const mode = roundMode(round, next.quizzes.length, practice.length);
  const active = round.active;

  const size =
    mode === 'mid' && active
      ? active.quizIds.length
      : mode === 'calm'
        ? practice.length
        : mode === 'done'
          ? next.quizzes.length || practice.length
          : next.quizzes.length;
  const n = round.roundsDone + (mode === 'done' ? 0 : 1);

  // The quizzes the card speaks of: the round in play, else the next one.
  const quizzes: Quiz[] =
    active && mode === 'mid'
      ? active.quizIds.map((id) => model.quizById.get(id)).filter((q): q is Quiz => q !== undefined)
      : next.quizzes;
  const pageIds = [...new Set(quizzes.map((q) => q.nodeId))].filter((id) => model.pageById.has(id));

  const reason = (() => {
    const oneAway = figures.oneAway.find((page) => pageIds.includes(page.id));
    if (oneAway) return t('today.reasonOneAway', { title: oneAway.title });
    const lasts = quizzes.map((q) => latestAttempt(model.attempts.get(q.id) ?? []));
    if (lasts.some((last) => last?.correct)) return t('today.reasonFading');
    if (lasts.some((last) => last && !last.correct)) return t('today.reasonFailed');
    if (lasts.some((last) => !last)) return t('today.reasonNew');
    return t('today.reasonReview');
  })();

  const wrongPages = new Set<string>();
  if (active) {
    active.quizIds.forEach((id, i) => {
      const quiz = model.quizById.get(id);
      if (quiz && active.picks[i] !== null && active.picks[i] !== quiz.answer) wrongPages.add(quiz.nodeId);
    });
  }

  const eyebrow = n > 1 ? t('today.roundEyebrowN', { n }) : t('today.roundEyebrow');
  const answered = active ? active.picks.filter((pick) => pick !== null).length : 0;
  const retrying = mode === 'mid' && active !== null && active.phase === 'retry';
  const retryLeft = active?.retryQueue.length ?? 0;

  return (
    <section className={`zr-card is-${mode}`} data-tour="todayRound" data-round-mode={mode}>
      <p className="zr-eyebrow">{eyebrow}</p>
      {(mode === 'calm' || mode === 'empty') && (
        <div className="zr-card-main">
          <span className="zr-card-icon" aria-hidden="true">
            <svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round">
              <path d="M4 5.5A2.5 2.5 0 0 1 6.5 3H20v16H6.5A2.5 2.5 0 0 0 4 21.5z M4 5.5v16" />
            </svg>
          </span>
          <div>
            <h2>{t(mode === 'calm' ? 'today.calmTitle' : 'today.emptyTitle')}</h2>
            <p>{t(mode === 'calm' ? 'today.calmSub' : 'today.emptySub')}</p>
            <div className="zr-card-actions">
              <button type="button" className="zs-btn zs-btn-primary" onClick={() => void navigate('/ingest')}>
                {t('today.addKnowledge')}
              </button>
              {mode === 'calm' && size > 0 && (
                <button type="button" className="zs-btn" data-round-start="" onClick={onPractice}>
                  {t('today.practiceAhead')}
                </button>
              )}
            </div>
          </div>
        </div>
      )}
      {mode === 'done' && (
        <div className="zr-card-main">
          <Ring fill={1}>✓</Ring>
          <div>
            <h2>{t('today.doneTitle')}</h2>
            <p>
              {t('today.doneSub', { count: figures.tomorrow })}
              {size > 0 ? ` ${t('today.doneMore')}` : ''}
            </p>
            {size > 0 && (
              <div className="zr-card-actions">
                <button type="button" className="zs-btn" data-round-start="" onClick={onStart}>
                  {t('today.again')}
                </button>
              </div>
            )}
          </div>
        </div>
      )}
      {mode === 'ready' && (
        <div className="zr-card-main">
          <Ring fill={1}>{size}</Ring>
          <div>
            <h2>{t('today.roundTitle', { minutes: roundMinutes(size) })}</h2>
            <p>{reason}</p>
            <div className="zr-card-actions">
              <button type="button" className="zs-btn zs-btn-primary" data-round-start="" onClick={onStart}>
                {t('today.start')}
              </button>
            </div>
          </div>
        </div>
      )}
      {mode === 'mid' && (
        <div className="zr-card-main">
          {retrying ? (
            <Ring fill={(size - retryLeft) / Math.max(1, size)}>
              <b>{retryLeft}</b>
              <small>{t('today.retryRing')}</small>
            </Ring>
          ) : (
            <Ring fill={answered / Math.max(1, size)}>{`${answered}/${size}`}</Ring>
          )}
          <div>
            <h2>{retrying ? t('today.retryTitle', { count: retryLeft }) : t('today.roundTitleMid', { count: size - answered })}</h2>
            <p>{retrying ? t('today.retrySub') : reason}</p>
            <div className="zr-card-actions">
              <button type="button" className="zs-btn zs-btn-primary" data-round-start="" onClick={onStart}>
                {t('today.continue')}
              </button>
            </div>
          </div>
        </div>
      )}
      {(mode === 'ready' || mode === 'mid' || mode === 'done') && pageIds.length > 0 && (
        <footer className="zr-card-foot">
          <span>{t('today.fromPages', { count: pageIds.length })}</span>
          <span className="zr-card-dots">
            {pageIds.map((id) => {
              const page = model.pageById.get(id)!;
              return <i key={id} title={page.title} className={wrongPages.has(id) ? 'is-dim' : ''} style={{ background: model.states.get(id)?.color }} />;
            })}
          </span>
          <span className="zr-card-titles">{titleList(pageIds.map((id) => model.pageById.get(id)!.title), i18n.language)}</span>
        </footer>
      )}
    </section>
  );
}
