// One quiz of a deck on a card: paging, swiping, options that lock once one is
// picked. The card does not grade; it tells the host what was picked.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type TouchEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { chapterSegments } from '../../model/chapterPath';
import type { Quiz, QuizSource } from '../../model/types';
import { QuestionDeleteButton } from '../../shell/widgets/QuestionDelete';
import MarkdownView from '../MarkdownView';
import { exitDistance, swipeLock, swipeOffset, swipeRelease, SWIPE_EXIT_DELAY, type SwipeLock } from './swipe';
import './quiz.css';

export interface QuizRoundOptions {
  /** Identity of the card: a new key starts a fresh card (default: the quiz id). */
  cardKey?: string;
  initialPicked?: string | null;
  hidePager?: boolean;
  headerExtra?: ReactNode;
  sheet?: ReactNode;
  onPick?: (value: string) => void;
  /** Number keys pick, Enter advances. */
  keyboard?: boolean;
  feedback?: (correct: boolean) => ReactNode;
  advanceLabel?: string;
}

export interface QuizCardProps {
  quiz: (Quiz & { source?: QuizSource }) | null;
  index: number;
  total: number;
  /** 1 when the card was reached going forward, −1 going back. */
  dir: number;
  onPrev: () => void;
  onNext: () => void;
  onGraded: (correct: boolean) => void;
  onAdvance: () => void;
  onClose?: () => void;
  onEdit?: () => void;
  onDelete?: { open: () => void; keyboard: boolean };
  round?: QuizRoundOptions;
}

export interface QuizOption {
  value: string;
  label: string;
}

export function quizOptions(quiz: Pick<Quiz, 'kind' | 'options'>, trueLabel: string, falseLabel: string): QuizOption[] {
  if (quiz.kind === 'truefalse') {
    return [
      { value: 'true', label: trueLabel },
      { value: 'false', label: falseLabel },
    ];
  }
  return (quiz.options ?? []).map((option) => ({ value: option, label: option }));
}

/** The breadcrumbs of a chapter path: five parts or more show the first, "…" and the last two. */
export function crumbsOf(categoryPath: string): { label: string; path: string | null }[] {
  const parts = chapterSegments(categoryPath);
  const crumbs = parts.map((label, i) => ({ label, path: parts.slice(0, i + 1).join('/') }));
  if (crumbs.length <= 4) return crumbs;
  return [crumbs[0], { label: '…', path: null }, ...crumbs.slice(-2)];
}

const NARROW = '(max-width: 767px)';

function useNarrow(): boolean {
  const query = () => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(NARROW).matches;
  const [narrow, setNarrow] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(NARROW);
    const change = () => setNarrow(list.matches);
    list.addEventListener?.('change', change);
    return () => list.removeEventListener?.('change', change);
  }, []);
  return narrow;
}

function typingInto(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable);
}

const Spark = () => (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z" />
  </svg>
);

interface CardBodyProps extends QuizCardProps {
  quiz: Quiz & { source?: QuizSource };
  narrow: boolean;
  fullscreen: boolean;
  onToggleFullscreen: () => void;
}

function CardBody(props: CardBodyProps) {
  const { quiz, index, total, dir, round, onDelete, narrow, fullscreen } = props;
  const { t } = useTranslation();
  const [picked, setPicked] = useState<string | null>(round?.initialPicked ?? null);
  const [offset, setOffset] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [glow, setGlow] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const touch = useRef<{ x: number; y: number; lock: SwipeLock } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const first = index <= 0;
  const last = index >= total - 1;
  const options = quizOptions(quiz, t('quiz.true'), t('quiz.false'));

  const latest = useRef({ props, picked, options });
  latest.current = { props, picked, options };

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const pick = (value: string) => {
    if (latest.current.picked !== null) return;
    setPicked(value);
    latest.current.picked = value;
    const correct = value === quiz.answer;
    if (correct) setGlow(true);
    latest.current.props.round?.onPick?.(value);
    latest.current.props.onGraded(correct);
  };
  const pickRef = useRef(pick);
  pickRef.current = pick;

  useEffect(() => {
    if (!round?.keyboard) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || typingInto(e.target) || typingInto(document.activeElement)) return;
      const { picked: now, options: list, props: p } = latest.current;
      if (now === null && /^[1-9]$/.test(e.key)) {
        const option = list[Number(e.key) - 1];
        if (!option) return;
        e.preventDefault();
        pickRef.current(option.value);
      } else if (now !== null && e.key === 'Enter') {
        e.preventDefault();
        p.onAdvance();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [round?.keyboard]);

  // On narrow screens the delete button stands under the options without a shortcut; the key still works.
  useEffect(() => {
    if (!onDelete?.keyboard || !narrow) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Delete' || e.ctrlKey || e.metaKey || e.altKey || typingInto(e.target) || typingInto(document.activeElement)) return;
      e.preventDefault();
      latest.current.props.onDelete?.open();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onDelete?.keyboard, narrow]);

  const onTouchStart = (e: TouchEvent) => {
    if (leaving) return;
    const p = e.touches[0];
    touch.current = { x: p.clientX, y: p.clientY, lock: 'none' };
  };
  const onTouchMove = (e: TouchEvent) => {
    const start = touch.current;
    if (!start) return;
    const p = e.touches[0];
    const dx = p.clientX - start.x;
    const dy = p.clientY - start.y;
    if (start.lock === 'none') start.lock = swipeLock(dx, dy);
    if (start.lock === 'horizontal') setOffset(swipeOffset(dx, first, last));
  };
  const onTouchEnd = () => {
    const start = touch.current;
    touch.current = null;
    if (!start || start.lock !== 'horizontal') return;
    const release = swipeRelease(offset, first, last);
    if (release === 'back') {
      setOffset(0);
      return;
    }
    const distance = exitDistance(card.current?.offsetWidth);
    setLeaving(true);
    setOffset(release === 'next' ? -distance : distance);
    timer.current = setTimeout(() => (release === 'next' ? latest.current.props.onNext() : latest.current.props.onPrev()), SWIPE_EXIT_DELAY);
  };

  const crumbs = quiz.source ? crumbsOf(quiz.source.categoryPath) : [];
  const kindLabel = t(quiz.kind === 'mcq' ? 'quiz.mcq' : quiz.kind === 'cloze' ? 'quiz.cloze' : 'quiz.truefalse');

  return (
    <div
      ref={card}
      className={`zq-quiz-card ${dir >= 1 ? 'zq-card-enter-next' : 'zq-card-enter-prev'}${leaving ? ' is-leaving' : ''}${offset === 0 ? ' is-settled' : ''}`}
      style={offset ? { transform: `translateX(${offset}px)` } : undefined}
      onTouchStart={onTouchStart}
      onTouchMove={onTouchMove}
      onTouchEnd={onTouchEnd}
      onTouchCancel={onTouchEnd}
      data-quiz-id={quiz.id}
    >
      <div className="zq-quiz-head">
        <span className="zq-quiz-title">
          <Spark />
          {t('quiz.title')}
        </span>
        {!round?.hidePager && (
          <span className="zq-quiz-pager">
            <button type="button" className="zq-quiz-icon-btn" aria-label={t('quiz.prev')} title={t('quiz.prev')} disabled={first} onClick={props.onPrev}>
              ‹
            </button>
            <span className="zq-quiz-position">{`${index + 1} / ${total}`}</span>
            <button type="button" className="zq-quiz-icon-btn" aria-label={t('quiz.next')} title={t('quiz.next')} disabled={last} onClick={props.onNext}>
              ›
            </button>
          </span>
        )}
        {round?.headerExtra}
        <span className="zq-quiz-head-end">
          {onDelete && !narrow && <QuestionDeleteButton onClick={onDelete.open} keyboard={onDelete.keyboard} />}
          {narrow && (
            <button type="button" className="zq-quiz-icon-btn" aria-label={t(fullscreen ? 'quiz.exitFullscreen' : 'quiz.fullscreen')} onClick={props.onToggleFullscreen}>
              {fullscreen ? '⤡' : '⤢'}
            </button>
          )}
          {props.onClose && (
            <button type="button" className="zq-quiz-icon-btn" aria-label={t('common.close')} title={t('common.close')} onClick={props.onClose}>
              ×
            </button>
          )}
        </span>
      </div>
      {(crumbs.length > 0 || quiz.source?.title) && (
        <div className="zq-quiz-source">
          {crumbs.length > 0 && (
            <nav className="zq-quiz-crumbs">
              {crumbs.map((crumb, i) => (
                <span key={`${i}-${crumb.label}`}>
                  {i > 0 && <span className="zq-quiz-crumb-sep">›</span>}
                  {crumb.path === null ? <span>…</span> : <Link to="/toc" state={{ focusCategory: crumb.path }}>{crumb.label}</Link>}
                </span>
              ))}
            </nav>
          )}
          {quiz.source?.title && (
            <Link className="zq-quiz-page" to={`/node/${quiz.nodeId}`} state={{ from: 'internalize' }}>
              {quiz.source.title}
            </Link>
          )}
        </div>
      )}
      {round?.sheet}
      <div className="zq-quiz-question">
        <span className="zq-quiz-kind">{kindLabel}</span>
        <div className="zq-quiz-prompt">
          <MarkdownView text={quiz.prompt} inline />
        </div>
      </div>
      <div className={quiz.kind === 'truefalse' ? 'zq-quiz-options is-row' : 'zq-quiz-options'}>
        {options.map((option) => {
          const right = option.value === quiz.answer;
          const state = picked === null ? '' : right ? ' is-right' : option.value === picked ? ' is-wrong' : ' is-faded';
          return (
            <button
              key={option.value}
              type="button"
              className={`zq-quiz-option${state}${picked !== null && right && glow ? ' zq-ignite' : ''}`}
              disabled={picked !== null}
              data-value={option.value}
              onClick={() => pick(option.value)}
            >
              <MarkdownView text={option.label} inline />
              {picked !== null && right && quiz.kind !== 'truefalse' && <span className="zq-quiz-tick"> ✓</span>}
            </button>
          );
        })}
      </div>
      {picked !== null && (
        <div className="zq-quiz-after">
          {quiz.explanation && (
            <div className="zq-quiz-explanation">
              <MarkdownView text={quiz.explanation} inline />
            </div>
          )}
          {round?.feedback?.(picked === quiz.answer)}
          <button type="button" className="zs-btn zs-btn-primary zq-quiz-advance" onClick={props.onAdvance}>
            {round?.advanceLabel ?? t('quiz.next')}
          </button>
        </div>
      )}
      {((onDelete && narrow) || props.onEdit) && (
        <div className="zq-quiz-foot">
          {onDelete && narrow && <QuestionDeleteButton onClick={onDelete.open} />}
          {props.onEdit && (
            <button type="button" className="zs-btn zs-btn-ghost" onClick={props.onEdit}>
              {t('quiz.edit')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** The modal layer of full screen: the page behind stays put, the focus stays inside. */
function FullscreenLayer({ children, onExit }: { children: ReactNode; onExit: () => void }) {
  const layer = useRef<HTMLDivElement>(null);
  const exit = useRef(onExit);
  exit.current = onExit;
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const scrollY = window.scrollY;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    layer.current?.querySelector<HTMLElement>('button:not(:disabled), [href], input, textarea, [tabindex]:not([tabindex="-1"])')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        exit.current();
        return;
      }
      if (e.key !== 'Tab' || !layer.current) return;
      const items = Array.from(layer.current.querySelectorAll<HTMLElement>('button:not(:disabled), [href], input, textarea, [tabindex]:not([tabindex="-1"])'));
      if (items.length === 0) return;
      const i = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i === items.length - 1 ? 0 : i + 1;
      e.preventDefault();
      items[next].focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.body.style.overflow = overflow;
      window.scrollTo(0, scrollY);
      before?.focus?.({ preventScroll: true });
    };
  }, []);
  return createPortal(
    <div ref={layer} className="zq-quiz-fullscreen" role="dialog" aria-modal="true">
      {children}
    </div>,
    document.body,
  );
}

export default function QuizCard(props: QuizCardProps) {
  const { t } = useTranslation();
  const narrow = useNarrow();
  const [fullscreen, setFullscreen] = useState(false);
  const quiz = props.quiz;
  const on = fullscreen && narrow && quiz !== null;

  useEffect(() => {
    if (quiz === null || !narrow) setFullscreen(false);
  }, [quiz, narrow]);

  if (!quiz) {
    return (
      <div className="zq-quiz-card zq-quiz-done">
        <span className="zq-quiz-done-tick" aria-hidden="true">
          ✓
        </span>
        <p>{t('home.noDue')}</p>
        {props.onClose && (
          <button type="button" className="zs-btn" onClick={props.onClose}>
            {t('common.close')}
          </button>
        )}
      </div>
    );
  }
  const card = (
    <CardBody
      key={props.round?.cardKey ?? quiz.id}
      {...props}
      quiz={quiz}
      narrow={narrow}
      fullscreen={on}
      onToggleFullscreen={() => setFullscreen((v) => !v)}
    />
  );
  return on ? <FullscreenLayer onExit={() => setFullscreen(false)}>{card}</FullscreenLayer> : card;
}
