// The page frame's services: scroll restoration, the background inbox pull and
// the first start of the tour.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { useNavigationType, type Location } from 'react-router';

import { useAppStore } from '../../store/appStore';
import { getDesktopBridge } from '../bridge';
import { useTourStore } from '../tour/tourStore';
import { isMainWindow } from '../windows';

export const INBOX_PULL_MS = 180_000;
const RESTORE_FRAMES = 8;

type NavigationKind = 'POP' | 'PUSH' | 'REPLACE';

/** Where a navigation leaves the main scroll container; null keeps it where it is. */
export function scrollTargetFor(
  kind: NavigationKind,
  location: Pick<Location, 'key' | 'pathname' | 'hash' | 'state'>,
  byKey: ReadonlyMap<string, number>,
  byPath: ReadonlyMap<string, number>,
): number | null {
  if (location.hash) return null;
  const state = location.state as { focusCategory?: unknown } | null | undefined;
  if (state && typeof state === 'object' && state.focusCategory !== undefined) return null;
  if (kind === 'POP') return byKey.get(location.key) ?? byPath.get(location.pathname) ?? 0;
  if (kind === 'PUSH') return location.pathname.startsWith('/node/') ? 0 : (byPath.get(location.pathname) ?? 0);
  return null;
}

function runsInMainWindow(): boolean {
  return isMainWindow() && !getDesktopBridge()?.secondaryWindow;
}

export function useLayoutServices(scrollRef: RefObject<HTMLElement | null>, shown: Location): { inboxCount: number } {
  const navigationType = useNavigationType() as NavigationKind;
  const byKey = useRef(new Map<string, number>());
  const byPath = useRef(new Map<string, number>());
  const shownRef = useRef(shown);
  shownRef.current = shown;

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const remember = () => {
      byKey.current.set(shownRef.current.key, el.scrollTop);
      byPath.current.set(shownRef.current.pathname, el.scrollTop);
    };
    el.addEventListener('scroll', remember, { passive: true });
    return () => el.removeEventListener('scroll', remember);
  }, [scrollRef]);

  const firstRef = useRef(true);
  useLayoutEffect(() => {
    if (firstRef.current) {
      firstRef.current = false;
      return;
    }
    const el = scrollRef.current;
    const target = scrollTargetFor(navigationType, shown, byKey.current, byPath.current);
    if (!el || target === null) return;
    el.scrollTop = target;
    // The new page may still be growing (lazy parts, images): keep at it for a few frames.
    let frames = 0;
    let handle = 0;
    const again = () => {
      if (el.scrollHeight - el.clientHeight >= target || frames++ >= RESTORE_FRAMES) return;
      el.scrollTop = target;
      handle = requestAnimationFrame(again);
    };
    handle = requestAnimationFrame(again);
    return () => cancelAnimationFrame(handle);
    // Only a change of the shown entry moves the scroll position.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown.key]);

  useEffect(() => {
    if (!runsInMainWindow()) return;
    const pull = () => {
      useAppStore
        .getState()
        .loadInbox()
        .catch((err: unknown) => console.warn('[inbox] background pull failed', err));
    };
    pull();
    const onVisible = () => {
      if (document.visibilityState === 'visible') pull();
    };
    const timer = setInterval(onVisible, INBOX_PULL_MS);
    window.addEventListener('focus', pull);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', pull);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);

  const startPath = useRef(shown.pathname);
  useEffect(() => {
    if (!runsInMainWindow()) return;
    const tour = useTourStore.getState();
    const path = startPath.current.replace(/\/+$/, '') || '/';
    if (!tour.active && !tour.hasSeenTour() && path !== '/account') tour.start();
  }, []);

  return { inboxCount: useAppStore((s) => s.inboxItems.length) };
}
