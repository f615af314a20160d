// Desktop-only texts; imported by the desktop layer so they ship in its chunk.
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
