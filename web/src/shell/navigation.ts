// The in-app navigator: lets code outside the routed pages (agent tools, opened
// files, the sign-in follow-up) open a screen in this window.
import { useContext, useEffect } from 'react';
import { UNSAFE_NavigationContext, useLocation, useNavigate, type NavigateFunction } from 'react-router';

import { invoke, isDesktop } from '../desktop/ipc';
import { currentWindowLabel, focusWindow, reportWindowRoute } from './windows';

const PATH_CHANGE_WAIT_MS = 2000;
const SETTLE_MS = 300;

let navigateTo: NavigateFunction | null = null;
let current = typeof location === 'undefined' ? '/' : location.pathname;
const waiting = new Set<() => void>();

export function currentPath(): string {
  return current;
}

/** Mounted once by the page frame. */
export function useAppNavigator(): void {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const { navigator } = useContext(UNSAFE_NavigationContext);

  useEffect(() => {
    navigateTo = navigate;
    return () => {
      if (navigateTo === navigate) navigateTo = null;
    };
  }, [navigate]);

  useEffect(() => {
    current = pathname;
    reportWindowRoute(pathname);
    // A route that redirects on arrival (the catch-all sending home) has moved the
    // history on in its own effect, which runs before this one: wait for the page it
    // went to rather than answer for one the window is leaving, however slow that render.
    const moving = (navigator as { location?: { pathname?: string } }).location?.pathname;
    if (moving !== undefined && moving !== pathname) return;
    for (const release of [...waiting]) release();
    waiting.clear();
  }, [pathname, navigator]);
}

export async function bringWindowForward(): Promise<void> {
  if (await focusWindow(currentWindowLabel())) return;
  if (!isDesktop()) {
    window.focus();
    return;
  }
  await invoke('plugin:window|unminimize', { label: currentWindowLabel() }).catch(() => {});
  await invoke('plugin:window|set_focus', { label: currentWindowLabel() }).catch(() => {});
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Opens a path in this window; answers whether the window got there. */
export async function openRoute(path: string): Promise<boolean> {
  const navigate = navigateTo;
  if (!navigate) return false;
  void bringWindowForward();
  if (current === path) return true;
  const changed = new Promise<void>((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(done);
      resolve();
    }, PATH_CHANGE_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    waiting.add(done);
  });
  void navigate(path);
  await changed;
  await sleep(SETTLE_MS);
  return current === path;
}
