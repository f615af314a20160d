// The main window's background bookkeeping of answered days: shelved volumes
// whose shared record is out of date get it replaced, a device in another time
// zone keeps its own count, and volumes that must be counted from their
// answers are loaded one at a time, counted and released again.

import { useEffect, useRef, useState } from 'react';
import { currentTimeZone } from '../model/answeredDays';
import { useAppStore, type AppStore } from '../store/appStore';
import { reviewLogInMemory } from '../store/slices/helpers';
import type { AppState } from '../store/slices/types';
import { readLocalCount, recordMatches, volumeAnsweredCounts, writeLocalCount } from './checkIn';

export interface KeeperMemory {
  requested: Set<string>;
  /** Volumes loaded only to count them; released once counted. */
  countingLoads: Set<string>;
  loading: string | null;
  replaced: number | null;
}

export function keeperMemory(): KeeperMemory {
  return { requested: new Set(), countingLoads: new Set(), loading: null, replaced: null };
}

const archivedInactive = (state: AppState, volumeId: string) =>
  volumeId !== state.activeTreeId && state.trees.some((tree) => tree.id === volumeId && tree.status === 'archived');

/**
 * One pass of the bookkeeping. Returns the load it started, if any; the
 * caller runs again once that load settles.
 */
export function runCheckInBookkeeping(store: AppStore, memory: KeeperMemory, zone: string = currentTimeZone()): Promise<void> | null {
  let state = store.getState();
  if (!state.hydrated || state.hydrateError) return null;
  if (memory.replaced !== state.kbReplaced) {
    if (memory.replaced !== null) {
      memory.requested.clear();
      for (const id of [...memory.countingLoads]) if (id !== memory.loading) memory.countingLoads.delete(id);
    }
    memory.replaced = state.kbReplaced;
  }

  const result = volumeAnsweredCounts({
    answers: state.reviewLog,
    pages: state.nodes,
    trees: state.trees,
    activeTreeId: state.activeTreeId,
    answersIn: (id) => reviewLogInMemory(state, id),
    localCount: readLocalCount,
    tz: zone,
  });

  for (const [volumeId, record] of result.stale) {
    if (!archivedInactive(store.getState(), volumeId)) continue;
    store
      .getState()
      .keepAnsweredDays(volumeId, record)
      .catch((error: unknown) => console.warn("[check-in] could not keep a volume's count", error));
  }
  for (const [volumeId, record] of result.local) writeLocalCount(volumeId, record);

  state = store.getState();
  for (const volumeId of [...memory.countingLoads]) {
    if (volumeId === memory.loading) continue;
    if (!reviewLogInMemory(state, volumeId)) {
      memory.countingLoads.delete(volumeId);
      continue;
    }
    const shared = state.trees.find((tree) => tree.id === volumeId)?.answeredDays;
    const mine = readLocalCount(volumeId);
    const usable = (shared && shared.tz === zone) || (shared && recordMatches(mine, zone, shared.n, shared.h));
    if (usable && archivedInactive(state, volumeId)) {
      memory.countingLoads.delete(volumeId);
      state.releaseVolume(volumeId);
      state = store.getState();
    }
  }

  if (memory.loading !== null) return null;
  const next = result.needAnswers.find((id) => !memory.requested.has(id));
  if (next === undefined) return null;
  memory.requested.add(next);
  memory.countingLoads.add(next);
  memory.loading = next;
  return state
    .ensureVolumeRecords(next)
    .catch((error: unknown) => console.warn("[check-in] could not read a volume's answers to count them", error))
    .finally(() => {
      memory.loading = null;
    });
}

export function useCheckInKeeper(store: AppStore = useAppStore): void {
  const hydrated = store((s) => s.hydrated);
  const trees = store((s) => s.trees);
  const nodes = store((s) => s.nodes);
  const reviewLog = store((s) => s.reviewLog);
  const activeTreeId = store((s) => s.activeTreeId);
  const scoped = store((s) => s.reviewLogScoped);
  const recordVolumes = store((s) => s.recordVolumes);
  const replaced = store((s) => s.kbReplaced);
  const memory = useRef<KeeperMemory>(keeperMemory());
  const [settled, setSettled] = useState(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!hydrated) return;
    const load = runCheckInBookkeeping(store, memory.current);
    void load?.then(() => {
      if (mounted.current) setSettled((n) => n + 1);
    });
  }, [store, hydrated, trees, nodes, reviewLog, activeTreeId, scoped, recordVolumes, replaced, settled]);
}

/** Mounted once by the main window's layout; draws nothing. */
export function CheckInKeeper({ store = useAppStore }: { store?: AppStore }): null {
  useCheckInKeeper(store);
  return null;
}
