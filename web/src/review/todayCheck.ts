// The window's today check, computed once for every view that shows it (the
// navigation rail's ring, the statistic keeper, the Internalize page) and
// again only when one of its inputs changed; and the keeper that stores
// today's statistic from the main window.

import { useEffect } from 'react';
import { useAppStore, volumeRecordsReady, type AppStore } from '../store/appStore';
import type { AppState } from '../store/slices/types';
import { clockNow, roundCounter, useNow, useRoundCounter } from './clock';
import { dayKey } from './dates';
import { readRoundSize, readRoundState } from './rounds';
import { computeTodayCheck, statNeedsSaving, type TodayCheck } from './today';
import { volumeModel } from './volume';

type CheckState = Pick<AppState, 'nodes' | 'quizzes' | 'reviewLog' | 'trees' | 'memorySettings' | 'dailyStats' | 'activeTreeId'>;

let cached: { inputs: unknown[]; value: TodayCheck } | null = null;

function inputsOf(state: CheckState, now: number, rounds: number, roundSize: number): unknown[] {
  return [state.nodes, state.quizzes, state.reviewLog, state.trees, state.memorySettings, state.dailyStats, state.activeTreeId, now, rounds, roundSize];
}

/** Today's goal check and statistic of the active volume, shared by the window. */
export function todayCheck(state: CheckState = useAppStore.getState(), now: number = clockNow(), rounds: number = roundCounter()): TodayCheck {
  const roundSize = readRoundSize();
  const inputs = inputsOf(state, now, rounds, roundSize);
  if (cached && cached.inputs.every((value, i) => Object.is(value, inputs[i]))) return cached.value;
  const model = volumeModel(state, state.activeTreeId, now);
  const round = readRoundState(dayKey(now), state.activeTreeId);
  const value = computeTodayCheck(model, state.dailyStats, { shownToday: round.shown, roundSize });
  cached = { inputs, value };
  return value;
}

/** The today check, following the store, the 30 s clock and finished rounds. */
export function useTodayCheck(store: AppStore = useAppStore): TodayCheck {
  store((s) => s.nodes);
  store((s) => s.quizzes);
  store((s) => s.reviewLog);
  store((s) => s.trees);
  store((s) => s.memorySettings);
  store((s) => s.dailyStats);
  store((s) => s.activeTreeId);
  const now = useNow();
  const rounds = useRoundCounter();
  return todayCheck(store.getState(), now, rounds);
}

/**
 * Stores today's statistic when it is new or one of its figures changed.
 * Only over a loaded knowledge base whose active volume is wholly in memory,
 * so that a half-loaded volume never writes a day's goal.
 */
export function keepTodayStat(store: AppStore, check: TodayCheck): boolean {
  const state = store.getState();
  const volumeId = state.activeTreeId;
  if (!state.hydrated || state.hydrateError || !volumeId || check.stat.treeId !== volumeId) return false;
  if (!volumeRecordsReady(state, volumeId)) return false;
  if (!statNeedsSaving(check.stat, check.prev)) return false;
  state.recordDailyStat(check.stat);
  return true;
}

export function useTodayStatKeeper(store: AppStore = useAppStore): void {
  const check = useTodayCheck(store);
  const hydrated = store((s) => s.hydrated);
  const ready = store((s) => s.hydrated && volumeRecordsReady(s, s.activeTreeId));
  useEffect(() => {
    if (hydrated && ready) keepTodayStat(store, check);
  }, [store, check, hydrated, ready]);
}

/** Mounted once by the main window's layout; draws nothing. */
export function TodayStatKeeper({ store = useAppStore }: { store?: AppStore }): null {
  useTodayStatKeeper(store);
  return null;
}
