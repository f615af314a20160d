// The save button of a web tab: its states and the texts they show.
import { displayHost } from '../../sources/addresses';
import type { WebSaveResult } from './webViews';

export type SaveState = { kind: 'idle' } | { kind: 'saving' } | ({ kind: 'saved' } & WebSaveResult) | { kind: 'failed' };

/** How long the failed state shows before the button offers saving again. */
export const SAVE_FAILED_MS = 4000;

const MIB = 1_048_576;

/** From 1 MiB one decimal of MiB ("1.5 MB"); below, whole KiB, at least 1 ("1 KB"). */
export function savedSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** The name a page is saved under: its title, else the host less "www.". */
export const saveName = (title: string, url: string): string => (title.trim() !== '' ? title : displayHost(url));

/** An address a web view can save (and the system browser open). */
export const isWebAddress = (url: string): boolean => /^https?:/i.test(url);
