// The Internalize page: today's round with its sheet, the reading list, the
// week, the check-in history and growth ("For you"), and every due quiz with
// the volume's memory figures ("All quizzes").
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';

import { useAppStore } from '../../store/appStore';
import { useTourStore } from '../../shell/tour/tourStore';
import {
  anotherRoundPossible,
  clearReopenFlag,
  finishRound,
  readReopenFlag,
  readRoundSize,
  reconcileRound,
  removeFromRound,
  sameRound,
  setReopenFlag,
  startRound,
  writeRoundState,
  type ActiveRound,
  type RoundState,
} from '../rounds';
import { useNow } from '../clock';
import { nextRound, practiceRound, roundStartOf } from '../volume';
import { AllQuizzes } from './AllQuizzes';
import { Growth, History, ReadingList, useHistoryOpen, Week } from './ForYou';
import { usePageModel, useRoundState } from './pageModel';
import { RoundCard } from './RoundCard';
import { RoundSheet } from './RoundSheet';
import './progress.css';
import { readStored, writeStored } from '../../model/localStore';

export const PANEL_KEY = 'zemro.internalizePanel.v1';

function readPanel(): 'forYou' | 'all' {
  return readStored(PANEL_KEY) === 'all' ? 'all' : 'forYou';
}

export default function InternalizePage() {
  const { t } = useTranslation();
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const now = useNow();
  const [roundSize] = useState(readRoundSize);
  const [round, setRoundState] = useRoundState(activeTreeId, now);
  const figures = usePageModel(roundSize, round);
  const [panel, setPanel] = useState(readPanel);
  const [historyOpen, toggleHistory] = useHistoryOpen();
  const [sheetOpen, setSheetOpen] = useState(() => {
    const reopen = readReopenFlag();
    clearReopenFlag();
    return reopen;
  });
  const [anotherPending, setAnotherPending] = useState(false);
  const tourStep = useTourStore((s) => s.stepIndex);
  const tourActive = useTourStore((s) => s.active);
  const tourStepId = useTourStore((s) => (s.active ? s.steps[s.stepIndex]?.id : undefined));
  const { pathname } = useLocation();

  const setRound = (next: RoundState) => {
    writeRoundState(next);
    setRoundState(next);
  };
  const setActive = (active: ActiveRound | null) => setRound({ ...round, active });

  const roundRef = useRef(round);
  roundRef.current = round;
  const sheetRef = useRef(sheetOpen);
  sheetRef.current = sheetOpen;

  // Leaving the page in the middle of a round brings the sheet back on return.
  useEffect(
    () => () => {
      const active = roundRef.current.active;
      if (sheetRef.current && active && active.phase !== 'summary') setReopenFlag();
    },
    [],
  );

  // Quizzes deleted or answers withdrawn elsewhere reshape the round in play.
  const { model } = figures;
  useEffect(() => {
    const active = round.active;
    if (!active) return;
    const next = reconcileRound(
      active,
      (id) => model.quizById.has(id),
      (id) => (model.attempts.get(id)?.length ?? 0) > 0,
    );
    if (sameRound(active, next)) return;
    setRound({ ...round, active: next });
    if (!next) setSheetOpen(false);
    // Only the volume's quizzes and answers matter here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [model.quizById, model.attempts]);

  const start = (practiceOnly = false) => {
    const offer = {
      next: practiceOnly ? { quizzes: [], newCount: 0 } : figures.next,
      practice: figures.practice,
      startOf: (pageId: string) => roundStartOf(model, pageId),
    };
    const result = startRound(round, offer);
    if (result.started) setRound(result.state);
    if (result.opened) {
      setSheetOpen(true);
      if (result.started) useTourStore.getState().notify('startedRound');
    }
  };

  // The tour waits for a round; tell it again when its step changes while one is on screen.
  useEffect(() => {
    if (tourActive && sheetOpen && round.active && round.active.phase !== 'summary') useTourStore.getState().notify('startedRound');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tourStep, tourActive]);

  // The page stays mounted under the settings views: a route away from it, or the
  // tour moving past its round, puts the sheet away with its answers kept.
  const tourWasOnRound = useRef(false);
  useEffect(() => {
    const onRound = tourStepId === 'internalize' || tourStepId === 'round';
    const tourMovedOn = tourWasOnRound.current && !onRound;
    tourWasOnRound.current = onRound;
    if (tourMovedOn || pathname.replace(/\/+$/, '') !== '/internalize') setSheetOpen(false);
  }, [pathname, tourStepId]);

  // "Another round" starts once the figures count the finished round.
  useEffect(() => {
    if (!anotherPending) return;
    setAnotherPending(false);
    if (figures.next.quizzes.length > 0 || figures.practice.length > 0) start();
    else setSheetOpen(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anotherPending, figures]);

  const finish = (another: boolean) => {
    const finished = finishRound(round);
    setRoundState(finished);
    if (another) setAnotherPending(true);
    else setSheetOpen(false);
  };

  const active = round.active;
  const excluded = new Set([...round.shown, ...(active?.quizIds ?? [])]);
  const anotherPossible = active ? anotherRoundPossible(nextRound(model, roundSize, excluded).quizzes, practiceRound(model, roundSize, excluded), excluded) : false;

  const choosePanel = (next: 'forYou' | 'all') => {
    setPanel(next);
    // A refused write keeps the choice for this visit.
    writeStored(PANEL_KEY, next === 'all' ? 'all' : 'forYou');
  };

  return (
    <div className="zr-page" data-internalize="">
      <header className="zr-head">
        <h1>{t('internalize.title')}</h1>
        <div className="zr-switch" role="tablist">
          <button type="button" role="tab" aria-selected={panel === 'forYou'} className={panel === 'forYou' ? 'is-on' : ''} onClick={() => choosePanel('forYou')}>
            {t('today.panelToday')}
          </button>
          <button type="button" role="tab" aria-selected={panel === 'all'} className={panel === 'all' ? 'is-on' : ''} onClick={() => choosePanel('all')}>
            {t('today.panelAll')}
          </button>
        </div>
      </header>
      {panel === 'forYou' ? (
        <div className="zr-for-you">
          <RoundCard figures={figures} round={round} onStart={() => start()} onPractice={() => start(true)} />
          <div className="zr-columns">
            <ReadingList figures={figures} />
            <Week figures={figures} historyOpen={historyOpen} onToggleHistory={toggleHistory} />
          </div>
          {historyOpen && <History figures={figures} onClose={toggleHistory} />}
          <Growth figures={figures} />
        </div>
      ) : (
        <AllQuizzes model={model} />
      )}
      {sheetOpen && active && (
        <RoundSheet
          active={active}
          model={model}
          anotherPossible={anotherPossible}
          onChange={(next) => setActive(next)}
          onLeave={() => setSheetOpen(false)}
          onDelete={(quizId) => {
            const next = removeFromRound(active, quizId);
            setActive(next);
            if (!next) setSheetOpen(false);
            void useAppStore
              .getState()
              .deleteQuiz(quizId)
              .catch((error: unknown) => console.warn('[review] could not delete a question', error));
          }}
          onFinish={finish}
        />
      )}
    </div>
  );
}
