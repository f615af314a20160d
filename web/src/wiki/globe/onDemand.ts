// The globe draws frames only while something on it moves: while the user turns
// or zooms it (and its damping settles), while a dot springs or chips arrive,
// and for a moment after any change; turning slowly by itself, it is drawn at a
// lower rate. Drawing in software costs whole cores, so at rest, behind a hidden
// window and after the screen is left its loop stands still, and leaving
// releases the renderer.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { GlobeMethods } from 'react-globe.gl';

/** How long frames go on after the last change before the loop stops. */
export const SETTLE_MS = 400;
/** Frames after the user lets go of the globe, while the controls' damping settles. */
export const DAMPING_MS = 1000;
/**
 * The frame interval while only the auto-rotation moves: 15 frames a second. At its speed of 0.45 the
 * front of a globe 740 pixels wide moves about 17 pixels a second, about a pixel a frame here, which still
 * reads as a smooth turn; at 10 frames a second it moves in visible steps of almost two pixels.
 */
export const TURN_FRAME_MS = 67;

/** What moves by itself: something drawn at full rate, the slow auto-rotation, or nothing. */
export type Motion = 'drawing' | 'turning' | null;

interface Loop {
  running: boolean;
  timer: number;
  orbiting: boolean;
}

/**
 * Runs the globe's frame loop on demand. `moving` answers what moves by itself
 * right now (a spring, the auto-rotation); the answer `wake(ms)` keeps frames
 * coming at full rate for at least `ms`.
 */
export function useFramesOnDemand(globe: RefObject<GlobeMethods | undefined>, ready: boolean, moving: () => Motion): (ms?: number) => void {
  const loop = useRef<Loop>({ running: true, timer: 0, orbiting: false });
  const movingNow = useRef(moving);
  movingNow.current = moving;
  // The instance to release on leaving: the ref itself is emptied before unmount effects run.
  const instance = useRef<GlobeMethods | null>(null);

  const wakeRef = useRef<(ms?: number) => void>(() => undefined);
  const wake = useCallback(
    (ms = SETTLE_MS) => {
      const g = globe.current;
      const state = loop.current;
      if (!g || document.visibilityState === 'hidden') return;
      if (!state.running) {
        g.resumeAnimation();
        state.running = true;
      }
      window.clearTimeout(state.timer);
      // One frame drawn at once: resuming draws it, pausing stops the loop before the next.
      const turn = () => {
        const g = globe.current;
        const motion = movingNow.current();
        if (!g || document.visibilityState === 'hidden' || motion === null) return;
        if (motion === 'drawing') {
          wakeRef.current();
          return;
        }
        g.resumeAnimation();
        g.pauseAnimation();
        state.timer = window.setTimeout(turn, TURN_FRAME_MS);
      };
      const rest = () => {
        const motion = movingNow.current();
        if (state.orbiting || motion === 'drawing') {
          state.timer = window.setTimeout(rest, SETTLE_MS);
          return;
        }
        globe.current?.pauseAnimation();
        state.running = false;
        if (motion === 'turning') state.timer = window.setTimeout(turn, TURN_FRAME_MS);
      };
      state.timer = window.setTimeout(rest, ms);
    },
    [globe],
  );
  wakeRef.current = wake;

  useEffect(() => {
    const g = globe.current;
    if (!g || !ready) return;
    instance.current = g;
    const state = loop.current;
    const controls = g.controls() as unknown as {
      addEventListener: (type: string, listener: () => void) => void;
      removeEventListener: (type: string, listener: () => void) => void;
    };
    // The controls move the camera only inside a frame, so a press or a wheel turn wakes the loop first.
    const start = () => {
      state.orbiting = true;
      wake();
    };
    const end = () => {
      state.orbiting = false;
      wake(DAMPING_MS);
    };
    const visibility = () => {
      if (document.visibilityState !== 'hidden') {
        wake();
        return;
      }
      window.clearTimeout(state.timer);
      globe.current?.pauseAnimation();
      state.running = false;
    };
    controls.addEventListener('start', start);
    controls.addEventListener('end', end);
    document.addEventListener('visibilitychange', visibility);
    wake();
    return () => {
      controls.removeEventListener('start', start);
      controls.removeEventListener('end', end);
      document.removeEventListener('visibilitychange', visibility);
      window.clearTimeout(state.timer);
    };
  }, [globe, ready, wake]);

  // Leaving the screen: the loop stops and the drawing context goes at once rather than at the next collection.
  useEffect(
    () => () => {
      const g = instance.current;
      if (!g) return;
      g.pauseAnimation();
      const renderer = g.renderer();
      renderer.dispose();
      renderer.forceContextLoss();
    },
    [],
  );

  return wake;
}
