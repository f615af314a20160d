// The interface language: the address parameter "lang", then the stored choice,
// then English. The system language is deliberately never consulted.

import { localStore } from '../../model/localStore';

export type UiLanguage = 'en' | 'zh' | 'de';

export const UI_LANG_KEY = 'zemro.uiLang';

/** The language picker's entries, in the order it shows them. */
export const uiLanguageOptions: ReadonlyArray<{ code: UiLanguage; label: string }> = Object.freeze([
  { code: 'en', label: 'English' },
  { code: 'zh', label: '中文' },
  { code: 'de', label: 'Deutsch' },
]);

export function isUiLanguage(value: unknown): value is UiLanguage {
  return value === 'en' || value === 'zh' || value === 'de';
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

const browserStorage = (): Store | undefined => localStore();

function browserSearch(): string {
  return typeof location === 'undefined' ? '' : location.search;
}

/** Stores a valid language code; anything else, and storage failures, are ignored. */
export function saveUiLanguage(code: string, storage: Store | undefined = browserStorage()): void {
  if (!isUiLanguage(code)) return;
  try {
    storage?.setItem(UI_LANG_KEY, code);
  } catch {
    // A page without storage still switches for as long as it runs.
  }
}

/** The language to start in; a valid address choice is also stored. */
export function readUiLanguage(
  search: string = browserSearch(),
  storage: Store | undefined = browserStorage(),
): UiLanguage {
  try {
    const fromAddress = new URLSearchParams(search).get('lang');
    if (isUiLanguage(fromAddress)) {
      saveUiLanguage(fromAddress, storage);
      return fromAddress;
    }
    const stored = storage?.getItem(UI_LANG_KEY);
    if (isUiLanguage(stored)) return stored;
  } catch {
    // Unreadable address or storage: English.
  }
  return 'en';
}
