// The Internalize page's figures for the active volume, recomputed when the
// volume's pages, quizzes, answers, settings, statistics or events change and
// on every tick of the shared clock.

import { useEffect, useMemo, useState } from 'react';
import type { Quiz, WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { reviewLogInMemory } from '../../store/slices/helpers';
import { checkInCalendar, historyStart, readLocalCount, volumeAnsweredCounts, type CheckInCalendar } from '../checkIn';
import { useNow, useRoundCounter } from '../clock';
import { dayKey } from '../dates';
import { readRoundState, type RoundState } from '../rounds';
import {
  fadingCount,
  growthSeries,
  internalizedCount,
  internalizedTransitions,
  meanIntervalDays,
  newKnowledgeGroups,
  oneAwayPages,
  recentlyRead,
  tomorrowEstimate,
  weekSummary,
  type GrowthPoint,
  type NewKnowledgeGroup,
  type RecentlyReadEntry,
  type WeekSummary,
} from '../today';
import { useTodayCheck } from '../todayCheck';
import type { TodayCheck } from '../today';
import { nextRound, practiceRound, volumeModel, type VolumeModel } from '../volume';

export interface PageModel {
  model: VolumeModel;
  next: { quizzes: Quiz[]; newCount: number };
  practice: Quiz[];
  fading: number;
  oneAway: WikiNode[];
  reading: NewKnowledgeGroup[];
  recent: RecentlyReadEntry[];
  week: WeekSummary;
  check: TodayCheck;
  calendar: CheckInCalendar;
  historyStartAt: number;
  growth: GrowthPoint[];
  internalized: number;
  meanInterval: number;
  total: number;
  tomorrow: number;
}

function accountCreatedAt(session: unknown): string | undefined {
  const created = (session as { user?: { created_at?: unknown } } | null)?.user?.created_at;
  return typeof created === 'string' ? created : undefined;
}

/** Today's round state of the volume, read again when the day or the volume changes. */
export function useRoundState(volumeId: string, now: number): [RoundState, (next: RoundState) => void] {
  const today = dayKey(now);
  const [state, setState] = useState<RoundState>(() => readRoundState(today, volumeId));
  useEffect(() => {
    if (state.day !== today || state.treeId !== volumeId) setState(readRoundState(today, volumeId));
  }, [today, volumeId, state.day, state.treeId]);
  return [state, setState];
}

export function usePageModel(roundSize: number, round: RoundState): PageModel {
  const nodes = useAppStore((s) => s.nodes);
  const quizzes = useAppStore((s) => s.quizzes);
  const reviewLog = useAppStore((s) => s.reviewLog);
  const trees = useAppStore((s) => s.trees);
  const memorySettings = useAppStore((s) => s.memorySettings);
  const dailyStats = useAppStore((s) => s.dailyStats);
  const events = useAppStore((s) => s.internalizedEvents);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const reviewLogScoped = useAppStore((s) => s.reviewLogScoped);
  const recordVolumes = useAppStore((s) => s.recordVolumes);
  const session = useAppStore((s) => s.session);
  const now = useNow();
  useRoundCounter();
  const check = useTodayCheck();

  const model = useMemo(
    () => volumeModel({ nodes, quizzes, reviewLog, trees, memorySettings }, activeTreeId, now),
    [nodes, quizzes, reviewLog, trees, memorySettings, activeTreeId, now],
  );

  const result = useMemo((): PageModel => {
    const shown = new Set(round.shown);
    const next = nextRound(model, roundSize, shown);
    const practice = practiceRound(model, roundSize, shown);
    const reading = newKnowledgeGroups(model);
    const listed = new Set(reading.flatMap((group) => group.entries.map((entry) => entry.page.id)));
    const counts = volumeAnsweredCounts({
      answers: reviewLog,
      pages: nodes,
      trees,
      activeTreeId,
      answersIn: (id) => reviewLogInMemory({ reviewLogScoped, recordVolumes }, id),
      localCount: readLocalCount,
    });
    const start = historyStart(now, counts.earliest, dailyStats, accountCreatedAt(session));
    const calendar = checkInCalendar({
      start,
      now,
      stats: dailyStats,
      counts: counts.counts,
      today: { treeId: activeTreeId, goal: check.check.goal, answered: check.check.answered, checkedIn: check.stat.checkedIn === true },
    });
    const week = weekSummary(model, dailyStats, events, check.check.goal);
    // The calendar decides the check-in of the days it has: it counts every volume.
    const byKey = new Map(calendar.days.map((day) => [day.key, day]));
    const days = week.days.map((day) => {
      const known = byKey.get(day.key);
      return known ? { ...day, checkedIn: known.state === 'on' } : day;
    });
    return {
      model,
      next,
      practice,
      fading: fadingCount(model.items, now, model.params),
      oneAway: oneAwayPages(model),
      reading,
      recent: recentlyRead(model, listed),
      week: { ...week, days, checkedInDays: days.filter((day) => day.checkedIn).length },
      check,
      calendar,
      historyStartAt: start,
      growth: growthSeries(model, dailyStats),
      internalized: internalizedCount(model),
      meanInterval: meanIntervalDays(model),
      total: model.pages.length,
      tomorrow: tomorrowEstimate(model, roundSize),
    };
  }, [model, round.shown, roundSize, reviewLog, nodes, trees, activeTreeId, reviewLogScoped, recordVolumes, dailyStats, events, session, now, check]);

  // The page records when pages enter and leave the internalized state.
  useEffect(() => {
    if (!activeTreeId) return;
    const transitions = internalizedTransitions(model, events);
    if (transitions.length > 0) useAppStore.getState().recordInternalizedEvents(transitions);
  }, [model, events, activeTreeId]);

  return result;
}
