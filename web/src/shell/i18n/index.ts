// The one lookup instance of this page. Importing this module initialises it,
// synchronously, before anything renders.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';

import { readUiLanguage, saveUiLanguage } from './language';
import { de } from './locales/de';
import { en } from './locales/en';
import { zh } from './locales/zh';

export { i18n };
export * from './language';
export type { LocaleTable } from './types';

export const mainTables = { en, zh, de } as const;

void i18n.use(initReactI18next).init({
  resources: {
    en: { translation: en },
    zh: { translation: zh },
    de: { translation: de },
  },
  lng: readUiLanguage(),
  fallbackLng: 'en',
  supportedLngs: ['en', 'zh', 'de'],
  ns: ['translation'],
  defaultNS: 'translation',
  initAsync: false,
  // Views render texts as text, so the lookup inserts values unchanged.
  interpolation: { escapeValue: false },
  returnNull: false,
});

function markDocumentLanguage(code: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

markDocumentLanguage(i18n.language);
i18n.on('languageChanged', (code: string) => {
  saveUiLanguage(code);
  markDocumentLanguage(code);
});
