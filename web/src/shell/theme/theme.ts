// The colour theme: the class `dark` on the document element, stored under `zq.theme`.
import { useSyncExternalStore } from 'react';
import { readStored, writeStored } from '../../model/localStore';

export type Theme = 'light' | 'dark';
export const THEME_KEY = 'zq.theme';

/** The stored theme; anything but "dark", or unreadable storage, is light. */
export function readTheme(): Theme {
  return readStored(THEME_KEY) === 'dark' ? 'dark' : 'light';
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.classList.toggle('dark', theme === 'dark');
  root.style.colorScheme = theme;
}

/** Stores a theme and applies it; a storage failure still applies it for this page. */
export function setTheme(theme: Theme): void {
  // A refused write still applies it for this page.
  writeStored(THEME_KEY, theme);
  applyTheme(theme);
}

function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  return () => observer.disconnect();
}

const isDarkNow = () => document.documentElement.classList.contains('dark');

/** Whether the dark theme is on, following the document element's class. */
export function useIsDark(): boolean {
  return useSyncExternalStore(subscribe, isDarkNow, () => false);
}
