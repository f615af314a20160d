// The window's shared "now" for views that depend on the time of day, and the
// counter of finished rounds. The clock advances every 30 s while anything
// listens, not every second; it is read afresh when the first listener comes.

import { useSyncExternalStore } from 'react';

export const CLOCK_TICK_MS = 30_000;
/** Sent on the window (no detail) every time a round is finished. */
export const ROUND_EVENT = 'zemro:round';

type Listener = () => void;

const clockListeners = new Set<Listener>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | undefined;

function tick(): void {
  now = Date.now();
  for (const listener of [...clockListeners]) listener();
}

export function subscribeClock(listener: Listener): () => void {
  clockListeners.add(listener);
  if (clockListeners.size === 1) {
    const fresh = Date.now();
    if (fresh !== now) {
      now = fresh;
      // The first listener may have rendered with an old value.
      queueMicrotask(() => clockListeners.has(listener) && listener());
    }
    timer = setInterval(tick, CLOCK_TICK_MS);
  }
  return () => {
    if (!clockListeners.delete(listener)) return;
    if (clockListeners.size === 0 && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
}

/** The shared now: the last tick while subscribed, the current time otherwise. */
export function clockNow(): number {
  if (clockListeners.size === 0) now = Date.now();
  return now;
}

const readClock = () => now;

/** The shared now, re-rendering on each 30 s tick. */
export function useNow(): number {
  return useSyncExternalStore(subscribeClock, readClock, readClock);
}

// ---- Finished rounds ----

const roundListeners = new Set<Listener>();
let rounds = 0;
let listening: boolean | undefined;

function onRound(): void {
  rounds++;
  for (const listener of [...roundListeners]) listener();
}

/** Counts the round events of this window from the first use on. */
function ensureListening(): boolean {
  if (listening === undefined) {
    listening = typeof window !== 'undefined' && typeof window.addEventListener === 'function';
    if (listening) window.addEventListener(ROUND_EVENT, onRound);
  }
  return listening;
}

export function subscribeRounds(listener: Listener): () => void {
  ensureListening();
  roundListeners.add(listener);
  return () => roundListeners.delete(listener);
}

/** Rises with every finished round seen in this window. */
export function roundCounter(): number {
  ensureListening();
  return rounds;
}

export function useRoundCounter(): number {
  return useSyncExternalStore(subscribeRounds, roundCounter, roundCounter);
}

/** Tells this window's views that a round was finished. */
export function announceRoundFinished(): void {
  if (ensureListening()) window.dispatchEvent(new Event(ROUND_EVENT));
  else onRound();
}
