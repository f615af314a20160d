import { create } from 'zustand';

import { STARTER_INBOX_KEY } from '../../store/starter/onboarding';
import { getDesktopBridge } from '../bridge';
import { webTourSteps, type TourEvent, type TourStep } from './steps';
import { writeStored } from '../../model/localStore';

export const TOUR_DONE_KEY = 'zemro.tourDone';

// Without storage the tour simply comes back next time.
const store = (key: string, value: string | null): void => void writeStored(key, value);

export interface TourState {
  active: boolean;
  stepIndex: number;
  steps: TourStep[];
  start: () => void;
  replay: () => void;
  next: () => void;
  skip: () => void;
  notify: (event: TourEvent) => void;
  hasSeenTour: () => boolean;
}

export const useTourStore = create<TourState>((set, get) => {
  const finish = () => {
    store(TOUR_DONE_KEY, '1');
    set({ active: false, stepIndex: 0 });
  };
  const start = () => {
    const steps = getDesktopBridge()?.tourSteps;
    set({ active: true, stepIndex: 0, steps: [...(steps ?? webTourSteps)] });
  };
  return {
    active: false,
    stepIndex: 0,
    steps: [],
    start,
    replay: () => {
      store(TOUR_DONE_KEY, null);
      store(STARTER_INBOX_KEY, 'forced');
      start();
    },
    next: () => {
      const { stepIndex, steps } = get();
      if (stepIndex >= steps.length - 1) finish();
      else set({ stepIndex: stepIndex + 1 });
    },
    skip: finish,
    notify: (event) => {
      const { active, stepIndex, steps } = get();
      if (!active || steps[stepIndex]?.advanceOn !== event) return;
      if (stepIndex >= steps.length - 1) finish();
      else set({ stepIndex: stepIndex + 1 });
    },
    hasSeenTour: () => {
      try {
        return localStorage.getItem(TOUR_DONE_KEY) === '1';
      } catch {
        return false;
      }
    },
  };
});

/** The Ingest page's tab the current step asks for, if any. */
export function useTourIngestTab(): TourStep['ingestTab'] {
  return useTourStore((s) => (s.active ? s.steps[s.stepIndex]?.ingestTab : undefined));
}
