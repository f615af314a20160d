// Desktop-only texts; imported by the desktop layer so they ship in its chunk.
import { desktopKind, type DesktopKind } from '../../model/platform';
import { i18n } from './index';
import { desktopDe } from './locales/desktop.de';
import { desktopEn } from './locales/desktop.en';
import { desktopZh } from './locales/desktop.zh';

export const desktopTables = { en: desktopEn, zh: desktopZh, de: desktopDe } as const;

/** Adds the `desktop` group to every language; texts already present are kept. */
export function addDesktopTexts(): void {
  for (const [code, table] of Object.entries(desktopTables)) {
    i18n.addResourceBundle(code, 'translation', { desktop: table }, true, false);
  }
}

/** The text naming the item that shows an entry in the desktop's own file manager (Explorer, Finder, the file manager). */
export function revealKey(kind: DesktopKind = desktopKind()): string {
  return { windows: 'desktop.sources.reveal', mac: 'desktop.sources.revealFinder', linux: 'desktop.sources.revealFileManager' }[kind];
}

/** The same for the item that shows the workspace folder. */
export function showFolderKey(kind: DesktopKind = desktopKind()): string {
  return { windows: 'desktop.workspace.showFolder', mac: 'desktop.workspace.showFolderFinder', linux: 'desktop.workspace.showFolderFileManager' }[kind];
}
