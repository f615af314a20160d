// Tab keys of the sources view and the names derived from them: a workspace
// file's relative path, an outside file's "ext:" key, or "web:" and a web tab
// id. Web tabs and saved pages navigate on their own and never enter the link
// history. Nothing here throws.
import { fnv1a32 } from '../model/answeredDays';

export const WEB_PREFIX = 'web:';
export const EXTERNAL_PREFIX = 'ext:';

export const isWebKey = (key: string): boolean => key.startsWith(WEB_PREFIX);
export const isExternalKey = (key: string): boolean => key.startsWith(EXTERNAL_PREFIX);

/** A key ending in ".mhtml" or ".mht" (any case): a page saved from the web. */
export const isSavedPagePath = (key: string): boolean => /\.(mhtml|mht)$/i.test(key);

/** Web and saved-page keys keep no link history. */
export const hasOwnNavigation = (key: string): boolean => isWebKey(key) || isSavedPagePath(key);

/** A file of the open workspace: neither a web tab nor an outside file. */
export const isWorkspaceFile = (key: string | null): key is string => !!key && !isWebKey(key) && !isExternalKey(key);

/** The web tab id of a "web:" key, else null. */
export const webIdOf = (key: string): string | null => (isWebKey(key) ? key.slice(WEB_PREFIX.length) : null);

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Eight base-36 digits, each one random byte modulo 36. */
export function newWebTabId(random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(8)), (byte) => BASE36[byte % 36]).join('');
}

/**
 * The web view id of a saved page shown in a tab: unique per path and per
 * window, since a web view's label is unique across the program. An
 * application window ("win-" and up to ten digits) adds "w" and its number.
 */
export function savedPageTabId(path: string, windowLabel: string): string {
  const window = /^win-(\d{1,10})$/.exec(windowLabel);
  return `f${fnv1a32(path).toString(36)}${path.length.toString(36)}${window ? `w${window[1]}` : ''}`;
}

/** Whether this front end runs on Windows, where outside paths use backslashes. */
export function isWindowsPlatform(): boolean {
  return typeof navigator !== 'undefined' && /win/i.test(navigator.platform ?? '');
}

/**
 * The system path of an "ext:" key, shown as the file's location. Only on
 * Windows do its slashes become backslashes: elsewhere a backslash is part of a
 * file name, and the host hands out keys with "/".
 */
export function externalKeyPath(key: string, windows: boolean = isWindowsPlatform()): string {
  const path = isExternalKey(key) ? key.slice(EXTERNAL_PREFIX.length) : key;
  return windows ? path.replace(/\//g, '\\') : path;
}
